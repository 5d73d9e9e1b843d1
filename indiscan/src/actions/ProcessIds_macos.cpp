#include "actions/ActionProgress.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

// The macOS process table is not read yet: no start time is recorded, and
// the process id alone tells whether an action's process runs.
uint64_t processStartTime(uint32_t) {
    return 0;
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
