#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"
#include "items/TraceSource.hpp"
#include "items/port/PortItem.hpp"
#include "items/port/PortListings.hpp"
#include "items/process/ProcessItem.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// "PortItem": answered in the run that asks, while the agent waits. Each
// indicator is evaluated over the ports the trace module recorded for it,
// then the ports netstat lists, which are listed once per run and kept (each
// item built when first reached); the owning processes are listed once, when
// a term first needs one.
class PortItemHandler : public OpenIocHandler {
public:
    // What netstat is run as (the program and its arguments, run without a
    // shell), and how long it may take (never past the evaluation's end
    // time) before it is ended and counted as failed.
    static const std::vector<std::string>& defaultNetstatCommand();  // netstat -panW
    static const unsigned int kNetstatTimeoutSecs = 30;

    explicit PortItemHandler(
        const std::vector<std::string>& netstatCommand = defaultNetstatCommand());
    ~PortItemHandler() override;

    using OpenIocHandler::evaluate;
    void evaluate(const EvaluationContext::Ptr& context,
                  const OpenIocIndicator::List::Ptr& indicators) override;

    // The ports netstat lists, with owners resolved on demand; raises when
    // netstat fails, ends with another code than 0 or runs out of time.
    virtual PortItem::List::Ptr getObjectsFromNetstat(const EvaluationContext::Ptr& context);

    // The sources: false when not used; the trace raises when the question
    // requires it and it cannot be used; a failing netstat gives the
    // indicator the warning "netstat failed unexpectedly".
    bool fetchItemsFromTrace(const EvaluationContext::Ptr& context,
                             OpenIocIndicator::Ptr& indicator, PortItem::List::Ptr& out);
    bool fetchItemsFromNetstat(const EvaluationContext::Ptr& context,
                               OpenIocIndicator::Ptr& indicator, PortItem::List::Ptr& out);
    // The kept listing, made on first need; empty (and the indicator warned)
    // when netstat fails.
    PortListing::Ptr netstatListing(const EvaluationContext::Ptr& context,
                                    OpenIocIndicator::Ptr& indicator);

    // Fills the item's Path and Process from the running process of its pid
    // (both null when there is none); the processes are listed on first
    // need.
    void resolveProcessCallback(const EvaluationContext::Ptr& context, PortItem& item);

    // How long netstat may run; 0 when no time is left.
    static unsigned int netstatTimeLimit(const EvaluationContext& context);

    // The readers of Part-fixed form: the tool's captured output by path.
    static PortItem::List::Ptr parseFromNetstat_linux(const std::string& outputFile,
                                                      const ProcessResolver& resolver);
    static PortItem::List::Ptr parseFromNetstat_win32(const std::string& outputFile,
                                                      const ProcessResolver& resolver);
    static PortItem::List::Ptr parseFromNetstat_osx(const std::string& outputFile,
                                                    const ProcessResolver& resolver);
    static PortItem::List::Ptr parseFromLSOF_osx(const std::string& outputFile,
                                                 const ProcessResolver& resolver);

private:
    typedef common::Dictionary<unsigned int, ProcessItem::Ptr> ProcessLookup;

    // The platform's listing, its items built on demand where the reader
    // allows; raises as getObjectsFromNetstat does.
    PortListing::Ptr listPorts(const EvaluationContext::Ptr& context);
    // Enters the named processes in the lookup, an empty entry for each one
    // that is not running (or for all, when they cannot be looked at).
    void lookUpProcesses(const EvaluationContext::Ptr& context,
                         const std::vector<unsigned int>& pids);

    const std::vector<std::string> _netstatCommand;
    PortListing::Ptr _netstatListing;
    // The evaluation the netstat items resolve their owners in.
    EvaluationContext::Ptr _netstatContext;
    // By pid: the owners the listing names, looked up together on first
    // need, then any other pid asked for; empty for a process not running.
    boost::shared_ptr<ProcessLookup> _pidProcessLookup;
    // Kept with the lookup: the processes' handles fetch holds it weakly.
    ProcessItem::List::Ptr _processes;
    // The listing failed: the lookup may lack processes that run.
    bool _processListingFailed = false;
    TraceSource _trace;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

// The candidates of one indicator: the trace source's ports first, then
// netstat's, each source asked once and only when the core loop wants more
// candidates. netstat's items are taken from its listing one at a time, so
// those after the last one evaluated are never built.
class PerIndicatorPortItemGenerator {
public:
    typedef std::function<bool(zelvor::indiscan::sensor::OpenIocIndicator::Ptr& indicator,
                               zelvor::indiscan::sensor::PortItem::List::Ptr& out)>
        TraceSource;
    typedef std::function<zelvor::indiscan::sensor::PortListing::Ptr(
        zelvor::indiscan::sensor::OpenIocIndicator::Ptr& indicator)>
        ListingSource;

    PerIndicatorPortItemGenerator(const zelvor::indiscan::sensor::OpenIocIndicator::Ptr& indicator,
                                  const TraceSource& trace, const ListingSource& netstat);

    // The next candidate, or empty when both sources are used up.
    zelvor::indiscan::sensor::PortItem::Ptr nextItem();

private:
    zelvor::indiscan::sensor::OpenIocIndicator::Ptr _indicator;
    TraceSource _trace;
    ListingSource _netstat;
    zelvor::indiscan::sensor::PortItem::List::Ptr _traceItems;
    std::size_t _tracePosition = 0;
    bool _netstatAsked = false;
    zelvor::indiscan::sensor::PortListing::Ptr _netstatItems;
    std::size_t _netstatPosition = 0;
};
