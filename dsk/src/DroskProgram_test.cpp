/*
 * Runs the built Drosk program and judges it by its exit status, its output streams, the target
 * files and the capture files left behind. DroskTest gives each test its own directory; run waits
 * for a finished result, while start hands back a live process for signals and overlapping runs.
 * DroskTargetTest adds a small tmpfs in a separate mount namespace, so its tests name a file by
 * target() when talking to Drosk and by seen() when they look at it themselves.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/ioctl.h>

#include <boost/filesystem.hpp>
#include <functional>

#include "PrivateTmpfs.hpp"
#include "ProgramRunner.hpp"
#include "ShellQuote.hpp"
#include "Subprocess.hpp"
#include "TempDir.hpp"

using zelvor::common::shell_quote;
using zelvor::common::Subprocess;
using zelvor::testing::builtProgram;
using zelvor::testing::PrivateTmpfs;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::readFile;
using zelvor::testing::runProgram;
using zelvor::testing::TempDir;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

// Spelled out in full instead of shared with the program, so that any change to printUsage shows
// up as a failure. The version number is part of the text and is checked once more in UsageErrors.
std::string usage(const std::string& message) {
    return "Zelvor Execution Wrapper (provided by Zelvor Indiscan version 2.5.2.36)\n"
           "\n"
           "Usage Error: " +
           message +
           "\n"
           "\n"
           "Usage Drosk [exec wrapper options] -- <command and args>\n"
           "  exec wrapper options: \n"
           "    [--loglevel] <level> Enable and set logging (via stderr) to level: "
           "error,warn,info,debug,trace\n"
           "    [--timeout] <secs>: Timeout (in seconds). The process will abort if this value is "
           "reached\n"
           "    [--stdout-to] <filename>: Redirect stdout to a file. (see more on redirectio "
           "below)\n"
           "    [--stderr-to] <filename>: Redirect stderr to a file.\n"
           "    [--version] show version and exit\n"
           "    [--help]: Show Usage\n"
           "\n"
           " The -- (end of options) marker is required, and anything that trails will be passed "
           "as "
           "the command to execute.\n"
           "\n"
           "Errors:\n"
           "  When an error is encountered, you can expect the following exit codes.\n"
           "  1: General Error\n"
           "  2: An internal assertion was hit (highly unexpected)\n"
           "  3: A SIGTERM or SIGINT was caught and handled.\n"
           "  10: The specified timeout was reached\n"
           "\n"
           "A note about invocation and redirection:\n"
           "  The intent of this utility is to allow a user to invoke the same command as they "
           "would without it. \n"
           "  It is important to remember that process spawning does not inherently support shell "
           "concepts like pipe and \n"
           "  and redirection. If you require these concepts, you will still need to prefix with "
           "cmd/bash/sh/etc when running \n"
           "  programatically, but obviously not when invoking in a shell.\n"
           "  Also, although this tool will handle necessary quoting internally to invoke the "
           "desired command, you must still \n"
           "  quote according your shell's rules if you are invoking this tool via a shell and not "
           "programatically.\n"
           "\n"
           "  To aid in stdout/stderr redirection, there are options provided, although they are "
           "not required.\n";
}

// True once the process is gone or a zombie.
bool ended(const std::string& pid) {
    std::string stat;
    try {
        stat = readFile("/proc/" + pid + "/stat");
    } catch (const std::exception&) {
        // The /proc entry vanishes once the process has been reaped, so an unreadable file counts
        // as ended.
        return true;
    }
    // The line reads "42 (bash) S 1 ...". The name in parentheses may itself hold spaces or a ")",
    // so the last ")" is the reliable mark, and the state letter stands two places after it.
    const char state = stat[stat.rfind(')') + 2];
    return state == 'Z' || state == 'X';
}

std::string firstLine(const fs::path& file) {
    const std::string text = readFile(file);
    // Without a newline find gives npos and the whole text is returned; an empty file gives an
    // empty string.
    return text.substr(0, text.find('\n'));
}

size_t captureFilesIn(const fs::path& directory) {
    size_t count = 0;
    for (fs::directory_iterator entry(directory), end; entry != end; ++entry) {
        // Goes by the start of the name alone, so files of both streams count, and so would a
        // directory named that way.
        count += entry->path().filename().string().find(".subprocess-") == 0 ? 1 : 0;
    }
    return count;
}

// Drosk runs in a working directory of the test's own, where its capture
// files go.
class DroskTest : public ::testing::Test {
protected:
    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), builtProgram("Drosk"));
        ProgramOptions options;
        options.workingDirectory = dir.str();
        return runProgram(args, options);
    }
    // Drosk as a child of the test, for signals and overlapping runs.
    Subprocess::Ptr start(const std::string& arguments) {
        // exec puts Drosk in the place of the shell, so pid() is Drosk's own and a signal sent
        // there reaches it. The arguments are shell text, which callers must quote themselves.
        return Subprocess::Ptr(new Subprocess("cd " + shell_quote(dir.str()) + " && exec " +
                                                  shell_quote(builtProgram("Drosk")) + " " +
                                                  arguments,
                                              true, true, true));
    }

    // googletest builds a new fixture for each test, so no capture file or target carries over.
    TempDir dir;
};

TEST_F(DroskTest, UsageErrors) {
    // Several cases depend on the order of checks in parseCommandLine: help is reported ahead of
    // version, and a marker with nothing after it counts as no command. 4294967296 is 2^32, one
    // more than a 32-bit unsigned int can hold.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--help"}, "Help requested"},
        {{"--help", "--version", "--", "true"}, "Help requested"},
        {{}, "No command to execute given"},
        {{"echo", "hi"}, "too many positional options have been specified on the command line"},
        {{"--timeout", "5", "--"}, "No command to execute given"},
        {{"--loglevel", "INFO", "--", "true"}, "Unknown log level: INFO"},
        {{"--timeout=-1", "--", "true"}, "Invalid timeout: -1"},
        {{"--timeout", "ten", "--", "true"}, "Invalid timeout: ten"},
        {{"--timeout", "4294967296", "--", "true"}, "Invalid timeout: 4294967296"},
        {{"--foo", "--", "true"}, "unrecognised option '--foo'"},
        {{"--stdout-to", "missing/out.txt", "--", "true"},
         "Directory for stdout doesn't exist: missing/out.txt"},
        {{"--stderr-to", "missing/err.txt", "--", "true"},
         "Directory for stderr doesn't exist: missing/err.txt"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = run(c.args);
        EXPECT_EQ(1, result.exitStatus) << c.message;
        EXPECT_EQ("", result.out) << c.message;
        // Compares all of standard error, so a stray log line would fail the case too.
        EXPECT_EQ(usage(c.message), result.err);
    }
    const ProgramResult version = run({"--version"});
    EXPECT_EQ(0, version.exitStatus);
    EXPECT_EQ("2.5.2.36\n", version.out);
    EXPECT_EQ("", version.err);
}

TEST_F(DroskTest, RunsTheCommandAfterTheLastMarker) {
    // In the second case the later marker discards "a". bash -c takes the first word after its
    // script as $0, hence "x y". printf repeats its format for each argument, so the empty one
    // shows up as "||". A child ended by a signal gives 128 plus its number, 143 for TERM and 137
    // for KILL, and 127 is the shell's status for a command it cannot find.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--", "echo", "hi"}, 0, "hi\n"},
        {{"--", "a", "--", "echo", "b", "c"}, 0, "b c\n"},
        {{"--timeout", "30", "--", "bash", "-c", "echo $0 $1; exit 7", "x", "y"}, 7, "x y\n"},
        // Every argument arrives exactly as given, whatever the shell would
        // make of it.
        {{"--", "printf", "%s|", "a b", "\"q\"", "$HOME", "`id`", "$(id)", "x\\y", "it's", "*", "",
          ";", "a\nb"},
         0,
         "a b|\"q\"|$HOME|`id`|$(id)|x\\y|it's|*||;|a\nb|"},
        {{"--", "bash", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        {{"--", "bash", "-c", "kill -KILL $$"}, 128 + SIGKILL, ""},
        {{"--", "no-such-command-anywhere"}, 127, ""},
    };
    for (const auto& c : cases) {
        const ProgramResult result = run(c.args);
        EXPECT_EQ(c.status, result.exitStatus) << c.args.back();
        EXPECT_EQ(c.out, result.out) << c.args.back();
    }
    // No case names a target, so nothing should have been captured.
    EXPECT_EQ(0u, captureFilesIn(dir.path()));
}

TEST_F(DroskTest, TheTimeLimitEndsTheWholeGroup) {
    const fs::path pidFile = dir / "background.pid";
    // The background sleep is not the process Drosk started, but it shares its process group, so
    // it ends only if the whole group is killed. Its pid is written to a file because the test has
    // no other way to find it.
    const ProgramResult result = run({"--timeout", "1", "--", "bash", "-c",
                                      "sleep 60 & echo $! > " + pidFile.string() + "; wait"});
    EXPECT_EQ(3, result.exitStatus);
    EXPECT_TRUE(waitFor([&] { return ended(firstLine(pidFile)); }));

    // With no time at all the child is killed before the first poll, so even a command that would
    // succeed gives 3.
    EXPECT_EQ(3, run({"--timeout", "0", "--", "true"}).exitStatus);
}

TEST_F(DroskTest, AKillSignalEndsTheChildWithStatusThree) {
    for (const int signal : {SIGTERM, SIGINT}) {
        const fs::path pidFile = dir / ("child" + std::to_string(signal) + ".pid");
        const Subprocess::Ptr drosk =
            start("--loglevel warn -- bash -c " +
                  shell_quote("echo $$ > " + pidFile.string() + "; sleep 60"));
        // The shell creates the file before echo fills it, so existence alone is not enough. A
        // written pid also shows that Drosk is past installing its handlers.
        ASSERT_TRUE(waitFor([&] { return fs::exists(pidFile) && !firstLine(pidFile).empty(); }));
        ASSERT_EQ(0, ::kill(drosk->pid(), signal));
        ASSERT_TRUE(drosk->wait(30, true, false, 0));
        EXPECT_EQ(3, drosk->exitCode());
        // Asked without waiting: the child has to be gone by the time Drosk returns.
        EXPECT_TRUE(ended(firstLine(pidFile)));
        const std::string err = drosk->stdErr();
        size_t warnings = 0;
        // Counts how often the warning appears. Each search starts one character after the last
        // hit, so it moves on to the next occurrence. The flag is read several times during a run,
        // yet it may be reported only once.
        for (size_t at = err.find("Caught term/kill signal. Will terminate on next poll");
             at != std::string::npos; at = err.find("Caught term/kill signal", at + 1)) {
            ++warnings;
        }
        EXPECT_EQ(1u, warnings) << err;
    }
}

TEST_F(DroskTest, CapturedOutputReplacesTheTargetsAfterTheRun) {
    // Longer than the new output, so a target overwritten without being cut to length would show a
    // leftover tail.
    writeFile(dir / "out.txt", "old content that is longer than the new");
    const ProgramResult result =
        run({"--stdout-to", "out.txt", "--stderr-to", dir.str() + "/err.txt", "--", "bash", "-c",
             "echo to-out; echo to-err >&2; exit 5"});
    EXPECT_EQ(5, result.exitStatus);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ("to-out\n", readFile(dir / "out.txt"));
    EXPECT_EQ("to-err\n", readFile(dir / "err.txt"));
    EXPECT_EQ(0u, captureFilesIn(dir.path()));

    // Only the captured stream goes to its file; an empty one empties it.
    writeFile(dir / "out.txt", "kept");
    // Standard error has no target here, so it passes through to Drosk's own stream.
    const ProgramResult quiet = run({"--stdout-to", "out.txt", "--", "bash", "-c", "echo e >&2"});
    EXPECT_EQ("e\n", quiet.err);
    EXPECT_EQ("", readFile(dir / "out.txt"));
}

// A target that is a device (such as /dev/null) or a directory is never
// deleted: the output goes into the device, and a directory stays as it was.
TEST_F(DroskTest, DevicesAndDirectoriesAreNotReplaced) {
    const fs::path outDir = dir / "outdir";
    fs::create_directory(outDir);
    writeFile(outDir / "kept", "x");
    fs::create_directory(dir / "empty");
    // The empty directory matters as well, since a plain remove would succeed on it but not on the
    // full one.
    for (const fs::path& target : {outDir, dir / "empty"}) {
        const ProgramResult result =
            run({"--stdout-to", target.string(), "--", "bash", "-c", "echo out; exit 4"});
        // The output could not go anywhere: a failed run, not the child's status.
        EXPECT_EQ(1, result.exitStatus) << target;
        // 21 is EISDIR on Linux. The message arrives on standard output.
        EXPECT_EQ("Internal Error: Failed to copy file for redirection to " + target.string() +
                      " Error=Cannot open " + target.string() + ". Last Error: 21\n",
                  result.out);
        EXPECT_TRUE(fs::is_directory(target)) << target;
    }
    EXPECT_EQ("x", readFile(outDir / "kept"));

    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a device node";
    }
    const fs::path null = dir / "null";
    // The umask may trim the mode given here, so the later check compares with what lstat found,
    // not with 0666.
    ASSERT_EQ(0, ::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)));
    struct stat before;
    ASSERT_EQ(0, ::lstat(null.c_str(), &before));
    const ProgramResult result = run({"--stdout-to", null.string(), "--stderr-to", null.string(),
                                      "--", "bash", "-c", "echo out; echo err >&2; exit 5"});
    EXPECT_EQ(5, result.exitStatus);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);
    struct stat after;
    ASSERT_EQ(0, ::lstat(null.c_str(), &after));
    // st_mode holds the file type too, and st_rdev the device number, so a regular file put in its
    // place would be noticed.
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_rdev, after.st_rdev);
    EXPECT_EQ(0u, captureFilesIn(dir.path()));
}

TEST_F(DroskTest, LeftOverCaptureFilesAreRemovedAtStart) {
    // Each file that stays misses one part of the pattern: the prefix, the suffix, or just the
    // leading dot.
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        {".subprocess-1a2b3c4d.stdout.tmp", true},
        {".subprocess-00000000.stderr.tmp", true},
        {"notes.tmp", false},
        {".subprocess-1a2b3c4d.log", false},
        {"subprocess-1a2b3c4d.stdout.tmp", false},
    };
    for (const auto& f : files) {
        writeFile(dir / f.name, "x");
    }
    // The name fits the pattern, so only the check for a regular file spares it.
    fs::create_directory(dir / ".subprocess-dir.tmp");
    EXPECT_EQ(0, run({"--", "true"}).exitStatus);
    for (const auto& f : files) {
        EXPECT_EQ(!f.removed, fs::exists(dir / f.name)) << f.name;
    }
    EXPECT_TRUE(fs::is_directory(dir / ".subprocess-dir.tmp"));
}

// Two wrappers in one directory: the second one's clean-up leaves the first
// one's capture file alone, so the first still delivers all its output.
TEST_F(DroskTest, TheCleanUpSparesTheCaptureFilesOfARunningWrapper) {
    // The first command loops until this file exists, which keeps its wrapper running for as long
    // as the test needs.
    const fs::path go = dir / "go";
    const Subprocess::Ptr first = start("--stdout-to first.txt -- bash -c " +
                                        shell_quote("echo before; while [ ! -e " + go.string() +
                                                    " ]; do sleep 0.01; done; echo after"));
    // The file may be seen before its shared lock is taken. The first wrapper holds the directory
    // lock during that time, so the second one's clean-up has to wait.
    ASSERT_TRUE(waitFor([&] { return captureFilesIn(dir.path()) == 1; }));

    // Its removal proves that the second run did clean up, and did not merely skip the directory
    // as busy.
    writeFile(dir / ".subprocess-deadbeef.stdout.tmp", "left over");
    const ProgramResult second = run({"--stdout-to", "second.txt", "--", "echo", "second"});
    EXPECT_EQ(0, second.exitStatus);
    EXPECT_EQ("second\n", readFile(dir / "second.txt"));
    EXPECT_FALSE(fs::exists(dir / ".subprocess-deadbeef.stdout.tmp"));
    // What remains belongs to the first wrapper; the second has removed its own.
    EXPECT_EQ(1u, captureFilesIn(dir.path()));

    writeFile(go, "");
    ASSERT_TRUE(first->wait(30, true, false, 0));
    EXPECT_EQ(0, first->exitCode());
    EXPECT_EQ("before\nafter\n", readFile(dir / "first.txt"));
    EXPECT_EQ(0u, captureFilesIn(dir.path()));
}

// Targets on a file system of their own: a small tmpfs in a private mount
// namespace, where Drosk runs with its working directory (and its capture
// files) on the test's disk. Nothing of the machine's own mounts or /dev is
// touched.
class DroskTargetTest : public DroskTest {
protected:
    void SetUp() override {
        fs::create_directory(dir / "mnt");
        // Size 1m is 1048576 bytes, small enough for a test to fill. A skip in SetUp keeps the
        // test body from running.
        tmpfs.reset(new PrivateTmpfs(dir / "mnt", "size=1m"));
        if (!tmpfs->available()) {
            GTEST_SKIP() << "Skipped: the target tests need a private mount namespace: "
                         << tmpfs->unavailableBecause();
        }
    }
    // A target as Drosk names it, and the same file as the test reaches it.
    fs::path target(const std::string& name) const { return dir / "mnt" / name; }
    // The mount is not visible at its plain path from the test's own namespace, so view() supplies
    // a path that reaches it.
    fs::path seen(const std::string& name) const { return tmpfs->view(target(name)); }

    // Drosk inside the namespace, with the umask a caller would give it.
    ProgramResult runInside(const std::vector<std::string>& args, mode_t umask = 027) {
        std::vector<std::string> argv = tmpfs->enter(dir.path());
        argv.push_back(builtProgram("Drosk"));
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramOptions options;
        options.deadline = std::chrono::seconds(30);
        // The umask belongs to the whole process and is inherited by children, so it is set just
        // for the run and put back afterwards.
        const mode_t previous = ::umask(umask);
        const ProgramResult result = runProgram(argv, options);
        ::umask(previous);
        return result;
    }
    mode_t modeOf(const fs::path& path) const {
        struct stat info;
        // lstat describes a link itself, not what it points to. A missing file gives 0, which
        // matches none of the expected modes.
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
    }
    size_t entriesOnTmpfs() const {
        // Catches temporary files left beside a target, which the check for capture files in dir
        // would miss.
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(seen("")), fs::directory_iterator()));
    }

    // A member of the derived class, so it is destroyed before dir, which holds its mount point.
    std::unique_ptr<PrivateTmpfs> tmpfs;
};

// The copy reads and writes across file systems; a replaced target keeps its
// mode, a new one gets what a shell redirection gives (0666 less the umask).
TEST_F(DroskTargetTest, OutputReachesTargetsOnAnotherFileSystem) {
    writeFile(seen("out.txt"), "old content that is longer than the new");
    // 0604 is a mode that a new file would not get here: 0666 less the umask 027 is 0640, and less
    // 0 it is 0666. Finding 0604 later means it was kept from the old file.
    ASSERT_EQ(0, ::chmod(seen("out.txt").c_str(), 0604));
    const ProgramResult result =
        runInside({"--stdout-to", "mnt/out.txt", "--stderr-to", target("err.txt").string(), "--",
                   "bash", "-c", "echo to-out; echo to-err >&2; exit 5"});
    EXPECT_EQ(5, result.exitStatus) << result.out << result.err;
    EXPECT_EQ("", result.out);
    EXPECT_EQ("to-out\n", readFile(seen("out.txt")));
    EXPECT_EQ("to-err\n", readFile(seen("err.txt")));
    EXPECT_EQ(S_IFREG | 0604, modeOf(seen("out.txt")));
    EXPECT_EQ(S_IFREG | 0640, modeOf(seen("err.txt")));
    // Just the two targets, with no helper file left over from replacing them.
    EXPECT_EQ(2u, entriesOnTmpfs());
    EXPECT_EQ(0u, captureFilesIn(dir.path()));

    EXPECT_EQ(0, runInside({"--stdout-to", "mnt/new.txt", "--", "echo", "x"}, 0).exitStatus);
    EXPECT_EQ(S_IFREG | 0666, modeOf(seen("new.txt")));
}

// Output that does not fit leaves the old target whole and fails the run.
TEST_F(DroskTargetTest, AFailedCopyKeepsTheOldTargetAndFailsTheRun) {
    writeFile(seen("out.txt"), "old");
    // 2000000 bytes exceed the 1 MiB tmpfs, but the capture file lies on the test's disk, so the
    // command itself succeeds and only the copy fails. 28 is ENOSPC on Linux.
    const ProgramResult result =
        runInside({"--stdout-to", "mnt/out.txt", "--", "head", "-c", "2000000", "/dev/zero"});
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ("Internal Error: Failed to copy file for redirection to " +
                  target("out.txt").string() + " Error=Failed to write " +
                  target("out.txt").string() + ". Last Error: 28\n",
              result.out);
    EXPECT_EQ("old", readFile(seen("out.txt")));
    EXPECT_EQ(1u, entriesOnTmpfs());  // nothing half-written left beside it
    EXPECT_EQ(0u, captureFilesIn(dir.path()));
}

// What a named path resolves to decides: links stay links, and devices and
// FIFOs are written into, never replaced.
TEST_F(DroskTargetTest, LinksDevicesAndFifosAreWrittenThroughNeverReplaced) {
    writeFile(seen("real.txt"), "old");
    ASSERT_EQ(0, ::chmod(seen("real.txt").c_str(), 0604));
    fs::create_symlink("real.txt", seen("to-file"));
    fs::create_symlink("made.txt", seen("dangling"));
    // Resolves to the standard output of whichever process opens it, here Drosk's own.
    fs::create_symlink("/proc/self/fd/1", seen("stdout"));
    ASSERT_EQ(0, ::mknod(seen("null").c_str(), S_IFCHR | 0666, makedev(1, 3)));
    fs::create_symlink("null", seen("to-null"));
    ASSERT_EQ(0, ::mkfifo(seen("fifo").c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo(seen("lonely-fifo").c_str(), 0600));

    // The name is part of the output, so text that ended up in the wrong file would be noticed.
    const auto echo = [&](const std::string& name) {
        return runInside({"--stdout-to", target(name).string(), "--", "echo", "to-" + name});
    };
    EXPECT_EQ(0, echo("to-file").exitStatus);
    EXPECT_EQ("to-to-file\n", readFile(seen("real.txt")));
    EXPECT_EQ(S_IFREG | 0604, modeOf(seen("real.txt")));

    EXPECT_EQ(0, echo("dangling").exitStatus);
    EXPECT_EQ("to-dangling\n", readFile(seen("made.txt")));

    const ProgramResult throughStdout = echo("stdout");
    EXPECT_EQ(0, throughStdout.exitStatus);
    EXPECT_EQ("to-stdout\n", throughStdout.out);

    EXPECT_EQ(0, echo("to-null").exitStatus);

    // A reader holds the FIFO open (for writing too, so it never sees an end).
    const int reader = ::open(seen("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(0, echo("fifo").exitStatus);
    char buffer[64] = {};
    // Drosk has exited by now, but the FIFO keeps its bytes as long as this descriptor is open. A
    // failed read is turned into an empty string below.
    const ssize_t got = ::read(reader, buffer, sizeof(buffer));
    ::close(reader);
    EXPECT_EQ("to-fifo\n", std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0));

    // Without a reader the output cannot arrive: an error, never a wait.
    const ProgramResult lonely = echo("lonely-fifo");
    EXPECT_EQ(1, lonely.exitStatus);
    EXPECT_FALSE(lonely.timedOut);
    // 6 is ENXIO, which a non-blocking open for writing gives when no one has the FIFO open for
    // reading.
    EXPECT_EQ("Internal Error: Failed to copy file for redirection to " +
                  target("lonely-fifo").string() + " Error=Cannot open " +
                  target("lonely-fifo").string() + ". Last Error: 6\n",
              lonely.out);

    for (const char* link : {"to-file", "dangling", "stdout", "to-null"}) {
        EXPECT_TRUE(fs::is_symlink(seen(link))) << link;
    }
    EXPECT_TRUE(S_ISCHR(modeOf(seen("null"))));
    EXPECT_TRUE(S_ISFIFO(modeOf(seen("fifo"))));
    EXPECT_TRUE(S_ISFIFO(modeOf(seen("lonely-fifo"))));
    // The eight entries made above and made.txt, which was created through the dangling link.
    EXPECT_EQ(9u, entriesOnTmpfs());
    EXPECT_EQ(0u, captureFilesIn(dir.path()));
}

// A reader that holds the FIFO open but never reads cannot keep Drosk for
// ever: one kill signal ends the copy, whether it came while the child ran
// (the copy then gives up at its first wait) or while the copy waited, and
// the run fails.
TEST_F(DroskTargetTest, AKillSignalEndsACopyThatAStalledReaderHoldsUp) {
    ASSERT_EQ(0, ::mkfifo(seen("fifo").c_str(), 0600));
    const fs::path running = dir / "running";
    // killNow tells when to send the signal. Both children write 1000000 bytes, far more than the
    // 65536 a Linux pipe holds by default, so the copy is bound to wait. The first child then
    // sleeps, so the signal finds it running; the second ends by itself, and bytes in the FIFO
    // show that the copy has begun.
    const struct {
        const char* when;
        std::string child;
        std::function<bool(int stalled)> killNow;
    } cases[] = {
        {"while the child runs",
         "head -c 1000000 /dev/zero; echo > " + shell_quote(running.string()) + "; sleep 60",
         [&](int) { return fs::exists(running); }},
        // Once output is in the FIFO, Drosk is copying.
        {"while the copy waits", "head -c 1000000 /dev/zero",
         [](int stalled) {
             int queued = 0;
             return ::ioctl(stalled, FIONREAD, &queued) == 0 && queued > 0;
         }},
    };
    for (const auto& c : cases) {
        // Opened anew for each case: closing the last descriptor discards what the FIFO holds.
        // Bytes left from one case would otherwise make the next one's killNow true too early.
        const int stalled = ::open(seen("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(stalled, 0);
        std::string command = "exec";
        for (const std::string& word : tmpfs->enter(dir.path())) {
            command += " " + shell_quote(word);
        }
        command += " " + shell_quote(builtProgram("Drosk")) + " --stdout-to " +
                   shell_quote(target("fifo").string()) + " -- bash -c " + shell_quote(c.child);
        Subprocess drosk(command, true, true, true);
        const bool ready = waitFor([&] { return c.killNow(stalled); });
        ASSERT_EQ(0, ::kill(drosk.pid(), SIGTERM));
        const bool ended = drosk.wait(30, /*killOnTimeout=*/true, /*throwOnTimeout=*/false, 0);
        ::close(stalled);
        fs::remove(running);
        // Asserted only after the descriptor is closed and the marker removed, because a failed
        // ASSERT leaves the test at once.
        ASSERT_TRUE(ready) << c.when;
        ASSERT_TRUE(ended) << c.when;
        // The failed copy decides the status, so it is 1 and not the 3 of a killed run. 4 in the
        // message below is EINTR.
        EXPECT_EQ(1, drosk.exitCode()) << c.when;
        EXPECT_EQ("Internal Error: Failed to copy file for redirection to " +
                      target("fifo").string() + " Error=Failed to write " +
                      target("fifo").string() + ". Last Error: 4\n",
                  drosk.stdOut())
            << c.when;
    }
    EXPECT_TRUE(S_ISFIFO(modeOf(seen("fifo"))));
}

}  // namespace
