/*
 * Checks feature parsing from the encoded text to the typed features in the context, and the
 * length reader on its own. The parser tables go through two helpers: parsedFeatures encodes
 * hand-written records, parses them into a new context and renders the result as one line, while
 * featureError runs the same path and returns the exception text. Comparing whole lines also
 * catches a feature that was set without being asked for.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <indiscan/EvaluationContext.hpp>

#include "input/CommonInputParser.hpp"
#include "input/InputParsingException.hpp"
#include "Logging.hpp"
#include "QuestionEncoder.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::indiscan::sensor::io::CommonInputParser;
using zelvor::testing::featureRecords;
using zelvor::testing::workFeaturesFromRecords;

namespace {

EvaluationContext::Ptr contextFor(const std::string& workFeatures) {
    return boost::make_shared<EvaluationContext>(false, workFeatures, "", "1");
}

// One feature record built by the encoder (for values awkward to write by hand).
std::string record(char tag, const std::string& value) {
    // The encoder supplies the length field, so a case with a long value or a NUL in it need not
    // count characters.
    return featureRecords({{tag, value}});
}

// The typed features a context holds, in a fixed order: tag and value.
std::string describe(const EvaluationContext& c) {
    std::string out;
    auto add = [&out](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
    // A feature that was never set adds nothing, so "F0" means set to false and an empty result
    // means no feature at all.
    if (c.stopOnFirstHit())
        add(std::string("F") + (c.stopOnFirstHit()->value() ? "1" : "0"));
    if (c.enable3rdParty())
        add(std::string("3") + (c.enable3rdParty()->value() ? "1" : "0"));
    if (c.enableExpensive())
        add(std::string("E") + (c.enableExpensive()->value() ? "1" : "0"));
    if (c.enableLiveArtifacts())
        add(std::string("V") + (c.enableLiveArtifacts()->value() ? "1" : "0"));
    if (c.historyFeature())
        add("H" + std::to_string(c.historyFeature()->inSeconds()));
    if (c.indexFeature())
        add("I" + std::to_string(c.indexFeature()->behavior()));
    if (c.traceFeature())
        add("T" + std::to_string(c.traceFeature()->behavior()));
    if (c.cacheIdFeature())
        add("C'" + c.cacheIdFeature()->cacheId() + "'");
    if (c.logging())
        add("L" + std::to_string(c.logging()->level()) + ":" + c.logging()->prefix());
    return out;
}

std::string parsedFeatures(const std::string& records) {
    // The context is kept here because the parser writes the typed features into it and describe
    // reads them back.
    EvaluationContext::Ptr context = contextFor(workFeaturesFromRecords(records));
    CommonInputParser parser(context);
    return describe(*context);
}

// Returns the message of whatever standard exception parsing throws. "no error" matches no
// expected text, so input that is wrongly accepted shows up as a mismatch.
std::string featureError(const std::string& records) {
    try {
        parsedFeatures(records);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(FeatureInput, ValidFormsSetTypedFeatures) {
    // Lookback periods come out in seconds: "7d" is 7 * 86400 = 604800, and "1Y" is 365 * 86400 =
    // 31536000. The long values are the largest that fit a signed 64-bit count: 106751991167300
    // days give 9223372036854720000, and one day more would pass 9223372036854775807.
    const struct {
        std::string records;
        std::string features;
    } cases[] = {
        {"", ""},
        {"F0011", "F1"},
        {"F0010", "F0"},
        {"F 011", "F1"},  // number fields take leading blanks and "+"
        {"F+010", "F0"},
        {"30011", "31"},
        {"30010", "30"},
        {"E0011", "E1"},
        {"E0010", "E0"},
        {"V0011", "V1"},
        {"V0010", "V0"},
        {"H0027d", "H604800"},
        {"H003 2h", "H7200"},
        {"H000", "H0"},
        {"H0021Y", "H31536000"},
        {"H0035 m", "H300"},
        {"H004 9s\n", "H9"},
        {record('H', "9223372036854775807s"), "H9223372036854775807"},
        {record('H', "106751991167300d"), "H9223372036854720000"},
        {record('H', "292471208677y"), "H9223372036837872000"},
        {"I002DU", "I1"},
        {"I002IA", "I2"},
        {"I002MU", "I3"},
        {"T002DU", "T1"},
        {"T002IA", "T2"},
        {"T002MU", "T3"},
        {"C000", "C''"},
        {"C009ab-12.x_y", "C'ab-12.x_y'"},
        {"L011D:mylogfile", "L5:mylogfile"},
        {"L003E:a", "L2:a"},
        {"L003I:a", "L4:a"},
        {"L003T:a", "L6:a"},
        {"L003W:a", "L3:a"},
        {"L004D::x", "L5::x"},
        {"Z003abcF0011", "F1"},  // unknown tags are skipped
        {"F0010"
         "30011"
         "E0010"
         "V0011"
         "H0027d"
         "I002MU"
         "T002DU"
         "C003abc"
         "L005W:log",
         "F0 31 E0 V1 H604800 I3 T1 C'abc' L3:log"},
    };
    for (const auto& c : cases) {
        // Adds the records to a failure message, since the expected text does not tell which row
        // failed: several rows give "F1".
        SCOPED_TRACE(c.records);
        EXPECT_EQ(c.features, parsedFeatures(c.records));
    }
}

TEST(FeatureInput, ValueErrors) {
    // The tag and length are well formed in each row, so the refusal comes from the typed feature
    // built from the value. The overflow rows sit one step past the largest values accepted above:
    // 292471208677 years fit, 292471208678 do not.
    const struct {
        std::string records;
        std::string error;
    } cases[] = {
        {"F0012", "Invalid boolean feature value"},
        {"F000", "Invalid boolean feature value"},
        {"F00211", "Invalid boolean feature value"},
        {"3001x", "Invalid boolean feature value"},
        {"E001T", "Invalid boolean feature value"},
        {"V000", "Invalid boolean feature value"},
        {"H0017", "Invalid lookback feature"},
        {"H0027x", "Invalid value for lookback"},
        {"H00230", "Invalid value for lookback"},
        {"H0037dd", "Invalid value for lookback"},
        {"H003-1d", "Invalid value for lookback"},
        {"H004d 7d", "Invalid value for lookback"},
        // A period beyond the range of long is refused, not wrapped.
        {record('H', "9223372036854775808s"), "Invalid value for lookback"},
        {record('H', "106751991167301d"), "Invalid value for lookback"},
        {record('H', "292471208678y"), "Invalid value for lookback"},
        {record('H', std::string(40, '9') + "s"), "Invalid value for lookback"},
        {"I002mu", "Unknown behavior specified. Invalid input"},
        {"I000", "Unknown behavior specified. Invalid input"},
        {"T003MUx", "Unknown behavior specified. Invalid input"},
        {"L002D:", "Invalid logging feature format"},
        {"L011X:mylogfile", "Invalid logging feature format"},
        {"L003d:a", "Invalid logging feature format"},
        {"L003D-a", "Invalid logging feature format"},
        {"L005D:a/b", "Invalid logging feature format"},
        {"L005D:a\\b", "Invalid logging feature format"},
        // Control bytes would cut or bend the log file name.
        {record('L', std::string("D:a\0b", 5)), "Invalid logging feature format"},
        {record('L', "D:a\nb"), "Invalid logging feature format"},
        {record('L', "D:\x7f"), "Invalid logging feature format"},
        {"C003a/b", "Invalid cache id feature value"},
        {"C003a\\b", "Invalid cache id feature value"},
        // A NUL would let two cache ids share one cache file.
        {record('C', std::string("a\0b", 3)), "Invalid cache id feature value"},
        {record('C', "a\tb"), "Invalid cache id feature value"},
        {record('C', "\x1b"), "Invalid cache id feature value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error, featureError(c.records)) << c.records;
    }
}

TEST(FeatureInput, RecordErrorsNameTheirPosition) {
    const std::string prefix = "Parsing Exception in input field 'features' at position ";
    // The position is where the parser stands when it gives up, counted from 0, not where the
    // record starts. A duplicate is reported just behind its tag: index 5 gives 6 in "F0011F0010".
    // In "F0011C999abc" the length field ends before index 9, and only 3 characters remain for a
    // length of 999.
    const struct {
        std::string records;
        std::string error;
    } cases[] = {
        {"F0011F0010", "6. Duplicate tag found"},
        {"Z000Z000", "5. Duplicate tag found"},  // unknown tags count too
        {"F", "1. Not enough data to determine value length"},
        {"F0", "1. Not enough data to determine value length"},
        {"F0011H0", "6. Not enough data to determine value length"},
        {"Fxyz1", "1. Invalid length"},
        {"F-01", "1. Invalid length"},
        {"F01 1", "1. Invalid length"},
        {"F002", "4. Not enough data to consume specified length"},
        {"F0011C999abc", "9. Not enough data to consume specified length"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefix + c.error, featureError(c.records)) << c.records;
        // featureError accepts any standard exception, so a second parse checks the type.
        EXPECT_THROW(parsedFeatures(c.records),
                     zelvor::indiscan::sensor::io::FeatureParsingException);
    }
}

TEST(FeatureInput, TextIsOnlyPercentDecoded) {
    // The escapes spell F0011. The pointer returned by the lambda keeps the context alive until
    // describe has finished.
    EXPECT_EQ("F1", describe(*[] {
                  auto context = contextFor("%46%30%30%31%31");
                  CommonInputParser parser(context);
                  return context;
              }()));
    // Decoder errors arrive as they are, not as parsing errors.
    try {
        // "z" is not a hexadecimal digit, so decoding fails before any record is read. Handlers
        // are tried in order, so a parsing error would land in the first one.
        CommonInputParser parser(contextFor("%zz"));
        FAIL();
    } catch (const zelvor::indiscan::sensor::io::InputParsingException&) {
        FAIL() << "wrapped";
    } catch (const zelvor::common::Exception& e) {
        EXPECT_STREQ("Invalid escape at or near index 0", e.what());
    }
    EXPECT_THROW(CommonInputParser(contextFor(std::string(32769, 'F'))), zelvor::common::Exception);
}

TEST(FeatureInput, RawRecordsKeepUnknownTags) {
    auto context = contextFor(workFeaturesFromRecords("Z003abcF0011"));
    ::testing::internal::CaptureStderr();
    // The skip message is logged at info level, so a higher threshold would leave the captured
    // text without it.
    zelvor::common::setup_stderr_logging(zelvor::common::LOGGING_INFO);
    CommonInputParser parser(context);
    zelvor::common::rootLogger().setChannel(nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              log.find("Skipping unrecognized feature Z for the evaluation context"))
        << log;
    // Stops the test on a wrong count, as the lookups below need both records.
    ASSERT_EQ(2u, parser.features()->size());
    EXPECT_EQ("abc", parser.features()->at('Z')->value());
    EXPECT_EQ("1", parser.features()->at('F')->value());
    EXPECT_TRUE(context->stopOnFirstHit()->value());
}

TEST(FeatureInput, ParsingExceptionIsLogged) {
    ::testing::internal::CaptureStderr();
    zelvor::common::setup_stderr_logging(zelvor::common::LOGGING_INFO);
    // One character follows the tag, fewer than the three of the length field. EXPECT_THROW
    // absorbs the exception, so the log can be read afterwards.
    EXPECT_THROW(parsedFeatures("F0"), std::exception);
    zelvor::common::rootLogger().setChannel(nullptr);
    EXPECT_NE(std::string::npos,
              ::testing::internal::GetCapturedStderr().find(
                  "Parsing Exception being thrown: Parsing Exception in input field 'features' at "
                  "position 1. Not enough data to determine value length"));
}

TEST(TryParseDecimalLen, ReadsWholeNonNegativeNumbers) {
    // The failing rows cover separate causes: "-1" parses but is negative, "3 " and the NUL row
    // leave a character unused, "ab" holds no number, and the last three rows ask for more than
    // the text has. "-0" passes because its value is 0.
    const struct {
        std::string text;
        size_t position;
        short digits;
        bool ok;
        size_t value;
    } cases[] = {
        {"03", 0, 2, true, 3},        {" 3", 0, 2, true, 3},
        {"+3", 0, 2, true, 3},        {"-0", 0, 2, true, 0},
        {"abc12", 3, 2, true, 12},    {"00000", 0, 5, true, 0},
        {"99999", 0, 5, true, 99999}, {"1234", 0, 3, true, 123},
        {"-1", 0, 2, false, 0},       {"3 ", 0, 2, false, 0},
        {"ab", 0, 2, false, 0},       {"  ", 0, 2, false, 0},
        {"+-1", 0, 3, false, 0},      {std::string("1\0", 2), 0, 2, false, 0},
        {"1", 0, 2, false, 0},        {"abc", 2, 2, false, 0},
        {"abc", 5, 2, false, 0},
    };
    for (const auto& c : cases) {
        // No row expects 77, so finding it afterwards proves that a failed call left value
        // untouched.
        size_t value = 77;
        EXPECT_EQ(c.ok, CommonInputParser::tryParseDecimalLen(c.text, c.position, c.digits, value))
            << c.text;
        EXPECT_EQ(c.ok ? c.value : 77u, value) << c.text;
    }
}

// The text has six characters, so only the digit limit can refuse the call. EXPECT_EXIT runs the
// block in a child process, which must end with code 1 and print the message to stderr.
TEST(TryParseDecimalLenDeathTest, MoreThanFiveDigitsIsAProgrammingError) {
    EXPECT_EXIT(
        {
            zelvor::common::setup_stderr_logging(zelvor::common::LOGGING_ERROR);
            size_t value = 0;
            CommonInputParser::tryParseDecimalLen("123456", 0, 6, value);
        },
        ::testing::ExitedWithCode(1), "We only built this to handle up to 5 digits of length");
}
