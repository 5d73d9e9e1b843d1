/*
 * Converts text between percent escapes, base64, UTF-16 and UTF-8. The percent and base64 decoders
 * throw on characters they cannot read, whereas the UTF-16 to UTF-8 path drops unpaired surrogates
 * and utf8_or_latin1 reads stray bytes as Latin-1. Both UTF-16 to UTF-8 functions share one loop
 * and differ only in how a unit is fetched, and both UTF-8 functions rest on the same sequence
 * check. Apart from constant tables there is no shared state.
 */
#include "Encodings.hpp"

#include <cstdint>
#include <cstring>

#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace common {

const char* const RFC2396::toHex = "0123456789ABCDEF";

namespace {

bool isUnreserved(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // strchr also finds the terminating NUL of its string, so a zero byte would count as a match
    // without the second test.
    return std::strchr("-_.!~*'()|", c) != nullptr && c != '\0';
}

bool isReserved(unsigned char c) {
    return c != '\0' && std::strchr("$&+,/;=?@", c) != nullptr;
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of each character; -1 outside the alphabet. "=" counts as 0.
struct Base64Table {
    signed char value[256];
    Base64Table() {
        std::memset(value, -1, sizeof(value));
        for (int i = 0; i < 64; ++i) {
            value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
        }
        value[static_cast<unsigned char>('=')] = 0;
    }
};

// Filled by a constructor at start-up, so static initializers in other source files must not
// decode base64: the order between files is not fixed.
const Base64Table kBase64Table;

}  // namespace

// Accepts both letter cases, though encode writes capitals only, and leaves value untouched when
// it returns false.
bool RFC2396::tryFromHex(char c, char& value) {
    if (c >= '0' && c <= '9') {
        value = static_cast<char>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        value = static_cast<char>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        value = static_cast<char>(c - 'A' + 10);
    } else {
        return false;
    }
    return true;
}

std::string RFC2396::encode(const char* text, bool encodeReserved) {
    if (text == nullptr || *text == '\0') {
        return std::string();
    }
    const size_t length = std::strlen(text);
    if (length > kMaxInput) {
        throw Exception("Input too large to encode");
    }
    std::string out;
    // The worst case is every byte escaped, at three characters each.
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (isUnreserved(c) || (!encodeReserved && isReserved(c))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits come first: byte 0xE9 gives 14 and 9, written as "%E9".
            out += toHex[c >> 4];
            out += toHex[c & 0x0F];
        }
    }
    return out;
}

std::string RFC2396::decode(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::string();
    }
    const size_t length = std::strlen(text);
    if (length > kMaxInput) {
        throw Exception("Input too large to decode");
    }
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        char high = 0;
        char low = 0;
        // The chained tests keep both reads inside the text: for "%4" the high digit is good, but
        // index 2 equals the length, so lowOk is false without a read.
        const bool highOk = i + 1 < length && tryFromHex(text[i + 1], high);
        const bool lowOk = highOk && i + 2 < length && tryFromHex(text[i + 2], low);
        if (!lowOk) {
            // The low digit is to blame only if the high one was good. When the text ends too
            // early there is no character to log.
            const size_t offending = highOk ? i + 2 : i + 1;
            if (offending < length) {
                LOG_WARN("Offending character to decode: " << text[offending]);
            }
            throw Exception("Invalid escape at or near index " + std::to_string(i));
        }
        out += static_cast<char>((high << 4) | low);
        // Together with the loop's own step this passes all three characters of the escape.
        i += 2;
    }
    return out;
}

std::string base64_encode(const std::string& bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

void base64_append(std::string& out, const std::string& bytes) {
    // Three bytes to four characters at a time: tool output runs to
    // megabytes. The last one or two bytes give two or three characters,
    // without padding.
    const std::size_t whole = bytes.size() / 3 * 3;
    const std::size_t rest = bytes.size() - whole;
    const std::size_t start = out.size();
    // Sizing once lets the loop write through a raw pointer. Five bytes give whole = 3 and rest =
    // 2, so 4 + 3 = 7 characters are added behind what out already held.
    out.resize(start + whole / 3 * 4 + (rest == 0 ? 0 : rest + 1));
    char* to = &out[0] + start;
    const unsigned char* from = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < whole; i += 3) {
        const unsigned int v =
            (unsigned(from[i]) << 16) | (unsigned(from[i + 1]) << 8) | from[i + 2];
        *to++ = kBase64Alphabet[v >> 18];
        *to++ = kBase64Alphabet[(v >> 12) & 0x3F];
        *to++ = kBase64Alphabet[(v >> 6) & 0x3F];
        *to++ = kBase64Alphabet[v & 0x3F];
    }
    if (rest > 0) {
        const unsigned int v =
            (unsigned(from[whole]) << 16) | (rest == 2 ? unsigned(from[whole + 1]) << 8 : 0u);
        *to++ = kBase64Alphabet[v >> 18];
        *to++ = kBase64Alphabet[(v >> 12) & 0x3F];
        if (rest == 2) {
            *to++ = kBase64Alphabet[(v >> 6) & 0x3F];
        }
    }
}

std::string base64_decode(const std::string& text) {
    return base64_decode(text.data(), text.size());
}

