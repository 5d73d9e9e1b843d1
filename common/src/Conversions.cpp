/*
 * Wraps the C library's number parsers so that partial, out-of-range or wrongly signed text
 * becomes an exception that quotes the text. Unsigned conversions look for a minus sign first,
 * then the parser runs in base 10, then the limits of the result type are applied. Booleans are
 * matched as whole words, without regard to case.
 */
#include "Conversions.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Exception.hpp"

namespace zelvor {
namespace common {

namespace {

// An unsigned conversion must not take a minus sign, also not one behind
// leading blanks (strtoull would silently negate it into a huge value).
bool hasMinusSign(const std::string& text) {
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            return c == '-';
        }
    }
    return false;
}

// An empty text passes with 0, as the parser stops at the start, which is also the end. A lone
// blank fails: without digits the end pointer goes back to the start, so 0 characters are consumed
// out of 1.
template <typename Result, typename Convert>
bool convert(const std::string& text, Convert fn, Result& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // The C functions set errno on overflow but do not clear it on success, so a leftover value
    // would make good text fail.
    errno = 0;
    out = fn(begin, &end, 10);
    if (errno != 0) {
        return false;
    }
    // The whole text must be consumed (an embedded NUL stops the conversion early).
    return end == begin + text.size();
}

}  // namespace

uint64_t string_to_uint64(const std::string& text) {
    unsigned long long value = 0;
    if (hasMinusSign(text) || !convert(text, std::strtoull, value)) {
        throw Exception("Invalid unsigned long long value: " + text);
    }
    return value;
}

unsigned long string_to_ulong(const std::string& text) {
    unsigned long long value = 0;
    // The ULONG_MAX test matters where unsigned long has 32 bits, since strtoull then accepts
    // larger values; with 64 bits it is never true.
    if (hasMinusSign(text) || !convert(text, std::strtoull, value) || value > ULONG_MAX) {
        throw Exception("Invalid unsigned long value: " + text);
    }
    return static_cast<unsigned long>(value);
}

long string_to_long(const std::string& text) {
    long long value = 0;
    if (!convert(text, std::strtoll, value) || value > LONG_MAX || value < LONG_MIN) {
        throw Exception("Invalid long value: " + text);
    }
    return static_cast<long>(value);
}

uint32_t string_to_uint(const std::string& text) {
    unsigned long value = 0;
    if (hasMinusSign(text) || !convert(text, std::strtoul, value) || value > 4294967295UL) {
        throw Exception("Invalid unsigned integer value: " + text);
    }
    return static_cast<uint32_t>(value);
}

int32_t string_to_int(const std::string& text) {
    long value = 0;
    if (!convert(text, std::strtol, value) || value > 2147483647L || value < -2147483648L) {
        throw Exception("Invalid integer value: " + text);
    }
    return static_cast<int32_t>(value);
}

bool string_to_bool(const std::string& text) {
    std::string lower;
    lower.reserve(text.size());
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "true" || lower == "1") {
        return true;
    }
    if (lower == "false" || lower == "0") {
        return false;
    }
    throw Exception("Invalid boolean value: " + text);
}

}  // namespace common
}  // namespace zelvor
