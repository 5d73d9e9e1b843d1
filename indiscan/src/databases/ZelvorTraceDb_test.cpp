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

// Holds either image paths, sorted before comparison, or item texts left in the order the fetch
// returned them.
typedef std::vector<std::string> Keys;

// Noon, so the default look-back of seven days gives the cut-off 2024-05-01 12:00:00 that the
// expected queries below spell out. Moving this value means changing those texts too.
const std::time_t kNow = 1715169600;  // 2024-05-08 12:00:00 UTC
// The digests have the lengths of MD5, SHA-1 and SHA-256 in hex (32, 40, 64) and use only hex
// letters, because the reader tells bare digests apart without a name in front of them.
const std::string kMd5(32, 'a');
const std::string kSha1(40, 'b');
const std::string kSha256(64, 'c');
// Upper case on purpose: a term with the same digest in lower case must still find it.
const std::string kOtherMd5 = "0123456789ABCDEF0123456789ABCDEF";

// An empty history sets no look-back feature at all, which is how the seven-day default gets
// exercised. The clock is fixed, so cut-offs do not depend on when the tests run.
EvaluationContext::Ptr contextAt(std::time_t now, const std::string& history = "") {
    const EvaluationContext::Ptr context = boost::make_shared<EvaluationContext>(
        true, "", "", "hash", boost::make_shared<ManualClock>(now));
    if (!history.empty()) {
        context->setFeature(boost::make_shared<features::HistoryLookbackFeature>(history));
    }
    return context;
}

OpenIocIndicator::Ptr indicatorOf(const std::vector<OpenIocField>& fields) {
    // The id is part of every expected message and log line below, such as "_W(ioc00001):...", so
    // it cannot change alone.
    const OpenIocIndicator::Ptr indicator = boost::make_shared<OpenIocIndicator>("ioc00001");
    for (const OpenIocField& field : fields) {
        indicator->addField(boost::make_shared<OpenIocField>(field));
    }
    return indicator;
}

// Makes an unset digest comparable as text and keeps it distinct from one that is set but empty.
std::string text(const boost::shared_ptr<std::string>& value) {
    return value ? *value : "(null)";
}

class ZelvorTraceDbTest : public ::testing::Test {
protected:
    ZelvorTraceDbTest() {
        TraceDatabase trace(db);
        const std::string recent = utcText(kNow - 3600);
        // Eight days back is one day outside the default look-back.
        const std::string old = utcText(kNow - 8 * 86400);
        // This image and /usr/bin/old share an MD5, so a search for that digest which returns sshd
        // alone also shows that the cut-off was applied.
        trace.addProcessImage("/usr/sbin/sshd", "MD5=" + kMd5 + ",SHA256=" + kSha256, recent);
        // The paths a_b and axb differ only where "_" stands. As a LIKE wildcard "_" would match
        // both, so finding a_b alone shows that the term's text is taken literally. The digest
        // here is stored bare, without "MD5=".
        trace.addProcessImage("/usr/bin/a_b", kOtherMd5, recent);
        trace.addProcessImage("/usr/bin/axb", "", recent);
        trace.addProcessImage("/usr/bin/old", "MD5=" + kMd5, old);
    }

    // Runs one file fetch on a fresh reader and an empty dictionary, and returns the paths found.
    // The checks are EXPECT rather than ASSERT because gtest's fatal assertions need a function
    // that returns void.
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
        // Sorting makes the result independent of the dictionary's order, so this helper says
        // nothing about newest first. Expected lists must be in byte order: a_b comes before axb
        // because "_" (0x5F) is below "x" (0x78).
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // Must stay declared before db, whose initialiser uses it. Both are ready when the
    // constructor's body runs, although they are declared below it.
    TempDir dir;
    const fs::path db = dir / "monitor.db";
};

}  // namespace

