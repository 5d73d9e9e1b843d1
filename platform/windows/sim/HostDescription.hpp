#pragma once
// One host for every program of a test: the test saves what it described
// to a file; every program that links the layer loads that file at start
// when ZELVOR_SIMULATED_HOST names it, and writes a report of what it left
// open and what it called into the directory ZELVOR_SIMULATED_HOST_REPORTS
// names, when it exits.

#include <string>
#include <vector>

#include "SimulatedHost.hpp"

namespace zelvor {
namespace platform {
namespace sim {

extern const char* const kDescriptionVariable;  // "ZELVOR_SIMULATED_HOST"
extern const char* const kReportsVariable;      // "ZELVOR_SIMULATED_HOST_REPORTS"

// The description as JSON, one section per area (README: "Build flavours").
void save_description(Host& host, const std::string& path);
void load_description(Host& host, const std::string& path);

struct HostReport {
    std::string program;
    int pid = 0;
    std::vector<std::string> open;  // as the leak check lists them
    std::vector<Call> calls;
    std::vector<Modules::Load> loads;  // how each library load named its library
};

// Written whole under a temporary name, then renamed: a reader never sees
// half a report. At exit, what the code keeps for the whole process
// (on_process_state_reset) is let go first, as the test guard does.
void write_report(const Host& host, const std::string& directory);
HostReport read_report(const std::string& path);
// Every report in the directory, by file name (program, then process id).
std::vector<HostReport> read_reports(const std::string& directory);

// What the host does when it is made, at the start of every program that
// makes simulated calls: loads the described host and arranges the report
// at exit, as the environment asks. A description that cannot be loaded
// ends the program with a message and status 125.
void start_from_environment(Host& host);

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
