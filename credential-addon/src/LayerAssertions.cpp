// Built only over the stand-in layer: its code checks invariants with Boost's
// assertions routed to a handler, which the program linking the layer
// supplies. Inside Node.js a broken invariant ends the process, saying where.
#include <cstdio>
#include <cstdlib>

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    std::fprintf(stderr, "Assertion hit (%s:%ld %s): %s\n", file, line, function, expr);
    std::abort();
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                          long line) {
    std::fprintf(stderr, "Assertion hit (%s:%ld %s): %s (%s)\n", file, line, function, expr, msg);
    std::abort();
}

}  // namespace boost
