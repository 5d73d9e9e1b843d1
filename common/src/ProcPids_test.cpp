/*
 * Tests the stat parser on fixed lines and the process table readers on both the live /proc and a
 * small table built in a temporary directory. The live tests compare results with what the system
 * reports by other means, such as getpid and /proc/self, and allow for processes that come and go
 * meanwhile. The built table holds entries a live one would not offer on demand. Log captures are
 * opened just before the calls they watch, so that exact message lists can be compared.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <sstream>

#include "LogCapture.hpp"
#include "ProcPids.hpp"
#include "ProgramRunner.hpp"
#include "Subprocess.hpp"
#include "TempDir.hpp"

using namespace zelvor::common;
using zelvor::testing::LogCapture;
using zelvor::testing::readFile;
namespace fs = boost::filesystem;

namespace {
// What follows the system time in a stat line. Its seventh number, 100, lands on the twentieth
// word after the name, which is the start time.
const std::string kRest = " 0 0 20 0 1 0 100 0 0\n";
}  // namespace

// The names hold blanks, colons and parentheses of their own, so cutting at the first ")" would
// fail: "9 (a) b (c) R" must give "a) b (c". That row also has the times 4294967296 and
// 4294967297, just past 32 bits, to show that they are not cut short.
TEST(ProcPidStat, ReadsNameBetweenFirstAndLastParenthesis) {
    const struct {
        std::string line;
        unsigned int pid;
        const char* name;
        unsigned int ppid;
        unsigned long user;
        unsigned long system;
        unsigned long long start;
    } cases[] = {
        {"12 (bash) S 10 12 12 0 12 0 0 0 0 0 15 7" + kRest, 12, "bash", 10, 15, 7, 100},
        {"7 (tmux: server) S 1 7 7 0 -1 4194560 1 0 0 0 3 4" + kRest, 7, "tmux: server", 1, 3, 4,
         100},
        {"8 ((sd-pam)) S 1 8 8 0 -1 0 0 0 0 0 0 0" + kRest, 8, "(sd-pam)", 1, 0, 0, 100},
        {"9 (a) b (c) R 2 0 0 0 0 0 0 0 0 0 4294967296 1 0 0 20 0 1 0 4294967297 0", 9, "a) b (c",
         2, 4294967296UL, 1, 4294967297ULL},
        {"3 (kworker/0:0) I 2 0 0 0 -1 69238880 0 0 0 0 0 9" + kRest, 3, "kworker/0:0", 2, 0, 9,
         100},
        // Cut short before the start time: valid, the start time unknown.
        {"4 (x) X 2 0 0 0 -1 0 0 0 0 0 1 2", 4, "x", 2, 1, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        ProcPidStat stat(c.line);
        EXPECT_TRUE(stat.valid());
        EXPECT_EQ(c.pid, stat.pid());
        EXPECT_EQ(c.name, stat.name());
        EXPECT_EQ(c.ppid, stat.ppid());
        EXPECT_EQ(c.user, stat.userTime());
        EXPECT_EQ(c.system, stat.systemTime());
        EXPECT_EQ(c.start, stat.startTime());
        EXPECT_TRUE(log.messages().empty());
    }
}

// Apart from the first two, each line breaks one condition of the parser. The last passes the
// digit check, but 4294967296 is one more than a 32-bit id can hold, so it reaches the handler
// that resets the numbers.
TEST(ProcPidStat, UnreadableLineGivesInvalidZeroRecordAndWarning) {
    const std::string lines[] = {
        "",
        "garbage",
        "12 (bash) S 10 12 12 0 12 0 0 0 0 0 15",             // no system time
        "12 bash) S 10 12 12 0 12 0 0 0 0 0 15 7 0",          // no opening parenthesis
        "x12 (bash) S 10 12 12 0 12 0 0 0 0 0 15 7 0",        // process id not a number
        "12 (bash) SS 10 12 12 0 12 0 0 0 0 0 15 7 0",        // state not one letter
        "12 (bash) S -1 12 12 0 12 0 0 0 0 0 15 7 0",         // negative parent
        "4294967296 (bash) S 1 12 12 0 12 0 0 0 0 0 15 7 0",  // id out of range
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        LogCapture log;
        ProcPidStat stat(line);
        EXPECT_FALSE(stat.valid());
        EXPECT_EQ(0u, stat.pid());
        EXPECT_EQ("", stat.name());
        EXPECT_EQ(0u, stat.ppid());
        EXPECT_EQ(0u, stat.userTime());
        EXPECT_EQ(0u, stat.systemTime());
        EXPECT_EQ(std::vector<std::string>{"Invalid stat line: " + line}, log.messages());
    }
}

TEST(ProcPids, StatOfLiveAndEndedProcesses) {
    ProcPidStat::Ptr self = ProcPids::stat(static_cast<unsigned int>(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(static_cast<unsigned int>(::getpid()), self->pid());
    EXPECT_EQ(static_cast<unsigned int>(::getppid()), self->ppid());
    std::string comm = readFile("/proc/self/comm");
    // The kernel ends comm with a line end that the stat name lacks. For a text of line ends
    // alone, npos + 1 wraps to 0 and all is erased.
    comm.erase(comm.find_last_not_of('\n') + 1);
    EXPECT_EQ(comm, self->name());

    // A child with blanks and parentheses in its name.
    Subprocess child("printf %s 'odd (name) x' > /proc/$$/comm; sleep 30; true", false, false,
                     true);
    // This is the shell's own id. Since true follows sleep, the shell waits for sleep instead of
    // being replaced by it, and so keeps the name it wrote and its own program file.
    const unsigned int pid = static_cast<unsigned int>(child.pid());
    ProcPidStat::Ptr odd;
    // The child renames itself at some point after it starts, so its record is read again until
    // the new name shows.
    ASSERT_TRUE(zelvor::testing::waitFor([&] {
        odd = ProcPids::stat(pid);
        return odd && odd->name() == "odd (name) x";
    }));
    EXPECT_EQ(static_cast<unsigned int>(::getpid()), odd->ppid());
    // Started after this process, so not before it.
    EXPECT_GT(self->startTime(), 0u);
    // Equality is allowed because both may start within one clock tick.
    EXPECT_GE(odd->startTime(), self->startTime());
    // The kernel reports the resolved path, while /bin or bash itself may be a link.
    EXPECT_EQ(fs::canonical("/bin/bash").string(), ProcPids::exe(pid));
    // Reaping matters here: an ended child that nobody has waited for keeps its stat entry, and
    // the lookups below would still find it.
    EXPECT_FALSE(child.wait(1, true, false, 64));  // ends and reaps it

    LogCapture log;
    EXPECT_FALSE(ProcPids::stat(pid));
    EXPECT_EQ("", ProcPids::exe(pid));
    // 2147483647 lies far above the ids Linux gives out, so no process can have it.
    EXPECT_FALSE(ProcPids::stat(0x7FFFFFFF));
}

TEST(ProcPids, EnumerateListsNumericDirectoriesOnly) {
    std::vector<std::string> before;
    for (fs::directory_iterator it("/proc"), end; it != end; ++it) {
        before.push_back(it->path().filename().string());
    }
    Vector<unsigned int>::Ptr pids = ProcPids::enumerate();
    ASSERT_TRUE(pids);
    // Process 1 exists as long as its process namespace does, so it is a sure entry to look for.
    EXPECT_NE(pids->end(), std::find(pids->begin(), pids->end(), 1u));
    // Every process that existed before and after the walk was listed; names
    // such as "self", "net" or "1a" never are.
    for (const auto& name : before) {
        const bool numeric = name.find_first_not_of("0123456789") == std::string::npos;
        // Checked after the walk: a process that ended meanwhile may rightly be absent from the
        // list.
        if (!numeric || !fs::exists(fs::path("/proc") / name)) {
            continue;
        }
        const unsigned int pid = static_cast<unsigned int>(std::stoul(name));
        EXPECT_NE(pids->end(), std::find(pids->begin(), pids->end(), pid)) << name;
    }
    size_t numericBefore = 0;
    for (const auto& name : before) {
        numericBefore += name.find_first_not_of("0123456789") == std::string::npos ? 1 : 0;
    }
    EXPECT_LT(numericBefore, before.size());  // there were other entries to pass over
}

TEST(ProcPids, PathsLinksAndWholeFiles) {
    EXPECT_EQ("/proc/42/cmdline", ProcPids::pidFile(42, "cmdline").string());
    EXPECT_EQ(fs::read_symlink("/proc/self/exe").string(),
              ProcPids::exe(static_cast<unsigned int>(::getpid())));

    std::string out = "old";
    EXPECT_TRUE(ProcPids::dumpPidFile(ProcPids::pidFile(::getpid(), "cmdline"), out));
    EXPECT_EQ(readFile("/proc/self/cmdline"), out);
    // Guards against reading the file as a C string, which would stop at the first argument.
    EXPECT_NE(std::string::npos, out.find('\0'));  // arguments are NUL-separated

    out = "old";
    EXPECT_TRUE(ProcPids::dumpPidFile("/proc/self/absent", out));  // unopenable reads as empty
    EXPECT_EQ("", out);

    LogCapture log;
    out = "old";
    // A directory can be opened for reading but not read, which gives a read error without needing
    // a process to end at the right moment.
    EXPECT_FALSE(ProcPids::dumpPidFile("/proc/self", out));  // a read error
    EXPECT_EQ("old", out);
    EXPECT_TRUE(log.contains(
        "Failed to read file for pid \"/proc/self\". Maybe process changed state. Error: "));
}

TEST(ProcPids, ParseStatTakesTheWholeTextAndSkipsBadRows) {
    const struct {
        std::string text;
        bool valid;
        const char* name;
    } cases[] = {
        {"12 (bash) S 10 12 12 0 12 0 0 0 0 0 15 7" + kRest, true, "bash"},
        {"5 (odd (name) x) S 1 5 5 0 -1 0 0 0 0 0 3 4" + kRest, true, "odd (name) x"},
        {"6 (two\nlines) S 1 6 6 0 -1 0 0 0 0 0 3 4" + kRest, true, "two\nlines"},
        {"12 (bash) S 10 12 12 0 12", false, ""},  // a short row
        {"", false, ""},                           // a process that ended: its file reads empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        std::istringstream in(c.text);
        const ProcPidStat::Ptr stat = ProcPids::parseStat(in);
        // Asserted, not expected, since the name is read through the pointer next.
        ASSERT_EQ(c.valid, bool(stat));
        if (c.valid) {
            EXPECT_EQ(c.name, stat->name());
            EXPECT_TRUE(log.messages().empty());
        } else {
            EXPECT_EQ(std::vector<std::string>{"Invalid stat line: " + c.text}, log.messages());
        }
    }
}

// A process table laid out under a directory of the test's own.
TEST(ProcPids, ReadsTheTableUnderAnotherRoot) {
    zelvor::testing::TempDir root;
    const fs::path proc = root / "proc";
    fs::create_directories(proc / "12");
    fs::create_directories(proc / "13");
    fs::create_directories(proc / "self");
    fs::create_directories(proc / "1a");
    // Passes the digit check but exceeds 4294967295, the largest 32-bit unsigned number.
    fs::create_directories(proc / "99999999999");  // no process id fits
    zelvor::testing::writeFile(proc / "33", "");   // a plain file
    zelvor::testing::writeFile(proc / "12" / "stat",
                               "12 (my (sh)) S 10 12 12 0 12 0 0 0 0 0 15 7" + kRest);
    zelvor::testing::writeFile(proc / "13" / "stat", "13 (short) S 1");
    // The target need not exist, as the link is only read; the blank shows that the path comes
    // back whole.
    fs::create_symlink("/usr/bin/some tool", proc / "12" / "exe");

    Vector<unsigned int>::Ptr pids = ProcPids::enumerate(root.path());
    ASSERT_TRUE(pids);
    std::vector<unsigned int> listed(pids->begin(), pids->end());
    // A directory walk has no fixed order, so the ids are sorted before comparing.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<unsigned int>{12, 13}), listed);

    EXPECT_EQ(proc / "12" / "cmdline", ProcPids::pidFile(root.path(), 12, "cmdline"));
    EXPECT_EQ("/usr/bin/some tool", ProcPids::exe(root.path(), 12));
    // Process 13 has no exe link, and the failed read gives an empty path.
    EXPECT_EQ("", ProcPids::exe(root.path(), 13));

    const ProcPidStat::Ptr stat = ProcPids::stat(root.path(), 12);
    ASSERT_TRUE(stat);
    EXPECT_EQ(12u, stat->pid());
    EXPECT_EQ("my (sh)", stat->name());
    EXPECT_EQ(10u, stat->ppid());
    EXPECT_EQ(15u, stat->userTime());
    EXPECT_EQ(7u, stat->systemTime());

    LogCapture log;
    EXPECT_FALSE(ProcPids::stat(root.path(), 13));  // a bad row
    EXPECT_TRUE(log.contains("Invalid stat line: 13 (short) S 1"));
    // Without a directory 14 the open fails, the file reads as empty, and the parser refuses the
    // empty text.
    EXPECT_FALSE(ProcPids::stat(root.path(), 14));  // a process that is gone
}
