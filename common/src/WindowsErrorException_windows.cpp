#include "WindowsErrorException.hpp"

namespace zelvor {
namespace common {

namespace {

std::string compose(const std::string& message, DWORD code) {
    LPSTR text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return message + ". Last Error Code: " + std::to_string(code);
    }
    // The system's text as it is, line break included.
    const std::string composed = message + ". Last Error Message: " + std::string(text, length);
    LocalFree(text);
    return composed;
}

// Read in the member initialiser, before the message is touched.
DWORD lastError() {
    return GetLastError();
}

}  // namespace

WindowsErrorException::WindowsErrorException(const std::string& message, DWORD code)
    : Exception(compose(message, code)) {}

WindowsErrorException::~WindowsErrorException() = default;

WindowsLastErrorException::WindowsLastErrorException(const std::string& message)
    : WindowsErrorException(message, lastError()) {}

WindowsLastErrorException::~WindowsLastErrorException() = default;

}  // namespace common
}  // namespace zelvor
