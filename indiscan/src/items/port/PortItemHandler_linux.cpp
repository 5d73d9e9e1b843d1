#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "Logging.hpp"
#include "ProcPids.hpp"
#include "items/port/PortItemHandler.hpp"
#include "items/port/PortListingRun.hpp"
#include "items/process/ProcessItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The whole stat file of one pid, read with plain system calls (nothing
// logged); empty when it cannot be read, as for a process that has ended.
std::string statText(unsigned int pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    std::string text;
    char buffer[1024];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return text;
}

// A pid directory's name: digits only, within range.
bool pidOf(const std::string& name, unsigned int& pid) {
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    pid = static_cast<unsigned int>(std::strtoul(name.c_str(), nullptr, 10));
    return true;
}

// Whether a process of the pid still exists (a zombie does until reaped).
bool stillRuns(unsigned int pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// The thread runs with every signal blocked, so signals reach the main
// thread as they did before it started.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &_previous);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &_previous, nullptr); }

private:
    sigset_t _previous;
};

}  // namespace

PortListing::Ptr PortItemHandler::listPorts(const EvaluationContext::Ptr& context,
                                            bool ownersNeeded) {
    // The handler owns the items and the items the resolver, which reaches
    // the handler by plain pointer: no cycle keeps them alive. It holds only
    // that pointer (the handler keeps the context), so each of thousands of
    // items copies it without allocating.
    _netstatContext = context;
    const ProcessResolver resolver = [this](PortItem& item) {
        resolveProcessCallback(_netstatContext, item);
    };
    // The owners are listed while netstat runs, which takes far longer; the
    // thread has ended when this returns, whatever netstat did.
    const auto readOwnersAhead = [this, ownersNeeded]() {
        if (!ownersNeeded || _recordsAhead.valid()) {
            return;
        }
        const AllSignalsBlocked blocked;
        try {
            _recordsAhead = std::async(std::launch::async, &PortItemHandler::readProcessRecords);
        } catch (const std::system_error& error) {
            LOG_DEBUG("Owners are listed when first needed: " << error.what());
        }
    };
    struct WaitForRecords {
        ~WaitForRecords() {
            if (records.valid()) {
                records.wait();
            }
        }
        const std::future<ProcessRecords>& records;
    } const waitForRecords{_recordsAhead};
    // Read whole and kept: each item is read from its line when first needed.
    return run_port_listing(
        *context, "netstat", _netstatCommand, /*captureStderr=*/false, "Failed to execute netstat",
        [&resolver](const std::string& output) {
            std::ifstream in(output.c_str(), std::ios::binary);
            return PortListing::ofNetstatLinux(readAll(in), resolver);
        },
        readOwnersAhead);
}

PortItemHandler::ProcessRecords PortItemHandler::readProcessRecords() {
    ProcessRecords records;
    unsigned int pid = 0;
    for (boost::filesystem::directory_iterator it("/proc"), end; it != end; ++it) {
        if (pidOf(it->path().filename().string(), pid)) {
            records.emplace_back(pid, statText(pid));
        }
    }
    return records;
}

void PortItemHandler::processesOfRecords(const EvaluationContext::Ptr& context,
                                         const ProcessRecords& records,
                                         const ProcessItem::List::Ptr& out) {
    const fetch_property_callback_t handles = ProcessItemHandler::handlesFetchOf(context, out);
    out->reserve(out->size() + records.size());
    for (const auto& record : records) {
        if (!stillRuns(record.first)) {
            continue;
        }
        const common::ProcPidStat stat(record.second);  // logs a line it cannot read
        if (stat.valid()) {
            out->push_back(
                ProcessItem::make("live", stat.pid(), stat.name(), stat.ppid(), handles));
        }
    }
}

ProcessItem::Ptr PortItemHandler::runningProcess(const EvaluationContext::Ptr& context,
                                                 unsigned int pid,
                                                 const ProcessItem::List::Ptr& list) {
    if (!stillRuns(pid)) {
        return ProcessItem::Ptr();
    }
    const common::ProcPidStat::Ptr stat = common::ProcPids::stat(pid);
    if (!stat) {
        return ProcessItem::Ptr();
    }
    const ProcessItem::Ptr process =
        ProcessItem::make("live", stat->pid(), stat->name(), stat->ppid(),
                          ProcessItemHandler::handlesFetchOf(context, list));
    list->push_back(process);
    return process;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
