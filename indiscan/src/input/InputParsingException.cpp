/*
 * Builds the exceptions for malformed input. The derived classes hand a fixed field name to the
 * common constructor, which composes and logs the message before the common::Exception base is
 * constructed.
 */
#include "input/InputParsingException.hpp"

#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace io {

InputParsingException::InputParsingException(const std::string& which, size_t position,
                                             const std::string& message)
    : common::Exception(buildMessage(which, position, message)) {}

InputParsingException::~InputParsingException() = default;

// Static because it runs before the base class exists. Field "input", position 10 and "Invalid
// field count" give "Parsing Exception in input field 'input' at position 10. Invalid field
// count". Calling it writes a log line too, even if nothing is thrown afterwards.
std::string InputParsingException::buildMessage(const std::string& which, size_t position,
                                                const std::string& message) {
    const std::string text = "Parsing Exception in input field '" + which + "' at position " +
                             std::to_string(position) + ". " + message;
    LOG_INFO("Parsing Exception being thrown: " << text);
    return text;
}

const char* const IndicatorInputParsingException::_which = "input";

IndicatorInputParsingException::IndicatorInputParsingException(size_t position,
                                                               const std::string& message)
    : InputParsingException(_which, position, message) {}

IndicatorInputParsingException::~IndicatorInputParsingException() = default;

const char* const FeatureParsingException::_which = "features";

FeatureParsingException::FeatureParsingException(size_t position, const std::string& message)
    : InputParsingException(_which, position, message) {}

FeatureParsingException::~FeatureParsingException() = default;

}  // namespace io
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
