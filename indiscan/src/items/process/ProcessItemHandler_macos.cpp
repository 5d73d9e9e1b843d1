#include <boost/weak_ptr.hpp>
#include <map>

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

void ProcessItemHandler::describeRunningProcesses(const EvaluationContext::Ptr& context,
                                                  const std::vector<unsigned int>& pids,
                                                  const ProcessItem::List::Ptr& list) {
    // The kernel's table is read whole in one call, so the named ones are
    // picked from it, in the order named. They are listed into the caller's
    // list, whose handles fetch they share, and the rest dropped again.
    const std::size_t before = list->size();
    enumerateRunningProcesses(context, list);
    std::map<unsigned int, ProcessItem::Ptr> byPid;
    for (std::size_t i = before; i < list->size(); ++i) {
        const ProcessItem::Ptr& item = (*list)[i];
        byPid.emplace(item->PID->value(), item);
    }
    list->resize(before);
    for (unsigned int pid : pids) {
        const auto found = byPid.find(pid);
        if (found != byPid.end()) {
            list->push_back(found->second);
        }
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
