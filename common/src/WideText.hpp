#pragma once

#include <string>

namespace zelvor {
namespace common {

// UTF-8 to UTF-16 code units (one per wchar_t, with surrogate pairs for
// characters above U+FFFF, as the Windows wide calls take them). Byte
// sequences that are not valid UTF-8 are skipped.
std::wstring utf8_to_utf16(const std::string& text);

// Wide text as the Windows wide calls give it (UTF-16 code units, one per
// wchar_t) to UTF-8; ill-formed units are dropped.
std::string utf16_to_utf8(const std::wstring& units);

}  // namespace common
}  // namespace zelvor