TEST(ZelvorTraceCutOff, FromTheContextsClockAndLookBack) {
    // Noon on 8 May less seven days is noon on 1 May; with "2h" it is 10:00 the same day.
    EXPECT_EQ("2024-05-01 12:00:00", ZelvorTraceDb::cutOff(contextAt(kNow)));
    EXPECT_EQ("2024-05-08 10:00:00", ZelvorTraceDb::cutOff(contextAt(kNow, "2h")));
    // Look-backs the feature accepts that reach past any calendar date count
    // from the earliest cut-off, before every record.
    for (const char* far : {"2100y", "3000000000y", "292471208677y", "9223372036854775807s"}) {
        // The year is not padded, yet the text still sorts before four-digit years: "1-" is below
        // "1999" because "-" comes before the digits.
        EXPECT_EQ("1-01-01 00:00:00", ZelvorTraceDb::cutOff(contextAt(kNow, far))) << far;
    }
}

TEST(ZelvorTraceProcessHashes, DigestsOfTheText) {
    // Named digests are separated by a comma alone: with a space after it the MD5 is found but the
    // SHA256 is not. Bare digests may be separated by spaces. The order of names does not matter,
    // a SHA256 never yields a SHA1 from part of its text, and a run of 31 hex digits is no digest.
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
        // md5 starts with a stale value, so the rows that expect "(null)" for it show that an
        // output is reset even when the text holds no such digest.
        boost::shared_ptr<std::string> md5 = boost::make_shared<std::string>("x"), sha1, sha256;
        ZelvorTraceDb::handleProcessHashes(c.text, md5, sha1, sha256);
        EXPECT_EQ(c.md5, text(md5)) << c.text;
        EXPECT_EQ(c.sha1, text(sha1)) << c.text;
        EXPECT_EQ(c.sha256, text(sha256)) << c.text;
    }
}

TEST_F(ZelvorTraceDbTest, TermsPreselectRecentImages) {
    // A field is a term code, a condition and a value. The conditions behave as '0' is, '1' is
    // not, '2' contains, '3' does not contain; '9' is unknown and leaves all recent images in.
    // Here 'A' is the MD5, 'C' the SHA256, '0' the end of the path and '9' the whole path. The
    // codes belong to the item kind: '0' means the protocol for ports. An image without digests,
    // such as axb, passes "MD5 is not".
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
        // Names the failing row in the assertion's output; it plays no part in the fetch.
        std::string text;
        for (const OpenIocField& f : c.fields) {
            text += f.toStr() + " ";
        }
        EXPECT_EQ(c.expected, candidatesFor(c.fields)) << text;
    }
}

TEST_F(ZelvorTraceDbTest, CandidatesCarryTheRecordedDigests) {
    FileItem::Dictionary::Ptr candidates = boost::make_shared<FileItem::Dictionary>();
    // Stands for a candidate another source found earlier. The dictionary shares ownership of it,
    // so what the fetch changes there is visible through this pointer.
    const FileItem::Ptr indexed = FileItem::make("/usr/sbin/sshd", "index", false);
    *indexed->MD5 = "from the index";
    candidates->emplace("/usr/sbin/sshd", indexed);
    LogCapture log;
    ZelvorTraceDb reader(db);
    // Every recorded path contains an "s" (in "/usr"), so the one fetch both merges into the
    // existing sshd entry and creates new entries.
    ASSERT_TRUE(reader.fetchFileItems(contextAt(kNow), indicatorOf({{'0', '2', "s"}}), candidates));
    EXPECT_EQ("index+trace", indexed->source);
    // A digest that is already set wins over the recorded one, while the missing SHA256 is filled
    // in. SHA1 stays unset because the trace recorded none for this image.
    EXPECT_EQ("from the index", indexed->MD5->value());
    EXPECT_EQ(kSha256, indexed->SHA256->value());
    EXPECT_FALSE(indexed->SHA1->isSet());
    const FileItem::Ptr ab = candidates->at("/usr/bin/a_b");
    EXPECT_EQ("trace", ab->source);
    EXPECT_TRUE(ab->expensiveOperationsEnabled());
    EXPECT_EQ(kOtherMd5, ab->MD5->value());
    // The path term is bound as a parameter and shows up as "?", with a backslash as the LIKE
    // escape character. The cut-off is written into the statement itself.
    EXPECT_EQ(1u, log.count("AND create_time >= '2024-05-01 12:00:00' AND (process_name LIKE ? "
                            "ESCAPE '\\') ORDER BY create_time desc LIMIT 10"));
}

