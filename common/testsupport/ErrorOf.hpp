#pragma once

#include <functional>
#include <string>

#include "Exception.hpp"

namespace zelvor {
namespace testing {

// The text of the system's own error that the action throws, or "no error".
// Other exceptions pass through, so they fail the test visibly.
inline std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const common::Exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace testing
}  // namespace zelvor
