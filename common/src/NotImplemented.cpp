/*
 * Throws an Exception whose message starts with the caller's words, so it never returns.
 */
#include "NotImplemented.hpp"

#include "Exception.hpp"

namespace zelvor {
namespace common {

void not_implemented_on_this_platform(const std::string& what) {
    throw Exception(what + " is not implemented on this platform");
}

}  // namespace common
}  // namespace zelvor
