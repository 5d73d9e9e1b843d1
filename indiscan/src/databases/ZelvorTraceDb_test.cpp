// The trace reader against real trace databases: the look-back cut-off, the
// process-hash texts, which recorded images a file indicator pre-selects,
// and the schema ladder.
#include "databases/ZelvorTraceDb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "SiblingDatabases.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::LogCapture;
using zelvor::testing::ManualClock;
using zelvor::testing::TempDir;
using zelvor::testing::TraceDatabase;
using zelvor::testing::utcText;

namespace {

typedef std::vector<std::string> Keys;

const std::time_t kNow = 1715169600;  // 2024-05-08 12:00:00 UTC
const std::string kMd5(32, 'a');
const std::string kSha1(40, 'b');
const std::string kSha256(64, 'c');
const std::string kOtherMd5 = "0123456789ABCDEF0123456789ABCDEF";

EvaluationContext::Ptr contextAt(std::time_t now, const std::string& history = "") {
    const EvaluationContext::Ptr context = boost::make_shared<EvaluationContext>(
        true, "", "", "hash", boost::make_shared<ManualClock>(now));
    if (!history.empty()) {
        context->setFeature(boost::make_shared<features::HistoryLookbackFeature>(history));
    }
    return context;
}

OpenIocIndicator::Ptr indicatorOf(const std::vector<OpenIocField>& fields) {
    const OpenIocIndicator::Ptr indicator = boost::make_shared<OpenIocIndicator>("ioc00001");
    for (const OpenIocField& field : fields) {
        indicator->addField(boost::make_shared<OpenIocField>(field));
    }
    return indicator;
}

std::string text(const boost::shared_ptr<std::string>& value) {
    return value ? *value : "(null)";
}

class ZelvorTraceDbTest : public ::testing::Test {
protected:
    ZelvorTraceDbTest() {
        TraceDatabase trace(db);
        const std::string recent = utcText(kNow - 3600);
        const std::string old = utcText(kNow - 8 * 86400);
        trace.addProcessImage("/usr/sbin/sshd", "MD5=" + kMd5 + ",SHA256=" + kSha256, recent);
        trace.addProcessImage("/usr/bin/a_b", kOtherMd5, recent);
        trace.addProcessImage("/usr/bin/axb", "", recent);
        trace.addProcessImage("/usr/bin/old", "MD5=" + kMd5, old);
    }

