/*
 * Takes failed Boost assertions, with or without a message, down one path: an error log entry, a
 * line on standard output, then process exit. The exit status is a plain global, so it has to be
 * set before the first assertion that can fail. Nothing returns to the failing caller.
 */
#include "AssertionHandler.hpp"

#include <cstdlib>
#include <iostream>

#include "Logging.hpp"

namespace zelvor {
namespace common {

namespace {
int gAssertionExitStatus = 1;

[[noreturn]] void reportAndExit(const char* expr, const char* msg, const char* file, long line) {
    LOG_ERROR("Assertion hit (" << file << " " << line << "): [" << expr << "]"
                                << (msg != nullptr ? ": " : "") << (msg != nullptr ? msg : ""));
    if (msg != nullptr) {
        std::cout << "Unexpected assertion (" << file << " " << line << "): [" << expr
                  << "]: " << msg << std::endl;
    } else {
        std::cout << "Unexpected assertion (" << file << " " << line << "): " << expr
                  << std::endl;
    }
    // std::exit runs static destructors and atexit handlers but does not unwind the stack, so
    // local objects of the failing callers are not destroyed.
    std::exit(gAssertionExitStatus);
}
}  // namespace

void setAssertionExitStatus(int status) { gAssertionExitStatus = status; }

int assertionExitStatus() { return gAssertionExitStatus; }

}  // namespace common
}  // namespace zelvor

namespace boost {

void assertion_failed(char const* expr, char const* /*function*/, char const* file, long line) {
    zelvor::common::reportAndExit(expr, nullptr, file, line);
}

void assertion_failed_msg(char const* expr, char const* msg, char const* /*function*/,
                          char const* file, long line) {
    zelvor::common::reportAndExit(expr, msg, file, line);
}

}  // namespace boost
