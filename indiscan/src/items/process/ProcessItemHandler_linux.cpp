#include <boost/weak_ptr.hpp>

#include "Exception.hpp"
#include "items/process/ProcessItemHandler.hpp"
#include "items/process/ProcessItem_linux.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

fetch_property_callback_t ProcessItemHandler::handlesFetchOf(const EvaluationContext::Ptr& context,
                                                             const ProcessItem::List::Ptr& list) {
    const boost::weak_ptr<ProcessItem::List> weakList = list;
    return [context, weakList]() {
        const ProcessItem::List::Ptr processes = weakList.lock();
        if (!processes) {
            throw common::Exception("The process list has gone; no handles can be fetched");
        }
        return fetchHandleDataFor(context, processes);
    };
}

void ProcessItemHandler::enumerateRunningProcesses(const EvaluationContext::Ptr& context,
                                                   const ProcessItem::List::Ptr& list) {
    enumerateLinuxProcesses("/", clockTicksPerSecond(), handlesFetchOf(context, list), *list);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
