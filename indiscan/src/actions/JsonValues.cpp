/*
 * Converts the JSON values of the action files into plain C++ types and refuses by exception what
 * does not fit. readJsonObjectFile supplies the object, isAbsentOrNull lets a caller treat null
 * like a missing key, and the converters take single values from it. The whole-number readers are
 * stricter than toUInt32, and toText and toBool share requireScalar as their gate.
 */
#include "actions/JsonValues.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <fstream>

#include "Conversions.hpp"
#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

bool isAbsentOrNull(const Poco::JSON::Object& object, const std::string& key) {
    return !object.has(key) || object.get(key).isEmpty();
}

Poco::JSON::Object::Ptr readJsonObjectFile(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        throw common::Exception("Cannot open " + path);
    }
    try {
        Poco::JSON::Parser parser;
        // The extract throws when the top value is not an object, for example for [1,2], and the
        // handlers below turn that into common::Exception.
        return parser.parse(in).extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception& e) {
        throw common::Exception(e.displayText());
    } catch (const std::exception& e) {
        throw common::Exception(e.what());
    }
}

uint32_t toUInt32(const Poco::Dynamic::Var& value) {
    if (value.isString()) {
        return common::string_to_uint(value.extract<std::string>());
    }
    if (!value.isNumeric()) {
        throw common::Exception("Not a number");
    }
    return value.convert<Poco::UInt32>();
}

uint64_t toWholeUInt64(const Poco::Dynamic::Var& value) {
    if (value.isString()) {
        const std::string text = value.extract<std::string>();
        // Checked before converting, so "+5", " 5" and "5.0" are refused whatever the conversion
        // would accept.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
            throw common::Exception("Not a whole number: " + text);
        }
        return common::string_to_uint64(text);
    }
    // A flag converts to a number too.
    if (value.isBoolean() || !value.isInteger()) {
        throw common::Exception("Not a whole number");
    }
    return value.convert<Poco::UInt64>();
}

uint32_t toWholeUInt32(const Poco::Dynamic::Var& value) {
    const uint64_t number = toWholeUInt64(value);
    // Without this check the cast would wrap: 4294967296 would become 0.
    if (number > 0xFFFFFFFFull) {
        throw common::Exception("Out of range: " + std::to_string(number));
    }
    return static_cast<uint32_t>(number);
}

namespace {
void requireScalar(const Poco::Dynamic::Var& value) {
    if (value.isEmpty() || !(value.isString() || value.isNumeric() || value.isBoolean())) {
        throw common::Exception("Not a single value");
    }
}
}  // namespace

std::string toText(const Poco::Dynamic::Var& value) {
    requireScalar(value);
    return value.convert<std::string>();
}

bool toBool(const Poco::Dynamic::Var& value) {
    requireScalar(value);
    return value.convert<bool>();
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
