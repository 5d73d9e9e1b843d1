/*
 * Checks the command-line rules of the run modes and the effects of the end-of-run clean-ups on
 * real files in temporary directories. A clean-up test lays out files, gives them ages or leaves
 * them fresh, passes a manual clock to the clean-up and then looks at what is left on disk.
 * Environment, working directory and default temporary directory are shared by the whole process,
 * so the tests put each back after changing it. Action records name real child processes, one
 * ended and one still held, so the clean-up decides on true process states.
 */
#include "program/Commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <cstdlib>

#include "CommandLineExceptions.hpp"
#include "ErrorOf.hpp"
#include "HeldInChild.hpp"
#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "Pellrin.hpp"
#include "TempDir.hpp"
#include "TempFile.hpp"
#include "WorkingDirectoryRestore.hpp"
#include "actions/ActionProgress.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::common::UsageException;
using zelvor::testing::errorOf;
using zelvor::testing::HeldInChild;
using zelvor::testing::LogCapture;
using zelvor::testing::ManualClock;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

// A fixed "now" makes file ages exact to the second, so both sides of a limit, such as 899 and
// 900, can be tested however long the test itself takes.
const std::time_t kNow = 1700000000;

// Sets or clears the job runner's time-limit variable for one test and puts
// the previous value back afterwards.
class TimeLimitVariable {
public:
    // Points into the static string and owns nothing, so that string must stay unchanged while a
    // guard exists.
    const char* const kVariable = zelvor::pln::Pellrin::envVarChildKillSecs.c_str();

    // A null value clears the variable, while "" sets it to an empty text; the time-limit table
    // uses both.
    explicit TimeLimitVariable(const char* value) {
        const char* previous = std::getenv(kVariable);
        if (previous != nullptr) {
            // A copy is needed because the text getenv returns may be overwritten by the setenv or
            // unsetenv that follows.
            _previous = std::string(previous);
        }
        if (value != nullptr) {
            ::setenv(kVariable, value, 1);
        } else {
            ::unsetenv(kVariable);
        }
    }
    ~TimeLimitVariable() {
        // An empty optional means the variable was not set, so it is removed again; a variable
        // that was set to "" comes back as "".
        if (_previous) {
            ::setenv(kVariable, _previous->c_str(), 1);
        } else {
            ::unsetenv(kVariable);
        }
    }

private:
    boost::optional<std::string> _previous;
};

// Dates a path relative to kNow. Call it after the last write to that path, as a write renews the
// time; for a directory, adding an entry counts as a write.
void writtenAgo(const fs::path& path, long seconds) {
    fs::last_write_time(path, kNow - seconds);
}

// An installation directory, made the working directory, with its actions
// directory, and two processes an action's record may name: one that has
// ended (and been reaped), one that runs.
struct ActionsAndProcesses {
    // Members are set up in the order they are declared: the directory exists before it becomes
    // the working directory. The child behind the dead process id is a temporary that ends with
    // its initialiser, so only its number remains.
    ActionsAndProcesses()
        : inInstallation(dir.str()),
          actions(dir / "Tools" / "Vantro" / "actions"),
          dead(HeldInChild([](const std::function<void()>& hold) { hold(); }, "no child").pid()),
          running([](const std::function<void()>& hold) { hold(); }, "no child") {
        fs::create_directories(actions);
    }

    // Declared before the working-directory guard and so destroyed after it: the process leaves
    // the directory before the directory is removed.
    TempDir dir;
    zelvor::common::WorkingDirectoryRestore inInstallation;
    const fs::path actions;
    const pid_t dead;
    // Holds the child for as long as the structure lives, so a test must keep the structure until
    // its clean-up has run.
    HeldInChild running;
};

}  // namespace

