// The macOS process item and the listing from the kernel's process table,
// over the simulated host's table.
#include "items/process/ProcessItem_macos.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "MacHostGuard.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::platform::macos::Host;
using zelvor::testing::errorOf;
using zelvor::testing::LogCapture;
using zelvor::testing::MacHostTest;

namespace {

// Has to match the LOG_DEBUG text in readProcessTable word for word, because the restart counts
// below are taken by looking for it in the captured log.
const char* const kRestart = "Second query to processes didn't have enough memory. Trying again";

class MacProcesses : public MacHostTest {
protected:
    // Runs one complete listing into an empty list. enumerateMacProcesses appends to what it is
    // given, so a reused list would keep earlier items. The handles fetch is fail_fetch because no
    // test here looks at handles.
    ProcessItem::List list() const {
        ProcessItem::List processes;
        enumerateMacProcesses(&fail_fetch, processes);
        return processes;
    }
    // Performs a fresh listing on every call, so each call also adds its system calls to the
    // host's log.
    std::vector<unsigned int> pids() const {
        std::vector<unsigned int> listed;
        for (const ProcessItem::Ptr& process : list()) {
            listed.push_back(process->PID->value());
        }
        return listed;
    }
};

}  // namespace

// Id 90 is added before 88 so that a listing sorted by id would fail. The rows cover each source
// of a name: the library's answer, the last part of the path (logd), and the empty text when both
// are missing.
TEST_F(MacProcesses, EveryProcessButTheKernelInTableOrderWithPathAndName) {
    host().processes.add(0, 0).name("kernel_task");
    host().processes.add(1, 0).path("/sbin/launchd").name("launchd");
    host().processes.add(90, 1).path("/usr/libexec/logd");  // no name
    host().processes.add(88, 1).name("mds");                // no path
    host().processes.add(93, 1);                            // neither
    host().processes.add(95, 88).path("/usr/sbin/cfprefsd").name("cfprefsd");
    // The table still holds a path for 95, but the failing call returns less than 1, so textIn
    // gives the empty text and the path becomes null. The name comes from a separate call and
    // survives.
    host().faults.fail("proc_pidpath", ESRCH).whenArgument("95");  // ended meanwhile

    const ProcessItem::List processes = list();
    const struct {
        unsigned int pid;
        unsigned int parent;
        const char* name;
        const char* path;  // null: null
        const char* hitText;
    } expected[] = {
        {1, 0, "launchd", "/sbin/launchd", "ProcessItem: [live] launchd (1) /sbin/launchd"},
        {90, 1, "logd", "/usr/libexec/logd", "ProcessItem: [live] logd (90) /usr/libexec/logd"},
        {88, 1, "mds", nullptr, "ProcessItem: [live] mds (88) "},
        {93, 1, "", nullptr, "ProcessItem: [live]  (93) "},
        {95, 88, "cfprefsd", nullptr, "ProcessItem: [live] cfprefsd (95) "},
    };
    // Must stop the test on a mismatch, since the loop indexes expected by the position in
    // processes.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), processes.size());
    for (size_t i = 0; i < processes.size(); ++i) {
        const ProcessItem& process = *processes[i];
        const auto& e = expected[i];
        EXPECT_TRUE(boost::dynamic_pointer_cast<MacProcessItem>(processes[i])) << e.pid;
        EXPECT_EQ(e.pid, process.PID->value());
        EXPECT_EQ(e.parent, process.ParentPID->value()) << e.pid;
        EXPECT_EQ(e.name, process.Name->value()) << e.pid;
        // Set and null are separate states: an unreadable path is assigned as null, so asking for
        // it later does not run the failing fetch bound in the constructor.
        ASSERT_TRUE(process.Path->isSet()) << e.pid;
        EXPECT_EQ(e.path == nullptr, process.Path->isNull()) << e.pid;
        if (e.path) {
            EXPECT_EQ(e.path, process.Path->value()) << e.pid;
        }
        // With a null path the text still ends in the space that follows the id.
        EXPECT_EQ(e.hitText, process.toStr());
        EXPECT_TRUE(process.KernelTime->isSet() && process.KernelTime->isNull()) << e.pid;
        EXPECT_TRUE(process.UserTime->isSet() && process.UserTime->isNull()) << e.pid;
        EXPECT_EQ("Indicator Item Not Yet Implemented: Arguments",
                  errorOf([&] { process.Arguments->maybeFetch(); }));
    }
    // The table in one read; two library calls per process listed.
    EXPECT_EQ(2u, host().log.count("sysctl"));
    // Six records but five calls each: id 0 is skipped before either library call is made.
    EXPECT_EQ(5u, host().log.count("proc_pidpath"));
    EXPECT_EQ(5u, host().log.count("proc_name"));
}

