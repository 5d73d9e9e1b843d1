#pragma once

#include <string>

namespace zelvor {
namespace common {

// The SHA-256 digest of a text, as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& text);

}  // namespace common
}  // namespace zelvor
