#include <gtest/gtest.h>

#include "SimulatedHostGuard.hpp"
#include "WindowsErrorException.hpp"
#include "indiscan/OpenIocIndicator.hpp"

using zelvor::indiscan::sensor::IndicatorResult;

// The system's text keeps its line break in the exception; a result line
// carries it escaped, so it stays one line.
TEST(WindowsErrorResultLine, TheSystemTextsLineBreakIsEscaped) {
    zelvor::testing::SimulatedHostGuard host;
    const zelvor::common::WindowsErrorException error("Failed to open event log", 2);
    EXPECT_EQ(
        "Failed to open event log. Last Error Message: The system cannot find the file "
        "specified.\r\n",
        std::string(error.what()));
    EXPECT_EQ(
        "_E():Failed to open event log. Last Error Message: The system cannot find the file "
        "specified.%0D%0A",
        "_E():" + IndicatorResult::formatResult(error.what()));
}
