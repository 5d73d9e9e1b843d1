#include <boost/weak_ptr.hpp>

#include "Exception.hpp"
#include "items/process/ProcessItemHandler.hpp"
#include "items/process/ProcessItem_macos.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

void ProcessItemHandler::enumerateRunningProcesses(const EvaluationContext::Ptr& context,
                                                   const ProcessItem::List::Ptr& list) {
    // The items hold the fetch and the list holds the items, so the fetch
    // holds the list weakly: the items go with the list's last owner.
    const boost::weak_ptr<ProcessItem::List> weakList = list;
    const fetch_property_callback_t handles = [context, weakList]() {
        const ProcessItem::List::Ptr processes = weakList.lock();
        if (!processes) {
            throw common::Exception("The process list has gone; no handles can be fetched");
        }
        return fetchHandleDataFor(context, processes);
    };
    enumerateMacProcesses(handles, *list);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
