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
