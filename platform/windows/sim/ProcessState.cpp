#include "ProcessState.hpp"

#include <algorithm>
#include <vector>

namespace zelvor {
namespace platform {

namespace {

std::vector<void (*)()>& resets() {
    static std::vector<void (*)()> functions;
    return functions;
}

}  // namespace

void on_process_state_reset(void (*forget)()) {
    if (std::find(resets().begin(), resets().end(), forget) == resets().end()) {
        resets().push_back(forget);
    }
}

void reset_process_state() {
    for (auto it = resets().rbegin(); it != resets().rend(); ++it) {
        (*it)();
    }
}

}  // namespace platform
}  // namespace zelvor
