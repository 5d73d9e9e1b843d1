#include <unistd.h>

#include "ProcPids.hpp"
#include "ScanTargets.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

void scanProcesses(RuleScanner& scanner) {
    const unsigned int self = static_cast<unsigned int>(::getpid());
    const unsigned int parent = static_cast<unsigned int>(::getppid());
    const common::Vector<unsigned int>::Ptr pids = common::ProcPids::enumerate();
    for (const unsigned int pid : *pids) {
        if (pid != self && pid != parent) {
            scanner.scanProcess(static_cast<int>(pid));
        }
    }
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
