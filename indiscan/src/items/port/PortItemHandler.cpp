/*
 * Answers port indicators from two sources, the recorded trace events and then the ports netstat
 * lists. For each indicator, evaluate makes a generator that hands ports to the evaluation loop
 * one at a time and turns to netstat only when the trace's ports are used up. The listing and the
 * process lookup are kept in the handler, so later indicators reuse them. resolveProcessCallback
 * fills a port's Path and Process from that lookup, which starts with the pids of the kept
 * listing. The static parse functions read a tool's output from a file instead.
 */
#include "items/port/PortItemHandler.hpp"

#include <algorithm>
#include <boost/assert.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <exception>
#include <fstream>

#include "Logging.hpp"
#include "databases/DatabaseReaders.hpp"
#include "items/port/PortListings.hpp"
#include "items/process/ProcessItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Numeric output (-n) spares the run slow name lookups, and -p adds the pid that resolving the
// owner starts from.
const std::vector<std::string>& PortItemHandler::defaultNetstatCommand() {
    static const std::vector<std::string> command{"netstat", "-panW"};
    return command;
}

namespace {

// Recorded network events carry what the port handler needs from version 11.
const int kTraceSchemaVersion = 11;

}  // namespace

PortItemHandler::PortItemHandler(const std::vector<std::string>& netstatCommand)
    : OpenIocHandler("PortItem"), _netstatCommand(netstatCommand), _trace(kTraceSchemaVersion) {}

PortItemHandler::~PortItemHandler() = default;

void PortItemHandler::evaluate(const EvaluationContext::Ptr& context,
                               const OpenIocIndicator::List::Ptr& indicators) {
    // Both sources capture the context by reference, which holds because the generators that use
    // them end within this call.
    const PerIndicatorPortItemGenerator::TraceSource trace =
        [this, &context](OpenIocIndicator::Ptr& indicator, PortItem::List::Ptr& out) {
            return fetchItemsFromTrace(context, indicator, out);
        };
    const PerIndicatorPortItemGenerator::ListingSource netstat =
        [this, &context](OpenIocIndicator::Ptr& indicator) {
            return netstatListing(context, indicator);
        };
    for (const OpenIocIndicator::Ptr& indicator : *indicators) {
        // A fresh generator starts at position 0, so each indicator sees the kept listing from its
        // beginning.
        PerIndicatorPortItemGenerator generator(indicator, trace, netstat);
        // Trace ports are fetched for one indicator, so they must not be tested against the
        // others: each goes to the loop in a list of its own.
        const OpenIocIndicator::List::Ptr single = boost::make_shared<OpenIocIndicator::List>();
        single->push_back(indicator);
        evaluateIndicatorsAgainstObjects<PortItem>(context, single,
                                                   [&generator]() { return generator.nextItem(); });
    }
}

bool PortItemHandler::fetchItemsFromTrace(const EvaluationContext::Ptr& context,
                                          OpenIocIndicator::Ptr& indicator,
                                          PortItem::List::Ptr& out) {
    return _trace.fetch(*context, indicator, [&](TraceReader& db) {
        return db.fetchPortItems(context, indicator, out);
    });
}

// Appends the whole listing to out at once, where evaluate takes it port by port through the
// generator.
bool PortItemHandler::fetchItemsFromNetstat(const EvaluationContext::Ptr& context,
                                            OpenIocIndicator::Ptr& indicator,
                                            PortItem::List::Ptr& out) {
    const PortListing::Ptr listing = netstatListing(context, indicator);
    if (!listing) {
        return false;  // tried again for the next indicator
    }
    for (const PortItem::Ptr& item : *listing->items()) {
        BOOST_ASSERT_MSG(item->PID->isSet(), "item->PID->isSet()");
        out->push_back(item);
    }
    return true;
}

