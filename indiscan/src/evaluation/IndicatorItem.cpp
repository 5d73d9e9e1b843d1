#include <indiscan/IndicatorItem.hpp>

#include <boost/regex.hpp>
#include <cstdint>
#include <cstring>

#include <indiscan/EvaluationExceptions.hpp>

#include "Conversions.hpp"
#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The classic locale's lower case: ASCII letters only, byte by byte.
inline char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The comparisons below take the needle already lower-cased and lower-case
// the text as they read it, so no copy of the property is made per term.
// They read eight bytes at a time: the core loop spends most of a term here.

const uint64_t kHighBits = 0x8080808080808080ull;

// asciiLower on each byte of a word: a byte below 0x80 whose low seven bits
// lie in 'A'..'Z' gets 0x20 added; no addition carries into the next byte.
inline uint64_t asciiLower8(uint64_t word) {
    const uint64_t low7 = word & ~kHighBits;
    const uint64_t atLeastA = low7 + 0x3f3f3f3f3f3f3f3full;  // 0x80 - 'A'
    const uint64_t aboveZ = low7 + 0x2525252525252525ull;    // 0x80 - 'Z' - 1
    const uint64_t upper = atLeastA & ~aboveZ & ~word & kHighBits;
    return word | (upper >> 2);
}

inline uint64_t load8(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

// Whether the n bytes of text, lower-cased, are the n bytes of lowerNeedle.
inline bool sameLowered(const char* text, const char* lowerNeedle, std::size_t n) {
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            if (asciiLower8(load8(text + i)) != load8(lowerNeedle + i)) {
                return false;
            }
        }
        // The last bytes as one word ending at n (it may overlap the last one).
        return i == n || asciiLower8(load8(text + n - 8)) == load8(lowerNeedle + n - 8);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (asciiLower(text[i]) != lowerNeedle[i]) {
            return false;
        }
    }
    return true;
}

bool equalsIgnoringCase(const std::string& text, const std::string& lowerNeedle) {
    return text.size() == lowerNeedle.size() &&
           sameLowered(text.data(), lowerNeedle.data(), text.size());
}

bool containsIgnoringCase(const std::string& text, const std::string& lowerNeedle) {
    const std::string::size_type n = lowerNeedle.size();
    if (n == 0) {
        return true;
    }
    if (n > text.size()) {
        return false;
    }
    const char first = lowerNeedle[0];
    const char* const data = text.data();
    const std::string::size_type last = text.size() - n;
    for (std::string::size_type start = 0; start <= last; ++start) {
        if (asciiLower(data[start]) == first &&
            sameLowered(data + start + 1, lowerNeedle.data() + 1, n - 1)) {
            return true;
        }
    }
    return false;
}

std::string lowerCopy(const std::string& text) {
    std::string lower(text);
    for (char& c : lower) {
        c = asciiLower(c);
    }
    return lower;
}

// Numbers and flags share one rule: "is" or "is not", the needle converted.
template <typename T, typename Convert>
T parseEqualityNeedle(const OpenIocField& field, const char* reason, Convert convert) {
    if (field.condition() != CONDITION_IS && field.condition() != CONDITION_IS_NOT) {
        throw CannotEvaluateBecause(reason);
    }
    return static_cast<T>(convert(field.needle()));
}

template <typename T>
bool compareEquality(char condition, const T& value, const T& needle) {
    switch (condition) {
        case CONDITION_IS:
            return value == needle;
        case CONDITION_IS_NOT:
            return value != needle;
        default:
            BOOST_ASSERT_MSG(false, "unreachable");
            return false;
    }
}

const char* const kIntegerReason = "Unsupported condition for integer type";

}  // namespace

StringIndicatorItem::StringIndicatorItem(const OpenIocField::Ptr& field)
    : IndicatorItem<std::string>(field) {}

void StringIndicatorItem::parseField() {
    const char condition = _field->condition();
    if (condition < CONDITION_IS || condition > CONDITION_DOES_NOT_CONTAIN) {
        throw CannotEvaluateBecause("Unsupported condition for string type");
    }
    _value = lowerCopy(_field->needle());
}

