/*
 * Starts real shell commands and programs through Subprocess and checks what comes back against
 * the kernel, /proc and the log. Constructing a Subprocess starts the child; wait then takes a
 * time limit in seconds, a kill flag, a throw flag and an output limit in MiB, and afterwards
 * exitCode, pid and stdOut tell how it went. The helpers at the top look at a process from outside
 * Subprocess, so a test can tell a running child from an ended one and an ended one from a
 * collected one. Several tests change process-wide state such as the capture directory, the signal
 * mask or the SIGCHLD action, and put it back before the next test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "ChildDescriptors.hpp"
#include "ErrorOf.hpp"
#include "Exception.hpp"
#include "LogCapture.hpp"
#include "ProgramRunner.hpp"
#include "ShellQuote.hpp"
#include "Subprocess.hpp"
#include "TempDir.hpp"

using namespace zelvor::common;
using zelvor::testing::errorOf;
using zelvor::testing::LogCapture;
using zelvor::testing::readFile;
using zelvor::testing::TempDir;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

// Capture files go to a temporary directory of the test's own.
class SubprocessTest : public ::testing::Test {
protected:
    // The default directory outlives a single test. As dir is a member, it exists before SetUp and
    // is destroyed after TearDown, so the default does not point at a deleted directory.
    void SetUp() override { TempFile::setDefaultDirectory(dir.str()); }
    void TearDown() override { TempFile::setDefaultDirectory("."); }

    std::string file(const std::string& name) const { return (dir / name).string(); }
    std::string quoted(const std::string& name) const { return shell_quote(file(name)); }

    TempDir dir;
};

// The state letter of a process, or '-' when it is gone.
char processState(pid_t pid) {
    std::string line;
    try {
        line = readFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
        return '-';
    }
    // The command name stands in parentheses and may itself hold spaces or ')', so the search runs
    // from the end. In "42 (a) b) S 1" the last ')' is the one after b, and two places further on
    // is the state S.
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '-' : line[close + 2];
}

// A zombie counts as gone because it runs no more. An orphaned background process may stay one
// until its new parent collects it, which a test cannot control.
bool goneOrZombie(pid_t pid) {
    const char state = processState(pid);
    return state == '-' || state == 'Z' || state == 'X';
}

// Waits until the child has ended without collecting it.
bool endedUncollected(pid_t pid) {
    return waitFor([pid] {
        // With WNOHANG, waitid also returns 0 when the child has not ended yet, so si_pid is
        // cleared first and compared afterwards. WNOWAIT leaves the status in place for the later
        // Subprocess wait, which needs it for the exit code.
        siginfo_t info;
        info.si_pid = 0;
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    });
}

// ECHILD means this process has no such child left to collect. A running child gives 0 and an
// uncollected one gives its pid, both reported as false; in the second case this probe itself
// collects it.
bool reaped(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// The shell creates the file by redirection before echo fills it, so a missing or empty file means
// "not yet" and is polled again. If no number ever appears, the expectation fails and 0 is
// returned.
pid_t readPid(const std::string& path) {
    pid_t pid = 0;
    EXPECT_TRUE(waitFor([&] {
        try {
            const std::string text = readFile(path);
            pid = text.empty() ? 0 : std::atoi(text.c_str());
        } catch (const std::exception&) {
        }
        return pid > 0;
    }));
    return pid;
}

}  // namespace

TEST_F(SubprocessTest, ExitStatusOrSignalNumberPlus128) {
    // $$ is the shell's own pid, so the last two commands end the child by a signal: SIGTERM is
    // 15, giving 128 + 15 = 143, and SIGKILL is 9, giving 137.
    const struct {
        const char* command;
        int exitCode;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 143}, {"kill -KILL $$", 137}};
    for (const auto& c : cases) {
        // A limit of 0 means waiting without one. The two kinds of wait differ in what they log
        // and in what they do with the id, so each command goes through both.
        for (unsigned int timeout : {0u, 30u}) {
            SCOPED_TRACE(std::string(c.command) + " timeout " + std::to_string(timeout));
            LogCapture log;
            Subprocess child(c.command, false, false, true);
            // Kept in a local because the time-limited wait sets child.pid() to 0, while the
            // checks below still need the number.
            const int pid = child.pid();
            ASSERT_GT(pid, 0);
            // The code stays -1 until a wait collects the child, even if the command has already
            // ended by now.
            EXPECT_EQ(-1, child.exitCode());
            EXPECT_TRUE(child.wait(timeout, true, true, 64));
            EXPECT_EQ(c.exitCode, child.exitCode());
            EXPECT_TRUE(reaped(pid));
            // A blocking wait keeps the id; a time-limited one clears it.
            EXPECT_EQ(timeout == 0 ? pid : 0, child.pid());
            EXPECT_EQ(timeout == 0 ? 1u : 0u,
                      log.count("Child process " + std::to_string(pid) + " completed status="));
            // Waiting again finds the child already collected.
            EXPECT_TRUE(child.wait(0, false, false, 64));
            EXPECT_TRUE(child.wait(1, false, false, 64));
            EXPECT_EQ(c.exitCode, child.exitCode());
        }
    }
}

TEST_F(SubprocessTest, CapturesWholeCommandListAndLeaksNothing) {
    ::setenv("ZELVOR_SUBPROCESS_TEST_VAR", "from parent", 1);
    LogCapture log;
    const std::string command =
        "echo one; echo two; echo err >&2; echo \"$ZELVOR_SUBPROCESS_TEST_VAR\"";
    std::string outPath;
    std::string errPath;
    {
        ::testing::internal::CaptureStdout();
        // Standard output of the test is captured around the child, so anything that bypassed the
        // capture file would show up there instead of the expected empty string.
        Subprocess child(command, true, true, true);
        EXPECT_TRUE(child.wait(30, true, true, 64));
        EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
        EXPECT_EQ(0, child.exitCode());
        EXPECT_EQ("one\ntwo\nfrom parent\n", child.stdOut());
        EXPECT_EQ("err\n", child.stdErr());

        outPath = child.stdOutFile();
        errPath = child.stdErrFile();
        const std::string base = "\\.subprocess-[0-9a-f]{8}";
        EXPECT_EQ(dir.path(), fs::path(outPath).parent_path());
        EXPECT_EQ(dir.path(), fs::path(errPath).parent_path());
        EXPECT_TRUE(boost::regex_match(fs::path(outPath).filename().string(),
                                       boost::regex(base + "\\.stdout\\.tmp")))
            << outPath;
        EXPECT_TRUE(boost::regex_match(fs::path(errPath).filename().string(),
                                       boost::regex(base + "\\.stderr\\.tmp")))
            << errPath;
        struct stat info;
        // lstat does not follow links, so a symbolic link in place of the capture file would fail
        // the regular file check. The mask 07777 drops the file type and keeps the permission
        // bits, which must let in the owner alone.
        ASSERT_EQ(0, ::lstat(outPath.c_str(), &info));
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(0600u, info.st_mode & 07777);

        EXPECT_TRUE(log.contains("Executing: " + command));
        EXPECT_TRUE(log.contains("Set managed process group id to: "));
        EXPECT_TRUE(log.contains("Child process: "));
        fs::remove(errPath);
        EXPECT_EQ("", child.stdErr());  // a capture file that is gone reads as ""
    }
    ::unsetenv("ZELVOR_SUBPROCESS_TEST_VAR");
    // errPath was removed by hand above, so outPath is the one that shows the destructor deleting
    // its capture file.
    EXPECT_FALSE(fs::exists(outPath));
}

TEST_F(SubprocessTest, UncapturedOutputFollowsCallersEarlierOutput) {
    ::testing::internal::CaptureStdout();
    std::cout << "before;";  // still buffered: must be flushed before the child writes
    // The test's descriptor 1 now leads to a capture file which the child inherits. Both writers
    // share it, so their order can be checked.
    Subprocess child("echo after", false, false, false);
    EXPECT_TRUE(child.wait(0, false, false, 64));
    EXPECT_EQ("before;after\n", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ("", child.stdOutFile());
    EXPECT_EQ("", child.stdErrFile());
    EXPECT_EQ("", child.stdOut());
    EXPECT_EQ("", child.stdErr());
}

// The "; true" after ls matters: a shell may replace itself with the last command of a list, and
// $$ would then name ls, which has one more descriptor open for the directory it reads.
TEST_F(SubprocessTest, ChildInheritsOnlyStandardDescriptors) {
    const int open = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
    // If a standard descriptor were closed, open would return its number, and a leak could not be
    // told from the expected 0, 1 and 2.
    ASSERT_GT(open, 2);
    // The shell lists its own descriptors through a separate ls.
    Subprocess child("ls /proc/$$/fd; true", true, true, true);
    EXPECT_TRUE(child.wait(30, true, true, 64));
    ::close(open);
    EXPECT_EQ("0\n1\n2\n", child.stdOut());
}

TEST(ChildDescriptors, FallbackMarksEveryDescriptorAboveTwoCloseOnExec) {
    const int open = ::open("/dev/null", O_RDONLY);
    ASSERT_GT(open, 2);
    const int stdinFlags = ::fcntl(0, F_GETFD);
    // This acts on the test process itself. The descriptors stay open and usable here and are
    // closed at the next exec; standard input must keep the flags it had.
    EXPECT_TRUE(mark_inherited_descriptors_cloexec());
    EXPECT_EQ(FD_CLOEXEC, ::fcntl(open, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(stdinFlags, ::fcntl(0, F_GETFD));
    ::close(open);
}

TEST_F(SubprocessTest, TimeLimitEndsTheWholeGroupAndReapsIt) {
    // Also a group whose members ignore SIGTERM ends, by SIGKILL after the grace.
    for (const std::string& prefix : {std::string(), std::string("trap '' TERM; ")}) {
        SCOPED_TRACE(prefix);
        // Without this the second round could read the pid of the first round's sleep.
        fs::remove(file("bg"));
        LogCapture log;
        // The group holds two processes, the shell and its background sleep. An ignored signal
        // stays ignored across fork and exec, so with the trap in front both of them ignore
        // SIGTERM.
        Subprocess child(prefix + "sleep 30 & echo $! > " + quoted("bg") + "; wait", false, false,
                         true);
        const int pid = child.pid();
        // Once the pid can be read, the trap is set and sleep has been forked, so the time limit
        // meets the complete group.
        const pid_t background = readPid(file("bg"));
        EXPECT_FALSE(child.wait(1, true, false, 64));
        // A negative target makes kill address the whole process group with that id, here the one
        // led by the child.
        EXPECT_TRUE(log.contains("Issuing kill to " + std::to_string(-pid)));
        EXPECT_EQ(-1, child.exitCode());
        EXPECT_EQ(0, child.pid());
        EXPECT_TRUE(reaped(pid));
        // The sleep is a grandchild, so waitpid cannot report on it; its state is read from /proc
        // instead.
        EXPECT_TRUE(waitFor([&] { return goneOrZombie(background); }));
        // The wait that hit the limit returned false, but it also collected the child, so another
        // wait has nothing left to wait for and returns true.
        EXPECT_TRUE(child.wait(1, true, false, 64));
    }
}

TEST_F(SubprocessTest, TimeLimitWithoutGroupEndsTheChildItself) {
    LogCapture log;
    // exec turns the shell into sleep under the same pid, so ending that one process leaves
    // nothing behind.
    Subprocess child("exec sleep 30", false, false, false);
    const int pid = child.pid();
    EXPECT_EQ("Process did not complete in time", errorOf([&] { child.wait(1, true, true, 64); }));
    EXPECT_TRUE(log.contains("Issuing kill to " + std::to_string(pid)));
    // Without a group of its own the child leads none, so no group has its pid as id and the
    // signal must go to the plain pid.
    EXPECT_FALSE(log.contains("Issuing kill to -"));
    EXPECT_TRUE(reaped(pid));
}

TEST_F(SubprocessTest, TimeLimitWithoutKillLeavesChildRunning) {
    LogCapture log;
    // The child loops until the file "go" exists, so the test decides when it ends.
    Subprocess child("while [ ! -e " + quoted("go") + " ]; do sleep 0.01; done; exit 7", false,
                     false, true);
    const int pid = child.pid();
    EXPECT_EQ("Process did not complete in time", errorOf([&] { child.wait(1, false, true, 64); }));
    // Whether a time-out throws or returns false, the child and its id are left as they were,
    // which is what lets a later wait collect it.
    EXPECT_FALSE(child.wait(1, false, false, 64));
    EXPECT_FALSE(log.contains("Issuing kill to"));
    EXPECT_FALSE(goneOrZombie(pid));
    EXPECT_EQ(pid, child.pid());

    // Polled again later, as the wrapper does, it is collected normally.
    writeFile(file("go"), "");
    EXPECT_TRUE(child.wait(30, false, false, 64));
    EXPECT_EQ(7, child.exitCode());
    EXPECT_EQ(0, child.pid());
}

TEST_F(SubprocessTest, TimedWaitOnSleepingChildCostsAlmostNoProcessorTime) {
    Subprocess child("exec sleep 30", true, true, true);
    struct rusage before;
    struct rusage after;
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(child.wait(2, false, false, 64));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::getrusage(RUSAGE_SELF, &after);
    // A wait that spun would use close to the full 2,000,000 microseconds; the bound of 250,000 is
    // an eighth of that. RUSAGE_SELF leaves out the child, so the figure is the cost of the
    // waiting side.
    auto micros = [](const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; };
    const long cpu = micros(after.ru_utime) - micros(before.ru_utime) + micros(after.ru_stime) -
                     micros(before.ru_stime);
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    EXPECT_LT(cpu, 250000L) << "microseconds of processor time for a 2 s wait";
    // Ends the child that the first wait left running.
    EXPECT_FALSE(child.wait(1, true, false, 64));
}

// Output handed over while the child still runs: the child writes a line,
// then waits for the test, which answers only once the sink has had that
// line; what the child writes last comes too. A wait that read the output
// only at the end would never let the child end (its limit would).
TEST_F(SubprocessTest, OutputIsHandedOverAsTheChildWritesIt) {
    ASSERT_EQ(0, ::mkfifo(file("answer").c_str(), 0600));
    // Opening a fifo for reading blocks until a writer opens it, so cat holds the child here until
    // the sink answers. The temporary stream in the sink closes at once, which gives cat its end
    // of file and lets the last printf run.
    Subprocess child("printf 'first\\n'; cat " + quoted("answer") + "; printf last",
                     /*captureStdout=*/true, /*captureStderr=*/false, /*newProcessGroup=*/true);
    std::string handed;
    bool answered = false;
    const bool ended =
        child.wait(20, /*killOnTimeout=*/true, /*throwOnTimeout=*/false, Subprocess::kMaxStdoutMb,
                   [&](const char* bytes, std::size_t size) {
                       handed.append(bytes, size);
                       // The whole text so far is compared, as one line may arrive in several
                       // pieces. The answer is sent once, because opening a fifo for writing
                       // blocks while nobody reads it.
                       if (!answered && handed == "first\n") {
                           answered = true;
                           std::ofstream(file("answer")) << "second\n";
                       }
                   });
    EXPECT_TRUE(ended);
    EXPECT_EQ(0, child.exitCode());
    EXPECT_EQ("first\nsecond\nlast", handed);
    // Handing bytes to the sink does not use them up: the capture file still holds the whole
    // output.
    EXPECT_EQ(handed, child.stdOut());

    // Without a time limit too.
    Subprocess quick("printf 'a\\nb'", true, false, true);
    std::string all;
    // Both limits are 0, so neither applies, and the final "b" has no newline after it but must
    // still be handed over.
    EXPECT_TRUE(quick.wait(0, true, true, 0, [&all](const char* bytes, std::size_t size) {
        all.append(bytes, size);
    }));
    EXPECT_EQ("a\nb", all);
}

