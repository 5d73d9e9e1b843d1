/*
 * Answers process questions in two stages: a foreground call queues the question as a background
 * job, and a background call checks each indicator by itself against candidate processes. For
 * that, evaluate hands two callbacks, one for recorded and one for running processes, to a
 * generator that the evaluation draws items from. The running processes are listed when first
 * needed and shared by later indicators through _runningProcesses. Handles come later still: the
 * items of a list carry a callback that knows the list, and one tool output is parsed and spread
 * over all its processes.
 */
#include "items/process/ProcessItemHandler.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <exception>
#include <map>
#include <sstream>

#include <indiscan/EvaluationExceptions.hpp>

#include "Exception.hpp"
#include "Logging.hpp"
#include "databases/DatabaseReaders.hpp"
#include "items/process/HandleListings.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// Recorded processes carry what the process handler needs from version 14.
const int kTraceSchemaVersion = 14;

}  // namespace

ProcessItemHandler::ProcessItemHandler()
    : OpenIocHandler("ProcessItem"), _trace(kTraceSchemaVersion) {}

ProcessItemHandler::~ProcessItemHandler() = default;

void ProcessItemHandler::evaluate(const EvaluationContext::Ptr& context,
                                  const OpenIocIndicator::List::Ptr& indicators) {
    // An empty question is settled before the background check, so no job is queued for it.
    if (indicators->empty()) {
        return;
    }
    if (!context->isBackground()) {
        // Control leaves here by an exception, so nothing below runs in the foreground. 60 and 680
        // end up as the queued job's timeoutSeconds and expireSeconds.
        submitSelfBackground(context, 60, 680, "ProcessItem");
        BOOST_ASSERT_MSG(false, "unreachable. submitSelfBackground should throw");
    }
    BOOST_ASSERT(context->isBackground());

    // Both callbacks capture the context by reference and the handler by pointer. That holds
    // because the generators using them live no longer than one turn of the loop below.
    const ProcessItemSource live = [this, &context](OpenIocIndicator::Ptr& indicator,
                                                    ProcessItem::List::Ptr& out) {
        return doEnumerateRunningProcesses(context, indicator, out);
    };
    const ProcessItemSource trace = [this, &context](OpenIocIndicator::Ptr& indicator,
                                                     ProcessItem::List::Ptr& out) {
        return fetchFromTrace(context, indicator, out);
    };
    for (const OpenIocIndicator::Ptr& indicator : *indicators) {
        // The trace is queried for one indicator at a time, so candidates belong to that
        // indicator. Hence a new generator for each and a list of one: evaluated together, the
        // indicators would be checked against recorded processes fetched for another.
        PerIndicatorProcessItemGenerator generator(indicator, live, trace);
        const OpenIocIndicator::List::Ptr single = boost::make_shared<OpenIocIndicator::List>();
        single->push_back(indicator);
        evaluateIndicatorsAgainstObjects<ProcessItem>(
            context, single, [&generator]() { return generator.nextItem(); });
    }
}

bool ProcessItemHandler::doEnumerateRunningProcesses(const EvaluationContext::Ptr& context,
                                                     OpenIocIndicator::Ptr& indicator,
                                                     ProcessItem::List::Ptr& out) {
    // Null means not listed yet, or that the last try failed. A listing that succeeded counts as
    // done even if it is empty.
    if (!_runningProcesses) {
        LOG_TRACE("Enumeration of processes required.");
        // The member must own the list before it is filled, since the items' handles fetch refers
        // to it only weakly and works just as long as the handler keeps it.
        _runningProcesses = boost::make_shared<ProcessItem::List>();
        try {
            enumerateRunningProcesses(context, _runningProcesses);
        } catch (const std::exception& error) {
            indicator->addMessageResult(
                SEVERITY_WARNING,
                std::string("Unexpected error enumerating processes: ") + error.what());
            // Items appended before the exception go too, so a partial list is never taken for a
            // complete one.
            _runningProcesses.reset();  // the next indicator tries again
            return false;
        }
    } else {
        LOG_TRACE("Using cached result of previous process enumeration");
    }
    // Only pointers are copied, so the indicators share the items, and handles fetched for one
    // indicator are there for the next.
    out->insert(out->end(), _runningProcesses->begin(), _runningProcesses->end());
    return true;
}

fetch_property_callback_t ProcessItemHandler::handlesOfTheList(
    const EvaluationContext::Ptr& context, const ProcessItem::List::Ptr& list) {
    const boost::weak_ptr<ProcessItem::List> weakList = list;
    return [context, weakList]() {
        // The lock keeps the list alive while its items are filled. Whoever keeps an item but lets
        // the list go gets the exception below when the handles are fetched.
        const ProcessItem::List::Ptr processes = weakList.lock();
        if (!processes) {
            throw common::Exception("The process list has gone; no handles can be fetched");
        }
        return fetchHandleDataFor(context, processes);
    };
}

void ProcessItemHandler::pickFromWholeTable(const EvaluationContext::Ptr& context,
                                            const std::vector<unsigned int>& pids,
                                            const ProcessItem::List::Ptr& list) {
    // The table is read into the caller's own list, not a temporary one, because the items'
    // handles fetch is bound to the list they were read into. With 2 items present and 5 processes
    // running, entries 2 to 6 are indexed by pid, the list is cut back to 2, and the named ones
    // are appended.
    const std::size_t before = list->size();
    enumerateRunningProcesses(context, list);
    std::map<unsigned int, ProcessItem::Ptr> byPid;
    for (std::size_t i = before; i < list->size(); ++i) {
        const ProcessItem::Ptr& item = (*list)[i];
        byPid.emplace(item->PID->value(), item);
    }
    // The map still owns the items cut off here, so they can be put back. For pids 312, 1 and 999
    // with no 999 running, 312 and then 1 are appended; a pid named twice is appended twice.
    list->resize(before);
    for (unsigned int pid : pids) {
        const auto found = byPid.find(pid);
        if (found != byPid.end()) {
            list->push_back(found->second);
        }
    }
}

bool ProcessItemHandler::fetchFromTrace(const EvaluationContext::Ptr& context,
                                        OpenIocIndicator::Ptr& indicator,
                                        ProcessItem::List::Ptr& out) {
    return _trace.fetch(*context, indicator, [&](TraceReader& db) {
        return db.fetchProcessItems(context, indicator, out);
    });
}

void ProcessItemHandler::parseLSOF(const std::string& output, const ProcessItem::List& processes) {
    std::istringstream in(output);
    assignHandles(parseLsofHandles(in), processes);
}

void ProcessItemHandler::parseHandleDataFor(const std::string& output,
                                            const ProcessItem::List& processes) {
    std::istringstream in(output);
    assignHandles(parseHandleToolHandles(in), processes);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
