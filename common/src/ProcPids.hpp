#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <istream>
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
    // When the process started, in clock ticks since the system started: with
    // the id, it tells a process from a later one given the same id. 0 when
    // the line does not reach that far.
    unsigned long long startTime() const { return _startTime; }

private:
    unsigned int _pid;
    std::string _name;
    unsigned int _ppid;
    unsigned long _userTime;
    unsigned long _systemTime;
    unsigned long long _startTime;
    bool _valid;
};

// Readers of the process table of the machine under a root directory ("/" for
// the live one). A process may end while it is read: the readers then give
// empty results instead of failing.
class ProcPids {
public:
    static Vector<unsigned int>::Ptr enumerate();
    static boost::filesystem::path pidFile(unsigned int pid, const std::string& name);
    static bool dumpPidFile(const boost::filesystem::path& path, std::string& out);
    static std::string exe(unsigned int pid);
    // Empty when the stat file cannot be read or its line cannot be parsed.
    static ProcPidStat::Ptr stat(unsigned int pid);

    // The same, for the process table under another root directory.
    static Vector<unsigned int>::Ptr enumerate(const boost::filesystem::path& root);
    static boost::filesystem::path pidFile(const boost::filesystem::path& root, unsigned int pid,
                                           const std::string& name);
    static std::string exe(const boost::filesystem::path& root, unsigned int pid);
    static ProcPidStat::Ptr stat(const boost::filesystem::path& root, unsigned int pid);

    // The whole text of a stat file as one record; empty when it cannot be
    // parsed (logged), as for a process that ended and left an empty file.
    static ProcPidStat::Ptr parseStat(std::istream& in);
};

}  // namespace common
}  // namespace zelvor