TEST_F(SubprocessTest, RunawayOutputEndsChildWhateverTheFlags) {
    // The rows write 2 MiB against a limit of 1 and 70 MiB against 64, with both flags off and
    // then both on. The breach must kill and throw in either case.
    const struct {
        unsigned long bytes;
        unsigned int limitMb;
        bool kill;
        bool throwOnTimeout;
    } cases[] = {{2u << 20, 1, false, false}, {(70u << 20), 64, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limitMb);
        LogCapture log;
        // The sleep keeps the child alive after its output, so the breach has to be noticed while
        // it runs.
        Subprocess child("head -c " + std::to_string(c.bytes) + " /dev/zero; exec sleep 30", true,
                         false, true);
        const int pid = child.pid();
        EXPECT_EQ("stdout breached runaway threshold",
                  errorOf([&] { child.wait(30, c.kill, c.throwOnTimeout, c.limitMb); }));
        EXPECT_TRUE(log.contains("Issuing kill to " + std::to_string(-pid)));
        EXPECT_TRUE(reaped(pid));
        // A child that wait itself had to end keeps -1, unlike one ended by a signal from
        // elsewhere, which gets 128 plus the signal number.
        EXPECT_EQ(-1, child.exitCode());
    }
}

TEST_F(SubprocessTest, OutputLimitBoundaries) {
    // Each child has finished writing (and ended) before the wait looks.
    const struct {
        const char* what;
        unsigned long bytes;
        bool captureStdout;
        bool captureStderr;
        const char* redirect;
        unsigned int timeout;
        unsigned int limitMb;
        bool breached;
    } cases[] = {
        {"exactly the limit", 1u << 20, true, false, "", 30, 1, false},
        {"one byte over", (1u << 20) + 1, true, false, "", 30, 1, false},  // whole MiB only
        {"a whole MiB over", 2u << 20, true, false, "", 30, 1, true},
        {"limit 0 checks nothing", 3u << 20, true, false, "", 30, 0, false},
        {"standard error is not limited", 3u << 20, false, true, " >&2", 30, 1, false},
        {"a wait without time limit", 3u << 20, true, false, "", 0, 1, false},
    };
    // Sizes are compared in whole MiB, rounded down: 1,048,577 bytes count as 1 and pass a limit
    // of 1, while 2,097,152 count as 2 and breach it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Subprocess child("head -c " + std::to_string(c.bytes) + " /dev/zero" + c.redirect,
                         c.captureStdout, c.captureStderr, true);
        ASSERT_TRUE(endedUncollected(child.pid()));
        if (c.breached) {
            // The breach is reported although the child has already ended by itself and both flags
            // are false.
            EXPECT_EQ("stdout breached runaway threshold",
                      errorOf([&] { child.wait(c.timeout, false, false, c.limitMb); }));
        } else {
            EXPECT_TRUE(child.wait(c.timeout, false, false, c.limitMb));
            EXPECT_EQ(0, child.exitCode());
        }
    }
}

