#pragma once
// Text as the simulated host handles it: names and paths travel as UTF-8
// inside the host, WCHAR text as UTF-16 units (one per wchar_t), and the
// bytes of byte-counted buffers as the platform's own bytes.

#include <cstddef>
#include <string>

namespace zelvor {
namespace platform {
namespace sim {

std::string narrow(const std::wstring& text);  // UTF-16 units to UTF-8
std::wstring widen(const std::string& text);   // UTF-8 to UTF-16 units

// Case folded as the registry and the file system compare names: ASCII and
// Latin-1 letters to upper case (foldNarrow: ASCII letters to lower case).
std::wstring fold(const std::wstring& text);
std::string foldNarrow(const std::string& text);

// UTF-16LE bytes of the units, two per unit, low byte first.
std::string utf16le(const std::wstring& units);
// And back; an odd last byte is dropped.
std::wstring from_utf16le(const void* bytes, size_t size);

// The ANSI code page of the simulated host is 1252: one byte per unit, '?'
// for a unit it has no byte for.
std::string ansi(const std::wstring& units);
std::wstring from_ansi(const std::string& bytes);

// Bytes as lowercase hexadecimal in a description, and back (throws
// std::invalid_argument for a text of an odd length).
std::string hex_of(const std::string& bytes);
std::string bytes_of_hex(const std::string& hex);

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
