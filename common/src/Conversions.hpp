#pragma once

#include <cstdint>
#include <string>

namespace zelvor {
namespace common {

// Strict text-to-value conversions: the whole text must be a value of the
// type, else zelvor::common::Exception is thrown. Leading white space and a
// leading "+" are accepted; an empty text gives 0 (string_to_bool refuses it).
uint64_t string_to_uint64(const std::string& text);
unsigned long string_to_ulong(const std::string& text);
long string_to_long(const std::string& text);
uint32_t string_to_uint(const std::string& text);
int32_t string_to_int(const std::string& text);
bool string_to_bool(const std::string& text);

}  // namespace common
}  // namespace zelvor
