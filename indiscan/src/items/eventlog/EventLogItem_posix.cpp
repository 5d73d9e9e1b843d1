// Event logs exist only on Windows: here the handler refuses the question
// once the look-back start is logged, and no record is ever made.
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>

#include "Exception.hpp"
#include "items/eventlog/EventLogItemHandler.hpp"

// The record of a platform without event logs: the shared model as it is.
class EverythingElseEventLogItem : public zelvor::indiscan::sensor::EventLogItem {
public:
    explicit EverythingElseEventLogItem(unsigned int recordNumber) : EventLogItem(recordNumber) {}
};

namespace zelvor {
namespace indiscan {
namespace sensor {

EventLogItem::Ptr EventLogItem::make(unsigned int recordNumber) {
    return boost::make_shared<EverythingElseEventLogItem>(recordNumber);
}

void EventLogItemHandler::searchLogs(const EvaluationContext::Ptr& /*context*/,
                                     const OpenIocIndicator::List::Ptr& /*indicators*/,
                                     std::time_t /*since*/) {
    throw common::Exception(
        "EventLogItem should not have been invoked by wrapper script for this platform");
}

void EventLogItemHandler::evaluateAgainst(const std::string& /*logName*/,
                                          const EvaluationContext::Ptr& /*context*/,
                                          const OpenIocIndicator::List::Ptr& /*indicators*/,
                                          std::time_t /*since*/) {
    BOOST_ASSERT_MSG(false, "unreachable");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
