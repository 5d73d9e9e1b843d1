#include "items/process/ProcessItem_macos.hpp"

#include <libproc.h>
#include <sys/sysctl.h>

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const char* const kQueryFailed = "Failed to query running proecesses";
// The buffer for a path or a name, big enough for any path.
const uint32_t kNameBufferBytes = 4096;
static_assert(kNameBufferBytes >= PROC_PIDPATHINFO_MAXSIZE, "room for any path");

// The process table's records as the kernel wrote them. A table that grew
// between the query of its size and its read is read again from the start.
std::vector<char> readProcessTable() {
    for (unsigned int restarts = 0;; ++restarts) {
        int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
        size_t size = 0;
        if (::sysctl(name, 3, nullptr, &size, nullptr, 0) < 0) {
            throw common::ErrNoException(errno, kQueryFailed);
        }
        std::vector<char> table(size, 0);
        if (::sysctl(name, 3, table.data(), &size, nullptr, 0) == 0) {
            table.resize(size);  // what was written
            return table;
        }
        const int error = errno;
        // A table that keeps growing faster than it is read must not hold
        // the evaluation for ever.
        if (error != ENOMEM || restarts == kMaxProcessTableRestarts) {
            throw common::ErrNoException(error, kQueryFailed);
        }
        LOG_DEBUG("Second query to processes didn't have enough memory. Trying again");
    }
}

// The text a library call put into the buffer when it gave one (a result of
// 1 or more); never read past the buffer.
std::string textIn(int result, const std::vector<char>& buffer) {
    if (result < 1) {
        return std::string();
    }
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

std::string lastPart(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProcessItem::Ptr ProcessItem::make(const std::string& source, unsigned int pid,
                                   const std::string& name, unsigned int parentPid,
                                   const fetch_property_callback_t& handlesFetch) {
    const MacProcessItem::Ptr item =
        boost::make_shared<MacProcessItem>(source, pid, name, parentPid, handlesFetch);
    BOOST_ASSERT(NULL != item);
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

MacProcessItem::MacProcessItem(const std::string& source, unsigned int pid, const std::string& name,
                               unsigned int parentPid,
                               const fetch_property_callback_t& handlesFetch)
    : ProcessItem(source, pid, name, parentPid, handlesFetch) {
    // Both makers assign the path right after making the item.
    bindFetch("Path", &fail_fetch);
    bindFetch("Arguments", []() { return throwNotYetImplementedFor("Arguments"); });
    bindFetch("KernelTime", []() { return throwNotYetImplementedFor("KernelTime"); });
    bindFetch("UserTime", []() { return throwNotYetImplementedFor("UserTime"); });
}

MacProcessItem::~MacProcessItem() = default;

void enumerateMacProcesses(const fetch_property_callback_t& handlesFetch, ProcessItem::List& out) {
    const std::vector<char> table = readProcessTable();
    const size_t records = table.size() / sizeof(kinfo_proc);
    std::vector<char> buffer(kNameBufferBytes, 0);
    out.reserve(out.size() + records);
    for (size_t i = 0; i < records; ++i) {
        kinfo_proc record;
        std::memcpy(&record, table.data() + i * sizeof(kinfo_proc), sizeof(kinfo_proc));
        const pid_t pid = record.kp_proc.p_pid;
        if (pid == 0) {
            continue;  // the kernel
        }
        const std::string path =
            textIn(::proc_pidpath(pid, buffer.data(), kNameBufferBytes), buffer);
        std::string name = textIn(::proc_name(pid, buffer.data(), kNameBufferBytes), buffer);
        if (name.empty()) {
            name = lastPart(path);
        }
        const ProcessItem::Ptr item =
            ProcessItem::make("live", static_cast<unsigned int>(pid), name,
                              static_cast<unsigned int>(record.kp_eproc.e_ppid), handlesFetch);
        *item->Path = path;  // empty: null
        item->KernelTime->setNull();
        item->UserTime->setNull();
        LOG_TRACE("Adding Process: " << item->toStr());
        out.push_back(item);
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
