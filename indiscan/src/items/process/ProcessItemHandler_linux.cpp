#include <boost/weak_ptr.hpp>

#include "Exception.hpp"
#include "items/process/ProcessItemHandler.hpp"
#include "items/process/ProcessItem_linux.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The fetch of the handles of a list's processes. The items hold the fetch
// and the list holds the items, so the fetch holds the list weakly: the
// items go with the list's last owner.
fetch_property_callback_t handlesOfTheList(const EvaluationContext::Ptr& context,
                                           const ProcessItem::List::Ptr& list) {
    const boost::weak_ptr<ProcessItem::List> weakList = list;
    return [context, weakList]() {
        const ProcessItem::List::Ptr processes = weakList.lock();
        if (!processes) {
            throw common::Exception("The process list has gone; no handles can be fetched");
        }
        return ProcessItemHandler::fetchHandleDataFor(context, processes);
    };
}

}  // namespace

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
