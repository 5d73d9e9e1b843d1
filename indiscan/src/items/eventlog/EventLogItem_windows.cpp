// The Windows event-log records and search are not built yet.
#include "NotImplemented.hpp"
#include "items/eventlog/EventLogItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

EventLogItem::Ptr EventLogItem::make(unsigned int /*recordNumber*/) {
    common::not_implemented_on_this_platform("Event-log records");
}

void EventLogItemHandler::searchLogs(const EvaluationContext::Ptr& /*context*/,
                                     const OpenIocIndicator::List::Ptr& /*indicators*/,
                                     std::time_t /*since*/) {
    common::not_implemented_on_this_platform("Searching event logs");
}

void EventLogItemHandler::evaluateAgainst(const std::string& /*logName*/,
                                          const EvaluationContext::Ptr& /*context*/,
                                          const OpenIocIndicator::List::Ptr& /*indicators*/,
                                          std::time_t /*since*/) {
    common::not_implemented_on_this_platform("Searching event logs");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
