#pragma once

#include <ctime>
#include <string>

#include "items/eventlog/EventLogItem.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// "EventLogItem": the records of the event logs written within the question's
// look-back period (seven days unless the question says otherwise), newest
// first, evaluated in the run that asks.
class EventLogItemHandler : public OpenIocHandler {
public:
    EventLogItemHandler();
    ~EventLogItemHandler() override;

    using OpenIocHandler::evaluate;
    // Settles the look-back start, logs it, and searches the platform's logs.
    void evaluate(const EvaluationContext::Ptr& context,
                  const OpenIocIndicator::List::Ptr& indicators) override;

    // The core loop over the generator's records.
    virtual void evaluateAgainst(IEventLogItemGenerator::Ptr& generator,
                                 const EvaluationContext::Ptr& context,
                                 const OpenIocIndicator::List::Ptr& indicators);

    // The search of one named log back to `since`; only a platform with
    // event logs has one.
    void evaluateAgainst(const std::string& logName, const EvaluationContext::Ptr& context,
                         const OpenIocIndicator::List::Ptr& indicators, std::time_t since);

    // The start of the question's look-back period: the context's "now" less
    // its history feature, seven days without one.
    static std::time_t lookbackStart(const EvaluationContext& context);

private:
    // The platform's logs, each searched back to `since`.
    void searchLogs(const EvaluationContext::Ptr& context,
                    const OpenIocIndicator::List::Ptr& indicators, std::time_t since);
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
