/*
 * Exercises the progress record of an action: a JSON file that an ActionProgress reads when
 * constructed, changes through its setters, saves with write() and prints with emitTo(). The
 * objects share nothing but the directory on disk, where each holds ".lock" for its lifetime, so
 * the tests end one object's scope before they open the next on the same record. ActionDirectory
 * supplies a fresh directory, and HeldInChild supplies live process ids, ended ones and a second
 * process that holds the lock. Failures are compared as text through errorOf, which gives "no
 * error" when nothing was thrown.
 */
#include "actions/ActionProgress.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ErrorOf.hpp"
#include "FileLock.hpp"
#include "HeldInChild.hpp"
#include "LogCapture.hpp"
#include "ProgramRunner.hpp"
#include "TempDir.hpp"
#include "WorkingDirectoryRestore.hpp"
#include "actions/ActionDirectories.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::action;
using zelvor::testing::errorOf;
using zelvor::testing::HeldInChild;
using zelvor::testing::LogCapture;
using zelvor::testing::readFile;
using zelvor::testing::TempDir;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;

namespace {

// Printed both when the recorded process has ended and when its id is in use but the start time
// differs.
const char* const kProcessNotFound =
    "_E(): Process not found. Evaluation may have terminated abnormally\n";

// An action's directory with its record file.
class ActionDirectory {
public:
    // Makes the directory but no record, so a test can start from "no record yet". The directory
    // has to be made here because ActionProgress does not create a missing one.
    ActionDirectory() : _directory(_temp / "detection_9") { fs::create_directory(_directory); }
    const fs::path& directory() const { return _directory; }
    std::string record() const { return (_directory / "progress.json").string(); }
    fs::path lock() const { return _directory / ".lock"; }
    void writeRecord(const std::string& json) const { writeFile(record(), json); }
    // The temporary ActionProgress is gone at the end of its statement, and its lock with it. Each
    // call therefore reads the file afresh, but would wait if the caller still held an
    // ActionProgress on the same record.
    std::string emitted() const {
        std::ostringstream out;
        ActionProgress(record(), true).emitTo(out);
        return out.str();
    }

private:
    // Has to stay ahead of _directory: members are initialised in declaration order, and
    // _directory is built from this path.
    TempDir _temp;
    fs::path _directory;
};

// The id of a process that has ended and been reaped.
uint32_t reapedPid() {
    pid_t pid;
    {
        // The temporary child lives until the end of this statement: pid() is read while it is
        // held, and its destructor has run before the id is returned.
        pid = HeldInChild([](const std::function<void()>& hold) { hold(); }, "no child").pid();
    }
    return static_cast<uint32_t>(pid);
}

// Builds a new shared list on each call, in the form resultsIs and filesToRemoveIs take.
// Duplicates and order are kept.
ActionProgress::Lines::Ptr linesOf(std::initializer_list<std::string> lines) {
    const ActionProgress::Lines::Ptr result = boost::make_shared<ActionProgress::Lines>();
    result->assign(lines.begin(), lines.end());
    return result;
}

}  // namespace

