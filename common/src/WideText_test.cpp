/*
 * Runs utf8_to_utf16 over a table of valid texts of one to four bytes per character and of
 * malformed ones.
 */
#include "WideText.hpp"

#include <gtest/gtest.h>

using zelvor::common::utf8_to_utf16;

// The malformed cases carry an ordinary letter beside the bad bytes, which shows that skipping
// them does not swallow a neighbour.
TEST(WideText, Utf8BecomesUtf16UnitsAndInvalidBytesAreSkipped) {
    const struct {
        std::string in;
        std::wstring out;
    } cases[] = {
        {"", L""},
        {"C:\\Temp\\a.txt", L"C:\\Temp\\a.txt"},
        {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
        {"a\xFF"
         "b",
         L"ab"},  // invalid lead byte
        {"a\x80"
         "b",
         L"ab"},          // stray continuation byte
        {"a\xC3", L"a"},  // cut short at the end
        {"\xC0\xAF"
         "x",
         L"x"},  // overlong
        {"\xED\xA0\x80"
         "x",
         L"x"},  // an encoded surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, utf8_to_utf16(c.in)) << c.in;
    }
}
