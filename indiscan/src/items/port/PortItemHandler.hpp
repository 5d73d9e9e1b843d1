#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"
#include "items/SourcesInOrder.hpp"
#include "items/TraceSource.hpp"
#include "items/port/PortItem.hpp"
#include "items/process/ProcessItem.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// "PortItem": answered in the run that asks, while the agent waits. Each
// indicator is evaluated over the ports the trace module recorded for it,
// then the ports netstat lists, which are listed once per run and kept; the
// owning processes are listed once, when a term first needs one.
class PortItemHandler : public OpenIocHandler {
public:
    // What netstat is run as, and how long it may take (never past the
    // evaluation's end time) before it is ended and counted as failed.
    static const char* const kNetstatCommand;  // "netstat -panW"
    static const unsigned int kNetstatTimeoutSecs = 30;

    explicit PortItemHandler(const std::string& netstatCommand = kNetstatCommand);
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

    const std::string _netstatCommand;
    PortItem::List::Ptr _netstatItems;
    // The evaluation the netstat items resolve their owners in.
    EvaluationContext::Ptr _netstatContext;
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
// netstat's.
class PerIndicatorPortItemGenerator
    : public zelvor::indiscan::sensor::SourcesInOrder<zelvor::indiscan::sensor::PortItem> {
public:
    PerIndicatorPortItemGenerator(const zelvor::indiscan::sensor::OpenIocIndicator::Ptr& indicator,
                                  const Source& trace, const Source& netstat)
        : SourcesInOrder(indicator, trace, netstat) {}
};
