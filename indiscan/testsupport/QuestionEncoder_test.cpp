/*
 * Pins the encoder's output to literal texts, then holds it against the product's own encoders and
 * decoders, so a mistake shared by both sides would still show up in the literals. The last test
 * walks the limits of the record format from both sides.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <indiscan/Features.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Encodings.hpp"
#include "QuestionEncoder.hpp"

using namespace zelvor::testing;

TEST(QuestionEncoder, WorkedExample) {
    const QuestionSpec question{{{"abcd1234", {{'n', '2', "x.y"}}}}, {{'F', "0"}, {'C', "a b"}}};
    EXPECT_EQ("abcd12340100003n2x.y", indicatorRecords(question.indicators));
    EXPECT_EQ("YWJjZDEyMzQwMTAwMDAzbjJ4Lnk=", base64Padded("abcd12340100003n2x.y"));
    // The "=" fill of the line above appears here as "%3D".
    EXPECT_EQ("YWJjZDEyMzQwMTAwMDAzbjJ4Lnk%3D", question.workInput());
    // The length 003 counts the raw bytes of "a b", not the five characters of "a%20b".
    EXPECT_EQ("F0010C003a%20b", question.workFeatures());
}

TEST(QuestionEncoder, RecordsMatchTheModelsOwnEncoding) {
    using zelvor::indiscan::sensor::OpenIocField;
    using zelvor::indiscan::sensor::features::Feature;
    // The first field is spelled out and the second, with an empty needle, comes from the model,
    // so zero lengths are compared too.
    EXPECT_EQ("abcd12340200003n2abc" + OpenIocField('x', '0', "").encode(),
              indicatorRecords({{"abcd1234", {{'n', '2', "abc"}, {'x', '0', ""}}}}));
    EXPECT_EQ(Feature('L', "D:mylogfile").encode() + Feature('3', "1").encode(),
              featureRecords({{'L', "D:mylogfile"}, {'3', "1"}}));
}

TEST(QuestionEncoder, LayersDecodeBackToTheBytes) {
    std::string everyByte;
    // An int counter, since a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    EXPECT_EQ(everyByte, zelvor::common::RFC2396::decode(percentEncoded(everyByte).c_str()));
    // The explicit length of 7 keeps the trailing NUL in the string; without it the text would
    // stop before that byte.
    EXPECT_EQ("a%2Bb%2F%3D%25%00", percentEncoded(std::string("a+b/=%\0", 7)));

    const struct {
        std::string bytes;
        std::string base64;
    } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.base64, base64Padded(c.bytes));
        // "=" decodes to NUL fill, which the parser cuts off.
        EXPECT_EQ(0u, zelvor::common::base64_decode(c.base64).find(c.bytes));
    }
    // 256 bytes leave one over after 85 groups of three, so the encoding ends in "==" and substr()
    // drops what the fill decodes to.
    EXPECT_EQ(everyByte, zelvor::common::base64_decode(base64Padded(everyByte)).substr(0, 256));
}

TEST(QuestionEncoder, RefusesWhatTheFormatCannotCarry) {
    EXPECT_THROW(indicatorRecords({{"abcd123", {}}}), std::invalid_argument);
    EXPECT_THROW(indicatorRecords({{"abcd12345", {}}}), std::invalid_argument);
    EXPECT_THROW(indicatorRecords({{"abcd1234", std::vector<FieldSpec>(100, {'a', '0', ""})}}),
                 std::invalid_argument);
    EXPECT_THROW(indicatorRecords({{"abcd1234", {{'a', '0', std::string(100000, 'x')}}}}),
                 std::invalid_argument);
    // 802 bytes: 8 for the id, 2 for the count and 99 fields of 8, each made of 5 length digits,
    // code, condition and a needle of one byte.
    EXPECT_EQ(99u + 2 + 8 + 99 * 7,
              indicatorRecords({{"abcd1234", std::vector<FieldSpec>(99, {'a', '0', "x"})}}).size());
    EXPECT_THROW(featureRecords({{'C', std::string(1000, 'x')}}), std::invalid_argument);
    // One tag, three digits and 999 bytes.
    EXPECT_EQ(1003u, featureRecords({{'C', std::string(999, 'x')}}).size());
}
