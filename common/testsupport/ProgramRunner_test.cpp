#include <gtest/gtest.h>
#include <signal.h>

#include "ProgramRunner.hpp"

using zelvor::testing::ProgramResult;
using zelvor::testing::runProgram;

// The test process may block or ignore signals (SIGPIPE, for one); the
// programs it runs must still start as users start them, every time.
TEST(ProgramRunner, ProgramsStartWithDefaultSignalHandling) {
    for (int run = 1; run <= 2; ++run) {
        const ProgramResult result =
            runProgram({"/bin/bash", "-c", "kill -PIPE $$; echo survived"});
        EXPECT_EQ(128 + SIGPIPE, result.exitStatus) << "run " << run;
        EXPECT_EQ("", result.out) << "run " << run;
    }
}
