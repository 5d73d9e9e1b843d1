#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace zelvor {
namespace common {

// Percent-encoding in the manner of RFC 2396. Both functions stop at the first
// NUL of their text and refuse texts longer than 32768 bytes.
class RFC2396 {
public:
    static const char* const toHex;
    static const size_t kMaxInput = 32768;

    static std::string encode(const char* text, bool encodeReserved);
    static std::string decode(const char* text);
    static bool tryFromHex(char c, char& value);
};

// The decoder's own error (not a zelvor::common::Exception): a character
// outside the base64 alphabet.
class Base64DecodeError : public std::runtime_error {
public:
    Base64DecodeError() : std::runtime_error("attempt to decode a value not in base64 char set") {}
};

// Standard alphabet, no padding written; "=" decodes as six zero bits.
std::string base64_encode(const std::string& bytes);
// Appends the base64 form of the bytes to `out`.
void base64_append(std::string& out, const std::string& bytes);
std::string base64_decode(const std::string& text);
std::string base64_decode(const char* text, std::size_t size);

// UTF-16 code units (in host order) to UTF-8. Ill-formed units are dropped,
// not replaced: a lone surrogate vanishes. Windows names and registry texts
// come this way.
std::string utf16_to_utf8(const char16_t* units, size_t count);
// The same over little-endian bytes, as the registry stores texts; an odd
// last byte is ignored.
std::string utf16le_bytes_to_utf8(const unsigned char* bytes, size_t length);
// The same bytes as the wide text the Windows wide calls take: one UTF-16
// unit per wchar_t, each unit as it is; an odd last byte is ignored.
std::wstring utf16le_bytes_to_wide(const unsigned char* bytes, size_t length);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF), as a strict JSON reader takes them.
bool is_utf8(const std::string& bytes);
// The bytes with each one that is not part of well-formed UTF-8 written as
// the character of the same number (Latin-1): readable as UTF-8, and
// different byte strings stay apart.
std::string utf8_or_latin1(const std::string& bytes);

}  // namespace common
}  // namespace zelvor
