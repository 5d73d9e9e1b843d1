/*
 * Lists processes on macOS, where the whole table is the only listing. Asking for given pids goes
 * through pickFromWholeTable, which calls back into enumerateRunningProcesses here, so even one
 * pid costs a full listing.
 */
#include "items/process/ProcessItemHandler.hpp"
#include "items/process/ProcessItem_macos.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

void ProcessItemHandler::enumerateRunningProcesses(const EvaluationContext::Ptr& context,
                                                   const ProcessItem::List::Ptr& list) {
    enumerateMacProcesses(handlesOfTheList(context, list), *list);
}

void ProcessItemHandler::describeRunningProcesses(const EvaluationContext::Ptr& context,
                                                  const std::vector<unsigned int>& pids,
                                                  const ProcessItem::List::Ptr& list) {
    pickFromWholeTable(context, pids, list);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
