#pragma once
// Process creation: the program words the command interpreter can run and
// the Linux program run for each (part of the description); every process
// started is followed so the reset can end it (run-time state).

#include <boost/optional.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Area.hpp"
#include "Resources.hpp"
#include "zwin/processes.h"

namespace zelvor {
namespace platform {
namespace sim {

// A process the host started: the intermediate interpreter process, leader of
// a process group of its own. It reports its full 32-bit exit code through
// the status pipe before it ends.
struct ProcessRecord {
    int pid = -1;
    int statusFd = -1;
    bool reaped = false;
    DWORD exitCode = STILL_ACTIVE;
    boost::optional<DWORD> terminatedWith;
    ~ProcessRecord();
};

// A process handle: a process the host started (its record), or one of the
// process table (no record); its id and the access it was opened with.
struct ProcessObject : Resources::Object {
    std::shared_ptr<ProcessRecord> record;
    DWORD pid = 0;
    DWORD access = 0;
};

struct JobObject : Resources::Object {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    std::vector<std::shared_ptr<ProcessRecord>> members;
};

class Processes : public Area {
public:
    Processes& program(const std::string& word, const std::string& linuxProgram);
    // The calling process belongs to a job that does not permit breakaway.
    Processes& callerInJobWithoutBreakaway();

    // Linux program for a word, "" when unknown.
    std::string linuxProgram(const std::string& word);
    bool callerJobForbidsBreakaway() const { return _noBreakaway; }

    // Process ids (= process groups) started since the reset.
    const std::vector<int>& started() const { return state.startedPids; }

    // Run-time state, for the API bodies.
    struct State {
        std::vector<int> startedPids;
        std::map<int, std::shared_ptr<ProcessRecord>> records;
    };
    State state;

    const char* section() const override { return "processes"; }
    // Ends every process started.
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    std::map<std::string, std::string> _programs;  // by folded word
    bool _noBreakaway = false;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
