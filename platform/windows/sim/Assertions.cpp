// Boost's assertions inside the layer report to the program's own handler
// (every build enables the handler). A program with none of its own, one
// that links the layer but not the shared library, gets this one: the
// failed expression on standard error, then the program ends. Weak, so the
// shared library's handler wins wherever both are linked.
#include <cstdio>
#include <cstdlib>

namespace boost {

__attribute__((weak)) void assertion_failed(char const* expr, char const* /*function*/,
                                            char const* file, long line) {
    std::fprintf(stderr, "Assertion failed: %s (%s:%ld)\n", expr, file, line);
    std::abort();
}

__attribute__((weak)) void assertion_failed_msg(char const* expr, char const* msg,
                                                char const* /*function*/, char const* file,
                                                long line) {
    std::fprintf(stderr, "Assertion failed: %s: %s (%s:%ld)\n", expr, msg, file, line);
    std::abort();
}

}  // namespace boost
