// ProcessItem questions through the programs in the macos flavour: Sarvik
// queues the work, the job runner runs Sarvik in the background over the
// described process table, and the next run prints the stored answer.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "MacPrograms_macos.hpp"

using zelvor::testing::MacProgramsTest;
using zelvor::testing::QuestionSpec;

namespace {

// Only the process table is set up here. The tests ask their questions through the programs with
// answered, so the expected text covers queueing, the background run and the stored result
// together.
class MacProcessQuestions : public MacProgramsTest {
protected:
    // The processes differ in what can be learned of them: 1 has a path and a name, 0 and 88 only
    // a name, 312 only a path. The first test expects 312 to be called sshd, the last part of its
    // path, and 88 to be printed with nothing after its pid.
    MacProcessQuestions() {
        host().processes.add(0, 0).name("kernel_task");
        host().processes.add(1, 0).path("/sbin/launchd").name("launchd");
        host().processes.add(88, 1).name("mds");  // its path may not be read
        host().processes.add(312, 1).path("/usr/sbin/sshd");
    }
};

// kernel00 asks for pid 0, which is in the table, and cputime0 adds a second term to a name that
// matches launchd, yet the first test expects no line for either. args0000 pairs the same name
// with a term that is answered by a _U line.
const QuestionSpec kQuestion{{
                                 {"launchd0", {{'3', '0', "launchd"}}},
                                 {"sshdpath", {{'4', '2', "sshd"}, {'6', '0', "1"}}},
                                 {"nopath00", {{'1', '0', "88"}}},
                                 {"kernel00", {{'1', '0', "0"}}},
                                 {"args0000", {{'3', '0', "launchd"}, {'5', '2', "x"}}},
                                 {"cputime0", {{'3', '0', "launchd"}, {'7', '0', "0"}}},
                             },
                             {}};

}  // namespace

TEST_F(MacProcessQuestions, AnsweredFromTheKernelsProcessTable) {
    EXPECT_EQ(
        "_H(launchd0):ProcessItem: [live] launchd (1) /sbin/launchd\n"
        "_H(sshdpath):ProcessItem: [live] sshd (312) /usr/sbin/sshd\n"
        "_H(nopath00):ProcessItem: [live] mds (88) \n"
        "_U(args0000):Indicator Item Not Yet Implemented: Arguments\n\n",
        answered("ProcessItem", kQuestion));
    ASSERT_TRUE(tree.waitUntilIdle());
}

TEST_F(MacProcessQuestions, ATableThatKeepsGrowingGivesEachIndicatorTheError) {
    // The fault hits the listing of the whole table, so no indicator gets live candidates. ENOMEM
    // is 12, the number at the end of the expected warning.
    host().faults.fail("sysctl", ENOMEM).whenArgument("table");
    const std::string warning =
        "Unexpected error enumerating processes: Failed to query running proecesses. Last "
        "Error: 12\n";
    // The warning comes once per indicator because doEnumerateRunningProcesses drops the failed
    // list and lists again for the next one. kernel00 and cputime0, silent in the first test, get
    // it too.
    EXPECT_EQ("_W(launchd0):" + warning + "_W(sshdpath):" + warning + "_W(nopath00):" + warning +
                  "_W(kernel00):" + warning + "_W(args0000):" + warning +
                  "_W(cputime0):" + warning + "\n",
              answered("ProcessItem", kQuestion));
    ASSERT_TRUE(tree.waitUntilIdle());
}
