/*
 * Lists processes on Linux, all of them or just the given pids, taking "/" as the root to read
 * from. Both ways append to the caller's list and pass a handles fetch bound to that same list, so
 * its items are given their handles together.
 */
#include "items/process/ProcessItemHandler.hpp"
#include "items/process/ProcessItem_linux.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

void ProcessItemHandler::enumerateRunningProcesses(const EvaluationContext::Ptr& context,
                                                   const ProcessItem::List::Ptr& list) {
    enumerateLinuxProcesses("/", clockTicksPerSecond(), handlesOfTheList(context, list), *list);
}

void ProcessItemHandler::describeRunningProcesses(const EvaluationContext::Ptr& context,
                                                  const std::vector<unsigned int>& pids,
                                                  const ProcessItem::List::Ptr& list) {
    describeLinuxProcesses("/", pids, clockTicksPerSecond(), handlesOfTheList(context, list),
                           *list);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
