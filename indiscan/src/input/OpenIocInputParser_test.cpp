/*
 * Checks how a question's indicator text becomes indicators, from whole round trips down to the
 * exact message for a malformed record. The tests reach the parser mostly through small helpers
 * that run a new parser per call and hand back either its list or the text of its exception.
 * Expected and parsed indicators are brought to one shape, grouped by field code, before they are
 * compared. A record is an eight-character id, a two-character field count and, for each field, a
 * five-character length, a code, a condition and the needle.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <vector>

#include <indiscan/EvaluationContext.hpp>

#include "Encodings.hpp"
#include "input/InputParsingException.hpp"
#include "input/OpenIocInputParser.hpp"
#include "QuestionEncoder.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::indiscan::sensor::io::OpenIocInputParser;
using zelvor::testing::indicatorRecords;
using zelvor::testing::IndicatorSpec;
using zelvor::testing::QuestionSpec;
using zelvor::testing::workInputFromRecords;

namespace {

OpenIocIndicator::List::Ptr parse(const std::string& workInput,
                                  const std::string& workFeatures = "") {
    // The context takes the features before the input, the reverse of this helper's order. Both
    // are strings, so a swap would still compile.
    OpenIocInputParser parser(
        boost::make_shared<EvaluationContext>(false, workFeatures, workInput, "1"));
    // The list outlives the local parser because the returned pointer shares it.
    return parser.indicators();
}

// Takes plain records and wraps them as the agent would, so positions in error messages count
// characters of this argument and not of the encoded text.
OpenIocIndicator::List::Ptr parseRecords(const std::string& records) {
    return parse(workInputFromRecords(records));
}

// Catches the common base class, so messages of the decoders and of the record parser come back
// alike. A parse that succeeds gives "no error", which makes a failed comparison readable.
std::string inputError(const std::string& workInput, const std::string& workFeatures = "") {
    try {
        parse(workInput, workFeatures);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Fields keep their order only within one code, so compare code by code.
typedef std::map<char, std::vector<std::pair<char, std::string>>> FieldsByCode;

// Repeated fields stay as separate entries: n0 a.exe, p2 /tmp, n1 b.exe, n1 b.exe gives three
// entries under n and one under p.
FieldsByCode fieldsOf(const IndicatorSpec& spec) {
    FieldsByCode out;
    for (const auto& f : spec.fields) {
        out[f.code].push_back({f.condition, f.needle});
    }
    return out;
}

FieldsByCode fieldsOf(const OpenIocIndicator& indicator) {
    FieldsByCode out;
    for (const auto& entry : indicator.fields()) {
        for (const OpenIocField::Ptr& f : *entry.second) {
            // The field's own code must agree with the key it is filed under. EXPECT is used
            // because the ASSERT macros need a function that returns void.
            EXPECT_EQ(entry.first, f->code());
            out[f->code()].push_back({f->condition(), f->needle()});
        }
    }
    return out;
}

void expectIndicators(const std::vector<IndicatorSpec>& expected,
                      const OpenIocIndicator::List& parsed) {
    // Guards the indexing below. A failure here returns from this helper only; the calling test
    // goes on.
    ASSERT_EQ(expected.size(), parsed.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].id, parsed[i]->indicatorId());
        // The count covers all codes together and includes repeated fields.
        EXPECT_EQ(static_cast<int>(expected[i].fields.size()), parsed[i]->numFields());
        EXPECT_EQ(fieldsOf(expected[i]), fieldsOf(*parsed[i])) << expected[i].id;
        // Parsing alone must leave no result on an indicator; hits and messages belong to the
        // evaluation.
        EXPECT_FALSE(parsed[i]->hasHit());
        EXPECT_FALSE(parsed[i]->hasMessage());
    }
}

}  // namespace

// Traces one record by hand: id abcd1234, count 01, length 00003, code n, condition 2, needle x.y,
// 20 characters in all. The length counts the needle only, not the code and condition before it.
TEST(IndicatorInput, WorkedExample) {
    const QuestionSpec question{{{"abcd1234", {{'n', '2', "x.y"}}}}, {}};
    EXPECT_EQ("abcd12340100003n2x.y", indicatorRecords(question.indicators));
    const auto parsed = parse(question.workInput());
    ASSERT_EQ(1u, parsed->size());
    const OpenIocIndicator& indicator = *parsed->front();
    EXPECT_EQ("abcd1234", indicator.indicatorId());
    EXPECT_EQ(1, indicator.numFields());
    const auto names = indicator.getFieldList('n');
    ASSERT_EQ(1u, names->size());
    EXPECT_EQ('2', names->front()->condition());
    EXPECT_EQ("x.y", names->front()->needle());
    // The agent's text may come with or without the fill character escaped.
    EXPECT_EQ(1u, parse("YWJjZDEyMzQwMTAwMDAzbjJ4Lnk=")->size());
    EXPECT_EQ(1u, parse("YWJjZDEyMzQwMTAwMDAzbjJ4Lnk%3D")->size());
}

TEST(IndicatorInput, RoundTripOfValidForms) {
    std::string everyByte;
    // Starts at 1 because a NUL would end the record text inside the needle.
    for (int b = 1; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    // Covers the edges of the format: no indicators, no fields, repeated fields, line breaks and
    // percent signs in an id, an id of blanks, an empty needle, and 99 fields, the most two digits
    // can count.
    const std::vector<std::vector<IndicatorSpec>> cases = {
        {},
        {{"abcd1234", {}}},
        {{"abcd1234", {}}, {"efgh5678", {{'s', '0', "42"}}}},
        {{"ab12cd34",
          {{'n', '0', "a.exe"}, {'p', '2', "/tmp"}, {'n', '1', "b.exe"}, {'n', '1', "b.exe"}}},
         {"\r\n%_H(x)", {{'\n', '\r', "line\nbreak\r"}, {'x', '9', ""}}},
         {"        ", {{' ', ' ', "   "}}}},
        {{"bytes001", {{'b', '3', everyByte}}}},
        {{"many0001", std::vector<zelvor::testing::FieldSpec>(99, {'m', '2', "v"})}},
        {{"large001", {{'l', '0', std::string(20000, 'L')}}}},
    };
    for (const auto& indicators : cases) {
        const auto parsed = parse(QuestionSpec{indicators, {}}.workInput());
        expectIndicators(indicators, *parsed);
        // Writing the parsed fields back gives records that parse the same.
        std::string again;
        for (const auto& indicator : *parsed) {
            again += indicator->indicatorId();
            // The count must fill two characters. Unpadded, a count of 1 followed by the length
            // 00003 would be read as 10.
            again +=
                (indicator->numFields() < 10 ? "0" : "") + std::to_string(indicator->numFields());
            // Fields come out grouped by code, so this text may order them differently from the
            // original. That is why the indicators are compared and not the two texts.
            for (const auto& entry : indicator->fields()) {
                for (const auto& f : *entry.second) {
                    again += f->encode();
                }
            }
        }
        expectIndicators(indicators, *parseRecords(again));
    }
}

// The count " 2" reads as 2, the length "  003" as 3 and "+0001" as 1. Blanks are accepted only in
// front of the digits; the error cases below have them behind or between digits.
TEST(IndicatorInput, NumberFieldsTakeBlanksAndPlus) {
    const auto parsed = parseRecords("abcd1234 2  003n2x.y+0001c0z");
    ASSERT_EQ(1u, parsed->size());
    EXPECT_EQ(2, parsed->front()->numFields());
    EXPECT_EQ("x.y", parsed->front()->getFieldList('n')->front()->needle());
    EXPECT_EQ("z", parsed->front()->getFieldList('c')->front()->needle());
}

TEST(IndicatorInput, TextEndsAtFirstNul) {
    const std::string one = indicatorRecords({{"abcd1234", {{'n', '2', "x.y"}}}});
    const std::string two = indicatorRecords({{"efgh5678", {}}});
    EXPECT_EQ(1u, parseRecords(one + std::string(1, '\0') + two)->size());
    // A NUL at the very start leaves no records, which gives an empty list and not an error.
    EXPECT_EQ(0u, parseRecords(std::string(1, '\0') + one)->size());
    // Broken records after the NUL are never read.
    EXPECT_EQ(1u, parseRecords(one + std::string(1, '\0') + "junk")->size());
    EXPECT_EQ(0u, parse("")->size());
    EXPECT_EQ(0u, parse("AA%3D%3D")->size());  // decodes to NULs only
}

TEST(IndicatorInput, RecordErrorsNameTheirPosition) {
    const std::string prefix = "Parsing Exception in input field 'input' at position ";
    // Positions count from zero and name where the failing part begins. A bad count is reported at
    // 8, after the id, and a bad length at 10, after the count. The duplicate is reported at 18:
    // ten characters for the first record plus the second id. A needle shorter than its length is
    // reported at 17, past the seven characters of length, code and condition.
    const struct {
        std::string records;
        std::string error;
    } cases[] = {
        {"abcd123", "0. Not enough data for an indicator"},
        {"abcd12340100003n2x.yab", "20. Not enough data for an indicator"},
        {"abcd1234", "8. Invalid field count"},
        {"abcd12340", "8. Invalid field count"},
        {"abcd1234-1", "8. Invalid field count"},
        {"abcd1234x1", "8. Invalid field count"},
        {"abcd12341 ", "8. Invalid field count"},
        {"abcd123400abcd123400", "18. Duplicate indicator id found"},
        {"abcd123401", "10. Not enough data for field"},
        {"abcd1234010000n", "10. Not enough data for field"},
        {"abcd12340200001n2xabcd", "18. Not enough data for field"},
        {"abcd12340100003n2x.yefgh567801", "30. Not enough data for field"},
        {"abcd123401000x3n2x.y", "10. Invalid field length"},
        {"abcd123401-0001n2x", "10. Invalid field length"},
        {"abcd12340100 01n2x", "10. Invalid field length"},
        {"abcd1234010001 n2x", "10. Invalid field length"},
        {"abcd12340100010n2abcd", "17. Not enough data to consume"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefix + c.error, inputError(workInputFromRecords(c.records))) << c.records;
        // The message check above accepts any exception type, so the type is checked separately.
        EXPECT_THROW(parseRecords(c.records), io::IndicatorInputParsingException) << c.records;
    }
}

TEST(IndicatorInput, DecoderErrorsArriveUnchanged) {
    // Index 4 is the percent sign, counted from zero.
    EXPECT_EQ("Invalid escape at or near index 4", inputError("YWJj%zz"));
    // The escape itself is valid and becomes a blank, which base64 decoding then refuses.
    EXPECT_EQ("attempt to decode a value not in base64 char set", inputError("YW%20Jj"));
    EXPECT_THROW(parse("YW%20Jj"), zelvor::common::Base64DecodeError);
    // One character over the limit of 32768.
    EXPECT_EQ("Input too large to decode", inputError(std::string(32769, 'A')));
    // The largest input the decoder takes is still parsed.
    const std::string largest = workInputFromRecords(
        indicatorRecords({{"large001", {{'l', '0', std::string(24576 - 17, 'L')}}}}));
    // The record head takes 17 bytes, so the needle fills the rest of 24576. That is a multiple of
    // three, so base64 gives exactly 32768 characters with no fill character to escape.
    ASSERT_EQ(32768u, largest.size());
    EXPECT_EQ(1u, parse(largest)->size());
}

// Both texts are faulty in the first check, and the features' error is the one that arrives.
TEST(IndicatorInput, FeaturesAreParsedFirst) {
    EXPECT_EQ(
        "Parsing Exception in input field 'features' at position 1. Not enough data to "
        "determine value length",
        inputError(workInputFromRecords("abcd123"), "F0"));
    // The context is kept in a variable so its stop-on-first-hit setting can be read after the
    // parse. The text F0010 is code F, length 001 and value 0.
    auto context = boost::make_shared<EvaluationContext>(
        false, "F0010", QuestionSpec{{{"abcd1234", {}}}, {}}.workInput(), "1");
    OpenIocInputParser parser(context);
    EXPECT_FALSE(context->stopOnFirstHit()->value());
    EXPECT_EQ(1u, parser.indicators()->size());
    EXPECT_EQ(1u, parser.features()->size());
}
