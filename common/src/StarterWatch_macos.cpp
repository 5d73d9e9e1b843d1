#include <unistd.h>

#include "StarterWatch.hpp"

namespace zelvor {
namespace common {

// macOS has no death signal of the parent: only a starter already gone is
// caught here; a child that must end with its starter watches it itself.
bool end_with_starter(pid_t starter) noexcept {
    return ::getppid() == starter;
}

}  // namespace common
}  // namespace zelvor
