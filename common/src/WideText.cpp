/*
 * Converts between UTF-8 and wide strings that hold one UTF-16 unit per element. Decoding works
 * through one sequence at a time and drops what is malformed, so it has no failure result.
 * Encoding narrows the units to char16_t and leaves the rest to the overload that takes a pointer
 * and a count.
 */
#include "WideText.hpp"

#include "Encodings.hpp"

namespace zelvor {
namespace common {

std::wstring utf8_to_utf16(const std::string& text) {
    std::wstring out;
    size_t at = 0;
    while (at < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        size_t length;
        unsigned long cp;
        // The least value that needs this length; anything below it is an overlong form.
        unsigned long smallest;
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++at;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, smallest = 0x10000;
        } else {
            ++at;  // a stray continuation byte or an invalid lead byte
            continue;
        }
        size_t got = 1;
        while (got < length && at + got < text.size() &&
               (static_cast<unsigned char>(text[at + got]) & 0xC0) == 0x80) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[at + got]) & 0x3F);
            ++got;
        }
        // Steps over just the bytes that belonged together, so the byte that broke a sequence is
        // read next as a lead byte: "\xC3" before "b" loses the first and keeps the "b".
        at += got;
        if (got < length || cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            continue;  // cut short, overlong or not a character
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper bits 0x3D give 0xD83D, the lower ten 0x200 give
            // 0xDE00.
            cp -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (cp >> 10));
            out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
    }
    return out;
}

std::string utf16_to_utf8(const std::wstring& units) {
    // wchar_t is wider than 16 bits on some platforms, hence the copy.
    std::u16string narrowUnits;
    narrowUnits.reserve(units.size());
    for (const wchar_t unit : units) {
        // A value past 16 bits is no UTF-16 unit.
        if (static_cast<unsigned long>(unit) <= 0xFFFF) {
            narrowUnits += static_cast<char16_t>(unit);
        }
    }
    return utf16_to_utf8(narrowUnits.data(), narrowUnits.size());
}

}  // namespace common
}  // namespace zelvor
