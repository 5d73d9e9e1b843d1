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

    static std::string makeMessage(int errorNumber, const std::string& message);
};

}  // namespace common
}  // namespace zelvor