// Without a limit on the command line, a variable above 2 gives two seconds less: 10 becomes 8 and
// 3 becomes 1, while 2 and 1 stay as they are, and 0 or an empty text means no limit. The maximum
// applies to the reduced value, so 182 gives 180 but 183 gives 181 and is refused. A limit on the
// command line wins, and then even "abc" in the variable does no harm.
TEST(SensorCommand, TimeLimitFromCommandLineOrJobRunner) {
    TempDir dir;
    const std::string work = (dir / "work.xml").string();
    writeFile(work, "<work/>");
    const std::string tooLong = "Maximum execution may not exceed hard-coded maximum: 180";
    const std::string badVariable = "Invalid self kill specified in environment";
    const struct {
        unsigned int selfKill;
        const char* variable;  // null: not set
        unsigned int limit;
        std::string error;  // empty: no error
    } cases[] = {
        {0, nullptr, 0, ""},
        {0, "10", 8, ""},
        {0, "3", 1, ""},
        {0, "2", 2, ""},
        {0, "1", 1, ""},
        {0, "0", 0, ""},
        {0, "", 0, ""},
        {0, "182", 180, ""},
        {0, "183", 0, tooLong},
        {0, "abc", 0, badVariable},
        {0, "-5", 0, badVariable},
        {0, "5s", 0, badVariable},
        {180, nullptr, 180, ""},
        {5, "10", 5, ""},
        {30, "abc", 30, ""},
        {181, "10", 0, tooLong},
    };
    for (const auto& c : cases) {
        // Must exist before the command is constructed, since the constructor reads the variable.
        // It is restored at the end of each round, so no case sees the value of the one before.
        TimeLimitVariable variable(c.variable);
        const std::string label =
            std::to_string(c.selfKill) + "/" + (c.variable != nullptr ? c.variable : "unset");
        if (c.error.empty()) {
            // The command is a temporary that is destroyed at the end of this statement, which is
            // why the work file has to be written again for the next case.
            EXPECT_EQ(c.limit, SensorCommand(false, c.selfKill, work).timeLimit()) << label;
            writeFile(work, "<work/>");  // the command consumed it
        } else {
            // The constructor runs twice, once for the exception type and once for its text. The
            // second run still finds the work file because an object whose constructor throws
            // never has its destructor run.
            EXPECT_THROW(SensorCommand(false, c.selfKill, work), UsageException) << label;
            EXPECT_EQ(c.error, errorOf([&] { SensorCommand(false, c.selfKill, work); })) << label;
            EXPECT_TRUE(fs::exists(work)) << label;  // no command was made, nothing consumed
        }
    }
}

