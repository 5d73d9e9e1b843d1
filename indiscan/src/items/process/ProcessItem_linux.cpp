/*
 * Turns the /proc entries under a root directory into process items. A listing reads each stat
 * record at once for the name, the parent and the CPU times, while the path and the arguments are
 * bound as fetches that read the exe link and the cmdline file later. A process can end between
 * the two steps, so those properties may become null on an item that was listed correctly. Both
 * listings run through one template and differ only in where their pids come from.
 */
#include "items/process/ProcessItem_linux.hpp"

#include <unistd.h>

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <iterator>

#include "Logging.hpp"
#include "ProcPids.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const long kTicksPerSecond = ::sysconf(_SC_CLK_TCK);

// Multiplies before dividing so that parts of a second survive: 7 ticks at 100 per second give 70,
// where dividing first would give 0. A rate of zero or less, such as the -1 of a failed sysconf,
// gives 0 instead of a division by zero.
unsigned long long ticksToMilliseconds(unsigned long ticks, long ticksPerSecond) {
    if (ticksPerSecond <= 0) {
        return 0;
    }
    return static_cast<unsigned long long>(ticks) * 1000ULL /
           static_cast<unsigned long long>(ticksPerSecond);
}

}  // namespace

ProcessItem::Ptr ProcessItem::make(const std::string& source, unsigned int pid,
                                   const std::string& name, unsigned int parentPid,
                                   const fetch_property_callback_t& handlesFetch) {
    const LinuxProcessItem::Ptr item =
        boost::make_shared<LinuxProcessItem>(source, pid, name, parentPid, handlesFetch);
    BOOST_ASSERT(NULL != item);
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

LinuxProcessItem::LinuxProcessItem(const std::string& source, unsigned int pid,
                                   const std::string& name, unsigned int parentPid,
                                   const fetch_property_callback_t& handlesFetch,
                                   const boost::filesystem::path& root)
    : ProcessItem(source, pid, name, parentPid, handlesFetch), _root(root) {
    // The fetches capture this, so they are valid only while the item lives at the same address.
    bindFetch("Path", [this]() { return fetchProcessPath(); });
    bindFetch("Arguments", [this]() { return fetchProcessArgs(); });
    bindTimesAsNull();
}

LinuxProcessItem::~LinuxProcessItem() = default;

bool LinuxProcessItem::fetchProcessPath() {
    Path->setNull();
    *Path = common::ProcPids::exe(_root, PID->value());  // empty stays null
    return true;
}

bool LinuxProcessItem::fetchProcessArgs() {
    // Null is set first because the value is assigned only after a successful read. An empty text
    // is assigned too, which keeps a kernel thread apart from a process that has gone.
    Arguments->setNull();
    const boost::optional<std::string> arguments = readProcessArguments(PID->value(), _root);
    if (arguments) {
        *Arguments = *arguments;
    }
    return true;
}

std::string argumentsFromCmdline(std::string text) {
    const size_t program = text.find('\0');
    if (program == std::string::npos) {
        return std::string();
    }
    text.erase(0, program);  // the NUL after the program stays, as the first blank
    // The text starts with the NUL kept above, so it is not empty and the subtraction cannot wrap.
    // For "prog\0" that NUL is also the last byte and is erased, which leaves the empty text;
    // "prog\0a\0" becomes " a".
    const size_t last = text.size() - 1;
    for (size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', nul)) {
        if (nul == last) {
            text.erase(nul);
            break;
        }
        text[nul] = ' ';
    }
    return text;
}

std::string argumentsFromCmdline(std::istream& in) {
    return argumentsFromCmdline(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

boost::optional<std::string> readProcessArguments(unsigned int pid,
                                                  const boost::filesystem::path& root) {
    const boost::filesystem::path file = common::ProcPids::pidFile(root, pid, "cmdline");
    std::ifstream in(file.c_str(), std::ios::binary);
    if (!in) {
        LOG_DEBUG("Cannot open " << file << ". Maybe the process has ended");
        return boost::none;
    }
    std::string text = argumentsFromCmdline(in);
    if (in.bad()) {
        LOG_WARN("Failed to read file for pid " << file << ". Maybe process changed state");
        return boost::none;
    }
    return text;
}

long clockTicksPerSecond() {
    return kTicksPerSecond;
}

namespace {

template <class Pids>
void appendLinuxProcesses(const boost::filesystem::path& root, const Pids& pids,
                          long ticksPerSecond, const fetch_property_callback_t& handlesFetch,
                          ProcessItem::List& out) {
    out.reserve(out.size() + pids.size());
    for (unsigned int pid : pids) {
        const common::ProcPidStat::Ptr stat = common::ProcPids::stat(root, pid);
        if (!stat) {
            continue;
        }
        // Built directly and not through make, which takes no root: the later fetches must read
        // the same tree as the stat record.
        const LinuxProcessItem::Ptr item = boost::make_shared<LinuxProcessItem>(
            "live", stat->pid(), stat->name(), stat->ppid(), handlesFetch, root);
        *item->KernelTime = ticksToMilliseconds(stat->systemTime(), ticksPerSecond);
        *item->UserTime = ticksToMilliseconds(stat->userTime(), ticksPerSecond);
        LOG_TRACE("Adding Process: " << item->toStr());
        out.push_back(item);
    }
}

}  // namespace

void enumerateLinuxProcesses(const boost::filesystem::path& root, long ticksPerSecond,
                             const fetch_property_callback_t& handlesFetch,
                             ProcessItem::List& out) {
    // The temporary pointer returned by enumerate lives until the call ends, so the pids stay
    // valid during the loop.
    appendLinuxProcesses(root, *common::ProcPids::enumerate(root), ticksPerSecond, handlesFetch,
                         out);
}

void describeLinuxProcesses(const boost::filesystem::path& root,
                            const std::vector<unsigned int>& pids, long ticksPerSecond,
                            const fetch_property_callback_t& handlesFetch, ProcessItem::List& out) {
    // The pids are taken as given, so one named twice yields two items.
    appendLinuxProcesses(root, pids, ticksPerSecond, handlesFetch, out);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