TEST(ZelvorTraceDbSchema, Ladder) {
    // The minimum is inclusive: 14 passes and 13 does not. A database without a version row counts
    // as 0 and so fails too, without raising.
    const struct {
        boost::optional<int> stored;
        bool atLeast14;
    } cases[] = {{14, true}, {20, true}, {13, false}, {boost::none, false}};
    for (const auto& c : cases) {
        TempDir dir;
        // A temporary, so the writer is gone at the end of this statement, before the reader opens
        // the same path.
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
        // The image is recorded at "now" and the indicator has no terms, so it would be a
        // candidate if the fetch went ahead. The empty dictionary below therefore comes from the
        // refusal, not from an empty table.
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

namespace {

using zelvor::testing::NetworkEvent;
using zelvor::testing::RecordedProcess;

// Network events and processes, a second apart (the newest last), and one
// of each older than the look-back.
class ZelvorTraceRecords : public ::testing::Test {
protected:
    ZelvorTraceRecords() {
        // Schema 14 is enough for both the port and the process fetch.
        TraceDatabase trace(db, 14);
        // Times count back from noon: at(50) is 11:10 and at(20) is 11:40. The item lists expected
        // below depend on this order.
        const auto at = [](int minutesAgo) { return utcText(kNow - 60 * minutesAgo); };
        const boost::optional<std::string> none;
        const boost::optional<uint32_t> noPort;
        trace.addNetworkEvent({at(50), std::string("127.0.0.1"), 22u, "/usr/sbin/sshd", 100,
                               std::string("10.0.0.5"), 50000u, "Connection accepted"});
        trace.addNetworkEvent({at(40), std::string("0.0.0.0"), 53u, "/usr/sbin/dnsmasq", 200, none,
                               noPort, "UDP receive"});
        // Local port 8080 contains the text "80", so a port term "contains 80" that returns axb
        // alone shows a comparison of numbers. The directory a_b is there for terms that look
        // beyond the file name.
        trace.addNetworkEvent({at(30), std::string("10.0.0.1"), 8080u, "/opt/a_b/web_server", 300,
                               std::string("10.0.0.9"), 443u, "Connection attempted"});
        trace.addNetworkEvent({at(20), std::string("10.0.0.1"), 80u, "/usr/bin/axb", 400,
                               std::string("10.0.0.7"), 80u, "Connection accepted"});
        // Like the first sshd event except for its PID and remote port, so if it got past the
        // cut-off its text would show 50001 rather than pass for the recent one.
        trace.addNetworkEvent({at(8 * 24 * 60), std::string("127.0.0.1"), 22u, "/usr/sbin/sshd",
                               101, std::string("10.0.0.5"), 50001u, "Connection accepted"});

        trace.addProcess({10, "/usr/sbin/sshd", 1, "/usr/sbin/sshd -D", at(50)});
        // "100%" and the "1000" of the next process separate a literal "%" from a wildcard:
        // unescaped, "contains 100%" would return both.
        trace.addProcess({20, "/usr/bin/a_b", 10, "a_b --load 100%", at(40)});
        trace.addProcess({30, "/usr/bin/axb", 10, "axb --load 1000", at(30)});
        trace.addProcess({40, "/usr/bin/old", 1, "", at(8 * 24 * 60)});
    }

    // The items' texts, in the order fetched; "false" when the fetch was.
    template <class List, class Fetch>
    Keys texts(const OpenIocIndicator::Ptr& indicator, const Fetch& fetch) {
        // Each call opens its own reader, so no schema version or failure reason carries over from
        // one row to the next.
        ZelvorTraceDb reader(db);
        typename List::Ptr items = boost::make_shared<List>();
        Keys keys;
        // The fetch is a pointer to member, which lets ports and processes share this helper. A
        // refusal puts "false" first and any items still follow, so an expected {"false"} also
        // requires that nothing was added.
        if (!(reader.*fetch)(contextAt(kNow), indicator, items)) {
            keys.push_back("false");
        }
        for (const auto& item : *items) {
            keys.push_back(item->toStr());
        }
        return keys;
    }
    Keys ports(const std::vector<OpenIocField>& fields) {
        return texts<PortItem::List>(indicatorOf(fields), &ZelvorTraceDb::fetchPortItems);
    }
    Keys processes(const std::vector<OpenIocField>& fields) {
        return texts<ProcessItem::List>(indicatorOf(fields), &ZelvorTraceDb::fetchProcessItems);
    }

    TempDir dir;
    const fs::path db = dir / "monitor.db";
};

std::string fieldsText(const std::vector<OpenIocField>& fields) {
    std::string text;
    for (const OpenIocField& f : fields) {
        text += f.toStr() + " ";
    }
    return text;
}

}  // namespace

TEST_F(ZelvorTraceRecords, PortTermsPreselectRecentEvents) {
    const std::string sshd = "PortItem: [trace] tcp 127.0.0.1:22 10.0.0.5:50000 process: sshd";
    const std::string dns = "PortItem: [trace] udp 0.0.0.0:53 process: dnsmasq";
    const std::string web = "PortItem: [trace] tcp 10.0.0.1:8080 10.0.0.9:443 process: web_server";
    const std::string axb = "PortItem: [trace] tcp 10.0.0.1:80 10.0.0.7:80 process: axb";
    // Codes for ports: '0' protocol, '1' and '2' local address and port, '3' and '4' remote
    // address and port, '5' PID, '7' process, '8' path. Terms are joined by AND, so tcp together
    // with udp finds nothing. Process "is b" returns axb, whose path ends in "b", while "contains
    // _b" searches the whole path and finds web_server through its directory a_b.
    const struct {
        std::vector<OpenIocField> fields;
        Keys expected;
    } cases[] = {
        {{}, {axb, web, dns, sshd}},
        // Protocol: the recorded operation tells it, in any case of the term.
        {{{'0', '0', "TCP"}}, {axb, web, sshd}},
        {{{'0', '2', "tcp"}}, {axb, web, sshd}},
        {{{'0', '1', "udp"}}, {axb, web, sshd}},
        {{{'0', '0', "udp"}}, {dns}},
        {{{'0', '1', "tcp"}}, {dns}},
        {{{'0', '3', "tcp"}}, {"false"}},
        {{{'0', '0', "icmp"}}, {"false"}},
        {{{'0', '0', "tcp"}, {'0', '0', "udp"}}, {}},
        // Numbers: "contains" means "is".
        {{{'2', '0', "80"}}, {axb}},
        {{{'2', '2', "80"}}, {axb}},
        {{{'2', '1', "80"}}, {web, dns, sshd}},
        {{{'4', '0', "80"}}, {axb}},
        {{{'4', '3', "80"}}, {web, sshd}},  // a NULL port is no number
        {{{'5', '0', "300"}}, {web}},
        {{{'5', '1', "300"}, {'5', '1', "100"}}, {axb, dns}},
        // Addresses.
        {{{'1', '0', "10.0.0.1"}}, {axb, web}},
        {{{'3', '2', "10.0.0"}}, {axb, web, sshd}},
        {{{'3', '1', "10.0.0.5"}}, {axb, web, dns}},
        {{{'3', '3', "10.0.0.9"}}, {axb, dns, sshd}},
        // Process: the end of the recorded path; Path: all of it.
        {{{'7', '0', "sshd"}}, {sshd}},
        {{{'7', '0', "b"}}, {axb}},
        {{{'7', '2', "_b"}}, {web}},
        {{{'7', '1', "sshd"}}, {axb, web, dns}},
        {{{'7', '3', "a"}}, {sshd}},
        {{{'8', '0', "/usr/sbin/sshd"}}, {sshd}},
        {{{'8', '0', "sshd"}}, {}},
        {{{'8', '2', "a_b"}}, {web}},
        {{{'8', '3', "%"}}, {axb, web, dns, sshd}},
        // A condition no form knows adds nothing.
        {{{'8', '9', "sshd"}}, {axb, web, dns, sshd}},
    };
    // The lists are compared unsorted, so each row with several items also checks newest first.
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, ports(c.fields)) << fieldsText(c.fields);
    }
}

