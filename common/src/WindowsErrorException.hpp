#pragma once

#include <windows.h>

#include <string>

#include "Exception.hpp"

namespace zelvor {
namespace common {

// A failed Windows call: the message, then ". Last Error Message: " and the
// system's text for the code, or ". Last Error Code: " and the code in
// unsigned decimal when the system has no text. The code lives in the text only.
class WindowsErrorException : public Exception {
public:
    WindowsErrorException(const std::string& message, DWORD code);
    ~WindowsErrorException() override;
};

// The same for the calling thread's last error, read before anything else.
class WindowsLastErrorException : public WindowsErrorException {
public:
    explicit WindowsLastErrorException(const std::string& message);
    ~WindowsLastErrorException() override;
};

}  // namespace common
}  // namespace zelvor
