#pragma once

#include <string>

#include "Exception.hpp"

namespace zelvor {
namespace common {

// Ends command-line handling; the message is shown after "Usage Error: ".
class UsageException : public Exception {
public:
    explicit UsageException(const std::string& message) : Exception(message) {}
    ~UsageException() override = default;
};

// Ends command-line handling with the version text.
class VersionRequested : public Exception {
public:
    VersionRequested() : Exception("") {}
    ~VersionRequested() override = default;
};

}  // namespace common
}  // namespace zelvor
