#include <gtest/gtest.h>
#include <signal.h>

#include "ProgramRunner.hpp"
#include "TempDir.hpp"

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

// Standard output can go to a file instead of the pipe; standard error and
// the exit status come back as ever.
TEST(ProgramRunner, OutputToAFile) {
    const zelvor::testing::TempDir dir;
    zelvor::testing::ProgramOptions options;
    options.outputFile = (dir / "out").string();
    const ProgramResult result =
        runProgram({"/bin/sh", "-c", "echo to the file; echo to the pipe >&2; exit 3"}, options);
    EXPECT_EQ(3, result.exitStatus);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("to the pipe\n", result.err);
    EXPECT_EQ("to the file\n", zelvor::testing::readFile(dir / "out"));
}
