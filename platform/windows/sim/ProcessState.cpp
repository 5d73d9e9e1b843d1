#include "ProcessState.hpp"

#include <algorithm>
#include <vector>

namespace zelvor {
namespace platform {

namespace {

// Never destroyed: a program's report at exit still runs them.
std::vector<void (*)()>& resets() {
    static auto* functions = new std::vector<void (*)()>();
    return *functions;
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
