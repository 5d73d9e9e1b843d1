/*
 * Checks the percent, base64 and UTF-16 conversions, mostly by comparing results with literal
 * texts. The base64 tests go further: they cut one input at all pairs of places, and they compare
 * the coder with slow bit-at-a-time coders written out in the test. The UTF-16 cases run the same
 * units through the unit and the little-endian byte entry points, so both must agree. Errors are
 * checked by message as well as by type, because base64 decoding fails with a different exception
 * class than percent-decoding does.
 */
#include <gtest/gtest.h>

#include "Encodings.hpp"
#include "Exception.hpp"

using namespace zelvor::common;

namespace {
// Turns the outcome of a decode into text, so a test can compare error messages with EXPECT_EQ. A
// decode that returns normally gives "no error", which matches none of the expected messages.
std::string decodeError(const std::string& text) {
    try {
        RFC2396::decode(text.c_str());
    } catch (const Exception& e) {
        return e.what();
    }
    return "no error";
}
}  // namespace

TEST(RFC2396, DecodesEscapesAndKeepsPlus) {
    EXPECT_EQ("a+b+c", RFC2396::decode("a%2Bb+c"));
    EXPECT_EQ("AJJ", RFC2396::decode("%41%4a%4A"));
    // An escaped NUL is data and stays in the result, unlike a raw NUL, which ends the input. The
    // expected string needs its explicit length, since a plain literal would stop after "a".
    EXPECT_EQ(std::string("a\0b", 3), RFC2396::decode("a%00b"));
    EXPECT_EQ("", RFC2396::decode(""));
    EXPECT_EQ("", RFC2396::decode(nullptr));
    EXPECT_EQ("\xff", RFC2396::decode("%FF"));
}

// The index is that of the percent sign, counted from zero, not of the bad digit: in "ab%4g" the
// "g" is at 4 but the message says 2.
TEST(RFC2396, RejectsBrokenEscapesWithPosition) {
    EXPECT_EQ("Invalid escape at or near index 3", decodeError("abc%"));
    EXPECT_EQ("Invalid escape at or near index 3", decodeError("abc%4"));
    EXPECT_EQ("Invalid escape at or near index 0", decodeError("%zz"));
    EXPECT_EQ("Invalid escape at or near index 2", decodeError("ab%4g"));
}

TEST(RFC2396, SizeLimit) {
    EXPECT_EQ(32768u, RFC2396::decode(std::string(32768, 'a').c_str()).size());
    // This input is both too long and full of broken escapes, so the message shows that the size
    // is checked before any escape is.
    EXPECT_EQ("Input too large to decode", decodeError(std::string(32769, '%')));
    EXPECT_THROW(RFC2396::encode(std::string(32769, 'a').c_str(), false), Exception);
}

// The flag decides about characters such as "/": kept with false, written as %2F with true. The
// colon is escaped and the bar is kept either way.
TEST(RFC2396, EncodeKeepsUnreservedAndOptionallyReserved) {
    EXPECT_EQ("a%20b/c%3Ad|e", RFC2396::encode("a b/c:d|e", false));
    EXPECT_EQ("a%20b%2Fc%3Ad|e", RFC2396::encode("a b/c:d|e", true));
    EXPECT_EQ("-_.!~*'()", RFC2396::encode("-_.!~*'()", true));
    // The percent sign is itself escaped, or a later decode would misread it. Bytes above 0x7F are
    // escaped one by one, with upper-case digits.
    EXPECT_EQ("%25%C3%A9", RFC2396::encode("%\xc3\xa9", false));
    const std::string all = "$&+,/;=?@";
    EXPECT_EQ(all, RFC2396::encode(all.c_str(), false));
    EXPECT_EQ(all, RFC2396::decode(RFC2396::encode(all.c_str(), true).c_str()));
}

TEST(Base64, EncodesWithoutPadding) {
    EXPECT_EQ("YWJj", base64_encode("abc"));
    EXPECT_EQ("YWI", base64_encode("ab"));
    EXPECT_EQ("YQ", base64_encode("a"));
    EXPECT_EQ("", base64_encode(""));
    // The 16 bits of 00 FF split into 000000, 001111 and 1111 filled up with two zero bits: values
    // 0, 15 and 60, which are A, P and 8.
    EXPECT_EQ("AP8", base64_encode(std::string("\0\xff", 2)));
}

TEST(Base64, PiecesGiveWhatTheWholeGives) {
    const char raw[] = "\x01\xfe any bytes, \0 included, of no multiple of three";
    // The size comes from the array, less its closing NUL, so the NUL inside the text counts too.
    // That makes 49 bytes: sixteen groups of three and one byte over, so the tail is exercised as
    // well.
    const std::string bytes(raw, sizeof raw - 1);
    const std::string whole = base64_encode(bytes);
    // Every way of cutting the bytes into three pieces, empty ones included.
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
        for (std::size_t second = first; second <= bytes.size(); ++second) {
            std::string out = "kept:";
            Base64Appender appender(out);
            appender.append(bytes.data(), first);
            appender.append(bytes.data() + first, second - first);
            appender.append(bytes.data() + second, bytes.size() - second);
            // The comparison has to wait for finish(): the last byte fills no group of three, and
            // its characters are settled once no more bytes can follow.
            appender.finish();
            ASSERT_EQ("kept:" + whole, out) << first << "," << second;
        }
    }
}

