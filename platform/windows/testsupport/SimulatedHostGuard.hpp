#pragma once

#include <gtest/gtest.h>

#include "SimulatedHost.hpp"

namespace zelvor {
namespace testing {

// A fresh simulated host for one test: the process state the code keeps
// (on_process_state_reset) forgotten and the host reset on creation; on
// destruction the process state is forgotten again, the test fails for
// every handle, key, module or buffer still open, then the host is reset
// (children ended, sandbox removed).
class SimulatedHostGuard {
public:
    SimulatedHostGuard();
    ~SimulatedHostGuard();
    SimulatedHostGuard(const SimulatedHostGuard&) = delete;
    SimulatedHostGuard& operator=(const SimulatedHostGuard&) = delete;

    platform::sim::Host& host() const { return platform::sim::host(); }
};

class SimulatedHostTest : public ::testing::Test {
protected:
    platform::sim::Host& host() const { return _guard.host(); }

private:
    SimulatedHostGuard _guard;
};

// The leak message for the open resources ("" when none), for the guard and
// for tests that plant a leak on purpose.
std::string open_resources_report();

}  // namespace testing
}  // namespace zelvor
