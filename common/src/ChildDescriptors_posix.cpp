/*
 * Loops to the soft limit, or to 1024 when that cannot be read or is infinite, as counting to
 * RLIM_INFINITY would practically never end.
 */
#include <sys/resource.h>
#include <unistd.h>

#include "ChildDescriptors.hpp"

namespace zelvor {
namespace common {

void close_descriptors_up_to_limit() noexcept {
    struct rlimit limit;
    rlim_t last = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        last = limit.rlim_cur;
    }
    for (rlim_t fd = 3; fd < last; ++fd) {
        ::close(static_cast<int>(fd));
    }
}

}  // namespace common
}  // namespace zelvor
