// The Windows process checks are not built yet.
#include "NotImplemented.hpp"
#include "actions/ActionProgress.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

namespace {
const char* const kWhat = "The action's process checks";
}

bool processExists(uint32_t) {
    common::not_implemented_on_this_platform(kWhat);
}

uint32_t currentProcessId() {
    common::not_implemented_on_this_platform(kWhat);
}

uint64_t processStartTime(uint32_t) {
    common::not_implemented_on_this_platform(kWhat);
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
