/*
 * Reads a process's start time from its proc stat record, giving 0 when there is none.
 */
#include "ProcPids.hpp"
#include "actions/ActionProgress.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

uint64_t processStartTime(uint32_t pid) {
    const common::ProcPidStat::Ptr stat = common::ProcPids::stat(pid);
    return stat ? stat->startTime() : 0;
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