// While SIGCHLD is ignored, the kernel discards the status of ended children and a wait finds
// nothing to collect, so the exit code 4 would be lost. The reset therefore has to come before the
// child starts.
TEST_F(SubprocessTest, ResetChildSignalLetsAnIgnoringProgramWait) {
    struct sigaction ignore;
    struct sigaction previous;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = 0;
    ASSERT_EQ(0, ::sigaction(SIGCHLD, &ignore, &previous));
    reset_child_signal_handling();
    struct sigaction now;
    ::sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(SIG_DFL, now.sa_handler);
    Subprocess child("exit 4", false, false, true);
    EXPECT_TRUE(child.wait(0, false, false, 64));
    EXPECT_EQ(4, child.exitCode());
    ::sigaction(SIGCHLD, &previous, nullptr);
}

// Signals are blocked only while the child starts: the caller's own mask is
// back afterwards, and the child runs with none blocked.
TEST_F(SubprocessTest, StartKeepsTheCallersSignalMask) {
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigset_t previous;
    ASSERT_EQ(0, ::pthread_sigmask(SIG_BLOCK, &usr2, &previous));
    // Run without a shell, /proc/self is grep's own entry, so it prints the mask with which the
    // program itself was started.
    Subprocess child(std::vector<std::string>{"grep", "SigBlk", "/proc/self/status"}, true, false,
                     true);
    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
    // SIGUSR2 was blocked before the start and must still be. The other two were not, so finding
    // them blocked would mean that the temporary mask had been left in place.
    EXPECT_TRUE(sigismember(&now, SIGUSR2));
    EXPECT_FALSE(sigismember(&now, SIGUSR1));
    EXPECT_FALSE(sigismember(&now, SIGTERM));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_TRUE(child.wait(30, true, true, 64));
    // The mask is printed as 16 hexadecimal digits, one bit for each of 64 signals. All zeros
    // shows that the block on SIGUSR2 was not passed on to the child.
    EXPECT_EQ("SigBlk:\t0000000000000000\n", child.stdOut());
}