TEST_F(ZelvorTraceRecords, PortItemsCarryWhatWasRecorded) {
    ZelvorTraceDb reader(db);
    PortItem::List::Ptr items = boost::make_shared<PortItem::List>();
    LogCapture log;
    ASSERT_TRUE(reader.fetchPortItems(contextAt(kNow), indicatorOf({{'2', '0', "53"}}), items));
    ASSERT_EQ(1u, items->size());
    const PortItem& dns = *items->front();
    EXPECT_EQ("trace", dns.source());
    EXPECT_EQ("udp", dns.Protocol->value());
    EXPECT_EQ("0.0.0.0", dns.LocalIP->value());
    EXPECT_TRUE(dns.RemoteIP->isNull());
    EXPECT_TRUE(dns.RemotePort->isNull());
    EXPECT_TRUE(dns.State->isNull());
    EXPECT_EQ(200u, dns.PID->value());
    EXPECT_EQ("/usr/sbin/dnsmasq", dns.Path->value());
    // The trace stores just the image path; the process name is its last component.
    EXPECT_EQ("dnsmasq", dns.Process->value());
    // The number is in the text, the cut-off on the events' time.
    EXPECT_EQ(1u, log.count("FROM NetworkSummaryIoc  WHERE 1=1  AND timestamp >= "
                            "'2024-05-01 12:00:00' AND local_port=53 ORDER BY timestamp desc "
                            "LIMIT 10"));
    EXPECT_EQ(1u, log.count("Got back 1 results"));
}