bool StringIndicatorItem::evaluateAgainst(const std::string& text) {
    const std::string& needle = value();
    switch (_field->condition()) {
        case CONDITION_IS:
            return equalsIgnoringCase(text, needle);
        case CONDITION_IS_NOT:
            return !equalsIgnoringCase(text, needle);
        case CONDITION_CONTAINS:
            return containsIgnoringCase(text, needle);
        case CONDITION_DOES_NOT_CONTAIN:
            return !containsIgnoringCase(text, needle);
        default:
            BOOST_ASSERT_MSG(false, "unreachable");
            return false;
    }
}

ISO8601IndicatorItem::ISO8601IndicatorItem(const OpenIocField::Ptr& field)
    : StringIndicatorItem(field) {}

void ISO8601IndicatorItem::parseField() {
    // Compiled once for the run: a date term is built for every object.
    static const boost::regex timestamp("(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})Z?");
    const std::string& needle = _field->needle();
    switch (_field->condition()) {
        case CONDITION_IS:
        case CONDITION_IS_NOT:
            if (!boost::regex_match(needle, timestamp)) {
                throw common::Exception("Date type does not appear to be expected ISO 8601 format");
            }
            break;
        case CONDITION_CONTAINS:
        case CONDITION_DOES_NOT_CONTAIN:
            break;
        default:
            throw CannotEvaluateBecause("Unsupported condition for ISO8601 type");
    }
    _value = lowerCopy(needle);
}

UInt64IndicatorItem::UInt64IndicatorItem(const OpenIocField::Ptr& field)
    : IndicatorItem<unsigned long long>(field) {}

void UInt64IndicatorItem::parseField() {
    _value =
        parseEqualityNeedle<unsigned long long>(*_field, kIntegerReason, &common::string_to_uint64);
}

bool UInt64IndicatorItem::evaluateAgainst(const unsigned long long& v) {
    return compareEquality(_field->condition(), v, value());
}

ULongIndicatorItem::ULongIndicatorItem(const OpenIocField::Ptr& field)
    : IndicatorItem<unsigned long>(field) {}

void ULongIndicatorItem::parseField() {
    _value = parseEqualityNeedle<unsigned long>(*_field, kIntegerReason, &common::string_to_ulong);
}

bool ULongIndicatorItem::evaluateAgainst(const unsigned long& v) {
    return compareEquality(_field->condition(), v, value());
}

LongIndicatorItem::LongIndicatorItem(const OpenIocField::Ptr& field) : IndicatorItem<long>(field) {}

void LongIndicatorItem::parseField() {
    _value = parseEqualityNeedle<long>(*_field, kIntegerReason, &common::string_to_long);
}

bool LongIndicatorItem::evaluateAgainst(const long& v) {
    return compareEquality(_field->condition(), v, value());
}

UIntIndicatorItem::UIntIndicatorItem(const OpenIocField::Ptr& field)
    : IndicatorItem<unsigned int>(field) {}

void UIntIndicatorItem::parseField() {
    _value = parseEqualityNeedle<unsigned int>(*_field, kIntegerReason, &common::string_to_uint);
}

bool UIntIndicatorItem::evaluateAgainst(const unsigned int& v) {
    return compareEquality(_field->condition(), v, value());
}

IntIndicatorItem::IntIndicatorItem(const OpenIocField::Ptr& field) : IndicatorItem<int>(field) {}

void IntIndicatorItem::parseField() {
    _value = parseEqualityNeedle<int>(*_field, kIntegerReason, &common::string_to_int);
}

bool IntIndicatorItem::evaluateAgainst(const int& v) {
    return compareEquality(_field->condition(), v, value());
}

BoolIndicatorItem::BoolIndicatorItem(const OpenIocField::Ptr& field) : IndicatorItem<bool>(field) {}

void BoolIndicatorItem::parseField() {
    _value = parseEqualityNeedle<bool>(*_field, "Unsupported condition for boolean type",
                                       &common::string_to_bool);
}

bool BoolIndicatorItem::evaluateAgainst(const bool& v) {
    return compareEquality(_field->condition(), v, value());
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
