/*
 * Turns a question's look-back period into a start time, logs it and hands the search to the
 * platform's searchLogs(). The record loop is separate: it pulls items from a generator and
 * evaluates the indicators against each, so it works with any source of records.
 */
#include "items/eventlog/EventLogItemHandler.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>

#include <indiscan/Features.hpp>

#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

EventLogItemHandler::EventLogItemHandler() : OpenIocHandler("EventLogItem") {}

EventLogItemHandler::~EventLogItemHandler() = default;

std::time_t EventLogItemHandler::lookbackStart(const EvaluationContext& context) {
    features::HistoryLookbackFeature::Ptr lookback = context.historyFeature();
    if (!lookback) {
        lookback = boost::make_shared<features::HistoryLookbackFeature>(
            boost::make_shared<features::Feature>(features::Feature_HistoryLookback, "7d"));
    }
    BOOST_ASSERT_MSG(lookback, "NULL != since");
    // With now at 1765962000 and the default of 7 days, the start is 1765962000 - 604800 =
    // 1765357200.
    return context.clock()->now() - static_cast<std::time_t>(lookback->inSeconds());
}

void EventLogItemHandler::evaluate(const EvaluationContext::Ptr& context,
                                   const OpenIocIndicator::List::Ptr& indicators) {
    const std::time_t since = lookbackStart(*context);
    LOG_INFO("Will look for all items newer than: " << time_t_ToISO8601(since));
    searchLogs(context, indicators, since);
}

void EventLogItemHandler::evaluateAgainst(IEventLogItemGenerator::Ptr& generator,
                                          const EvaluationContext::Ptr& context,
                                          const OpenIocIndicator::List::Ptr& indicators) {
    // The generator is captured by reference, so the caller's object advances with each call.
    evaluateIndicatorsAgainstObjects<EventLogItem>(
        context, indicators, [&generator]() { return generator->nextItem(); });
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
