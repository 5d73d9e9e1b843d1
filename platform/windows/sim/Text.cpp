/*
 * Converts text between the forms the simulated host uses: UTF-8, UTF-16 units held one per
 * wchar_t, code page 1252 bytes, UTF-16LE bytes and hexadecimal. Most functions come in pairs, one
 * for each direction, and the two case folds stand beside them. The functions share no state but
 * the constant 1252 table, which ansi searches by value and from_ansi indexes by byte. Each one
 * builds and returns a new string, so the calls can come in any order.
 */
#include "Text.hpp"

#include <cstdio>
#include <stdexcept>

namespace zelvor {
namespace platform {
namespace sim {

namespace {

// Code page 1252 from 0x80 to 0x9F; the rest of its upper half is Latin-1.
// The five bytes it leaves undefined map to the control characters of the
// same value, as the platform's conversion does.
const wchar_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::string narrow(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // wchar_t may be wider than 16 bits, so the mask keeps just the UTF-16 unit.
        unsigned long c = static_cast<unsigned long>(text[i]) & 0xFFFF;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            const unsigned long low = static_cast<unsigned long>(text[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below
                // as F0 9F 98 80. An unpaired surrogate keeps its value and takes the three-byte
                // branch, from which widen restores the same unit.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring widen(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        unsigned long c;
        size_t extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            // The lead byte gives the number of bytes that follow and the top bits of the value:
            // for C3 A9, c starts as 3 and ends as (3 << 6) | 0x29 = 0xE9.
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else {
            c = b & 0x07;
            extra = 3;
        }
        ++i;
        // The bound on i stops a sequence cut off by the end of the text, which then yields the
        // bits gathered so far.
        for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) {
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

std::wstring fold(const std::wstring& text) {
    std::wstring out(text);
    for (wchar_t& c : out) {
        // Lower and upper case lie 0x20 apart here. 0xF7 is the division sign, not a letter, and
        // 0xFF is left out because its upper case, U+0178, lies outside Latin-1.
        if ((c >= L'a' && c <= L'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
            c = static_cast<wchar_t>(c - 0x20);
        }
    }
    return out;
}

std::string foldNarrow(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string utf16le(const std::wstring& units) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const wchar_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    }
    return bytes;
}

std::wstring from_utf16le(const void* bytes, size_t size) {
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    std::wstring units;
    units.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
        units += static_cast<wchar_t>(b[i] | (b[i + 1] << 8));
    }
    return units;
}

std::string ansi(const std::wstring& units) {
    std::string bytes;
    bytes.reserve(units.size());
    for (const wchar_t unit : units) {
        // These ranges have the same value in 1252 and Unicode; the rest is looked up in the
        // table, so 0x20AC at index 0 becomes byte 0x80.
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
            bytes += static_cast<char>(unit);
            continue;
        }
        char byte = '?';
        for (int i = 0; i < 32; ++i) {
            if (kCp1252High[i] == unit) {
                byte = static_cast<char>(0x80 + i);
                break;
            }
        }
        bytes += byte;
    }
    return bytes;
}

std::wstring from_ansi(const std::string& bytes) {
    std::wstring units;
    units.reserve(bytes.size());
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        units += b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<wchar_t>(b);
    }
    return units;
}

std::string hex_of(const std::string& bytes) {
    std::string out;
    char two[3];
    for (const char c : bytes) {
        // Without the unsigned cast, a negative char would be widened with leading ff digits, and
        // byte 80 would come out as "ff".
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        out += two;
    }
    return out;
}

std::string bytes_of_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("hex data of an odd length: " + hex);
    }
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        // Each pair of digits is one byte, so "3f0a" gives 0x3F and 0x0A.
        out += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
