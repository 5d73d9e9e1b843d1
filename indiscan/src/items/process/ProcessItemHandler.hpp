#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>
#include <vector>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Pellrin.hpp"
#include "items/SourcesInOrder.hpp"
#include "items/TraceSource.hpp"
#include "items/process/ProcessItem.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

typedef SourcesInOrder<ProcessItem>::Source ProcessItemSource;

// "ProcessItem": expensive, so a foreground run only queues the question for
// the background. A background run evaluates each indicator on its own over
// the processes the trace module recorded for it, then the processes running
// now, which are listed once per run and kept.
class ProcessItemHandler : public OpenIocHandler {
public:
    // lsof, run once for every process: its time limit, how long its output
    // is kept in the job queue, and the age up to which a stored output is
    // used again.
    static const unsigned int kLsofTimeoutSecs = 60;
    static const unsigned int kLsofExpireSecs = 900;
    static const unsigned int kLsofMaxAgeSecs = 60;

    ProcessItemHandler();
    ~ProcessItemHandler() override;

    using OpenIocHandler::evaluate;
    void evaluate(const EvaluationContext::Ptr& context,
                  const OpenIocIndicator::List::Ptr& indicators) override;

    // The running processes, listed on first use and kept for the run; a
    // failed listing gives the indicator a warning and is tried again for
    // the next one. False when the listing failed.
    virtual bool doEnumerateRunningProcesses(const EvaluationContext::Ptr& context,
                                             OpenIocIndicator::Ptr& indicator,
                                             ProcessItem::List::Ptr& out);
    // The processes the trace module recorded for the indicator. False when
    // the trace is not used; raises when the question requires it and it
    // cannot be used.
    virtual bool fetchFromTrace(const EvaluationContext::Ptr& context,
                                OpenIocIndicator::Ptr& indicator, ProcessItem::List::Ptr& out);

    // Every process running now, as "live" items. Their handles are fetched
    // together, for the whole list, the first time any of them needs them.
    // Raises when the processes cannot be listed.
    static void enumerateRunningProcesses(const EvaluationContext::Ptr& context,
                                          const ProcessItem::List::Ptr& list);
    // The same for the named processes only, in the order named: a process
    // that is not running (or whose record cannot be read) is left out.
    // Appends to the list; raises when no process can be looked at.
    static void describeRunningProcesses(const EvaluationContext::Ptr& context,
                                         const std::vector<unsigned int>& pids,
                                         const ProcessItem::List::Ptr& list);

    // The fetch of the handles of a list's processes, for its items. The
    // items hold the fetch and the list holds the items, so the fetch holds
    // the list weakly: the items go with the list's last owner.
    static fetch_property_callback_t handlesOfTheList(const EvaluationContext::Ptr& context,
                                                      const ProcessItem::List::Ptr& list);
    // describeRunningProcesses where the platform lists its table only
    // whole: the named ones are picked from it, in the order named, sharing
    // the list's handles fetch, and the rest dropped again.
    static void pickFromWholeTable(const EvaluationContext::Ptr& context,
                                   const std::vector<unsigned int>& pids,
                                   const ProcessItem::List::Ptr& list);

    // The fetch of Handles: lsof's output through the job queue of the tools
    // directory ("./Tools/Vantro"), given to every process of the list.
    static bool fetchHandleDataFor(const EvaluationContext::Ptr& context,
                                   const ProcessItem::List::Ptr& processes);
    // The same through the given queue.
    static bool fetchHandleDataFor(const pln::Pellrin::Ptr& queue,
                                   const EvaluationContext::Ptr& context,
                                   const ProcessItem::List::Ptr& processes);
    // How long lsof may run: its own limit, but never past the evaluation's
    // end time. With less than a second left raises
    // FatalEvaluationException "lsof failed or is not available".
    static unsigned int lsofTimeLimit(const EvaluationContext& context);

    // Tool output given to the processes; a process the output does not
    // list gets null handles.
    static void parseLSOF(const std::string& output, const ProcessItem::List& processes);
    static void parseHandleDataFor(const std::string& output, const ProcessItem::List& processes);

private:
    ProcessItem::List::Ptr _runningProcesses;
    TraceSource _trace;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

// The candidates of one indicator: the trace source's processes first, then
// the live ones.
class PerIndicatorProcessItemGenerator
    : public zelvor::indiscan::sensor::SourcesInOrder<zelvor::indiscan::sensor::ProcessItem> {
public:
    PerIndicatorProcessItemGenerator(
        const zelvor::indiscan::sensor::OpenIocIndicator::Ptr& indicator, const Source& live,
        const Source& trace)
        : SourcesInOrder(indicator, trace, live) {}
};
