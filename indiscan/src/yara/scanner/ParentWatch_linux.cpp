#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "ParentWatch.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

bool endWithParent(pid_t parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return false;
    }
    // A parent that ended before the signal was asked for gave its children
    // to another process already.
    return ::getppid() == parent;
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
