/*
 * Each error's full text is built at construction, so what() only hands out a pointer into the
 * stored string, good while the exception lives.
 */
#include "Exception.hpp"

namespace zelvor {
namespace common {

Exception::Exception(const std::string& message) : _message(message) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
    return _message.c_str();
}

ErrNoException::ErrNoException(int errorNumber, const std::string& message)
    : Exception(makeMessage(errorNumber, message)), _errorNumber(errorNumber) {}

ErrNoException::~ErrNoException() = default;

// Static because it runs before the base is constructed: (2, "x") gives "x. Last Error: 2".
std::string ErrNoException::makeMessage(int errorNumber, const std::string& message) {
    return message + ". Last Error: " + std::to_string(errorNumber);
}

}  // namespace common
}  // namespace zelvor
