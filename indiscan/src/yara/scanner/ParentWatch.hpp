#pragma once

#include <sys/types.h>

namespace zelvor {
namespace indiscan {
namespace yarascanner {

// Has this process killed when `parent` (its parent when it started) ends,
// so no scan outlives the run that waits for it. False when the parent is
// already gone.
bool endWithParent(pid_t parent);

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
