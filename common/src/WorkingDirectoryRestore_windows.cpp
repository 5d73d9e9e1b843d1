// The Windows working-directory guard is not built yet.
#include "NotImplemented.hpp"
#include "WorkingDirectoryRestore.hpp"

namespace zelvor {
namespace common {

std::string current_directory() {
    return std::string();
}

WorkingDirectoryRestore::WorkingDirectoryRestore(const std::string&) {
    not_implemented_on_this_platform("Changing the working directory");
}

WorkingDirectoryRestore::~WorkingDirectoryRestore() = default;

}  // namespace common
}  // namespace zelvor