TEST_F(SubprocessTest, StartFailures) {
    EXPECT_EQ(0u, errorOf([] {
                      // The explicit length of 8 keeps the NUL inside the string. A C string would
                      // end at "echo a", so the start is refused rather than a shortened command
                      // run. A find result of 0 means the message begins with this text.
                      Subprocess child(std::string("echo a\0b", 8), false, false, true);
                  }).find("Failed to execute: echo a"));
    TempFile::setDefaultDirectory(file("absent"));
    EXPECT_EQ("Directory does not exist: " + file("absent"),
              errorOf([] { Subprocess child("exit 0", true, false, true); }));
    // Neither failed start may leave a capture file behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A program run from its argument vector: no shell reads the words, the
// program is found on PATH, the child is the program itself (ended with its
// group on time-out), and a program that cannot be run ends with 127.
TEST_F(SubprocessTest, ArgumentVectorRunsTheProgramItself) {
    // In the first row printf repeats its format for each remaining word and puts '|' after it, so
    // double spaces, $HOME, the asterisk and the quotes can be seen to arrive unchanged. "/"
    // exists but is a directory, which cannot be executed.
    const struct {
        std::vector<std::string> arguments;
        const char* out;
        int exitCode;
    } cases[] = {
        {{"printf", "%s|", "a  b", "$HOME;*", "'x'"}, "a  b|$HOME;*|'x'|", 0},
        {{"/bin/sh", "-c", "exit 3"}, "", 3},
        {{"/nonexistent/program"}, "", 127},
        {{"zelvor-no-such-program"}, "", 127},
        {{"/"}, "", 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        LogCapture log;
        Subprocess child(c.arguments, true, false, true);
        EXPECT_TRUE(child.wait(30, true, true, 64));
        EXPECT_EQ(c.exitCode, child.exitCode());
        EXPECT_EQ(c.out, child.stdOut());
        EXPECT_TRUE(log.contains("Executing: " + c.arguments[0]));
    }

    const int open = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
    ASSERT_GT(open, 2);
    Subprocess sleeper(std::vector<std::string>{"sleep", "30"}, true, true, true);
    ::close(open);
    const pid_t pid = sleeper.pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitFor([pid] {
        try {
            // In cmdline a NUL follows each word, so the length is 5 + 1 + 2 + 1 = 9. The literal
            // is split because "\030" in one piece would be read as a single octal escape. Polling
            // is needed as the entry may not show the new program until exec is done.
            return readFile("/proc/" + std::to_string(pid) + "/cmdline") == std::string(
                                                                                "sleep\0"
                                                                                "30\0",
                                                                                9);
        } catch (const std::exception&) {
            return false;
        }
    }));
    // Once the program is running (its loader's own descriptors closed).
    EXPECT_TRUE(waitFor([pid] {
        // Three entries are the standard descriptors; a fourth would be the /dev/null opened
        // above.
        return std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                             fs::directory_iterator()) == 3;
    }));
    EXPECT_EQ(pid, ::getpgid(pid));
    EXPECT_FALSE(sleeper.wait(1, true, false, 64));
    EXPECT_TRUE(reaped(pid));

    // No words, an empty program name and a NUL inside a word are refused by the constructor with
    // an exception. A program that merely cannot be found does start a child, which ends with 127.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {""}, {"printf", std::string("a\0b", 3)}}) {
        EXPECT_EQ(0u, errorOf([&bad] {
                          Subprocess child(bad, false, false, true);
                      }).find("Failed to execute: "));
    }
}

TEST(GetFileSizeMb, WholeMebibytesOfRegularFilesOnly) {
    TempDir dir;
    // Sizes are rounded down: 1,048,575 bytes give 0, and 2,621,440 bytes, two and a half MiB,
    // give 2.
    const struct {
        const char* name;
        uintmax_t size;
        unsigned long mb;
    } files[] = {{"empty", 0, 0},
                 {"under", (1u << 20) - 1, 0},
                 {"one", 1u << 20, 1},
                 {"twoandahalf", (5u << 20) / 2, 2}};
    for (const auto& f : files) {
        writeFile(dir / f.name, "");
        // Setting the length is enough, as the size is what counts and not the content.
        fs::resize_file(dir / f.name, f.size);
        EXPECT_EQ(f.mb, getFileSizeMb((dir / f.name).string())) << f.name;
    }
    // A fifo, a directory and a missing path give 0 rather than an error.
    ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));
    EXPECT_EQ(0u, getFileSizeMb((dir / "fifo").string()));
    EXPECT_EQ(0u, getFileSizeMb(dir.str()));
    EXPECT_EQ(0u, getFileSizeMb((dir / "absent").string()));
}