TEST_F(ZelvorTraceRecords, PortQuestionsTheTraceCannotAnswer) {
    {
        // A State term: the database is not asked, the indicator not told.
        LogCapture log;
        const OpenIocIndicator::Ptr indicator = indicatorOf({{'6', '0', "LISTEN"}});
        PortItem::List::Ptr items = boost::make_shared<PortItem::List>();
        EXPECT_FALSE(ZelvorTraceDb(db).fetchPortItems(contextAt(kNow), indicator, items));
        // No message on the indicator is what separates a question the trace cannot express from a
        // database error, since both return false.
        EXPECT_FALSE(indicator->hasMessage());
        EXPECT_EQ(1u, log.count("Indicator ioc00001 has a state filter, so trace evaluation is "
                                "not supported"));
        // The refusal must come before the statement is run, so no query may be logged.
        EXPECT_EQ(0u, log.count("Current query"));
    }
    const struct {
        OpenIocField field;
        const char* logged;
    } protocols[] = {
        {{'0', '3', "tcp"}, "Unsupported condition on protocol: 3"},
        {{'0', '0', "icmp"}, "Invalid protocol: icmp"},
    };
    for (const auto& c : protocols) {
        LogCapture log;
        const OpenIocIndicator::Ptr indicator = indicatorOf({c.field});
        PortItem::List::Ptr items = boost::make_shared<PortItem::List>();
        EXPECT_FALSE(ZelvorTraceDb(db).fetchPortItems(contextAt(kNow), indicator, items));
        EXPECT_FALSE(indicator->hasMessage());
        EXPECT_EQ(1u, log.count(c.logged)) << c.logged;
        EXPECT_EQ(1u, log.count("There was an issue with the protocol filter, so trace evalution "
                                "will not happen for indicator ioc00001"));
        EXPECT_EQ(0u, log.count("Current query"));
    }
    // A number term that is no number: said on the indicator, at once.
    for (const char code : {'2', '4', '5'}) {
        const OpenIocIndicator::Ptr indicator = indicatorOf({{code, '0', "80x"}});
        PortItem::List::Ptr items = boost::make_shared<PortItem::List>();
        ZelvorTraceDb reader(db);
        EXPECT_FALSE(reader.fetchPortItems(contextAt(kNow), indicator, items));
        ASSERT_TRUE(indicator->hasMessage()) << code;
        EXPECT_EQ("_W(ioc00001):Trace Database error: Invalid unsigned integer value: 80x",
                  indicator->message()->resultString());
        // The bad number is the indicator's problem and not a failure of the database, so no
        // reason for giving up is recorded, although the indicator carries the database error
        // prefix.
        EXPECT_EQ("", reader.givenUpBecause());
    }
}

