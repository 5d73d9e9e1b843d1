#pragma once

#include <cstddef>
#include <string>

#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace io {

// A malformed indicator or feature text: names the input field and the byte
// offset into its decoded text.
class InputParsingException : public common::Exception {
public:
    InputParsingException(const std::string& which, size_t position, const std::string& message);
    ~InputParsingException() override;

    static std::string buildMessage(const std::string& which, size_t position,
                                    const std::string& message);
};

class IndicatorInputParsingException : public InputParsingException {
public:
    static const char* const _which;
    IndicatorInputParsingException(size_t position, const std::string& message);
    ~IndicatorInputParsingException() override;
};

class FeatureParsingException : public InputParsingException {
public:
    static const char* const _which;
    FeatureParsingException(size_t position, const std::string& message);
    ~FeatureParsingException() override;
};

}  // namespace io
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
