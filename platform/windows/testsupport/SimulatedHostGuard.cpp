#include "SimulatedHostGuard.hpp"

#include "ProcessState.hpp"

namespace zelvor {
namespace testing {

SimulatedHostGuard::SimulatedHostGuard() {
    platform::reset_process_state();
    platform::sim::host().reset();
}

SimulatedHostGuard::~SimulatedHostGuard() {
    // What the code keeps for the whole process is no leak of the test.
    platform::reset_process_state();
    const std::string report = open_resources_report();
    if (!report.empty()) {
        ADD_FAILURE() << report;
    }
    platform::sim::host().reset();
}

std::string open_resources_report() {
    const std::vector<std::string> open = platform::sim::host().resources.openList();
    if (open.empty()) {
        return "";
    }
    std::string report = "left open by the test:";
    for (const std::string& entry : open) {
        report += "\n  " + entry;
    }
    return report;
}

}  // namespace testing
}  // namespace zelvor
