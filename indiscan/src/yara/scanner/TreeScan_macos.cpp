// The macOS walk of a file tree is not built yet.
#include "NotImplemented.hpp"
#include "ScanTargets.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

void scanTree(RuleScanner&, const std::string&) {
    common::not_implemented_on_this_platform("Scanning a file tree");
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
