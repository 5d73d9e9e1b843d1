// The windows-flavour Drosk, run as a program over a described host: the
// wrapped program gets its arguments as given, without the interpreter, and
// the time limit ends everything it started.
#include <gtest/gtest.h>

#include <fstream>

#include "DescribedHost.hpp"
#include "ProcessWatch.hpp"
#include "ProgramRunner.hpp"
#include "SimulatedHostGuard.hpp"
#include "TempDir.hpp"

using zelvor::platform::sim::HostReport;
using zelvor::testing::builtProgram;
using zelvor::testing::DescribedHost;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::runProgram;
using zelvor::testing::TempDir;

namespace {

class WindowsDrosk : public zelvor::testing::SimulatedHostTest {
protected:
    void SetUp() override {
        host().processes.program("printf", "/usr/bin/printf").program("sh", "/bin/sh");
    }

    ProgramResult drosk(const DescribedHost& described, const std::vector<std::string>& args) {
        std::vector<std::string> argv{builtProgram("Drosk")};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramOptions options;
        options.workingDirectory = dir.str();
        options.env = described.environment();
        return runProgram(argv, options);
    }

    TempDir dir;
};

}  // namespace

TEST_F(WindowsDrosk, TheProgramGetsEachArgumentAsGiven) {
    const DescribedHost described;
    const std::vector<std::string> words = {"a b", "x&y|z", "%PATH%", "say \"hi\"", "", "tail\\"};
    // Not captured: the program writes to Drosk's own standard output.
    std::vector<std::string> args = {"--", "printf", "%s|"};
    args.insert(args.end(), words.begin(), words.end());
    const ProgramResult run = drosk(described, args);
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    std::string expected;
    for (const std::string& word : words) {
        expected += word + "|";
    }
    EXPECT_EQ(expected, run.out);

    const HostReport report = described.reportOf("Drosk");
    EXPECT_EQ(std::vector<std::string>(), report.open);
    for (const auto& call : report.calls) {
        if (call.name == "CreateProcessA") {
            EXPECT_EQ(0u, call.args.at(1).find("printf %s| \"a b\" x&y|z %PATH% ")) << "no cmd";
        }
    }
}

TEST_F(WindowsDrosk, TheTimeLimitEndsEverythingTheCommandStarted) {
    const DescribedHost described;
    const std::string pidFile = (dir / "grandchild.pid").string();
    // A grandchild that leaves the group and session and loses its parent
    // (and holds none of Drosk's streams, so the run ends with Drosk).
    const ProgramResult run = drosk(
        described,
        {"--timeout", "1", "--", "sh", "-c",
         "(setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! > '" + pidFile + "'); sleep 60"});
    EXPECT_EQ(3, run.exitStatus) << run.out << run.err;
    int grandchild = 0;
    std::ifstream(pidFile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(zelvor::testing::wait_until([&] {
        return !zelvor::testing::process_running(grandchild);
    })) << "the grandchild outlived the time limit";
}
