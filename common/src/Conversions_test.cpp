/*
 * Feeds tables of texts to the numeric conversions and compares the value, or the whole exception
 * message. The rows sit at the limits of the types and at odd forms of input such as blanks,
 * signs, trailing characters and empty text. Boolean words have their own checks.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Conversions.hpp"
#include "Exception.hpp"

using namespace zelvor::common;

namespace {

struct Case {
    std::string text;
    bool ok;
    long double value;  // wide enough for every result type here
};

// For a failing case the message must be error followed directly by the input, and the value of
// the case is not used.
template <typename Fn>
void check(const char* name, Fn fn, const std::string& error, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name) + "('" + c.text + "')");
        if (c.ok) {
            EXPECT_EQ(c.value, static_cast<long double>(fn(c.text)));
        } else {
            try {
                fn(c.text);
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_EQ(error + c.text, e.what());
            }
        }
    }
}

}  // namespace

TEST(Conversions, UnsignedInt) {
    check("string_to_uint", string_to_uint, "Invalid unsigned integer value: ",
          {{"0", true, 0},          {"42", true, 42},     {"+7", true, 7},
           {"", true, 0},           {"  12", true, 12},   {"4294967295", true, 4294967295.0L},
           {"4294967296", false, 0}, {"-1", false, 0},    {" -1", false, 0},
           {"12 ", false, 0},       {"1a", false, 0},     {" ", false, 0}});
    // The explicit length keeps the NUL in the string: parsing stops after "1", so one byte of two
    // is consumed.
    EXPECT_THROW(string_to_uint(std::string("1\0", 2)), Exception);
}

TEST(Conversions, SignedInt) {
    check("string_to_int", string_to_int, "Invalid integer value: ",
          {{"-5", true, -5},
           {"2147483647", true, 2147483647.0L},
           {"-2147483648", true, -2147483648.0L},
           {"2147483648", false, 0},
           {"-2147483649", false, 0},
           {"x", false, 0},
           {"", true, 0}});
}

TEST(Conversions, LongAndUnsignedLong) {
    // These limits are those of a 64-bit long; with a 32-bit long the first two rows would throw.
    check("string_to_long", string_to_long, "Invalid long value: ",
          {{"-9223372036854775808", true, -9223372036854775807.0L - 1},
           {"9223372036854775807", true, 9223372036854775807.0L},
           {"9223372036854775808", false, 0},
           {"x", false, 0}});
    check("string_to_ulong", string_to_ulong, "Invalid unsigned long value: ",
          {{"18446744073709551615", true, 18446744073709551615.0L},
           {"18446744073709551616", false, 0},
           {"-1", false, 0},
           {"+3", true, 3}});
}

TEST(Conversions, UnsignedLongLong) {
    // "-0" is refused although it equals zero, because the sign check looks at the character and
    // not at the value.
    check("string_to_uint64", string_to_uint64, "Invalid unsigned long long value: ",
          {{"18446744073709551615", true, 18446744073709551615.0L},
           {"12abc", false, 0},
           {"-0", false, 0},
           {"", true, 0}});
}

TEST(Conversions, Boolean) {
    EXPECT_TRUE(string_to_bool("True"));
    EXPECT_TRUE(string_to_bool("1"));
    EXPECT_TRUE(string_to_bool("TRUE"));
    EXPECT_FALSE(string_to_bool("FALSE"));
    EXPECT_FALSE(string_to_bool("0"));
    // Unlike the numeric conversions, this one refuses an empty text and does not skip leading
    // blanks.
    for (const char* bad : {"yes", "", " true", "2"}) {
        try {
            string_to_bool(bad);
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string("Invalid boolean value: ") + bad, e.what());
        }
    }
}
