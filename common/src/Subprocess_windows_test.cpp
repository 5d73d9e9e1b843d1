/*
 * Tests Subprocess on a simulated Windows host that records system calls, can be told to fail a
 * named one, and maps program names such as sh to real executables. The fixture gives each test
 * its own directory for capture files and a host to configure before a child is created. The tests
 * then compare the recorded calls, log text, exit codes and captured output, and follow a
 * grandchild's pid to see how far a kill reaches. Recorded calls add up within one host, so
 * indexes and counts depend on the order in which children are created.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "ProcessWatch.hpp"
#include "SimulatedHostGuard.hpp"
#include "Subprocess.hpp"
#include "TempDir.hpp"

using zelvor::common::Subprocess;
using zelvor::common::TempFile;
using zelvor::testing::errorOf;
using zelvor::testing::LogCapture;
using zelvor::testing::process_running;
using zelvor::testing::TempDir;
using zelvor::testing::wait_until;

namespace {

class WindowsSubprocess : public zelvor::testing::SimulatedHostTest {
protected:
    void SetUp() override {
        // The default directory is shared by the whole process, so the old value is saved before
        // it is replaced and put back in TearDown.
        _previous = TempFile::defaultDirectory();
        TempFile::setDefaultDirectory(dir.str());
        host().processes.program("sh", "/bin/sh").program("head", "/usr/bin/head");
    }
    void TearDown() override { TempFile::setDefaultDirectory(_previous); }

    // The command of a child that starts a grandchild, writes its pid to a
    // file and waits for it.
    std::string withGrandchild() const {
        // In sh, $! is the pid of the background sleep. The wait keeps the shell alive for about
        // 60 seconds, far longer than the one-second timeouts used with it.
        return "sh -c \"sleep 60 & echo $! > '" + pidFile() + "'; wait\"";
    }
    std::string pidFile() const { return (dir / "grandchild.pid").string(); }
    // Polls, because the child writes the file some time after its constructor returns. An absent
    // or still empty file fails the extraction and is tried again; if no pid turns up, the
    // expectation fails.
    int grandchild() const {
        int pid = 0;
        EXPECT_TRUE(wait_until([&] {
            std::ifstream in(pidFile());
            return static_cast<bool>(in >> pid);
        }));
        return pid;
    }
    size_t captureFiles() const {
        size_t n = 0;
        for (const auto& entry : boost::filesystem::directory_iterator(dir.path())) {
            // The prefix .subprocess- is 12 characters long, and each name that starts with it
            // adds 1.
            n += entry.path().filename().string().compare(0, 12, ".subprocess-") == 0;
        }
        return n;
    }

    TempDir dir;

private:
    std::string _previous;
};

}  // namespace

TEST_F(WindowsSubprocess, RunsTheCommandUnderCmdWithRedirectionsInOnePairOfQuotes) {
    {
        Subprocess child("sh -c \"echo out; echo err >&2; exit 3\"", true, true, true);
        const std::string line = host().log.calls("CreateProcessA").at(0).args.at(1);
        EXPECT_EQ("cmd /c \"sh -c \"echo out; echo err >&2; exit 3\" 1>\"" + child.stdOutFile() +
                      "\" 2> \"" + child.stdErrFile() + "\"\" ",
                  line);
        // The third recorded argument holds the creation flags, which are 0 for a managed child.
        EXPECT_EQ("0", host().log.calls("CreateProcessA").at(0).args.at(2));
        // A find result of 0 means that the file name starts with the prefix; the two checks below
        // only ask that the suffix occurs.
        EXPECT_EQ(
            0u,
            boost::filesystem::path(child.stdOutFile()).filename().string().find(".subprocess-"));
        EXPECT_NE(std::string::npos, child.stdOutFile().find(".stdout.tmp"));
        EXPECT_NE(std::string::npos, child.stdErrFile().find(".stderr.tmp"));
        EXPECT_TRUE(child.wait(0, false, false, 64));
        EXPECT_EQ(3, child.exitCode());
        EXPECT_EQ("out\n", child.stdOut());
        EXPECT_EQ("err\n", child.stdErr());
        // Nothing left to wait for: the system is not asked again.
        const size_t calls = host().log.calls().size();
        EXPECT_TRUE(child.wait(0, false, false, 64));
        EXPECT_TRUE(child.wait(5, true, true, 64));
        EXPECT_EQ(calls, host().log.calls().size());
        EXPECT_EQ(3, child.exitCode());
    }
    // Counted after the inner scope, since the capture files live as long as the child object.
    EXPECT_EQ(0u, captureFiles());
}

// The interpreter reads a lone digit before ">" as the handle to redirect:
// the command's last word must not become one.
TEST_F(WindowsSubprocess, ACommandEndingInADigitKeepsItAndItsOutput) {
    host().processes.program("printf", "/usr/bin/printf");
    Subprocess child("printf %s 5", true, false, true);
    EXPECT_TRUE(child.wait(30, true, true, 64));
    EXPECT_EQ(0, child.exitCode());
    // The format %s adds no newline, so the expected output is the single character 5.
    EXPECT_EQ("5", child.stdOut());
}

// A wait or exit-code query that fails says so; it never reads as the
// child's success.
TEST_F(WindowsSubprocess, AFailedQueryIsAnErrorNotAnExitCode) {
    // Each call is paired with both timeouts because 0 and 30 take different branches in wait.
    const struct {
        const char* call;
        unsigned int timeout;
    } cases[] = {
        {"WaitForSingleObject", 0},
        {"WaitForSingleObject", 30},
        {"GetExitCodeProcess", 0},
        {"GetExitCodeProcess", 30},
    };
    for (const auto& c : cases) {
        // A fresh host for each case, which is why sh is registered again below.
        zelvor::testing::SimulatedHostGuard fresh;
        host().processes.program("sh", "/bin/sh");
        Subprocess child("sh -c \"exit 3\"", false, false, true);
        host().faults.fail(c.call, ERROR_ACCESS_DENIED);
        // The expected text ends in the system's message for error 5, with its own carriage return
        // and line feed.
        EXPECT_EQ("Failed to query child. Last Error Message: Access is denied.\r\n",
                  errorOf([&] { child.wait(c.timeout, true, true, 64); }))
            << c.call << " " << c.timeout;
        EXPECT_EQ(-1, child.exitCode());
        // Asked again once the system answers, the child's own code.
        host().faults.reset();
        EXPECT_TRUE(child.wait(30, true, true, 64));
        EXPECT_EQ(3, child.exitCode()) << c.call;
    }
}

TEST_F(WindowsSubprocess, ExitCodesAreTheFull32BitValue) {
    // 70000 does not fit in 16 bits: cut to that size it would read 4464, and cut to 8 bits 112.
    Subprocess big("exit 70000", false, false, true);
    EXPECT_TRUE(big.wait(10, false, false, 64));
    EXPECT_EQ(70000, big.exitCode());
    Subprocess unknown("nosuchtool", false, true, true);
    EXPECT_TRUE(unknown.wait(0, false, false, 64));
    // 9009 is what cmd returns for a command it cannot find. The interpreter itself did start, so
    // this shows up as an exit code and not as a creation failure.
    EXPECT_EQ(9009, unknown.exitCode());
    // Only stderr is captured here, so stdout has neither content nor a file name.
    EXPECT_EQ("", unknown.stdOut());
    EXPECT_EQ("", unknown.stdOutFile());
}

TEST_F(WindowsSubprocess, ATimedWaitCanLeaveTheChildForALaterWait) {
    // Two seconds of sleep outlast the first wait of one second, which neither kills nor throws.
    // The second has no time limit and collects the code 4.
    Subprocess child("sh -c \"sleep 2; exit 4\"", false, false, true);
    EXPECT_FALSE(child.wait(1, false, false, 0));
    EXPECT_EQ(-1, child.exitCode());
    EXPECT_TRUE(child.wait(0, false, false, 0));
    EXPECT_EQ(4, child.exitCode());
}

TEST_F(WindowsSubprocess, ATimeOutEndsTheWholeJob) {
    Subprocess child(withGrandchild(), false, false, true);
    // Read before the timed wait, so that the grandchild is known to exist when the job is ended.
    const int pid = grandchild();
    LogCapture log;
    EXPECT_FALSE(child.wait(1, true, false, 64));
    EXPECT_EQ(-1, child.exitCode());
    EXPECT_TRUE(log.contains("Issuing kill to "));
    // The handle value differs from run to run, so the first argument is compared with itself.
    // What this checks is that there are two arguments and that the second, the exit status, is 1.
    EXPECT_EQ(
        (std::vector<std::string>{host().log.calls("TerminateJobObject").at(0).args.at(0), "1"}),
        host().log.calls("TerminateJobObject").at(0).args);
    // Polled, as a terminated process may take a moment to disappear.
    EXPECT_TRUE(wait_until([&] { return !process_running(pid); }))
        << "the grandchild outlived the job";
    // Handles are let go: a later wait has nothing to wait for.
    EXPECT_TRUE(child.wait(0, false, false, 64));
    EXPECT_EQ(-1, child.exitCode());

    // Throws without a kill: this child is still running when the count below is taken, and its
    // destructor ends it.
    Subprocess thrower("sh -c \"sleep 60\"", false, false, true);
    EXPECT_EQ("Process did not complete in time",
              errorOf([&] { thrower.wait(1, false, true, 64); }));
    // Both children have a job, so the single-process kill must not have been used.
    EXPECT_EQ(0u, host().log.count("TerminateProcess"));
}

TEST_F(WindowsSubprocess, RunawayOutputIsKilledWhateverTheFlagsSay) {
    // 68157440 bytes are 65 MiB, one above the limit of 64. The sleep keeps the child alive, so
    // that the size check and not a normal end decides the outcome.
    Subprocess runaway("sh -c \"head -c 68157440 /dev/zero; sleep 60\"", true, false, true);
    LogCapture log;
    // Both flags are false, yet a kill and an exception are expected.
    EXPECT_EQ("stdout breached runaway threshold",
              errorOf([&] { runaway.wait(60, false, false, 64); }));
    EXPECT_TRUE(log.contains("runaway stdout detected. process will be killed"));
    EXPECT_EQ(1u, host().log.count("TerminateJobObject"));
    EXPECT_EQ(-1, runaway.exitCode());

    // 64 whole MiB is still within the limit; 0 switches the limit off.
    Subprocess full("sh -c \"head -c 67108864 /dev/zero; sleep 1\"", true, false, true);
    EXPECT_TRUE(full.wait(60, false, false, 64));
    EXPECT_EQ(0, full.exitCode());
    Subprocess unlimited("sh -c \"head -c 68157440 /dev/zero; sleep 1\"", true, false, true);
    EXPECT_TRUE(unlimited.wait(60, false, false, 0));
}

TEST_F(WindowsSubprocess, TheDestructorKillsAManagedChildOnly) {
    int managedPid = 0;
    {
        Subprocess managed(withGrandchild(), false, false, true);
        managedPid = grandchild();
    }
    EXPECT_EQ("1", host().log.calls("TerminateJobObject").at(0).args.at(1));
    EXPECT_TRUE(wait_until([&] { return !process_running(managedPid); }));
    // Without this, grandchild() further down could read the first child's pid from the old file.
    boost::filesystem::remove(pidFile());

    {
        Subprocess unmanaged(withGrandchild(), false, false, false);
        // Index 1 is the second creation on this host, the unmanaged child.
        EXPECT_EQ(std::to_string(CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP),
                  host().log.calls("CreateProcessA").at(1).args.at(2));
        // Still the one job made for the managed child; an unmanaged child gets none.
        EXPECT_EQ(1u, host().log.count("CreateJobObjectA"));
    }
    // Read after the object is gone: the child goes on running and may write the file only now.
    const int unmanagedPid = grandchild();
    EXPECT_TRUE(process_running(unmanagedPid));
    EXPECT_EQ(1u, host().log.count("TerminateJobObject"));
    EXPECT_EQ(0u, host().log.count("TerminateProcess"));
    // The guard ends it.
}

TEST_F(WindowsSubprocess, AJobThatCannotBeSetUpLeavesABestEffortKill) {
    // Each of the four job steps fails in turn with ERROR_ACCESS_DENIED, the 5 at the end of each
    // warning.
    const struct {
        const char* call;
        const char* warning;
    } cases[] = {
        {"CreateJobObjectA",
         "We failed to create a job object for the child process. Kill on timeout will be "
         "best-effort error=5"},
        {"QueryInformationJobObject", "Failed to query job object flags error=5"},
        {"SetInformationJobObject", "Failed to set job object flags error=5"},
        {"AssignProcessToJobObject",
         "We failed to assign the job object for the child process. Kill on timeout will be "
         "best-effort error=5"},
    };
    for (const auto& c : cases) {
        zelvor::testing::SimulatedHostGuard fresh;
        host().processes.program("sh", "/bin/sh");
        // The directory is shared by the cases, so a pid left by the previous one must go first.
        boost::filesystem::remove(pidFile());
        host().faults.fail(c.call, ERROR_ACCESS_DENIED);
        LogCapture log;
        Subprocess child(withGrandchild(), false, false, true);
        EXPECT_TRUE(log.contains(c.warning)) << c.call;
        const int pid = grandchild();
        EXPECT_FALSE(child.wait(1, true, false, 64));
        // The kill is expected to fall back to TerminateProcess, since no job was stored.
        EXPECT_EQ(1u, host().log.count("TerminateProcess")) << c.call;
        EXPECT_TRUE(process_running(pid)) << "only the interpreter is ended without a job";
    }
}

TEST_F(WindowsSubprocess, CreationFailuresNameTheSystemError) {
    host().faults.fail("CreateProcessA", ERROR_ACCESS_DENIED);
    LogCapture log;
    EXPECT_EQ("Failed to create process: 5",
              errorOf([] { Subprocess child("sh -c \"exit 0\"", true, true, true); }));
    EXPECT_TRUE(log.contains("Failed to create process: 5"));
    // The constructor threw, so the destructor did not run; the files go with the already built
    // members.
    EXPECT_EQ(0u, captureFiles());

    zelvor::testing::SimulatedHostGuard fresh;
    host().processes.callerInJobWithoutBreakaway();
    // The last argument makes the child unmanaged, and only such a child asks to break away from
    // the caller's job.
    EXPECT_EQ("Failed to create process: 5",
              errorOf([] { Subprocess child("exit 0", false, false, false); }));
}

// A program run from its argument vector: no interpreter reads the line,
// each argument reaches the program as given (blanks, quotes, backslashes,
// variables and operators included), and the capture files are its
// standard handles.
TEST_F(WindowsSubprocess, ArgumentVectorHandsEachArgumentOverAsGiven) {
    host().processes.program("printf", "/usr/bin/printf");
    ::setenv("SIMHOST_WORD", "expanded", 1);
    // The words cover an empty argument, blanks, a tab and a line break, quotes, backslashes
    // before a quote and at the end, a variable reference and the interpreter's operators.
    const std::vector<std::string> words = {"plain",      "a  b",           "",
                                            "say \"hi\"", "tail\\",         "two\\\\\"q\\",
                                            "C:\\dir\\",  "tab\tand\nline", "%SIMHOST_WORD%",
                                            "a>b 2>&1",   "x^&|y"};
    // printf repeats its format for each further argument, so the bar marks where each one ends
    // and an empty argument shows as a lone bar.
    std::vector<std::string> arguments = {"printf", "%s|"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::string expected;
    for (const std::string& word : words) {
        expected += word + "|";
    }
    {
        Subprocess child(arguments, true, true, true);
        EXPECT_EQ(0u, host()
                          .log.calls("CreateProcessA")
                          .at(0)
                          .args.at(1)
                          .find("printf %s| plain \"a  b\" \"\" \"say \\\"hi\\\"\" tail\\ "));
        EXPECT_TRUE(child.wait(30, true, true, 64));
        EXPECT_EQ(0, child.exitCode());
        EXPECT_EQ(expected, child.stdOut());
        EXPECT_EQ("", child.stdErr());
    }
    ::unsetenv("SIMHOST_WORD");
    EXPECT_EQ(0u, captureFiles());

    // A program whose path holds a blank.
    const std::string tool = host().files.hostPath("C:\\Program Files\\Tool\\show args.exe");
    host().files.file("C:\\Program Files\\Tool\\show args.exe",
                      "#!/bin/sh\nprintf '%s|' \"$@\"; echo err >&2; exit 4\n");
    boost::filesystem::permissions(tool, boost::filesystem::owner_all);
    Subprocess script(std::vector<std::string>{"C:\\Program Files\\Tool\\show args.exe", "x y"},
                      true, true, false);
    EXPECT_TRUE(script.wait(30, true, true, 64));
    EXPECT_EQ(4, script.exitCode());
    EXPECT_EQ("x y|", script.stdOut());
    EXPECT_EQ("err\n", script.stdErr());
}

TEST_F(WindowsSubprocess, ArgumentVectorLeavesUncapturedStreamsToTheCaller) {
    const std::string file = (dir / "caller-stderr").string();
    // Keeps the real stderr, so that descriptor 2 can point to a file while the child runs and be
    // restored afterwards.
    const int saved = ::dup(2);
    const int caller = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(caller, 0);
    ::dup2(caller, 2);
    ::close(caller);
    {
        // Captures stdout only, so err should arrive in the file now behind descriptor 2.
        Subprocess child(std::vector<std::string>{"sh", "-c", "echo out; echo err >&2"}, true,
                         false, true);
        child.wait(30, true, false, 64);
        EXPECT_EQ("out\n", child.stdOut());
        EXPECT_EQ("", child.stdErrFile());
    }
    ::dup2(saved, 2);
    ::close(saved);
    std::ifstream in(file);
    std::string line;
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_EQ("err", line);
}

TEST_F(WindowsSubprocess, ArgumentVectorFailures) {
    // In order: no program at all, an empty program name, a quote in the program name, and an
    // argument with an embedded NUL. The explicit length 3 keeps that NUL in the string.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {""}, {"say\"hi"}, {"sh", std::string("a\0b", 3)}}) {
        EXPECT_EQ(0u, errorOf([&bad] {
                          Subprocess child(bad, true, true, true);
                      }).find("Failed to execute: "));
    }
    // These are to be refused before the system is asked to create anything.
    EXPECT_EQ(0u, host().log.count("CreateProcessA"));
    // A program the system cannot find: no child, no handle, no file left.
    EXPECT_EQ("Failed to create process: 2", errorOf([] {
                  Subprocess child(std::vector<std::string>{"nosuchtool", "x"}, true, true, true);
              }));
    EXPECT_EQ(0u, captureFiles());
}

TEST_F(WindowsSubprocess, ArgumentVectorChildrenAreEndedWithTheirJob) {
    // The script is one element of the vector, so it needs no double quotes around it, unlike the
    // command string in withGrandchild.
    Subprocess child(
        std::vector<std::string>{"sh", "-c", "sleep 60 & echo $! > '" + pidFile() + "'; wait"},
        false, false, true);
    const int pid = grandchild();
    EXPECT_FALSE(child.wait(1, true, false, 64));
    EXPECT_EQ(1u, host().log.count("TerminateJobObject"));
    EXPECT_TRUE(wait_until([&] { return !process_running(pid); }))
        << "the grandchild outlived the job";
}