// Each start costs two sysctl calls, one for the size and one for the read. Endless ENOMEM
// therefore gives 1 + 10 starts, 22 calls and 10 log lines, as the eleventh failure throws before
// it logs. The numbers after "Last Error: " are the errno values, such as 12 for ENOMEM.
TEST_F(MacProcesses, ATableThatCannotBeReadIsStartedOverOnlyWhenItGrew) {
    const std::string failed = "Failed to query running proecesses. Last Error: ";
    const struct {
        const char* name;
        std::function<void(Host&)> plant;
        std::vector<unsigned int> pids;  // empty: the error
        std::string error;
        unsigned int sysctlCalls;
        size_t restarts;
    } cases[] = {
        {"grew between size and read",
         [](Host& h) { h.processes.add(501, 1).path("/bin/zsh").listedFromCall(2); },
         {1, 501},
         "",
         4,
         1},
        {"one ENOMEM on the second query",
         [](Host& h) { h.faults.fail("sysctl", ENOMEM).onCall(2); },
         {1},
         "",
         4,
         1},
        {"ENOMEM every time: ten fresh starts, then the error",
         [](Host& h) { h.faults.fail("sysctl", ENOMEM).whenArgument("table"); },
         {},
         failed + "12",
         22,
         10},
        {"another error on the read",
         [](Host& h) { h.faults.fail("sysctl", EPERM).whenArgument("table"); },
         {},
         failed + "1",
         2,
         0},
        {"the size query fails",
         [](Host& h) { h.faults.fail("sysctl", EINVAL).onCall(1); },
         {},
         failed + "22",
         1,
         0},
    };
    for (const auto& c : cases) {
        // Clears the faults and the call log of the case before; the launchd record has to be
        // added again afterwards.
        host().reset();
        host().processes.add(1, 0).path("/sbin/launchd").name("launchd");
        c.plant(host());
        LogCapture log;
        // Exactly one listing may run per case, by either branch, or the sysctl count below would
        // double.
        if (c.error.empty()) {
            EXPECT_EQ(c.pids, pids()) << c.name;
        } else {
            EXPECT_EQ(c.error, errorOf([&] { list(); })) << c.name;
        }
        EXPECT_EQ(c.sysctlCalls, host().log.count("sysctl")) << c.name;
        EXPECT_EQ(c.restarts, log.count(kRestart)) << c.name;
    }
}

// Items the trace reader makes carry what was recorded: their CPU times
// were not, and are not read here.
TEST_F(MacProcesses, MadeItemsReadNothingFromTheSystem) {
    // make() leaves the CPU times unset, whereas the listing sets them to null after calling it.
    // Asking for them here therefore runs the fetches bound in the constructor, and these raise.
    const ProcessItem::Ptr item = ProcessItem::make("trace", 4242, "sshd", 1, &fail_fetch);
    ASSERT_TRUE(boost::dynamic_pointer_cast<MacProcessItem>(item));
    *item->Path = "/usr/sbin/sshd";
    EXPECT_EQ("ProcessItem: [trace] sshd (4242) /usr/sbin/sshd", item->toStr());
    EXPECT_EQ("Indicator Item Not Yet Implemented: KernelTime",
              errorOf([&] { item->KernelTime->maybeFetch(); }));
    EXPECT_EQ("Indicator Item Not Yet Implemented: UserTime",
              errorOf([&] { item->UserTime->maybeFetch(); }));
    EXPECT_EQ("Indicator Item Not Yet Implemented: Arguments",
              errorOf([&] { item->Arguments->maybeFetch(); }));
    // Checked last, so that it also covers the attempted fetches above.
    EXPECT_EQ(0u, host().log.calls().size());
}
