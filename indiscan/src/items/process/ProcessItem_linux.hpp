#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <istream>
#include <string>
#include <vector>

#include "items/process/ProcessItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// A process of this Linux host, read through /proc of a root directory ("/"
// but in tests): the path and the arguments are read when a term first
// needs them. CPU times are filled by the listing; items not made by a
// listing leave them null.
class LinuxProcessItem : public ProcessItem {
public:
    typedef boost::shared_ptr<LinuxProcessItem> Ptr;

    LinuxProcessItem(const std::string& source, unsigned int pid, const std::string& name,
                     unsigned int parentPid, const fetch_property_callback_t& handlesFetch,
                     const boost::filesystem::path& root = "/");
    ~LinuxProcessItem() override;

    // Path: the target of the exe link; null when it cannot be read.
    bool fetchProcessPath();
    // Arguments: the command line after the program; null when the cmdline
    // file cannot be read (the process has gone), the empty text when it is
    // empty (a kernel thread).
    bool fetchProcessArgs();

    using ProcessItem::allPropertiesExist;

private:
    const boost::filesystem::path _root;
};

// The arguments of a cmdline file's bytes ("<program>\0<arg>\0..."): each
// argument after a blank, so the text starts with one; the last NUL is
// dropped. Bytes without any NUL give the empty text.
std::string argumentsFromCmdline(std::string cmdline);
std::string argumentsFromCmdline(std::istream& in);
// The arguments of a process, or none when its cmdline file cannot be read.
boost::optional<std::string> readProcessArguments(unsigned int pid,
                                                  const boost::filesystem::path& root = "/");

// Clock ticks per second of this kernel, read once at start.
long clockTicksPerSecond();

// Every process under /proc of the root, in the order of the directory walk,
// as "live" items sharing the handles fetch; CPU times in milliseconds. A
// process whose stat record cannot be read (it has ended, or the line is
// not understood) is skipped.
void enumerateLinuxProcesses(const boost::filesystem::path& root, long ticksPerSecond,
                             const fetch_property_callback_t& handlesFetch, ProcessItem::List& out);
// The same for the named processes only, in the order named: no walk of
// the whole table where a few processes are wanted.
void describeLinuxProcesses(const boost::filesystem::path& root,
                            const std::vector<unsigned int>& pids, long ticksPerSecond,
                            const fetch_property_callback_t& handlesFetch, ProcessItem::List& out);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
