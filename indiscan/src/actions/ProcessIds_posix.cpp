#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "actions/ActionProgress.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

bool processExists(uint32_t pid) {
    // 0 and numbers beyond pid_t would name process groups, not a process.
    if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

uint32_t currentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
