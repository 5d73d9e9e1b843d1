// The macOS watch on the starting process is not built yet.
#include "NotImplemented.hpp"
#include "ParentWatch.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

bool endWithParent(pid_t) {
    common::not_implemented_on_this_platform("Ending with the starting process");
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
