#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Exception.hpp"
#include "Logging.hpp"
#include "PosixFileDescriptor.hpp"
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
    const common::PosixFileDescriptor fd = common::open_descriptor(path, O_RDONLY | O_CLOEXEC);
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

// The whole file mapped for reading, its pages mapped at once: netstat has
// just written them, and copying them or touching fresh memory page by page
// costs more than reading them in place. The mapping goes with the holder.
boost::shared_ptr<const void> mapWhole(const std::string& path, boost::string_view& text) {
    const common::PosixFileDescriptor fd = common::open_descriptor(path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        throw common::ErrNoException(errno, "Cannot read " + path);
    }
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    if (size == 0) {
        text = boost::string_view();
        return boost::shared_ptr<const void>();
    }
    void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) {
        throw common::ErrNoException(errno, "Cannot map " + path);
    }
    text = boost::string_view(static_cast<const char*>(mapped), size);
    return boost::shared_ptr<const void>(mapped, [size](void* start) { ::munmap(start, size); });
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

// The owners listed while netstat runs, on a thread of their own: plain
// records only, nothing logged and nothing of the handler, the context or
// the items touched. Raises when the processes cannot be listed.
PortItemHandler::ProcessRecords readProcessRecords() {
    PortItemHandler::ProcessRecords records;
    unsigned int pid = 0;
    for (boost::filesystem::directory_iterator it("/proc"), end; it != end; ++it) {
        if (pidOf(it->path().filename().string(), pid)) {
            records.emplace_back(pid, statText(pid));
        }
    }
    std::sort(records.begin(), records.end());
    return records;
}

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
            _recordsAhead = std::async(std::launch::async, &readProcessRecords);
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
    // Mapped and kept: each item is read from its line when first needed.
    return run_port_listing(
        *context, "netstat", _netstatCommand, /*captureStderr=*/false, "Failed to execute netstat",
        [&resolver](const std::string& output) {
            boost::string_view text;
            const boost::shared_ptr<const void> holder = mapWhole(output, text);
            return PortListing::ofNetstatLinux(text, holder, resolver);
        },
        readOwnersAhead);
}

ProcessItem::Ptr PortItemHandler::ownerProcess(const EvaluationContext::Ptr& context,
                                               unsigned int pid, const ProcessRecords& records,
                                               const ProcessItem::List::Ptr& list) {
    if (!stillRuns(pid)) {
        return ProcessItem::Ptr();
    }
    const auto record = std::lower_bound(
        records.begin(), records.end(), pid,
        [](const ProcessRecords::value_type& r, unsigned int p) { return r.first < p; });
    common::ProcPidStat::Ptr stat;
    if (record != records.end() && record->first == pid) {
        // A line it cannot read is logged, as the listing logs it.
        stat = boost::make_shared<common::ProcPidStat>(record->second);
        if (!stat->valid()) {
            return ProcessItem::Ptr();
        }
    } else {
        stat = common::ProcPids::stat(pid);
        if (!stat) {
            return ProcessItem::Ptr();
        }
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