TEST(Base64, DecodesPaddingAsZeroBits) {
    EXPECT_EQ("a", base64_decode("YQ"));
    // Four characters carry 24 bits, so the two padding signs become two NUL bytes here. Without
    // them, "YQ" carries 12 bits, of which 8 form the "a" and 4 are dropped.
    EXPECT_EQ(std::string("a\0\0", 3), base64_decode("YQ=="));
    EXPECT_EQ("abc", base64_decode("YWJj"));
    EXPECT_EQ("", base64_decode(""));
    EXPECT_EQ("", base64_decode("Y"));  // fewer than 8 bits are dropped
}

TEST(Base64, RejectsCharactersOutsideTheAlphabet) {
    for (const char* bad : {"YW Jj", "YWJj\n", "YW*j", "\x80"}) {
        try {
            base64_decode(bad);
            ADD_FAILURE() << bad;
        } catch (const std::exception& e) {
            EXPECT_STREQ("attempt to decode a value not in base64 char set", e.what());
            // Code that catches only the library's Exception would miss this error, and the null
            // cast pins that down.
            EXPECT_EQ(nullptr, dynamic_cast<const Exception*>(&e));
        }
    }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        // Since 7 and 256 share no factor, the first 256 steps append each byte value once.
        bytes += static_cast<char>(i * 7);
        EXPECT_EQ(bytes, base64_decode(base64_encode(bytes)).substr(0, bytes.size()));
        // The length is the bit count divided by six, rounded up: one byte gives 13 / 6 = 2
        // characters, two bytes give 21 / 6 = 3.
        EXPECT_EQ((bytes.size() * 8 + 5) / 6, base64_encode(bytes).size());
    }
}

// The group-at-a-time coder gives what coding bit by bit gives, for every
// length's tail.
TEST(Base64, GroupsCodeAsBitsDo) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The reference encoder. Fewer than six bits are left over between bytes, so old bits shifted
    // out of the top of the buffer no longer matter.
    const auto bitByBit = [&alphabet](const std::string& bytes) {
        std::string out;
        unsigned int buffer = 0;
        int bits = 0;
        for (unsigned char c : bytes) {
            buffer = (buffer << 8) | c;
            for (bits += 8; bits >= 6; bits -= 6) {
                out += alphabet[(buffer >> (bits - 6)) & 0x3F];
            }
        }
        if (bits > 0) {
            // The leftover bits move to the top of a last group of six. For "a" (0x61) the loop
            // writes Y and leaves 01, which becomes 010000, or 16: Q.
            out += alphabet[(buffer << (6 - bits)) & 0x3F];
        }
        return out;
    };
    // The reference decoder, which drops a tail shorter than eight bits. It has no check for
    // foreign characters, so its input must come from the alphabet.
    const auto decodeBitByBit = [&alphabet](const std::string& text) {
        std::string out;
        unsigned int buffer = 0;
        int bits = 0;
        for (char c : text) {
            buffer = (buffer << 6) | static_cast<unsigned int>(alphabet.find(c));
            if ((bits += 6) >= 8) {
                bits -= 8;
                out += static_cast<char>((buffer >> bits) & 0xFF);
            }
        }
        return out;
    };
    std::string bytes;
    std::string text;
    for (int i = 0; i < 40; ++i) {
        bytes += static_cast<char>(i * 37 + 11);
        text += alphabet[static_cast<std::size_t>(i * 29 + 5) % 64];
        EXPECT_EQ(bitByBit(bytes), base64_encode(bytes)) << i;
        EXPECT_EQ(decodeBitByBit(text), base64_decode(text)) << i;
        std::string appended = "prefix";
        base64_append(appended, bytes);
        EXPECT_EQ("prefix" + bitByBit(bytes), appended) << i;
    }
}

TEST(Utf16, ConvertsAndDropsIllFormedUnits) {
    struct Case {
        std::u16string units;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"Run", "Run"},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(u"a") + char16_t(0xD800) + u"b", "ab"},        // lone high surrogate
        {std::u16string(u"a") + char16_t(0xDC00) + u"b", "ab"},        // lone low surrogate
        {std::u16string(u"a") + char16_t(0xD83D), "a"},                // high surrogate at the end
        {std::u16string(1, char16_t(0xDE00)) + char16_t(0xD83D), ""},  // swapped halves
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.utf8, utf16_to_utf8(c.units.data(), c.units.size()));
        std::string bytes;
        // The low byte goes first, which gives the little-endian form on a host of either byte
        // order.
        for (char16_t unit : c.units) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        EXPECT_EQ(c.utf8, utf16le_bytes_to_utf8(
                              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    }
}

TEST(Utf16, LittleEndianBytesIgnoreAnOddLastByte) {
    const unsigned char bytes[] = {'O', 0, 'K', 0, 'X'};
    EXPECT_EQ("OK", utf16le_bytes_to_utf8(bytes, sizeof(bytes)));
    EXPECT_EQ("", utf16le_bytes_to_utf8(bytes, 1));
    EXPECT_EQ(L"OK", utf16le_bytes_to_wide(bytes, sizeof(bytes)));
    EXPECT_EQ(L"", utf16le_bytes_to_wide(bytes, 1));
}

// Wide text keeps every unit as the platform stored it, surrogates and NULs
// included: it goes back to wide calls, not to a reader.
TEST(Utf16, LittleEndianBytesBecomeWideUnitsAsTheyAre) {
    // The pairs read low byte first: E9 00 is 0x00E9 and AC 20 is 0x20AC. 3D D8 is a high
    // surrogate without its partner, which the UTF-8 conversion would drop but the wide one must
    // keep.
    const unsigned char bytes[] = {'C', 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0, 0};
    EXPECT_EQ((std::wstring{L'C', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0xD83D), L'\0'}),
              utf16le_bytes_to_wide(bytes, sizeof(bytes)));
}
