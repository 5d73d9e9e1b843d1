#pragma once

#include <functional>

namespace zelvor {
namespace testing {

// True once the condition holds; false when it still does not after the
// deadline (seconds).
bool wait_until(const std::function<bool()>& condition, int seconds = 20);

// The process exists and has not ended (a zombie has ended).
bool process_running(int pid);

}  // namespace testing
}  // namespace zelvor