// A failure leaves the kept listing empty, so the next indicator that gets this far runs netstat
// again and receives its own warning. The error's text goes only to the log.
PortListing::Ptr PortItemHandler::netstatListing(const EvaluationContext::Ptr& context,
                                                 OpenIocIndicator::Ptr& indicator) {
    if (!_netstatListing) {
        try {
            _netstatListing = listPorts(context);
        } catch (const std::exception& error) {
            LOG_WARN("netstat failed: " << error.what());
            indicator->addMessageResult(SEVERITY_WARNING, "netstat failed unexpectedly");
        }
    }
    return _netstatListing;
}

// Asks for a new listing on each call and lets a failure through, unlike netstatListing.
PortItem::List::Ptr PortItemHandler::getObjectsFromNetstat(const EvaluationContext::Ptr& context) {
    return listPorts(context)->items();
}

void PortItemHandler::resolveProcessCallback(const EvaluationContext::Ptr& context,
                                             PortItem& item) {
    // Both are set before any return below, as maybeResolveProcessStuff asserts. A name the tool
    // already gave is kept for now.
    if (!item.Path->isSet()) {
        item.Path->setNull();
    }
    if (!item.Process->isSet()) {
        item.Process->setNull();
    }
    if (!item.PID->isSet() || item.PID->isNull()) {
        return;
    }
    const unsigned int pid = item.PID->value();
    LOG_TRACE("Need to resolve process data for pid: " << pid);
    if (!_pidProcessLookup) {
        LOG_DEBUG("Need to populate process map");
        _pidProcessLookup = boost::make_shared<ProcessLookup>();
        _processes = boost::make_shared<ProcessItem::List>();
        // Only the owners the listing names: on a busy host the others are
        // most of the process table.
        std::vector<unsigned int> owners;
        // Without a kept listing no pids are named here, and the find below decides whether this
        // one needs its own lookup.
        if (_netstatListing) {
            owners = _netstatListing->pids();
        }
        lookUpProcesses(context, owners);
    }
    ProcessLookup::const_iterator found = _pidProcessLookup->find(pid);
    if (found == _pidProcessLookup->end()) {
        // A pid the listing did not name (an item made elsewhere): looked
        // up alone, once.
        lookUpProcesses(context, {pid});
        // lookUpProcesses leaves an entry for each pid it is given, even after a failure, so found
        // can be dereferenced below.
        found = _pidProcessLookup->find(pid);
    }
    if (!found->second) {
        // The process has ended since the port was listed: its name is no
        // longer known either. After a failed listing, the tool's name stays.
        if (!_processListingFailed) {
            item.Process->setNull();
        }
        return;
    }
    LOG_TRACE("Found a process item for pid: " << pid);
    const ProcessItem::Ptr& process = found->second;
    // The path is fetched only for a process that owns a port being resolved. If it turns out
    // null, the item's Path stays as it was.
    process->Path->maybeFetch();
    if (!process->Path->isNull()) {
        *item.Path = process->Path->value();
    }
    // No fetch is started for the name: if it is not set yet, Process keeps the tool's name or
    // null.
    if (process->Name->isSet() && !process->Name->isNull()) {
        *item.Process = process->Name->value();
    }
}

// Asked for pids 10 and 20 with only 20 running, it leaves an empty entry for 10 and the process
// for 20. A failure is logged and not passed on, so the evaluation continues without process data.
void PortItemHandler::lookUpProcesses(const EvaluationContext::Ptr& context,
                                      const std::vector<unsigned int>& pids) {
    const std::size_t known = _processes->size();
    try {
        ProcessItemHandler::describeRunningProcesses(context, pids, _processes);
    } catch (const std::exception& error) {
        LOG_ERROR(
            "Failed to enumerate running processes. No process info will be available "
            "for any PortItems. Error="
            << error.what());
        // Nothing here clears this again: from now on an empty entry no longer proves that the
        // process has ended.
        _processListingFailed = true;
    }
    // Each pid asked for has its entry: empty for one that is not running.
    for (unsigned int pid : pids) {
        _pidProcessLookup->emplace(pid, ProcessItem::Ptr());
    }
    // Starts at the old size, so only processes added by this call are entered, including those
    // added before a failure.
    for (std::size_t index = known; index < _processes->size(); ++index) {
        const ProcessItem::Ptr& process = (*_processes)[index];
        (*_pidProcessLookup)[process->PID->value()] = process;
    }
}

