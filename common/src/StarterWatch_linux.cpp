#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "StarterWatch.hpp"

namespace zelvor {
namespace common {

bool end_with_starter(pid_t starter) noexcept {
    // Kept across exec. Asked first, then the parent looked at: a starter
    // that ended before the request gave the child to another parent already.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return false;
    }
    return ::getppid() == starter;
}

}  // namespace common
}  // namespace zelvor