TEST_F(ZelvorTraceRecords, ProcessTermsPreselectRecentProcesses) {
    const std::string axb = "ProcessItem: [trace] axb (30) /usr/bin/axb";
    const std::string ab = "ProcessItem: [trace] a_b (20) /usr/bin/a_b";
    const std::string sshd = "ProcessItem: [trace] sshd (10) /usr/sbin/sshd";
    // Codes for processes: '1' PID, '6' parent PID, '5' command line, '3' name, matched against
    // the path. The last row narrows step by step: names ending in "b" leave axb and a_b, parent
    // 10 keeps both, and PID not 30 removes axb. "contains load_" finds nothing, since as a
    // wildcard "_" would have matched the space after "load".
    const struct {
        std::vector<OpenIocField> fields;
        Keys expected;
    } cases[] = {
        {{}, {axb, ab, sshd}},
        {{{'1', '0', "20"}}, {ab}},
        {{{'1', '2', "20"}}, {ab}},
        {{{'1', '1', "20"}}, {axb, sshd}},
        {{{'6', '0', "10"}}, {axb, ab}},
        {{{'6', '3', "10"}}, {sshd}},
        {{{'1', '0', "2x"}}, {"false"}},
        {{{'5', '0', "axb --load 1000"}}, {axb}},
        {{{'5', '1', "axb --load 1000"}}, {ab, sshd}},
        {{{'5', '2', "100%"}}, {ab}},
        {{{'5', '3', "100%"}}, {axb, sshd}},
        {{{'5', '2', "load_"}}, {}},
        {{{'3', '0', "sshd"}}, {sshd}},
        {{{'3', '0', "b"}}, {axb, ab}},
        {{{'3', '0', "SSHD"}}, {sshd}},  // LIKE: ASCII letters in any case
        {{{'3', '2', "a_"}}, {ab}},
        {{{'3', '1', "sshd"}}, {axb, ab}},
        {{{'3', '3', "_"}}, {axb, sshd}},
        {{{'3', '0', "b"}, {'6', '0', "10"}, {'1', '1', "30"}}, {ab}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, processes(c.fields)) << fieldsText(c.fields);
    }
}

TEST_F(ZelvorTraceRecords, ProcessItemsCarryWhatWasRecorded) {
    ZelvorTraceDb reader(db);
    ProcessItem::List::Ptr items = boost::make_shared<ProcessItem::List>();
    LogCapture log;
    ASSERT_TRUE(
        reader.fetchProcessItems(contextAt(kNow, "2h"), indicatorOf({{'1', '0', "20"}}), items));
    ASSERT_EQ(1u, items->size());
    const ProcessItem& ab = *items->front();
    EXPECT_EQ("trace", ab.source());
    EXPECT_EQ("a_b", ab.Name->value());
    EXPECT_EQ(10u, ab.ParentPID->value());
    EXPECT_EQ("/usr/bin/a_b", ab.Path->value());
    EXPECT_EQ("a_b --load 100%", ab.Arguments->value());
    // The trace records no handles or processor times, so these fields stay null rather than empty
    // or zero.
    EXPECT_TRUE(ab.Handles->isNull());
    EXPECT_TRUE(ab.KernelTime->isNull());
    EXPECT_TRUE(ab.UserTime->isNull());
    EXPECT_EQ(1u, log.count("Adding from trace db: ProcessItem: [trace] a_b (20) /usr/bin/a_b"));
    EXPECT_EQ(1u, log.count("AND create_time >= '2024-05-08 10:00:00' AND process_id=20 ORDER BY "
                            "create_time desc LIMIT 10"));
}

