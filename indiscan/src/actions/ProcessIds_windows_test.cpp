// Whether the process an action's progress record names still runs, over the
// simulated host's process table.
#include <unistd.h>

#include <gtest/gtest.h>

#include "SimulatedHostGuard.hpp"
#include "actions/ActionProgress.hpp"

using zelvor::indiscan::action::currentProcessId;
using zelvor::indiscan::action::processExists;
using zelvor::testing::SimulatedHostGuard;

// Another account's process runs, though it may not be opened: a scan it
// runs is not reported as lost.
TEST(WindowsActionProcesses, ARecordedProcessRunsWhileItExists) {
    const SimulatedHostGuard guard;
    guard.host().processTable.process(8000100).name("scan.exe");
    guard.host().processTable.process(8000200).name("Sarvik.exe").accessDenied();
    const struct {
        uint32_t pid;
        bool runs;
    } cases[] = {{8000100, true}, {8000200, true}, {8000300, false}, {0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.runs, processExists(c.pid)) << c.pid;
    }
    EXPECT_EQ(static_cast<uint32_t>(::getpid()), currentProcessId());
    EXPECT_TRUE(processExists(currentProcessId()));
}
