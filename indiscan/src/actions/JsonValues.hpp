#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

namespace zelvor {
namespace indiscan {
namespace action {

// Readers of the action files' JSON values.

// True when the key is missing or JSON null.
bool isAbsentOrNull(const Poco::JSON::Object& object, const std::string& key);

// The JSON object a whole file holds. Throws common::Exception with the
// reader's or parser's own text when the file cannot be read, does not parse
// or holds something else.
Poco::JSON::Object::Ptr readJsonObjectFile(const std::string& path);

// Digits in a string, or a JSON number in range; throws for anything else.
uint32_t toUInt32(const Poco::Dynamic::Var& value);

// Only a whole number: a string of digits alone, or a JSON integer in range.
// Fractions, signs, blanks and flags throw.
uint32_t toWholeUInt32(const Poco::Dynamic::Var& value);
uint64_t toWholeUInt64(const Poco::Dynamic::Var& value);

// A string, number or boolean as text, or as a flag (as the JSON library
// converts them); arrays, objects and null throw.
std::string toText(const Poco::Dynamic::Var& value);
bool toBool(const Poco::Dynamic::Var& value);

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
