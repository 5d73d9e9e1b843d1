#pragma once

#include <exception>
#include <string>

namespace zelvor {
namespace common {

// Root of every error raised by the system's own code. Carries one message.
class Exception : public std::exception {
public:
    explicit Exception(const std::string& message);
    ~Exception() override;
    const char* what() const noexcept override;

private:
    std::string _message;
};

// A failed operating-system call: the message, ". Last Error: " and the errno.
class ErrNoException : public Exception {
public:
    ErrNoException(int errorNumber, const std::string& message);
    ~ErrNoException() override;

    // The system's error number, for callers that tell a missing file
    // (ENOENT) from a refused one (EACCES).
    int errorNumber() const { return _errorNumber; }

    static std::string makeMessage(int errorNumber, const std::string& message);

private:
    int _errorNumber;
};

}  // namespace common
}  // namespace zelvor
