#include <sys/resource.h>
#include <unistd.h>

#include "ChildDescriptors.hpp"

namespace zelvor {
namespace common {

// macOS has neither close_range nor a /proc listing to read from a forked child.
bool mark_inherited_descriptors_cloexec() noexcept {
    return false;
}

void close_inherited_descriptors() noexcept {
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