// An end time of 0 means no limit, giving the full 30 seconds. With an end time of 1000, the
// result is 30 at 900, 10 at 990 and 0 from 1000 on.
unsigned int PortItemHandler::netstatTimeLimit(const EvaluationContext& context) {
    if (context.endTime() == 0) {
        return kNetstatTimeoutSecs;
    }
    // Kept signed until it is known to be positive, as a passed end time would otherwise turn into
    // a huge limit.
    const std::time_t left = context.endTime() - context.clock()->now();
    if (left < 1) {
        return 0;
    }
    return static_cast<unsigned int>(std::min<std::time_t>(kNetstatTimeoutSecs, left));
}

namespace {

// The stream closes on return, so parse must have read all it needs by then.
template <class Parse>
PortItem::List::Ptr parseFile(const std::string& outputFile, const Parse& parse) {
    BOOST_ASSERT_MSG(boost::filesystem::exists(outputFile),
                     "boost::filesystem::exists(outputFile)");
    std::ifstream in(outputFile.c_str());
    return parse(in);
}

}  // namespace

PortItem::List::Ptr PortItemHandler::parseFromNetstat_linux(const std::string& outputFile,
                                                            const ProcessResolver& resolver) {
    return parseFile(outputFile,
                     [&resolver](std::istream& in) { return parseNetstatLinux(in, resolver); });
}

PortItem::List::Ptr PortItemHandler::parseFromNetstat_win32(const std::string& outputFile,
                                                            const ProcessResolver& resolver) {
    return parseFile(outputFile,
                     [&resolver](std::istream& in) { return parseNetstatWindows(in, resolver); });
}

// The reader for this format takes no resolver, so the one given is ignored; parseFromLSOF_osx
// passes its own on.
PortItem::List::Ptr PortItemHandler::parseFromNetstat_osx(const std::string& outputFile,
                                                          const ProcessResolver& /*resolver*/) {
    return parseFile(outputFile, [](std::istream& in) { return parseNetstatMac(in); });
}

PortItem::List::Ptr PortItemHandler::parseFromLSOF_osx(const std::string& outputFile,
                                                       const ProcessResolver& resolver) {
    return parseFile(outputFile,
                     [&resolver](std::istream& in) { return parseLsofMac(in, resolver); });
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

PerIndicatorPortItemGenerator::PerIndicatorPortItemGenerator(
    const zelvor::indiscan::sensor::OpenIocIndicator::Ptr& indicator, const TraceSource& trace,
    const ListingSource& netstat)
    : _indicator(indicator), _trace(trace), _netstat(netstat) {}

// With two trace ports and three listed ones, calls one and two return the trace's, three to five
// netstat's, and later calls an empty pointer.
zelvor::indiscan::sensor::PortItem::Ptr PerIndicatorPortItemGenerator::nextItem() {
    using zelvor::indiscan::sensor::PortItem;
    // The list doubles as the mark that the trace was asked, so it is made before the call and an
    // empty answer is not asked for again.
    if (!_traceItems) {
        _traceItems = boost::make_shared<PortItem::List>();
        _trace(_indicator, _traceItems);  // a failing source has told the indicator
    }
    if (_tracePosition < _traceItems->size()) {
        return (*_traceItems)[_tracePosition++];
    }
    // Needs its own flag, since a failed listing is also an empty pointer: without it, each
    // further call would run netstat and warn again.
    if (!_netstatAsked) {
        _netstatAsked = true;
        _netstatItems = _netstat(_indicator);
    }
    if (_netstatItems && _netstatItems->has(_netstatPosition)) {
        const PortItem::Ptr& item = _netstatItems->item(_netstatPosition++);
        BOOST_ASSERT_MSG(item->PID->isSet(), "item->PID->isSet()");
        return item;
    }
    return PortItem::Ptr();
}
