#pragma once
// The simulated macOS host behind sys/sysctl.h and libproc.h: the kernel's
// process table, a log of the calls made and faults planted on them. One per
// process. A test fills it through the builders below and the test guard
// (MacHostGuard) resets it; a program that a test starts loads the
// description the test saved (save) from the file named by
// ZELVOR_TEST_MACOS_HOST when the host is first used, in test builds only.

#include <boost/optional.hpp>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace zelvor {
namespace platform {
namespace macos {

// One call into the simulated interface, with its arguments as text:
// sysctl ("1.14.0", "size" or "table"), proc_pidpath and proc_name (the pid).
struct Call {
    std::string name;
    std::vector<std::string> args;
};

class CallLog {
public:
    size_t count(const std::string& name) const;
    // All calls, or those of one name, in order.
    std::vector<Call> calls(const std::string& name = "") const;

private:
    friend class Host;
    std::vector<Call> _calls;
};

// Makes a named call fail with an error number: on every call, on the Nth
// call of that name (counted from the reset), or when one of its arguments is
// a text; the first rule that applies decides.
class Faults {
public:
    class Rule {
    public:
        Rule& onCall(unsigned int nth);
        Rule& whenArgument(const std::string& text);

    private:
        friend class Faults;
        friend class Host;
        std::string _call;
        int _error = 0;
        unsigned int _nth = 0;  // 0: any
        boost::optional<std::string> _argument;
    };

    Rule& fail(const std::string& call, int error);

private:
    friend class Host;
    std::deque<Rule> _rules;
};

// The kernel's process table, in the order the kernel lists it.
class Processes {
public:
    class Process {
    public:
        // Without a path proc_pidpath fails with EPERM, as for a process the
        // caller may not inspect; without a name proc_name fails the same way.
        Process& path(const std::string& executable);
        Process& name(const std::string& text);
        // A process that starts while the table is read: listed from the
        // nth sysctl call on (counted from 1 since the reset).
        Process& listedFromCall(unsigned int nth);

        int pid() const { return _pid; }
        int ppid() const { return _ppid; }
        const boost::optional<std::string>& executable() const { return _path; }
        const boost::optional<std::string>& processName() const { return _name; }
        unsigned int firstCall() const { return _fromCall; }

    private:
        friend class Processes;
        int _pid = 0;
        int _ppid = 0;
        boost::optional<std::string> _path;
        boost::optional<std::string> _name;
        unsigned int _fromCall = 1;
    };

    Process& add(int pid, int ppid);
    // What the nth sysctl call lists.
    std::vector<const Process*> listedBy(unsigned int call) const;
    // The first process of the id; null when there is none.
    const Process* find(int pid) const;

private:
    friend class Host;
    std::deque<Process> _table;
};

class Host {
public:
    CallLog log;
    Faults faults;
    Processes processes;

    // Empties every area.
    void reset();

    // Each simulated call starts here: logged, then a planted fault's error
    // number (0 when the call goes ahead).
    int enter(const std::string& name, const std::vector<std::string>& args);
    // Calls of the name since the reset, the one under way included.
    unsigned int calls(const std::string& name) const;

    // What a test described (the process table and the faults, not the call
    // log) as a file, and back; load raises std::runtime_error for a file
    // that cannot be read or understood. The format (JSON):
    //   {"processes": [{"pid": 1, "ppid": 0, "path": "/sbin/launchd",
    //                   "name": "launchd", "listedFromCall": 1}],
    //    "faults": [{"call": "proc_name", "error": 1, "onCall": 0,
    //                "argument": "1"}]}
    // with "path", "name", "listedFromCall", "onCall" and "argument" optional.
    void save(const std::string& file) const;
    void load(const std::string& file);

private:
    friend Host& host();
    Host();
    std::map<std::string, unsigned int> _callCounts;
};

Host& host();

}  // namespace macos
}  // namespace platform
}  // namespace zelvor