    Keys candidatesFor(const std::vector<OpenIocField>& fields) {
        FileItem::Dictionary::Ptr candidates = boost::make_shared<FileItem::Dictionary>();
        ZelvorTraceDb reader(db);
        EXPECT_TRUE(reader.requireSchemaVersion(14));
        const OpenIocIndicator::Ptr indicator = indicatorOf(fields);
        EXPECT_TRUE(reader.fetchFileItems(contextAt(kNow), indicator, candidates));
        EXPECT_FALSE(indicator->hasMessage());
        Keys keys;
        for (const auto& entry : *candidates) {
            keys.push_back(entry.first);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    TempDir dir;
    const fs::path db = dir / "monitor.db";
};

}  // namespace

TEST(ZelvorTraceCutOff, FromTheContextsClockAndLookBack) {
    EXPECT_EQ("2024-05-01 12:00:00", ZelvorTraceDb::cutOff(contextAt(kNow)));
    EXPECT_EQ("2024-05-08 10:00:00", ZelvorTraceDb::cutOff(contextAt(kNow, "2h")));
}

TEST(ZelvorTraceProcessHashes, DigestsOfTheText) {
    const struct {
        std::string text, md5, sha1, sha256;
    } cases[] = {
        {"MD5=" + kMd5 + ",SHA256=" + kSha256, kMd5, "(null)", kSha256},
        {"MD5=" + kMd5 + ", SHA256=" + kSha256, kMd5, "(null)", "(null)"},
        {kMd5 + " " + kSha1 + " " + kSha256, kMd5, kSha1, kSha256},
        {"SHA256=" + kSha256 + ",MD5=" + kMd5, kMd5, "(null)", kSha256},
        {"SHA1=" + kSha1, "(null)", kSha1, "(null)"},
        {"", "(null)", "(null)", "(null)"},
        {"garbage", "(null)", "(null)", "(null)"},
        {kMd5.substr(1), "(null)", "(null)", "(null)"},
    };
    for (const auto& c : cases) {
        boost::shared_ptr<std::string> md5 = boost::make_shared<std::string>("x"), sha1, sha256;
        ZelvorTraceDb::handleProcessHashes(c.text, md5, sha1, sha256);
        EXPECT_EQ(c.md5, text(md5)) << c.text;
        EXPECT_EQ(c.sha1, text(sha1)) << c.text;
        EXPECT_EQ(c.sha256, text(sha256)) << c.text;
    }
}

TEST_F(ZelvorTraceDbTest, TermsPreselectRecentImages) {
    const struct {
        std::vector<OpenIocField> fields;
        Keys expected;
    } cases[] = {
        {{}, {"/usr/bin/a_b", "/usr/bin/axb", "/usr/sbin/sshd"}},
        {{{'A', '0', kMd5}}, {"/usr/sbin/sshd"}},
        {{{'A', '0', "0123456789abcdef0123456789abcdef"}}, {"/usr/bin/a_b"}},
        {{{'A', '1', kMd5}}, {"/usr/bin/a_b", "/usr/bin/axb"}},
        {{{'C', '2', kSha256.substr(3)}}, {"/usr/sbin/sshd"}},
        {{{'0', '0', "sshd"}}, {"/usr/sbin/sshd"}},
        {{{'0', '0', "a_b"}}, {"/usr/bin/a_b"}},
        {{{'0', '3', "a_b"}}, {"/usr/bin/axb", "/usr/sbin/sshd"}},
        {{{'0', '2', "%"}}, {}},
        {{{'9', '0', "/usr/bin/axb"}}, {"/usr/bin/axb"}},
        {{{'9', '1', "/usr/bin/axb"}}, {"/usr/bin/a_b", "/usr/sbin/sshd"}},
        {{{'9', '2', "bin/a_"}}, {"/usr/bin/a_b"}},
        {{{'0', '9', "sshd"}}, {"/usr/bin/a_b", "/usr/bin/axb", "/usr/sbin/sshd"}},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const OpenIocField& f : c.fields) {
            text += f.toStr() + " ";
        }
        EXPECT_EQ(c.expected, candidatesFor(c.fields)) << text;
    }
}

TEST_F(ZelvorTraceDbTest, CandidatesCarryTheRecordedDigests) {
    FileItem::Dictionary::Ptr candidates = boost::make_shared<FileItem::Dictionary>();
    const FileItem::Ptr indexed = FileItem::make("/usr/sbin/sshd", "index", false);
    *indexed->MD5 = "from the index";
    candidates->emplace("/usr/sbin/sshd", indexed);
    LogCapture log;
    ZelvorTraceDb reader(db);
    ASSERT_TRUE(reader.fetchFileItems(contextAt(kNow), indicatorOf({{'0', '2', "s"}}), candidates));
    EXPECT_EQ("index+trace", indexed->source);
    EXPECT_EQ("from the index", indexed->MD5->value());
    EXPECT_EQ(kSha256, indexed->SHA256->value());
    EXPECT_FALSE(indexed->SHA1->isSet());
    const FileItem::Ptr ab = candidates->at("/usr/bin/a_b");
    EXPECT_EQ("trace", ab->source);
    EXPECT_TRUE(ab->expensiveOperationsEnabled());
    EXPECT_EQ(kOtherMd5, ab->MD5->value());
    EXPECT_EQ(1u, log.count("AND create_time >= '2024-05-01 12:00:00' AND (process_name LIKE ? "
                            "ESCAPE '\\') ORDER BY create_time desc LIMIT 10"));
}

TEST(ZelvorTraceDbSchema, Ladder) {
    const struct {
        boost::optional<int> stored;
        bool atLeast14;
    } cases[] = {{14, true}, {20, true}, {13, false}, {boost::none, false}};
    for (const auto& c : cases) {
        TempDir dir;
        TraceDatabase(dir / "monitor.db", c.stored);
        ZelvorTraceDb reader(dir / "monitor.db");
        EXPECT_EQ(c.atLeast14, reader.requireSchemaVersion(14)) << c.stored.value_or(-1);
    }

    // Asked anyway: the fetch says why on the indicator.
    const struct {
        boost::optional<int> stored;
        std::string message;
    } refusals[] = {
        {12,
         "_W(ioc00001):Trace Database error: Zelvor Trace Database schema is not "
         "sufficient to query"},
        {boost::none,
         "_W(ioc00001):Trace Database error: Failed to query version. The "
         "database may be locked or in a bad state"},
    };
    for (const auto& c : refusals) {
        TempDir dir;
        TraceDatabase(dir / "monitor.db", c.stored).addProcessImage("/x", "", utcText(kNow));
        ZelvorTraceDb reader(dir / "monitor.db");
        FileItem::Dictionary::Ptr candidates = boost::make_shared<FileItem::Dictionary>();
        const OpenIocIndicator::Ptr indicator = indicatorOf({});
        EXPECT_FALSE(reader.fetchFileItems(contextAt(kNow), indicator, candidates));
        EXPECT_TRUE(candidates->empty());
        ASSERT_TRUE(indicator->hasMessage());
        EXPECT_EQ(c.message, indicator->message()->resultString());
    }
}