// The records an action writes and what "action-progress" prints for them.
TEST(ActionProgress, StatesAndTheLinesTheyPrint) {
    // The test's own id stands for a process that is certainly running, the reaped one for a
    // process that is gone.
    const std::string self = std::to_string(::getpid());
    const std::string dead = std::to_string(reapedPid());
    const uint64_t started = processStartTime(currentProcessId());
    // Two cases below are built from this value, so the test stops here when it is 0.
    ASSERT_NE(0u, started);
    // The cases fix an order of decisions. A complete record prints its result lines, possibly
    // none, whatever its pid. Otherwise a pid that is gone, or whose start time differs, gives the
    // error line; with start time 5000 for this process, a record holding 5001 counts as another
    // process. Otherwise the progress text is printed, or "No progress found." when there is none.
    // The last cases show that null results read as an empty list and that a pid may be a string
    // of digits.
    const struct {
        std::string record;  // empty: none
        std::string printed;
    } cases[] = {
        {"", "_P():No progress found.\n"},
        {"{}", "_P():No progress found.\n"},
        {"{\"is_complete\":false,\"pid\":" + self + ",\"progress\":\"Starting\",\"results\":[]}",
         "_P():Starting\n"},
        {"{\"is_complete\":false,\"pid\":" + dead + ",\"progress\":\"Starting\",\"results\":[]}",
         kProcessNotFound},
        // Without a pid no process is looked for.
        {"{\"is_complete\":false,\"progress\":\"Starting\",\"results\":[]}", "_P():Starting\n"},
        // The start time beside the pid tells the process from a later one
        // given the same id.
        {"{\"is_complete\":false,\"pid\":" + self + ",\"pid_start_time\":" +
             std::to_string(started) + ",\"progress\":\"Starting\",\"results\":[]}",
         "_P():Starting\n"},
        {"{\"is_complete\":false,\"pid\":" + self + ",\"pid_start_time\":" +
             std::to_string(started + 1) + ",\"progress\":\"Starting\",\"results\":[]}",
         kProcessNotFound},
        {"{\"is_complete\":true,\"pid\":" + dead +
             ",\"progress\":\"Target doesn't exist\",\"results\":[]}",
         ""},
        {"{\"is_complete\":true,\"pid\":" + dead +
             ",\"progress\":\"Yara completed\",\"results\":[\"_H(r1):/a\",\"_H(r1):/a\","
             "\"_W(r2):Evaluation did not complete\"]}",
         "_H(r1):/a\n_H(r1):/a\n_W(r2):Evaluation did not complete\n"},
        {"{\"is_complete\":true,\"pid\":" + self +
             ",\"progress\":\"failed\",\"results\":[\"_E():Caught execution error: boom\"]}",
         "_E():Caught execution error: boom\n"},
        {"{\"is_complete\":true,\"results\":null}", ""},
        {"{\"pid\":\"" + self + "\",\"progress\":\"Starting\"}", "_P():Starting\n"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so no record or lock file carries over from the one
        // before.
        ActionDirectory action;
        if (!c.record.empty()) {
            action.writeRecord(c.record);
        }
        EXPECT_EQ(c.printed, action.emitted()) << c.record;
    }
}

TEST(ActionProgress, WithoutTheDirectoryNothingIsCreated) {
    TempDir temp;
    // Only the path is formed; detection_4 itself is never made, so the constructor finds neither
    // a record nor a place for its lock file.
    const fs::path record = temp / "detection_4" / "progress.json";
    std::ostringstream out;
    {
        // The block ends the object before the checks below, so they also cover anything its
        // destructor might leave behind.
        ActionProgress progress(record.string(), true);
        progress.emitTo(out);
    }
    EXPECT_EQ("_P():No progress found.\n", out.str());
    EXPECT_FALSE(fs::exists(temp / "detection_4"));
}

TEST(ActionProgress, ParseErrors) {
    // For the pid, the completion flag and the progress text, null gives "specified" while a wrong
    // type or range gives "found". 4294967296 is 2^32, one more than a 32-bit pid can hold. An
    // array at the top level is valid JSON but not a record, so it fails like unparsable text. A
    // null inside "results" is refused, although null for the whole list is accepted.
    const struct {
        std::string record;
        std::string error;
    } cases[] = {
        {"{\"pid\":null}", "Invalid pid specified"},
        {"{\"pid\":-3}", "Invalid pid found"},
        {"{\"pid\":\"twelve\"}", "Invalid pid found"},
        {"{\"pid\":4294967296}", "Invalid pid found"},
        {"{\"pid\":[1]}", "Invalid pid found"},
        {"{\"is_complete\":null}", "Invalid completion flag specified"},
        {"{\"is_complete\":[true]}", "Invalid completion flag found"},
        {"{\"results\":\"_H(r):x\"}", "Invalid results found"},
        {"{\"results\":{}}", "Invalid results found"},
        {"{\"results\":[null]}", "Invalid results found"},
        {"{\"progress\":null}", "Invalid progress specified"},
        {"{\"progress\":{\"a\":1}}", "Invalid progress found"},
        {"{\"pid_start_time\":-1}", "Invalid pid start time found"},
        {"{\"pid_start_time\":1.5}", "Invalid pid start time found"},
        {"{\"pid_start_time\":true}", "Invalid pid start time found"},
        {"{\"files_to_remove\":\"a.yar\"}", "Invalid files to remove found"},
        {"{\"files_to_remove\":[[\"a.yar\"]]}", "Invalid files to remove found"},
        {"", "Fatal error. Failed to parse progress file"},
        {"{\"is_complete\":true", "Fatal error. Failed to parse progress file"},
        {"[]", "Fatal error. Failed to parse progress file"},
        {"not json", "Fatal error. Failed to parse progress file"},
    };
    for (const auto& c : cases) {
        ActionDirectory action;
        // Written without a check for empty: here "" means a file of no bytes, which fails to
        // parse, whereas in StatesAndTheLinesTheyPrint it means no file, which is no error.
        action.writeRecord(c.record);
        // Constructing the object is enough to get the error, since the record is read and checked
        // in the constructor.
        EXPECT_EQ(c.error, errorOf([&] { ActionProgress(action.record(), true); })) << c.record;
    }
}

TEST(ActionProgress, AnUnparsableRecordIsTriedTwiceAndLogged) {
    ActionDirectory action;
    action.writeRecord("{");
    LogCapture log;
    // The error text is checked in ParseErrors; errorOf is used here just to catch the exception
    // so that the log can be counted.
    errorOf([&] { ActionProgress(action.record(), true); });
    EXPECT_EQ(2u, log.count("Failed to parse progress file. Error="));
}

TEST(ActionProgress, WrittenFormAndReadModifyWrite) {
    ActionDirectory action;
    {
        ActionProgress progress(action.record(), true);
        progress.progressIs("Starting");
        progress.write();
    }
    // The keys come out in alphabetical order without spaces, and a pid or a list of files to
    // remove that was never set is left out rather than written as null. The comparisons below
    // rely on this exact form.
    EXPECT_EQ("{\"is_complete\":false,\"progress\":\"Starting\",\"results\":[]}",
              readFile(action.record()));
    {
        ActionProgress progress(action.record(), true);
        // Sets the id and the start time together, as the expected text below shows.
        progress.setCurrentPid();
        progress.filesToRemoveIs(linesOf({"one.yar", "my rules.yar"}));
        progress.write();
    }
    // The process's start time beside its id.
    const std::string pid = std::to_string(::getpid()) + ",\"pid_start_time\":" +
                            std::to_string(processStartTime(currentProcessId()));
    const std::string files = "\"files_to_remove\":[\"one.yar\",\"my rules.yar\"],";
    // The string pid holds the number and the whole "pid_start_time" member after it, so it fits
    // directly behind "pid": in the expected text.
    EXPECT_EQ("{" + files + "\"is_complete\":false,\"pid\":" + pid +
                  ",\"progress\":\"Starting\",\"results\":[]}",
              readFile(action.record()));
    // Fields a writer does not set, the pid above all, carry over.
    {
        ActionProgress progress(action.record(), true);
        EXPECT_EQ(static_cast<uint32_t>(::getpid()), progress.pid());
        EXPECT_EQ(processStartTime(currentProcessId()), progress.pidStartTime());
        progress.isCompleteIs(true);
        progress.progressIs("Yara completed");
        // Quotes and backslashes have to survive the round trip: x\y is stored with its backslash
        // doubled and reads back with one.
        progress.resultsIs(linesOf({"_H(r):/a \"b\"", "_W(q):x\\y"}));
        progress.write();
    }
    EXPECT_EQ("{" + files + "\"is_complete\":true,\"pid\":" + pid +
                  ",\"progress\":\"Yara completed\",\"results\":[\"_H(r):/a \\\"b\\\"\","
                  "\"_W(q):x\\\\y\"]}",
              readFile(action.record()));
    // Compares the parsed values too, because the text comparison above shows what was written but
    // not that it is read back unescaped.
    ActionProgress reread(action.record(), true);
    EXPECT_EQ((ActionProgress::Lines(*linesOf({"one.yar", "my rules.yar"}))),
              *reread.filesToRemove());
    EXPECT_TRUE(reread.isComplete());
    EXPECT_EQ("Yara completed", reread.progress());
    EXPECT_EQ((ActionProgress::Lines(*linesOf({"_H(r):/a \"b\"", "_W(q):x\\y"}))),
              *reread.results());
    // The lock file: private, and only the record and it in the directory.
    struct stat info;
    // lstat does not follow links, so a symbolic link in place of the lock file would fail the
    // regular-file check.
    ASSERT_EQ(0, ::lstat(action.lock().c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask 07777 takes in the set-id and sticky bits as well, so none of those may be set
    // either.
    EXPECT_EQ(0600u, info.st_mode & 07777);
    size_t entries = 0;
    for (fs::directory_iterator it(action.directory()), end; it != end; ++it) {
        ++entries;
    }
    EXPECT_EQ(2u, entries);
}

// File names need not be UTF-8; the record must stay readable whatever a
// hit line holds.
TEST(ActionProgress, LinesThatAreNotUtf8KeepTheRecordReadable) {
    // In a line that is not UTF-8, a byte from 0x80 up is taken as a Latin-1 character and becomes
    // two bytes: 0xC0 plus its top two bits, then 0x80 plus its low six. So 0xE9 becomes C3 A9,
    // and the cut-short E2 82 becomes C3 A2 C2 82. The first case is valid UTF-8, with characters
    // of two and four bytes, and comes back unchanged.
    const struct {
        std::string line;
        std::string read;
    } cases[] = {
        {"_H(r):/srv/r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80",
         "_H(r):/srv/r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80"},
        {"_H(r):/a\xff", "_H(r):/a\xc3\xbf"},
        {"_H(r):/a\xe9", "_H(r):/a\xc3\xa9"},
        {"_H(r):\xc0\x80", "_H(r):\xc3\x80\xc2\x80"},                          // overlong
        {"_H(r):\xed\xa0\x80", "_H(r):\xc3\xad\xc2\xa0\xc2\x80"},              // surrogate
        {"_H(r):\xf4\x90\x80\x80", "_H(r):\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // beyond U+10FFFF
        {"_H(r):\xe2\x82", "_H(r):\xc3\xa2\xc2\x82"},                          // cut short
    };
    for (const auto& c : cases) {
        ActionDirectory action;
        {
            // This object has to be gone before emitted() opens the same record, or that read
            // would wait for its lock.
            ActionProgress progress(action.record(), true);
            progress.isCompleteIs(true);
            progress.resultsIs(linesOf({c.line}));
            progress.write();
        }
        EXPECT_EQ(c.read + "\n", action.emitted()) << c.line;
    }
}

TEST(ActionProgress, Fail) {
    // fail() leaves the action complete in each case, but adds its message, prefixed with "_E():",
    // just when the action was neither complete nor had any result. Hits already found are kept
    // without an error line, and a complete action with no hits stays a clean miss.
    const struct {
        bool complete;
        std::vector<std::string> before;
        std::vector<std::string> after;
    } cases[] = {
        {false, {}, {"_E():Caught execution error: boom"}},
        {false, {"_H(r):/a"}, {"_H(r):/a"}},
        {true, {}, {}},
    };
    for (const auto& c : cases) {
        ActionDirectory action;
        ActionProgress progress(action.record(), true);
        progress.isCompleteIs(c.complete);
        progress.resultsIs(boost::make_shared<ActionProgress::Lines>());
        // Fills the list through results(), which works because it hands out the list the object
        // holds and not a copy.
        progress.results()->assign(c.before.begin(), c.before.end());
        progress.fail("Caught execution error: boom");
        EXPECT_TRUE(progress.isComplete());
        EXPECT_EQ(c.after,
                  std::vector<std::string>(progress.results()->begin(), progress.results()->end()));
    }
}

TEST(ActionProgress, TheLockIsNeverTakenThroughALink) {
    ActionDirectory action;
    TempDir elsewhere;
    writeFile(elsewhere / "victim", "keep");
    // With the link in place, opening the lock by following it would reach a file outside the
    // action's directory.
    fs::create_symlink(elsewhere / "victim", action.lock());
    EXPECT_EQ("Lock file is not a regular file: " + action.lock().string(),
              errorOf([&] { ActionProgress(action.record(), true); }));
    // A dangling link is not followed to create its target either.
    fs::remove(action.lock());
    fs::create_symlink(elsewhere / "created", action.lock());
    // Just the fact of an error is checked here, not its wording.
    EXPECT_NE("no error", errorOf([&] { ActionProgress(action.record(), true); }));
    EXPECT_FALSE(fs::exists(elsewhere / "created"));
    // Checked last, so it covers both attempts.
    EXPECT_EQ("keep", readFile(elsewhere / "victim"));
}

// A reader waits while another process holds ".lock", and reads what that
// process wrote once it lets go.
TEST(ActionProgress, AReaderWaitsWhileAnotherProcessHoldsTheLock) {
    ActionDirectory action;
    // Shared between this thread and the reader, hence atomic. The string printed is not: the
    // reader writes it before it ends, and it is read here after join().
    std::atomic<bool> read(false);
    std::atomic<long> readerTid(0);
    std::string printed;
    // Declared outside the block because the reader has to outlive the holder: it gets the lock
    // when the holder goes at the closing brace.
    std::thread reader;
    {
        HeldInChild holder(
            [&](const std::function<void()>& hold) {
                // Stays alive across hold(), which is what keeps the lock taken; the record is
                // already written by then.
                ActionProgress progress(action.record(), true);
                progress.progressIs("Written while held");
                progress.write();
                hold();
            },
            "could not hold the progress lock");
        reader = std::thread([&] {
            // Published before the lock is asked for, so the test can find this thread under /proc
            // while it is blocked.
            readerTid = ::syscall(SYS_gettid);
            std::ostringstream out;
            ActionProgress(action.record(), true).emitTo(out);
            printed = out.str();
            read = true;
        });
        // Wait until the reader sits in the lock call.
        const bool waiting = waitFor([&] {
            // The reader has not started yet, so there is no thread to look at.
            if (readerTid == 0) {
                return false;
            }
            // For a blocked thread this file starts with the number of its system call, 72 for
            // fcntl on x86-64. For a thread that is running it holds the word "running", which
            // does not parse as a number, so the check fails and is tried again.
            std::ifstream syscallFile("/proc/self/task/" + std::to_string(readerTid.load()) +
                                      "/syscall");
            long number = -1;
            return (syscallFile >> number) && number == SYS_fcntl;
        });
        EXPECT_TRUE(waiting);
        // Checked while the holder still lives: a reader that ignored the lock would have finished
        // by now.
        EXPECT_FALSE(read);
    }
    EXPECT_TRUE(waitFor([&] { return read.load(); }));
    // Has to come before printed is read, and before the thread object is destroyed, which would
    // end the program if it were still joinable.
    reader.join();
    EXPECT_EQ("_P():Written while held\n", printed);
}

TEST(ActionProgress, ProcessExists) {
    EXPECT_TRUE(processExists(currentProcessId()));
    EXPECT_EQ(static_cast<uint32_t>(::getpid()), currentProcessId());
    {
        HeldInChild child([](const std::function<void()>& hold) { hold(); }, "no child");
        EXPECT_TRUE(processExists(static_cast<uint32_t>(child.pid())));
    }
    EXPECT_FALSE(processExists(reapedPid()));
    // Ids that would name process groups rather than a process.
    EXPECT_FALSE(processExists(0));
    // As a signed pid_t this is -1, which kill takes as all processes the caller may signal;
    // 0x80000000 becomes the lowest negative number, and 0 means the caller's own group.
    EXPECT_FALSE(processExists(0xFFFFFFFFu));
    EXPECT_FALSE(processExists(0x80000000u));
}

// The init process runs as root: an unprivileged process may not signal it,
// and still sees it running.
TEST(ActionProgress, ProcessOfAnotherUserExists) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    // Both ids are copied out first, because getpwnam returns storage that a later call may
    // overwrite.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Done in a child because root, once given up this way, cannot be regained, and the rest of
    // the tests still run in this process.
    HeldInChild child(
        [&](const std::function<void()>& hold) {
            // The group goes first: after setuid the process may no longer change it. Signal 0
            // delivers nothing and just tests permission; if it succeeded for pid 1, the process
            // would still be privileged and the check below would prove nothing.
            if (::setgid(gid) != 0 || ::setuid(uid) != 0 || ::kill(1, 0) == 0) {
                throw std::runtime_error("did not become unprivileged");
            }
            if (!processExists(1)) {
                throw std::runtime_error("pid 1 not seen");
            }
            hold();
        },
        "an unprivileged process");
}

// A record write cut short (here by the file-size limit, as by a full disk)
// fails as an error, not by the limit's signal ending the process, and
// leaves the previous record whole and readable.
TEST(ActionProgress, AWriteCutShortLeavesTheOldRecord) {
    ActionDirectory action;
    {
        ActionProgress progress(action.record(), true);
        progress.setCurrentPid();
        progress.progressIs("Starting");
        progress.write();
    }
    // Taken after the block has ended, from the finished record, as the text the failed write has
    // to leave untouched.
    const std::string before = readFile(action.record());
    {
        HeldInChild child(
            [&](const std::function<void()>& hold) {
                // Sixteen bytes are far fewer than the record below with its line of 4096
                // characters. The limit is set in the child so that the test process can go on
                // writing files of its own.
                const struct rlimit limit = {16, 16};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    throw std::runtime_error("setrlimit failed");
                }
                // Reading the old record is not affected, since the limit applies to writing.
                ActionProgress progress(action.record(), true);
                progress.isCompleteIs(true);
                progress.progressIs("Yara completed");
                progress.resultsIs(linesOf({std::string(4096, 'x')}));
                const std::string error = errorOf([&] { progress.write(); });
                if (error == "no error") {
                    throw std::runtime_error("the write was not cut short");
                }
                // With a null second argument sigaction changes nothing and just reports the
                // current handler, which write() has to leave at the default.
                struct sigaction after;
                if (::sigaction(SIGXFSZ, nullptr, &after) != 0 || after.sa_handler != SIG_DFL) {
                    throw std::runtime_error("the signal's disposition was not restored");
                }
                hold();
            },
            "a cut-short write");
    }
    EXPECT_EQ(before, readFile(action.record()));
    // Prints "Starting" and not the error line because the surviving record names the test
    // process, which is still running.
    EXPECT_EQ("_P():Starting\n", action.emitted());
    size_t entries = 0;
    for (fs::directory_iterator it(action.directory()), end; it != end; ++it) {
        ++entries;
    }
    EXPECT_EQ(2u, entries);  // no half-written file left beside them
}

TEST(ActionDirectories, PathsUnderTheInstallationDirectory) {
    EXPECT_EQ(fs::path("Tools") / "Vantro" / "actions", ActionDirectories::actions());
    // The largest 32-bit id must appear in full as an unsigned number, not as -1.
    EXPECT_EQ(fs::path("Tools") / "Vantro" / "actions" / "detection_4294967295",
              ActionDirectories::detection(4294967295u));
    TempDir installation;
    // Needed because the paths are relative. Declared after installation, it is destroyed first,
    // so it is done before the temporary directory goes.
    zelvor::common::WorkingDirectoryRestore inside(installation.str());
    fs::create_directories(ActionDirectories::detection(12));
    {
        // The pointer keeps the object, and so the lock, alive past write() below; saving the
        // record does not release it.
        const ActionProgress::Ptr progress = ActionDirectories::progress(12);
        progress->progressIs("Starting");
        progress->write();
        // Held until dropped.
        zelvor::pln::FileLock other(ActionDirectories::detection(12) / ".lock");
        EXPECT_FALSE(other.tryLock());
    }
    {
        zelvor::pln::FileLock other(ActionDirectories::detection(12) / ".lock");
        EXPECT_TRUE(other.tryLock());
    }
    // The second lock went with its block, so this new object can take ".lock" and read the text
    // from disk.
    EXPECT_EQ("Starting", ActionDirectories::progress(12)->progress());
}
