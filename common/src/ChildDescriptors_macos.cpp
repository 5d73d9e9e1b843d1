#include "ChildDescriptors.hpp"

namespace zelvor {
namespace common {

// macOS has neither close_range nor a /proc listing to read from a forked child.
bool mark_inherited_descriptors_cloexec() noexcept {
    return false;
}

void close_inherited_descriptors() noexcept {
    close_descriptors_up_to_limit();
}

}  // namespace common
}  // namespace zelvor
