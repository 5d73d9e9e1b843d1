#include "SimulatedHostGuard.hpp"

namespace zelvor {
namespace testing {

SimulatedHostGuard::SimulatedHostGuard() {
    platform::sim::host().reset();
}

SimulatedHostGuard::~SimulatedHostGuard() {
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
