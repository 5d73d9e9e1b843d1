/*
 * Runs the job queue against a real directory tree and real shells, and checks both what each call
 * returns and which files it leaves behind. The queue gets the fixture's clock, so result ages and
 * expiry move only when a test sets or advances it, while job time limits still run in real time.
 * Refusals are compared by their exact text through errorOf. Log lines are checked through a
 * LogCapture, which has to be in place before the call that logs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <ostream>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "Pellrin.hpp"
#include "ProgramRunner.hpp"
#include "QueueTestSupport.hpp"
#include "TempFile.hpp"
#include "WorkingDirectoryRestore.hpp"

using namespace zelvor::pln;
using zelvor::common::TempFile;
using zelvor::testing::bashJob;
using zelvor::testing::entriesIn;
using zelvor::testing::errorOf;
using zelvor::testing::kStart;
using zelvor::testing::LogCapture;
using zelvor::testing::rawJob;
using zelvor::testing::readFile;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

// Uses lstat so that a link reports its own mode and not its target's. The mask keeps at most
// 07777, so the failure value 0xffff can never equal a real mode and a missing path fails every
// comparison.
unsigned int modeOf(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xffff;
}

// A queue in a fresh tree.
class QueueTest : public zelvor::testing::QueueTreeTest {
protected:
    // The queue shares the fixture's clock object, so moving the clock after this call changes the
    // time the queue sees.
    Pellrin::Ptr queue() { return boost::make_shared<Pellrin>(dir.str(), true, clock); }
};

TEST_F(QueueTest, CreatesAPrivateLayout) {
    const Pellrin::Ptr q = queue();
    EXPECT_EQ(dir / "Jobs/Prestaged", q->prestagedJobsDir());
    EXPECT_EQ(dir / "Jobs/Complete", q->completeJobsDir());
    EXPECT_EQ(dir / "Jobs/Pending", q->pendingJobsDir());
    EXPECT_EQ(dir / ".PLN_exec.lock", q->execLockFile());
    EXPECT_EQ(dir / ".PLN_jobs.lock", q->jobLockFile());
    // The locks carry no data, only their existence and mode matter, hence the size of exactly
    // zero.
    for (const char* lock : {".PLN_exec.lock", ".PLN_jobs.lock"}) {
        EXPECT_TRUE(fs::is_regular_file(dir / lock));
        EXPECT_EQ(0u, fs::file_size(dir / lock));
        EXPECT_EQ(0600u, modeOf(dir / lock)) << lock;
    }
    // Jobs is checked along with its subdirectories, because an open parent would let others
    // rename or replace the private directories inside it.
    for (const char* sub : {"Jobs", "Jobs/Prestaged", "Jobs/Complete", "Jobs/Pending"}) {
        EXPECT_EQ(0700u, modeOf(dir / sub)) << sub;
    }
}

TEST_F(QueueTest, WithoutCreationNeedsTheJobsDirectory) {
    // Without creation a missing Jobs directory is refused at once, and the message names the full
    // path that was looked for.
    EXPECT_EQ("Jobs directory does not exist at: " + (dir / "Jobs").string(),
              errorOf([&] { Pellrin(dir.str(), false); }));
    // With creation on but the root itself absent, the lock file is the step that is reported as
    // failing.
    EXPECT_EQ("Unexpected error initializing lock file",
              errorOf([&] { Pellrin((dir / "missing").string(), true); }));

    // Missing subdirectories are made by the first operation that needs one.
    fs::create_directory(dir / "Jobs");
    // Only the directories are checked from here on, so this queue does without the test clock and
    // the result written below can have the arbitrary times 1 and 2.
    Pellrin q(dir.str(), false);
    EXPECT_FALSE(fs::exists(q.pendingJobsDir()));
    EXPECT_TRUE(q.addPendingJob("1", bashJob("true")));
    EXPECT_EQ(0700u, modeOf(q.pendingJobsDir()));
    q.writeJobResult("1", boost::make_shared<PellrinJobResult>(0, "", "", 1, 2));
    EXPECT_EQ(0700u, modeOf(q.completeJobsDir()));
    // Neither adding a job nor storing a result needs this directory, so it must still be absent.
    EXPECT_FALSE(fs::exists(q.prestagedJobsDir()));
}

TEST_F(QueueTest, AJobIsQueuedOnce) {
    const Pellrin::Ptr q = queue();
    EXPECT_TRUE(q->addPendingJob("123", bashJob("echo first")));
    const std::string jobFile = (q->pendingJobsDir() / "123.xml").string();
    // Taken before the second add, so that any rewrite of the file shows, even one that would
    // still parse.
    const std::string before = readFile(jobFile);
    LogCapture log;
    // The second job has the same id but another script: the id alone decides, and the first job
    // wins.
    EXPECT_FALSE(q->addPendingJob("123", bashJob("echo second")));
    EXPECT_EQ(before, readFile(jobFile));
    EXPECT_TRUE(log.contains(jobFile + " already exists. Don't need to add it"));
    EXPECT_EQ("echo first", PellrinJob::fromFile(jobFile)->script);
}

TEST_F(QueueTest, JobIdsMustBePlainFileNames) {
    const Pellrin::Ptr q = queue();
    // The last two arguments are the time of the result and the time it expires, here seconds 1
    // and 2.
    const PellrinJobResult::Ptr result = boost::make_shared<PellrinJobResult>(0, "", "", 1, 2);
    // Covers the empty id, leading dots, path separators, a space, shell syntax, a line break, a
    // letter outside ASCII and a length of 201, one past the limit.
    for (const std::string& id :
         std::vector<std::string>{"", ".", "..", ".hidden", "a/b", "../x", "a b", "$(id)", "`id`",
                                  "a;b", "a\nb", "é", std::string(201, 'a')}) {
        const std::string expected =
            "Invalid job id (up to 200 letters, digits, '.', '_' or '-', not starting with '.'): " +
            id;
        // Every entry point that takes an id has to refuse it by itself, with the same message and
        // the id repeated unchanged.
        EXPECT_EQ(expected, errorOf([&] { q->addPendingJob(id, bashJob("true")); })) << id;
        EXPECT_EQ(expected, errorOf([&] { q->getResult(id, 10); })) << id;
        EXPECT_EQ(expected, errorOf([&] { q->writeJobResult(id, result); })) << id;
        EXPECT_EQ(expected, errorOf([&] { q->runJobInline(id, rawJob("true")); })) << id;
        EXPECT_EQ(expected, errorOf([&] { q->processJob(id, rawJob("true")); })) << id;
    }
    // Empty directories show that the id is checked before anything is written, including
    // temporary files.
    EXPECT_EQ(0u, entriesIn(q->pendingJobsDir()));
    EXPECT_EQ(0u, entriesIn(q->completeJobsDir()));
    EXPECT_EQ(0u, entriesIn(tmp()));
    for (const std::string& id : std::vector<std::string>{
             "1234567890", "lsof", "fileitem-live-files", "a.b_C-9", std::string(200, 'a')}) {
        EXPECT_TRUE(q->addPendingJob(id, bashJob("true"))) << id;
        q->writeJobResult(id, result);
        // The stored result dates from second 1 and expired at second 2, so it is found only
        // because the allowed age of 1u << 31 seconds reaches back that far. Expiry alone does not
        // hide a result.
        EXPECT_TRUE(q->getResult(id, 1u << 31)) << id;
    }
}

// A result is reused while no older than the caller allows; an old one is
// deleted only once it has also expired.
TEST_F(QueueTest, ResultReuseAndExpiryAtTheBoundaries) {
    const Pellrin::Ptr q = queue();
    const fs::path file = q->completeJobsDir() / "42.xml";
    // Made at kStart and valid up to and including kStart + 100; the steps below move the clock
    // across both limits.
    q->writeJobResult("42",
                      boost::make_shared<PellrinJobResult>(0, "out", "", kStart, kStart + 100));

    // The result is now 50 seconds old: an allowed age of 50 still accepts it, 49 does not.
    clock->set(kStart + 50);
    ASSERT_TRUE(q->getResult("42", 50));
    EXPECT_EQ("out", q->getResult("42", 50)->stdOut);
    {
        LogCapture log;
        EXPECT_FALSE(q->getResult("42", 49));
        EXPECT_TRUE(log.contains("Found result for job 42 but it is too old for this request"));
        EXPECT_FALSE(log.contains("expired"));
        EXPECT_TRUE(fs::exists(file));
    }
    clock->set(kStart + 100);  // expires after this second, not in it
    // Age 100 against an allowed 99 is too old, but the file has not expired yet and so must
    // survive the refusal.
    EXPECT_FALSE(q->getResult("42", 99));
    EXPECT_TRUE(fs::exists(file));
    // One second later both conditions hold: age 101 exceeds the allowed 100, and kStart + 101 is
    // past the expiry, so this lookup also deletes the file.
    clock->set(kStart + 101);
    {
        LogCapture log;
        EXPECT_FALSE(q->getResult("42", 100));
        EXPECT_TRUE(log.contains("Found result for job 42 but it is expired"));
        EXPECT_FALSE(fs::exists(file));
    }
    // Young but already expired: still returned.
    q->writeJobResult("43", boost::make_shared<PellrinJobResult>(1, "", "", kStart + 101, kStart));
    // Its age is 0, which even an allowed age of 0 accepts, although it expired 101 seconds ago.
    ASSERT_TRUE(q->getResult("43", 0));
    // An id with no stored result gives an empty pointer, not an error.
    EXPECT_FALSE(q->getResult("44", 1000));
}

TEST_F(QueueTest, AStreamedResultIsTheFileAWholeOneWouldBe) {
    const Pellrin::Ptr q = queue();
    // The byte 0xfe never occurs in valid UTF-8, so this output cannot be stored as plain text and
    // has to come back byte for byte.
    const std::string big(100000, '\xfe');
    // The length 6 is given explicitly because the zero byte inside would otherwise end the string
    // after four characters.
    for (const std::string& out : {std::string(), std::string("a<&>\0b", 6), big}) {
        // Both writes use the same exit code, error text and times, so the way the output is
        // supplied is the only thing that could make the files differ.
        q->writeJobResult(
            "whole", boost::make_shared<PellrinJobResult>(3, out, "err", kStart, kStart + 100));
        // Written in pieces of every size the writer chooses.
        q->writeJobResult(
            "streamed", boost::make_shared<PellrinJobResult>(3, "", "err", kStart, kStart + 100),
            [&out](std::ostream& stream) {
                // Pieces grow by one byte each round and the last is cut to what is left. Six
                // bytes go out as 1, 2 and 3; for 100000 bytes the first 446 pieces cover 99681
                // and the next is cut to 319. An empty output makes no write at all.
                for (std::size_t at = 0, piece = 1; at < out.size(); at += piece, ++piece) {
                    stream.write(out.data() + at, std::min(piece, out.size() - at));
                }
            },
            0);
        EXPECT_EQ(readFile(q->completeJobsDir() / "whole.xml"),
                  readFile(q->completeJobsDir() / "streamed.xml"))
            << out.size();
        ASSERT_TRUE(q->getResult("streamed", 1000)) << out.size();
        // Equal files could still both be wrong, so the output is also read back and compared with
        // the original.
        EXPECT_EQ(out, q->getResult("streamed", 1000)->stdOut);
    }
}

TEST_F(QueueTest, AnUnreadableResultIsAnErrorAndStays) {
    const Pellrin::Ptr q = queue();
    const fs::path file = q->completeJobsDir() / "7.xml";
    writeFile(file, "garbage");
    // A damaged file is reported to the caller instead of being treated as no result, and the
    // lookup leaves it in place; cleanupOldResults is what removes such files.
    EXPECT_EQ("Invalid job result in: " + file.string(), errorOf([&] { q->getResult("7", 10); }));
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(QueueTest, CleanupDeletesExpiredAndUnreadableResults) {
    const Pellrin::Ptr q = queue();
    const fs::path complete = q->completeJobsDir();
    // The clock stands at kStart, so an expiry of kStart - 1 is past, while kStart itself is the
    // last valid second. All three are dated 0, which shows that cleanup goes by expiry and not by
    // age.
    q->writeJobResult("expired", boost::make_shared<PellrinJobResult>(0, "", "", 0, kStart - 1));
    q->writeJobResult("lastSecond", boost::make_shared<PellrinJobResult>(0, "", "", 0, kStart));
    q->writeJobResult("young", boost::make_shared<PellrinJobResult>(0, "", "", 0, kStart + 9));
    // Cleanup tries to load every regular file whatever its extension, so this one is deleted too.
    writeFile(complete / "junk.txt", "not xml");
    // A directory cannot be a result and must be passed over, not deleted.
    fs::create_directory(complete / "subdir");

    LogCapture log;
    q->cleanupOldResults();
    EXPECT_FALSE(fs::exists(complete / "expired.xml"));
    EXPECT_TRUE(log.contains("Results in " + (complete / "expired.xml").string() + " are expired"));
    EXPECT_FALSE(fs::exists(complete / "junk.txt"));
    EXPECT_TRUE(
        log.contains("File " + (complete / "junk.txt").string() + " failed to load. Deleting it."));
    EXPECT_TRUE(fs::exists(complete / "lastSecond.xml"));
    EXPECT_TRUE(fs::exists(complete / "young.xml"));
    EXPECT_TRUE(fs::is_directory(complete / "subdir"));

    // With the whole directory gone, cleanup has to log that and return without an exception.
    fs::remove_all(complete);
    LogCapture quiet;
    q->cleanupOldResults();
    EXPECT_TRUE(quiet.contains("There is no completed jobs dir. No work to do"));
}

TEST_F(QueueTest, RunsBashAndRawJobs) {
    const Pellrin::Ptr q = queue();
    const struct {
        PellrinJob::Ptr job;
        int exitCode;
        std::string out;
        std::string err;
        // Expected seconds until the result expires. Rows leave it out when the job's own 600
        // applies; the killed job sets 60.
        long life = 600;
    } cases[] = {
        {bashJob("echo out; echo err >&2; exit 3"), 3, "out\n", "err\n"},
        {bashJob("printf '%s|' \"$@\"", 0, 600, " 'a b' c"), 0, "a b|c|", ""},
        {bashJob("printf 'no newline'"), 0, "no newline", ""},
        {rawJob("echo raw; exit 4"), 4, "raw\n", ""},
        {boost::make_shared<PellrinJob>(0, 600, "echo raw", "raw", " ignored"), 0, "raw\n", ""},
        {rawJob("kill -TERM $$"), 128 + 15, "Ended by signal 15 (Terminated)", "", 60},
    };
    // The argument text is split by shell rules, so " 'a b' c" arrives as the two words "a b" and
    // "c". A raw job's arguments do not show up in its output. The signal row expects 143, which
    // is 128 + 15.
    for (const auto& c : cases) {
        // Moves the time before each run, so a result stamped with an earlier run's time or with
        // the queue's start would fail the checks below.
        clock->advance(7);
        const PellrinJobResult::Ptr result = q->processJob("job1", c.job);
        EXPECT_EQ(c.exitCode, result->exitCode) << c.job->script;
        EXPECT_EQ(c.out, result->stdOut) << c.job->script;
        EXPECT_EQ(c.err, result->stdErr) << c.job->script;
        EXPECT_EQ(clock->now(), result->timestamp);
        EXPECT_EQ(clock->now() + c.life, result->expiration);
    }
    EXPECT_EQ(0u, entriesIn(tmp()));                 // script and capture files are gone
    EXPECT_EQ(0u, entriesIn(q->completeJobsDir()));  // nothing stored
}

// The result answers the job's question, and a run killed from outside (the
// shell reports 128 + the signal) says so and is kept a minute, whatever it
// wrote.
TEST_F(QueueTest, ResultsCarryTheQuestionAndKilledRunsExpireSoon) {
    const Pellrin::Ptr q = queue();
    // The second argument is the time limit, with 0 for none, and the third is how many seconds
    // the result stays valid.
    const PellrinJob::Ptr job = bashJob("echo answer", 0, 680);
    job->workDigest = std::string(64, 'c');
    const PellrinJobResult::Ptr result = q->processJob("job1", job);
    EXPECT_EQ(job->workDigest, result->workDigest);
    EXPECT_EQ(clock->now() + 680, result->expiration);

    const struct {
        const char* script;
        int exitCode;
        std::string out;
    } cases[] = {
        {"echo partial; sh -c 'kill -KILL $$'", 128 + 9, "Ended by signal 9 (Killed)"},
        {"kill -TERM $$", 128 + 15, "Ended by signal 15 (Terminated)"},
    };
    // In the first case only the inner shell is killed and the outer one passes on its status,
    // 137. In the second the job's own shell dies. Both must look alike to the caller, and the
    // text "partial" gives way to the message.
    for (const auto& c : cases) {
        const PellrinJob::Ptr killed = bashJob(c.script, 0, 680);
        killed->workDigest = job->workDigest;
        const PellrinJobResult::Ptr cut = q->processJob("job1", killed);
        EXPECT_EQ(c.exitCode, cut->exitCode) << c.script;
        EXPECT_EQ(c.out, cut->stdOut) << c.script;
        // 60 replaces the 680 the job asked for, so the job can soon be tried again.
        EXPECT_EQ(clock->now() + 60, cut->expiration) << c.script;
        EXPECT_EQ(job->workDigest, cut->workDigest) << c.script;
    }
}

TEST_F(QueueTest, RefusedJobsRaiseAndStoreNothing) {
    const Pellrin::Ptr q = queue();
    LogCapture log;
    const auto perl = boost::make_shared<PellrinJob>(0, 600, "print 1", "perl", "");
    EXPECT_EQ("Unknown scrypt type: perl", errorOf([&] { q->runJobInline("9", perl); }));
    EXPECT_TRUE(log.contains("Unknown script type?: perl"));
    // The type is compared with case, so "Bash" is as unknown as "perl".
    const auto bash = boost::make_shared<PellrinJob>(0, 600, "true", "Bash", "");
    EXPECT_EQ("Unknown scrypt type: Bash", errorOf([&] { q->runJobInline("9", bash); }));
    EXPECT_EQ("Job 9 has no command to run", errorOf([&] { q->runJobInline("9", rawJob("")); }));
    // fs::remove deletes a directory only when it is empty, so this step also shows that the
    // refused jobs left no temporary files.
    fs::remove(tmp());
    EXPECT_EQ("Directory does not exist: " + tmp().string(),
              errorOf([&] { q->runJobInline("9", bashJob("true")); }));
    // runJobInline stores a result after a successful run; a refusal has to end before that step.
    EXPECT_EQ(0u, entriesIn(q->completeJobsDir()));
}

TEST_F(QueueTest, RunJobInlineStoresTheResult) {
    const Pellrin::Ptr q = queue();
    const PellrinJobResult::Ptr result = q->runJobInline("lsof", rawJob("echo listed"));
    EXPECT_EQ("listed\n", result->stdOut);
    // An allowed age of 0 is enough because the clock has not moved since the run.
    const PellrinJobResult::Ptr stored = q->getResult("lsof", 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ("listed\n", stored->stdOut);
    EXPECT_EQ(kStart, stored->timestamp);
    EXPECT_EQ(kStart + 600, stored->expiration);
}

TEST_F(QueueTest, TheChildGetsTheTimeLimitInItsEnvironment) {
    const Pellrin::Ptr q = queue();
    // In the shell, ${X-unset} prints "unset" only when X does not exist, and ${X+set} prints
    // "set" even when X is empty. Together they tell an empty variable from a missing one: a limit
    // of 0 must give "|set" and not "unset|".
    const std::string script = "echo \"${PLN_TIMEOUT_SECS-unset}|${PLN_TIMEOUT_SECS+set}\"";
    EXPECT_EQ("7|set\n", q->processJob("env", bashJob(script, 7))->stdOut);
    EXPECT_EQ("|set\n", q->processJob("env", bashJob(script, 0))->stdOut);
    EXPECT_STREQ("", ::getenv("PLN_TIMEOUT_SECS"));  // a lasting setting of this process
}

// The time limit ends the job's whole process group, not only its shell.
TEST_F(QueueTest, ATimeOutEndsTheWholeGroup) {
    const Pellrin::Ptr q = queue();
    const fs::path pidFile = dir / "background.pid";
    // The script notes the process id of a background sleep, then waits, which keeps the shell
    // alive well past its limit of one second.
    const std::string script = "sleep 60 & echo $! > " + pidFile.string() + "; echo started; wait";
    const PellrinJobResult::Ptr result = q->processJob("slow", bashJob(script, 1, 30));
    EXPECT_EQ(1, result->exitCode);
    // The message takes the place of the output, so the "started" already written is not returned.
    EXPECT_EQ("Process did not complete in time", result->stdOut);
    EXPECT_EQ("", result->stdErr);
    // The limit passes in real time while the test clock stands still, so expiry still counts from
    // kStart.
    EXPECT_EQ(kStart + 30, result->expiration);

    const std::string pid = readFile(pidFile);
    ASSERT_FALSE(pid.empty());
    // Polled, because a killed process can linger for a moment before it is gone from /proc.
    EXPECT_TRUE(waitFor([&] {
        std::string stat;
        try {
            // echo ended the number with a line break, which has to go before the number can be
            // part of a path.
            stat = readFile("/proc/" + pid.substr(0, pid.size() - 1) + "/stat");
        } catch (const std::exception&) {
            return true;  // gone
        }
        // The line reads like "123 (sleep) Z 1": the name in parentheses may itself hold spaces or
        // parentheses, so the search starts from the last ')', and the state letter is two
        // characters on. Z is a zombie and X is dead; either counts as ended.
        const char state = stat[stat.rfind(')') + 2];
        return state == 'Z' || state == 'X';
    }));
    EXPECT_EQ(0u, entriesIn(tmp()));
}

// Paths reach the shell as one word, whatever characters they hold.
TEST_F(QueueTest, ScriptPathsAreQuotedForTheShell) {
    const Pellrin::Ptr q = queue();
    // If a shell expanded this name, one of the touch commands would run and leave a file; the
    // quotes and spaces would break a path that was quoted carelessly.
    const fs::path oddTmp = dir / "tmp $(touch pwned) `touch pwned2` \"x\" 'y'";
    fs::create_directory(oddTmp);
    TempFile::setDefaultDirectory(oddTmp.string());
    PellrinJobResult::Ptr result;
    {
        // touch is given relative names, so the working directory has to be the tree in which the
        // checks below look.
        zelvor::common::WorkingDirectoryRestore inTree(dir.str());  // where "touch" would write
        result = q->processJob("odd", bashJob("echo ran"));
    }
    EXPECT_EQ("ran\n", result->stdOut);
    EXPECT_EQ(0, result->exitCode);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
}

}  // namespace
