// The macOS process item and its listing are not built yet.
#include "NotImplemented.hpp"
#include "items/process/ProcessItem.hpp"
#include "items/process/ProcessItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

ProcessItem::Ptr ProcessItem::make(const std::string& /*source*/, unsigned int /*pid*/,
                                   const std::string& /*name*/, unsigned int /*parentPid*/,
                                   const fetch_property_callback_t& /*handlesFetch*/) {
    common::not_implemented_on_this_platform("Process items");
}

void ProcessItemHandler::enumerateRunningProcesses(const EvaluationContext::Ptr& /*context*/,
                                                   const ProcessItem::List::Ptr& /*list*/) {
    common::not_implemented_on_this_platform("Listing processes");
}

void ProcessItemHandler::describeRunningProcesses(const EvaluationContext::Ptr& /*context*/,
                                                  const std::vector<unsigned int>& /*pids*/,
                                                  const ProcessItem::List::Ptr& /*list*/) {
    common::not_implemented_on_this_platform("Listing processes");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