std::string base64_decode(const char* text, std::size_t size) {
    // Four characters to three bytes at a time; two or three left over give
    // one or two bytes, and a single one only has its character checked.
    const auto value = [](char c) {
        const signed char v = kBase64Table.value[static_cast<unsigned char>(c)];
        if (v < 0) {
            throw Base64DecodeError();
        }
        return static_cast<unsigned int>(v);
    };
    const std::size_t whole = size / 4 * 4;
    const std::size_t rest = size - whole;
    // Six characters give whole = 4 and rest = 2, so 3 + 1 = 4 bytes. A single leftover character
    // holds six bits, too few for a byte, and adds nothing.
    std::string out(whole / 4 * 3 + (rest > 1 ? rest - 1 : 0), '\0');
    char* to = &out[0];
    for (std::size_t i = 0; i < whole; i += 4) {
        const unsigned int v = (value(text[i]) << 18) | (value(text[i + 1]) << 12) |
                               (value(text[i + 2]) << 6) | value(text[i + 3]);
        *to++ = static_cast<char>(v >> 16);
        *to++ = static_cast<char>((v >> 8) & 0xFF);
        *to++ = static_cast<char>(v & 0xFF);
    }
    unsigned int v = 0;
    for (std::size_t i = 0; i < rest; ++i) {
        // The shifts 18, 12 and 6 put leftover characters at the bit positions they would have in
        // a full group, so the bytes are cut out in the same way.
        v |= value(text[whole + i]) << (18 - 6 * i);
    }
    if (rest >= 2) {
        *to++ = static_cast<char>(v >> 16);
    }
    if (rest == 3) {
        *to++ = static_cast<char>((v >> 8) & 0xFF);
    }
    return out;
}

namespace {

// Uses one to four bytes by the size of the code: U+20AC takes the three-byte branch and gives E2
// 82 AC. Surrogates are not checked here, so the caller has to filter them out.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

template <typename UnitAt>
std::string utf16ToUtf8(size_t count, UnitAt unitAt) {
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char16_t unit = unitAt(i);
        if (isHighSurrogate(unit)) {
            if (i + 1 < count && isLowSurrogate(unitAt(i + 1))) {
                const char16_t low = unitAt(++i);
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                    (static_cast<char32_t>(low) - 0xDC00));
            }
            // A high surrogate without its low half is dropped.
        } else if (!isLowSurrogate(unit)) {
            // A lone low surrogate does not get here and is dropped too; the low half of a pair
            // was already passed by ++i.
            appendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace

std::string utf16_to_utf8(const char16_t* units, size_t count) {
    return utf16ToUtf8(count, [units](size_t i) { return units[i]; });
}

std::string utf16le_bytes_to_utf8(const unsigned char* bytes, size_t length) {
    // The division rounds down, so an odd last byte is ignored. The low byte comes first: AC 20 is
    // read as 0x20AC.
    return utf16ToUtf8(length / 2, [bytes](size_t i) {
        return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    });
}

// Copies the units one by one without joining surrogate pairs, so a character beyond U+FFFF takes
// two elements even where wchar_t has 32 bits. An odd last byte is ignored.
std::wstring utf16le_bytes_to_wide(const unsigned char* bytes, size_t length) {
    std::wstring units;
    units.reserve(length / 2);
    for (size_t i = 0; i + 1 < length; i += 2) {
        units += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return units;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of the bytes, or 0.
size_t utf8SequenceLength(const unsigned char* bytes, size_t available) {
    // Read before available is looked at, so callers must pass at least one byte; both loops below
    // do.
    const unsigned char first = bytes[0];
    size_t length;
    uint32_t codePoint;
    if (first < 0x80) {
        return 1;
    } else if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        codePoint = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        codePoint = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        codePoint = first & 0x07;
    } else {
        // Refuses bare continuation bytes, 0xC0 and 0xC1, which could only start overlong forms,
        // and lead bytes whose codes lie beyond U+10FFFF.
        return 0;
    }
    if (available < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    // E0 81 81 carries 0x41, which fits in one byte, so it is refused. Two-byte forms need no
    // test, as the lowest lead, 0xC2, already gives 0x80 or more.
    const bool overlong =
        (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF) {
        return 0;
    }
    return length;
}

}  // namespace

bool is_utf8(const std::string& bytes) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t at = 0; at < bytes.size();) {
        if (data[at] < 0x80) {
            ++at;
            continue;
        }
        const size_t length = utf8SequenceLength(data + at, bytes.size() - at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

// Well-formed sequences are copied unchanged and other bytes become two-byte characters, so the
// result is valid UTF-8 and may be longer than the input.
std::string utf8_or_latin1(const std::string& bytes) {
    std::string result;
    result.reserve(bytes.size());
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = utf8SequenceLength(data + at, bytes.size() - at);
        if (length > 0) {
            result.append(bytes, at, length);
            at += length;
        } else {
            // The byte value serves as the code point: 0xE9 becomes C3 A9. Just this one byte is
            // consumed, so the next one is tested afresh as a possible start.
            result += static_cast<char>(0xC0 | (data[at] >> 6));
            result += static_cast<char>(0x80 | (data[at] & 0x3F));
            ++at;
        }
    }
    return result;
}

}  // namespace common
}  // namespace zelvor