// The variable is cleared first, so a limit set in the environment of the test run cannot cause a
// different error.
TEST(SensorCommand, WorkFileIsRequiredAndConsumed) {
    TimeLimitVariable variable(nullptr);
    TempDir dir;
    EXPECT_EQ("work file is required", errorOf([] { SensorCommand(false, 0, ""); }));
    const std::string missing = (dir / "missing.xml").string();
    EXPECT_EQ("No such file: " + missing, errorOf([&] { SensorCommand(false, 0, missing); }));
    EXPECT_FALSE(fs::exists(missing));

    const std::string work = (dir / "work.xml").string();
    writeFile(work, "<work/>");
    {
        // The file has to last as long as the command, since execute() may need it; leaving the
        // block is what removes it.
        SensorCommand command(true, 0, work);
        EXPECT_TRUE(fs::exists(work));
    }
    EXPECT_FALSE(fs::exists(work));

    // A link naming a regular file is consumed like the file.
    const std::string target = (dir / "target.xml").string();
    const std::string link = (dir / "link.xml").string();
    writeFile(target, "<work/>");
    fs::create_symlink(target, link);
    { SensorCommand command(true, 0, link); }
    // Looks at the link itself. Following it would also report false for a link left dangling, and
    // so would not prove that the link was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// Anything but a regular file is refused before it is read, and left in place:
// a FIFO would hold the run for ever, a device removed would damage the system.
TEST(SensorCommand, WorkFileMustBeARegularFile) {
    TimeLimitVariable variable(nullptr);
    TempDir dir;
    const std::string directory = (dir / "not-a-file").string();
    fs::create_directory(directory);
    const std::string fifo = (dir / "fifo").string();
    // Stops the test at once if the FIFO cannot be made, as the later checks would then fail for a
    // misleading reason.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string linkToFifo = (dir / "link-to-fifo").string();
    fs::create_symlink(fifo, linkToFifo);
    // The link is judged by what it names, so a link to a FIFO is refused like the FIFO, with the
    // link's own path in the message.
    for (const std::string& path : {directory, fifo, linkToFifo, std::string("/dev/null")}) {
        EXPECT_EQ("Not a regular file: " + path,
                  errorOf([&] { SensorCommand(false, 0, path); }));
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    }
    EXPECT_TRUE(fs::is_directory(directory));
}

// Both checks happen in the constructors, before execute() could do anything. An id of 0 counts as
// not given.
TEST(ActionCommands, CommandLineChecks) {
    EXPECT_EQ("work file is required", errorOf([] { ActionCommand("", true); }));
    EXPECT_EQ("id is required", errorOf([] { ActionProgressCommand(0); }));
}

// The limit is inclusive: a file 900 seconds old goes and one of 899 stays. The subdirectory and
// the file in it are far older, so only their place keeps them.
TEST(Cleanup, TempFilesFrom900SecondsOn) {
    TempDir dir;
    // The default directory is a process-wide setting, so the old value is kept and put back at
    // the end for the tests that follow.
    const std::string previous = zelvor::common::TempFile::defaultDirectory();
    zelvor::common::TempFile::setDefaultDirectory(dir.str());
    writeFile(dir / "old", "");
    writeFile(dir / "young", "");
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub" / "older", "");
    writtenAgo(dir / "old", 900);
    writtenAgo(dir / "young", 899);
    writtenAgo(dir / "sub" / "older", 5000);
    // Dated after the file inside it, because creating that file renewed the directory's own time.
    writtenAgo(dir / "sub", 5000);
    {
        LogCapture log;
        cleanupOldTempFiles(boost::make_shared<ManualClock>(kNow));
        EXPECT_TRUE(log.contains("Left-over temp file is too old: " + (dir / "old").string()));
        EXPECT_TRUE(
            log.contains("Temp file is not old enough to delete: " + (dir / "young").string()));
    }
    EXPECT_FALSE(fs::exists(dir / "old"));
    EXPECT_TRUE(fs::exists(dir / "young"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "older"));  // subdirectories are never touched

    // A temporary directory that does not exist must not make the clean-up throw, or the end of a
    // run would fail.
    zelvor::common::TempFile::setDefaultDirectory((dir / "missing").string());
    cleanupOldTempFiles(boost::make_shared<ManualClock>(kNow));
    zelvor::common::TempFile::setDefaultDirectory(previous);
}

// The youngest entry decides for the whole directory: detection_1 stays because one file is a
// second short of 86400, detection_2 goes because its youngest is exactly 86400. detection_3 has
// no entry that could keep it. In detection_4 a young subdirectory counts like a file.
TEST(Cleanup, ActionDirectoriesOnceEveryEntryIsADayOld) {
    TempDir dir;
    zelvor::common::WorkingDirectoryRestore inInstallation(dir.str());
    // Nothing to do (and nothing fails) without an actions directory.
    cleanupOldActionFiles(boost::make_shared<ManualClock>(kNow));

    const fs::path actions = dir / "Tools" / "Vantro" / "actions";
    fs::create_directories(actions);
    const struct {
        const char* name;
        std::vector<std::pair<std::string, long>> files;  // name and age; "/" ends a directory
        bool kept;
    } cases[] = {
        {"detection_1", {{"progress.json", 86399}, {"old", 90000}}, true},
        {"detection_2", {{"progress.json", 86400}, {"rules.yar", 90000}}, false},
        {"detection_3", {}, false},
        {"detection_4", {{"old", 90000}, {"newer/", 10}}, true},
    };
    for (const auto& c : cases) {
        fs::create_directory(actions / c.name);
        for (const auto& file : c.files) {
            const fs::path path = actions / c.name / file.first;
            // The trailing slash only selects how the entry is made; the entry is dated in the
            // same way as a file.
            if (file.first.back() == '/') {
                fs::create_directory(path);
            } else {
                writeFile(path, "");
            }
            writtenAgo(path, file.second);
        }
        // Set last, since each entry added renews it. The directories all look old themselves, so
        // detection_4 can be kept only by the age of an entry.
        writtenAgo(actions / c.name, 90000);
    }
    // An old file lying directly in the actions directory, to show that only directories are
    // candidates there.
    writeFile(actions / "loose", "");
    writtenAgo(actions / "loose", 90000);

    cleanupOldActionFiles(boost::make_shared<ManualClock>(kNow));
    for (const auto& c : cases) {
        EXPECT_EQ(c.kept, fs::exists(actions / c.name)) << c.name;
    }
    // A kept directory stays whole: this file is past the limit, but its age is not judged apart
    // from the others.
    EXPECT_TRUE(fs::exists(actions / "detection_1" / "old"));
    EXPECT_TRUE(fs::exists(actions / "loose"));
}

// An action that runs longer than a day keeps its directory while its
// process runs; once that process has gone, the age alone decides.
TEST(Cleanup, ActionDirectoriesOfRunningActionsStay) {
    const ActionsAndProcesses installation;
    const fs::path& actions = installation.actions;
    const pid_t dead = installation.dead;
    const HeldInChild& running = installation.running;
    // Builds a record as JSON text. The last argument is inserted as it stands after the process
    // id, so it has to start with a comma.
    const auto record = [](bool complete, pid_t pid, const std::string& more = "") {
        return std::string("{\"is_complete\":") + (complete ? "true" : "false") +
               ",\"pid\":" + std::to_string(pid) + more +
               ",\"progress\":\"Starting\",\"results\":[]}";
    };
    // Read from the held child while it runs, so the last two cases can give a start time that
    // fits it and one that does not.
    const uint64_t started =
        zelvor::indiscan::action::processStartTime(static_cast<uint32_t>(running.pid()));
    ASSERT_NE(0u, started);
    const auto startedAt = [](uint64_t time) {
        return ",\"pid_start_time\":" + std::to_string(time);
    };
    // Age comes first: detection_4 and detection_5 are 10 seconds old and stay whatever their
    // records say. Past a day, only an incomplete record naming a running process keeps the
    // directory. Without a start time the process id is enough, as in detection_2; with one, it
    // must match, so a start one second off counts as another process.
    const struct {
        const char* name;
        std::string record;  // empty: none
        long age;
        bool kept;
    } cases[] = {
        {"detection_1", record(true, running.pid()), 90000, false},  // complete
        {"detection_2", record(false, running.pid()), 90000, true},  // running
        {"detection_3", record(false, dead), 90000, false},          // dead
        {"detection_4", record(false, running.pid()), 10, true},     // new
        {"detection_5", record(true, dead), 10, true},               // new, complete
        {"detection_6", "", 90000, false},                           // no record
        {"detection_7", "{\"is_complete\":", 90000, false},          // unreadable
        // The running process started when its record says it did ...
        {"detection_8", record(false, running.pid(), startedAt(started)), 90000, true},
        // ... or it is another one that was given the id later.
        {"detection_9", record(false, running.pid(), startedAt(started + 1)), 90000, false},
    };
    for (const auto& c : cases) {
        const fs::path directory = actions / c.name;
        fs::create_directory(directory);
        writeFile(directory / "rules.yar", "");
        // Only the entries are dated here. The directory keeps its real creation time, which does
        // not save the cases expected to go.
        writtenAgo(directory / "rules.yar", c.age);
        if (!c.record.empty()) {
            writeFile(directory / "progress.json", c.record);
            writtenAgo(directory / "progress.json", c.age);
        }
    }
    cleanupOldActionFiles(boost::make_shared<ManualClock>(kNow));
    for (const auto& c : cases) {
        EXPECT_EQ(c.kept, fs::exists(actions / c.name)) << c.name;
    }
    // Nothing was created in the directories that stay.
    EXPECT_FALSE(fs::exists(actions / "detection_2" / ".lock"));
}

// What an ended action left that must not stay goes at once: the rule
// copies its record lists, a temporary record and its scanner's captures.
// An action at work keeps them, and no other file goes.
TEST(Cleanup, WhatAnEndedActionLeftIsRemoved) {
    const ActionsAndProcesses installation;
    const fs::path& actions = installation.actions;
    const pid_t dead = installation.dead;
    const HeldInChild& running = installation.running;
    // The list mixes one plain file name with a path that leads out of the directory and with the
    // lock file. Only the plain name may be acted on.
    const auto record = [](bool complete, pid_t pid) {
        return std::string("{\"files_to_remove\":[\"one.yar\",\"../outside.yar\",\".lock\"],") +
               "\"is_complete\":" + (complete ? "true" : "false") +
               ",\"pid\":" + std::to_string(pid) + ",\"progress\":\"Starting\",\"results\":[]}";
    };
    // Two names carry the patterns of a temporary record and a scanner capture; two.yar is a rule
    // file that no record lists, so it has to stay.
    const std::vector<std::string> files{".lock",
                                         ".progress.json.0123abcd.tmp",
                                         ".subprocess-0123abcd.stdout.tmp",
                                         "one.yar",
                                         "two.yar",
                                         "top.vantro.yara",
                                         "work.json"};
    // Written in sorted order, because it is compared element by element with a sorted listing.
    // Gone are one.yar and the two temporary files, while .lock stays although the record lists
    // it.
    const std::vector<std::string> ended{".lock", "progress.json", "top.vantro.yara", "two.yar",
                                         "work.json"};
    std::vector<std::string> all = files;
    all.push_back("progress.json");
    std::sort(all.begin(), all.end());
    // An action has ended when its process is gone or its record is complete; detection_2 is
    // cleaned although the process it names still runs.
    const struct {
        const char* name;
        std::string record;
        std::vector<std::string> left;
    } cases[] = {
        {"detection_1", record(false, dead), ended},
        {"detection_2", record(true, running.pid()), ended},
        {"detection_3", record(false, running.pid()), all},
    };
    // This is the file that "../outside.yar" reaches from an action directory, so its survival
    // shows that the listed path was not followed.
    writeFile(actions / "outside.yar", "");
    for (const auto& c : cases) {
        const fs::path directory = actions / c.name;
        fs::create_directory(directory);
        for (const std::string& file : files) {
            writeFile(directory / file, "");
        }
        writeFile(directory / "progress.json", c.record);
    }
    // Uses the real time because these files keep their real write times. They are seconds old, so
    // no directory goes for its age and only the removal of leftovers is seen.
    cleanupOldActionFiles(boost::make_shared<ManualClock>(std::time(nullptr)));
    for (const auto& c : cases) {
        std::vector<std::string> left;
        for (fs::directory_iterator it(actions / c.name), end; it != end; ++it) {
            left.push_back(it->path().filename().string());
        }
        // A directory iterator gives its entries in no fixed order, so they are sorted before the
        // comparison.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(c.left, left) << c.name;
    }
    EXPECT_TRUE(fs::exists(actions / "outside.yar"));
}
