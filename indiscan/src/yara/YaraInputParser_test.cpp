/*
 * Checks the parser from encoded input to finished job or exact error text. Small helpers build a
 * record, wrap it in a context and run the parser, and two tables then cover the choice of job by
 * target and the malformed inputs. The remaining tests cover empty input, a target of NUL bytes,
 * bad features and the separate listing step, where a subclass replaces the listing with one that
 * fails.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <stdexcept>
#include <string>

#include "ErrorOf.hpp"
#include "QuestionEncoder.hpp"
#include "yara/YaraInputParser.hpp"

using namespace zelvor::indiscan::sensor;
using namespace zelvor::indiscan::sensor::yara;
using zelvor::testing::errorOf;
using zelvor::testing::workInputFromRecords;

namespace {

// A second copy of the parser's delimiter, which is local to its own source file; a change there
// has to be repeated here and in the literal records below.
const std::string kDelimiter = "@#$*!@";
const std::string kRule = "rule r { condition: true }";

std::string record(const std::string& id, const std::string& rule, const std::string& target) {
    return id + kDelimiter + rule + kDelimiter + target;
}

EvaluationContext::Ptr contextFor(const std::string& workInput, const std::string& features = "") {
    return boost::make_shared<EvaluationContext>(true, features, workInput, "1");
}

// The job is held by a shared pointer, so it outlives the parser that goes away here. The result
// is null when the input decodes to nothing.
YaraJobParameters::Ptr parse(const std::string& workInput) {
    YaraInputParser parser(contextFor(workInput));
    parser.parseInput();
    return parser.job();
}

}  // namespace

TEST(YaraInputParser, JobsByTarget) {
    const struct {
        std::string target;
        _RunType type;
        std::string storedTarget;
        std::string options;
    } cases[] = {
        {"/var/tmp/x", RunType_Targetted, "/var/tmp/x", " -f -r "},
        {"  relative/dir/ \t", RunType_Targetted, "relative/dir/", " -f -r "},
        {"   ", RunType_Targetted, "", " -f -r "},
        {"-h", RunType_Targetted, "-h", " -f -r "},
        {"-p", RunType_Targetted, "-p", " -f -r "},
        {"a$b`c\\d\"e'f", RunType_Targetted, "a$b`c\\d\"e'f", " -f -r "},
        {"-P", RunType_Processes, "", " -f -P "},
        {" -Pwhatever ", RunType_Processes, "", " -f -P "},
        {" -H ", RunType_LiveFiles, "", ""},
        {"-Hany text", RunType_LiveFiles, "", ""},
    };
    for (const auto& c : cases) {
        // With "/var/tmp/x" the record has 8 + 6 + 26 + 6 + 10 = 56 bytes, then 57 and 58, which
        // need 1, 0 and 2 fill bytes to reach a multiple of three.
        SCOPED_TRACE("target '" + c.target + "'");
        // Rules of three lengths: 0, 1 and 2 NUL bytes of base64 fill after the target.
        for (size_t extra = 0; extra < 3; ++extra) {
            const std::string id = "id \x01\n\"' ";  // not checked: any eight bytes
            const std::string rule = kRule + std::string(extra, ' ');
            const YaraJobParameters::Ptr job =
                parse(workInputFromRecords(record(id, rule, c.target)));
            ASSERT_TRUE(job);
            EXPECT_EQ(c.type, job->runType());
            EXPECT_EQ(id, job->indicatorId());
            EXPECT_EQ(rule, job->rule());
            EXPECT_EQ(c.storedTarget, job->target());
            // The manifest's path is not known beforehand, so the expected options are built from
            // the job's own manifest. The single quotes are those of a POSIX shell word.
            if (c.type == RunType_LiveFiles) {
                const auto& live = static_cast<const YaraJobLiveFiles&>(*job);
                const std::string& path = live.manifest()->path();
                EXPECT_EQ(" -f -M '" + path + "'", job->buildCliOptions());
                EXPECT_NE(std::string::npos, path.find("yara"));
            } else {
                EXPECT_EQ(c.options, job->buildCliOptions());
            }
        }
    }
}

TEST(YaraInputParser, EmptyInputHasNoJob) {
    EXPECT_FALSE(parse(""));
}

TEST(YaraInputParser, MalformedInputs) {
    // The positions in the table follow the record's layout: 0 for the id, 8 for the first
    // delimiter, 14 for the rule, and 24 = 8 + 6 + 4 + 6 for the target after the four-byte
    // "rule". An empty rule is reported before a missing target. The last three rows are raw
    // input: "abc!" fails in base64 and gets the initialisation prefix, while the other two fail
    // in percent-decoding, outside the parser's try block, and so have no prefix.
    const std::string invalid =
        "Invalid input: Parsing Exception in input field 'input' at position ";
    const struct {
        std::string workInput;
        std::string error;
    } cases[] = {
        {workInputFromRecords("abcd1"), invalid + "0. Not enough data for an indicator"},
        // Seven bytes and two NULs of base64 fill: the fill counts as data.
        {workInputFromRecords("abcd123"), invalid + "8. No delimeter found"},
        {workInputFromRecords("abcd1234"), invalid + "8. No delimeter found"},
        {workInputFromRecords("abcd1234@#$*!"), invalid + "8. No delimeter found"},
        {workInputFromRecords("abcd1234#@$*!@rule@#$*!@x"), invalid + "8. No delimeter found"},
        {workInputFromRecords("abcd1234@#$*!@rule"), invalid + "14. No delimeter found"},
        {workInputFromRecords("abcd1234@#$*!@rul@#$*!"), invalid + "14. No delimeter found"},
        {workInputFromRecords("abcd1234@#$*!@@#$*!@"), invalid + "14. Empty yara rule"},
        {workInputFromRecords("abcd1234@#$*!@@#$*!@/tmp"), invalid + "14. Empty yara rule"},
        {workInputFromRecords("abcd1234@#$*!@rule@#$*!@"),
         invalid + "24. No target parameter found"},
        {"abc!", "Initialization Error: attempt to decode a value not in base64 char set"},
        {std::string(32769, 'A'), "Input too large to decode"},
        {"%zz", "Invalid escape at or near index 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workInput);
        EXPECT_EQ(c.error, errorOf([&] { parse(c.workInput); }));
    }
}

// A target that is only padding passes the target check and is an empty path.
TEST(YaraInputParser, PaddingOnlyTargetIsEmptyTargettedJob) {
    // The explicit length of 25 keeps the NUL in the string, as a plain literal would end before
    // it. The target starts at 24, inside the data, and its first byte is the NUL, which leaves an
    // empty path.
    const YaraJobParameters::Ptr job =
        parse(workInputFromRecords(std::string("abcd1234@#$*!@rule@#$*!@\0", 25)));
    ASSERT_TRUE(job);
    EXPECT_EQ(RunType_Targetted, job->runType());
    EXPECT_EQ("", job->target());
}

TEST(YaraInputParser, MalformedFeaturesFailBeforeTheInput) {
    // Construction alone has to throw, since parseInput() is not called; the wording of the error
    // is left open.
    EXPECT_NE("", errorOf([] { YaraInputParser parser(contextFor("", "F0021x")); }));
}

namespace {
// Overrides the virtual listing step, so the failure arises inside writeLiveFileManifest() and
// shows how that method wraps it.
class FailingListing : public YaraInputParser {
public:
    using YaraInputParser::YaraInputParser;
    void populateLiveFiles(const zelvor::common::TempFile::Ptr&) override {
        throw std::runtime_error("no listing");
    }
};
}  // namespace

// The live files are listed only when asked for, and a failure keeps the
// prefix of the other initialisation errors.
TEST(YaraInputParser, LiveFileListingOnDemand) {
    FailingListing parser(contextFor(workInputFromRecords(record("abcd1234", kRule, "-H"))));
    // This succeeds although the listing would throw, which shows that parsing does not list
    // anything.
    parser.parseInput();
    ASSERT_TRUE(parser.job());
    EXPECT_EQ("Initialization Error: no listing", errorOf([&] { parser.writeLiveFileManifest(); }));
}
