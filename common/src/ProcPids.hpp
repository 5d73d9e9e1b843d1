#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include "Containers.hpp"

namespace zelvor {
namespace common {

// The parsed "stat" line of one process.
class ProcPidStat {
public:
    typedef boost::shared_ptr<ProcPidStat> Ptr;

    // A line that cannot be read logs "Invalid stat line: " and leaves the
    // record invalid (every number 0, the name empty).
    explicit ProcPidStat(const std::string& line);

    bool valid() const { return _valid; }
    unsigned int pid() const { return _pid; }
    const std::string& name() const { return _name; }
    unsigned int ppid() const { return _ppid; }
    unsigned long userTime() const { return _userTime; }      // clock ticks
    unsigned long systemTime() const { return _systemTime; }  // clock ticks

private:
    unsigned int _pid;
    std::string _name;
    unsigned int _ppid;
    unsigned long _userTime;
    unsigned long _systemTime;
    bool _valid;
};

// Readers of the process table under /proc of a root directory ("/" but in
// tests). A process may end while it is read: the readers then give empty
// results instead of failing.
class ProcPids {
public:
    static Vector<unsigned int>::Ptr enumerate(const boost::filesystem::path& root = "/");
    static boost::filesystem::path pidFile(unsigned int pid, const std::string& name,
                                           const boost::filesystem::path& root = "/");
    static bool dumpPidFile(const boost::filesystem::path& path, std::string& out);
    static std::string exe(unsigned int pid, const boost::filesystem::path& root = "/");
    // Empty when the stat file cannot be read or its line cannot be parsed.
    static ProcPidStat::Ptr stat(unsigned int pid, const boost::filesystem::path& root = "/");
};

}  // namespace common
}  // namespace zelvor
