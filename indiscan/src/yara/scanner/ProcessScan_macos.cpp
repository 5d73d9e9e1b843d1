// The macOS scan of running processes is not built yet.
#include "NotImplemented.hpp"
#include "ScanTargets.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

void scanProcesses(RuleScanner&) {
    common::not_implemented_on_this_platform("Scanning processes");
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