// The cut-off: a record an hour old is within two hours and not within
// thirty minutes; one eight days old only within ten days.
TEST_F(ZelvorTraceRecords, TheLookBackBoundsTheRecords) {
    // Ports lie 50, 40, 30 and 20 minutes back, processes 50, 40 and 30, plus one of each at eight
    // days. "45m" drops the 50-minute records, leaving 3 and 2; "10d" brings in the old ones,
    // giving 5 and 4. With "1m" nothing is left, and the fetch still succeeds.
    const struct {
        const char* history;
        size_t ports, processes;
    } cases[] = {{"", 4, 3}, {"2h", 4, 3}, {"45m", 3, 2}, {"10d", 5, 4}, {"1m", 0, 0}};
    for (const auto& c : cases) {
        ZelvorTraceDb reader(db);
        PortItem::List::Ptr ports = boost::make_shared<PortItem::List>();
        ProcessItem::List::Ptr processes = boost::make_shared<ProcessItem::List>();
        ASSERT_TRUE(reader.fetchPortItems(contextAt(kNow, c.history), indicatorOf({}), ports));
        ASSERT_TRUE(
            reader.fetchProcessItems(contextAt(kNow, c.history), indicatorOf({}), processes));
        EXPECT_EQ(c.ports, ports->size()) << c.history;
        EXPECT_EQ(c.processes, processes->size()) << c.history;
    }
}

// At most the ten newest records.
TEST(ZelvorTraceRecordsMany, TheTenNewest) {
    TempDir dir;
    {
        // The inner block ends the writer's life before the reader opens the file.
        TraceDatabase trace(dir / "monitor.db");
        for (uint32_t i = 1; i <= 12; ++i) {
            // A higher number is an older process. The twelfth is 1200 seconds old, well within
            // the look-back, so it is the limit of ten and not the cut-off that leaves out 11 and
            // 12.
            trace.addProcess({i, "/bin/p" + std::to_string(i), 1, "", utcText(kNow - 100 * i)});
        }
    }
    ZelvorTraceDb reader(dir / "monitor.db");
    ProcessItem::List::Ptr items = boost::make_shared<ProcessItem::List>();
    ASSERT_TRUE(reader.fetchProcessItems(contextAt(kNow), indicatorOf({}), items));
    ASSERT_EQ(10u, items->size());
    EXPECT_EQ(1u, items->front()->PID->value());
    EXPECT_EQ(10u, items->back()->PID->value());
}

TEST(ZelvorTraceRecordsSchema, EachFetchItsOwnVersion) {
    // Ports need schema 11 and processes 14, so at 11 and 13 one reader serves the first fetch and
    // refuses the second. No records are added: a successful fetch may find nothing.
    const struct {
        int stored;
        bool ports, processes;
    } cases[] = {{10, false, false}, {11, true, false}, {13, true, false}, {14, true, true}};
    for (const auto& c : cases) {
        TempDir dir;
        TraceDatabase(dir / "monitor.db", c.stored);
        ZelvorTraceDb reader(dir / "monitor.db");
        // One indicator per fetch, since a refusal is written on the indicator and a shared one
        // could not show which fetch was refused.
        const OpenIocIndicator::Ptr forPorts = indicatorOf({});
        const OpenIocIndicator::Ptr forProcesses = indicatorOf({});
        PortItem::List::Ptr ports = boost::make_shared<PortItem::List>();
        ProcessItem::List::Ptr processes = boost::make_shared<ProcessItem::List>();
        EXPECT_EQ(c.ports, reader.fetchPortItems(contextAt(kNow), forPorts, ports)) << c.stored;
        EXPECT_EQ(c.processes, reader.fetchProcessItems(contextAt(kNow), forProcesses, processes))
            << c.stored;
        for (const auto& refused :
             {std::make_pair(c.ports, forPorts), std::make_pair(c.processes, forProcesses)}) {
            if (!refused.first) {
                ASSERT_TRUE(refused.second->hasMessage()) << c.stored;
                EXPECT_EQ(
                    "_W(ioc00001):Trace Database error: Zelvor Trace Database schema is not "
                    "sufficient to query",
                    refused.second->message()->resultString());
            }
        }
    }
}
