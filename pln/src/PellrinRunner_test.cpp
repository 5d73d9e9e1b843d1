/*
 * Drives the queue's runner inside the test process, with a clock the fixture hands in, so stored
 * times can be compared exactly. Jobs append their names to a run log, which shows order and
 * repetition that the stored results cannot. The tests cover the order of a run, failures that
 * become stored results, jobs that arrive during or just after a run, the two locks, and the
 * ownership and mode checks made before a job may run. Where timing matters, files, a log callback
 * or a pipe hold one side back instead of fixed waits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <thread>

#include "LogCapture.hpp"
#include "Pellrin.hpp"
#include "ProgramRunner.hpp"
#include "QueueTestSupport.hpp"

using namespace zelvor::pln;
using zelvor::testing::bashJob;
using zelvor::testing::entriesIn;
using zelvor::testing::exitStatusOf;
using zelvor::testing::kStart;
using zelvor::testing::LockHolder;
using zelvor::testing::lockIsFree;
using zelvor::testing::LogCapture;
using zelvor::testing::rawJob;
using zelvor::testing::readFile;
using zelvor::testing::setAge;
using zelvor::testing::startChildProcess;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

// A queue in a fresh tree, run as the runner program runs it.
class RunnerTest : public zelvor::testing::QueueTreeTest {
protected:
    // The base class has to set up its tree first, since the queue is opened in it.
    void SetUp() override {
        QueueTreeTest::SetUp();
        q = boost::make_shared<Pellrin>(dir.str(), true, clock);
    }

    // Reads the result file itself instead of asking the queue, so a test sees exactly what was
    // stored; null means that no such file exists.
    PellrinJobResult::Ptr result(const std::string& id) {
        const fs::path file = q->completeJobsDir() / (id + ".xml");
        return fs::exists(file) ? PellrinJobResult::fromFile(file.string())
                                : PellrinJobResult::Ptr();
    }
    fs::path pending(const std::string& name) const { return q->pendingJobsDir() / name; }
    // A job that appends its name to the run log.
    PellrinJob::Ptr loggingJob(const std::string& name) const {
        // The name goes to the log and to standard output, so one job can be checked for when it
        // ran and for what was stored.
        return bashJob("echo " + name + " >> " + runLog.string() + "; echo " + name);
    }
    // No log yet means that no logging job has run, which reads as empty text rather than an
    // error.
    std::string runOrder() const { return fs::exists(runLog) ? readFile(runLog) : ""; }

    Pellrin::Ptr q;
    const fs::path runLog = dir / "run.log";
};

// The age is set after the job is added, because adding writes the file. With ages of 30, 10 and
// 20 seconds the order must be third, second, first, which is neither the order of adding nor its
// reverse.
TEST_F(RunnerTest, RunsEveryPendingJobNewestFirst) {
    const struct {
        const char* id;
        long age;
    } jobs[] = {{"first", 30}, {"third", 10}, {"second", 20}};
    for (const auto& job : jobs) {
        ASSERT_TRUE(q->addPendingJob(job.id, loggingJob(job.id)));
        setAge(pending(std::string(job.id) + ".xml"), job.age);
    }
    EXPECT_TRUE(q->maybeExecuteJobs());
    EXPECT_EQ("third\nsecond\nfirst\n", runOrder());
    for (const auto& job : jobs) {
        const PellrinJobResult::Ptr stored = result(job.id);
        ASSERT_TRUE(stored) << job.id;
        EXPECT_EQ(0, stored->exitCode);
        EXPECT_EQ(std::string(job.id) + "\n", stored->stdOut);
    }
    EXPECT_EQ(0u, entriesIn(q->pendingJobsDir()));
    // No script file may remain once its job is done.
    EXPECT_EQ(0u, entriesIn(tmp()));
}

TEST_F(RunnerTest, FailedJobsGetAStoredFailureResult) {
    // Here 0 is the timeout and 900 the expiry: a job that was read but cannot run keeps its own
    // expiry, counted from the clock's time.
    ASSERT_TRUE(q->addPendingJob("perl", boost::make_shared<PellrinJob>(0, 900, "1", "perl", "")));
    ASSERT_TRUE(q->addPendingJob("empty", rawJob("", 0, 60)));
    ASSERT_TRUE(q->addPendingJob("works", loggingJob("works")));
    // A file in the pending directory counts as a job whatever its extension. Its result is named
    // after the part before the extension, so notes.txt is answered under "notes", with the 600
    // seconds used when no expiry can be read.
    writeFile(pending("notes.txt"), "just notes");
    LogCapture log;
    EXPECT_TRUE(q->maybeExecuteJobs());

    const struct {
        const char* id;
        std::string out;
        long expiration;
    } failures[] = {
        {"perl", "Unknown scrypt type: perl", kStart + 900},
        {"empty", "Job empty has no command to run", kStart + 60},
        {"notes", "Invalid job described in: " + pending("notes.txt").string(), kStart + 600},
    };
    for (const auto& f : failures) {
        const PellrinJobResult::Ptr stored = result(f.id);
        ASSERT_TRUE(stored) << f.id;
        EXPECT_EQ(1, stored->exitCode) << f.id;
        EXPECT_EQ(f.out, stored->stdOut);
        EXPECT_EQ("", stored->stdErr);
        EXPECT_EQ(kStart, stored->timestamp);
        EXPECT_EQ(f.expiration, stored->expiration) << f.id;
        EXPECT_EQ(1u, log.count("Job Execution exception: " + f.out)) << f.id;
    }
    // Shows that the three failures did not end the run early.
    EXPECT_EQ("works\n", runOrder());  // the others went on regardless
    EXPECT_EQ(0u, entriesIn(q->pendingJobsDir()));
}

// A temporary file left by a writer that died is not a job: it is removed,
// and nothing is stored under its name.
TEST_F(RunnerTest, LeftOverTemporaryFilesAreRemoved) {
    writeFile(pending(".12.xml.1a2b3c4d.tmp"), "<job><expire_sec");
    // With nothing before the extension there is no job name to store a result under, so this one
    // is dropped as well.
    writeFile(pending(".xml"), "");
    EXPECT_TRUE(q->maybeExecuteJobs());
    EXPECT_EQ(0u, entriesIn(q->pendingJobsDir()));
    EXPECT_EQ(0u, entriesIn(q->completeJobsDir()));
}

TEST_F(RunnerTest, AJobQueuedDuringARunRunsInTheSameRun) {
    const fs::path laterJob = dir / "later.xml";
    // Prepared outside the queue, so that the running job can bring it in with a plain copy.
    // toFile gives it mode 0600 and cp carries that over, so the copy passes the runner's mode
    // check.
    loggingJob("later")->toFile(laterJob.string());
    ASSERT_TRUE(q->addPendingJob(
        "early", bashJob("cp " + laterJob.string() + " " + pending("later.xml").string() +
                         "; echo early >> " + runLog.string())));
    // A single call has to do both, which means the runner lists the directory again after
    // finishing a job.
    EXPECT_TRUE(q->maybeExecuteJobs());
    EXPECT_EQ("early\nlater\n", runOrder());
    EXPECT_TRUE(result("later"));
    EXPECT_EQ(0u, entriesIn(q->pendingJobsDir()));
}

// A job queued just as the runner lets go of the exec lock would be left to
// a runner that already gave up on that lock; the runner looks once more.
TEST_F(RunnerTest, AJobQueuedAsTheRunnerStopsStillRuns) {
    ASSERT_TRUE(q->addPendingJob("early", loggingJob("early")));
    LogCapture log;
    // The callback adds the job at the very moment the runner reports the lock as released, a gap
    // too short to hit by timing. It uses a second Pellrin object, as another process would.
    log.whenLogged("Released execution lock",
                   [this] { Pellrin(dir.str(), false).addPendingJob("late", loggingJob("late")); });
    EXPECT_TRUE(q->maybeExecuteJobs());
    EXPECT_EQ("early\nlate\n", runOrder());
    EXPECT_TRUE(result("late"));
    EXPECT_EQ(0u, entriesIn(q->pendingJobsDir()));
    // Looking once more means taking the lock again, so it must also be given back again.
    EXPECT_TRUE(lockIsFree(q->execLockFile()));
}

TEST_F(RunnerTest, WithoutAPendingDirectoryTheRunnerStopsAtOnce) {
    fs::remove(q->pendingJobsDir());
    LogCapture log;
    // True although nothing ran: the runner did get its lock. The test of a held lock below gets
    // false.
    EXPECT_TRUE(q->maybeExecuteJobs());
    EXPECT_TRUE(log.contains("There is no pending dir. No work to do"));
    EXPECT_FALSE(log.contains("Done executing"));
    EXPECT_FALSE(fs::exists(q->pendingJobsDir()));
    EXPECT_TRUE(lockIsFree(q->execLockFile()));
}

TEST_F(RunnerTest, ARunnerFindingTheExecLockHeldGivesUp) {
    ASSERT_TRUE(q->addPendingJob("waiting", loggingJob("waiting")));
    const std::string before = readFile(pending("waiting.xml"));
    LockHolder otherRunner(q->execLockFile());
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(q->maybeExecuteJobs());
    // The runner does not give up at the first try; it keeps at it for at least half a second. The
    // steady clock is used because changes of the system time do not move it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_TRUE(log.contains("Could not acquire lock. Another process must be doing work"));
    EXPECT_EQ(before, readFile(pending("waiting.xml")));
    EXPECT_EQ("", runOrder());
}

// While a job runs the runner holds the exec lock but not the jobs lock, so
// foreground questions are not kept waiting.
TEST_F(RunnerTest, TheJobsLockIsFreeWhileAJobRuns) {
    // The job creates "started" and then waits for "go", so it is sure to be running while the
    // locks are looked at.
    const fs::path started = dir / "started";
    const fs::path go = dir / "go";
    ASSERT_TRUE(
        q->addPendingJob("slow", bashJob("touch " + started.string() + "; while [ ! -e " +
                                         go.string() + " ]; do sleep 0.01; done; echo done")));
    std::thread runner([this] { q->maybeExecuteJobs(); });
    const bool jobStarted = waitFor([&] { return fs::exists(started); });
    const bool jobsLockFree = lockIsFree(q->jobLockFile());
    const bool execLockFree = lockIsFree(q->execLockFile());
    // Written even if the job was never seen to start, since join would otherwise wait for a job
    // that waits for this file.
    writeFile(go, "");
    runner.join();
    // The checks come after join: a failed ASSERT returns from the test, and destroying a thread
    // that has not been joined ends the whole process.
    ASSERT_TRUE(jobStarted);
    EXPECT_TRUE(jobsLockFree);
    EXPECT_FALSE(execLockFree);
    ASSERT_TRUE(result("slow"));
    EXPECT_EQ("done\n", result("slow")->stdOut);
}

TEST_F(RunnerTest, OfSeveralProcessesAddingTheSameJobExactlyOneWins) {
    const int kProcesses = 8;
    // A starting gate: nothing is ever written to the pipe. A read blocks while any write end is
    // open and returns 0 once the last is closed, which lets the children go together.
    int start[2];
    ASSERT_EQ(0, ::pipe(start));
    std::vector<pid_t> adders;
    for (int i = 0; i < kProcesses; ++i) {
        // Each child inherits a write end and must close its own copy, or the gate would never
        // open.
        adders.push_back(startChildProcess([&, i] {
            ::close(start[1]);
            char byte;
            if (::read(start[0], &byte, 1) != 0) {
                return false;
            }
            return Pellrin(dir.str(), false).addPendingJob("same", loggingJob(std::to_string(i)));
        }));
    }
    ::close(start[0]);
    ::close(start[1]);  // every adder starts now
    std::vector<int> statuses;
    for (const pid_t adder : adders) {
        statuses.push_back(exitStatusOf(adder));
    }
    // Status 0 stands for an adder that was told its job was added, and 1 for one that found the
    // name taken. Eight adders must give one 0 and seven 1s.
    EXPECT_EQ(1, std::count(statuses.begin(), statuses.end(), 0));
    EXPECT_EQ(kProcesses - 1, std::count(statuses.begin(), statuses.end(), 1));
    EXPECT_EQ(1u, entriesIn(q->pendingJobsDir()));
    // The file that won is whole, not a mixture of several writers.
    EXPECT_NO_THROW(PellrinJob::fromFile(pending("same.xml").string()));
}

// A job runs with the runner's rights: one that another user could have
// written or changed is refused, with the reason as its stored result.
TEST_F(RunnerTest, JobsThatOthersCouldHaveWrittenAreRefused) {
    const fs::path marker = dir / "ran";
    // spoil makes one thing wrong after the job has been added, and mend puts back what later
    // cases share. Changes to the job file itself need no mending, as the refused job is removed.
    const struct {
        std::string reason;
        std::function<void(const fs::path& jobFile)> spoil;
        std::function<void()> mend;
    } cases[] = {
        {"is writable by group or others",
         [](const fs::path& f) { fs::permissions(f, fs::perms(0622)); }, [] {}},
        {"belongs to another user",
         [](const fs::path& f) { ASSERT_EQ(0, ::lchown(f.c_str(), 65534, 65534)); }, [] {}},
        {"is not a regular file",
         [&](const fs::path& f) {
             fs::rename(f, dir / "real.xml");
             // The target is the untouched job file with the right owner and mode, so the link
             // itself is the one reason left to refuse it.
             fs::create_symlink(dir / "real.xml", f);
         },
         [] {}},
        {"is writable by group or others",
         [&](const fs::path&) { fs::permissions(q->pendingJobsDir(), fs::perms(0770)); },
         [&] { fs::permissions(q->pendingJobsDir(), fs::perms(0700)); }},
        {"is writable by group or others",
         [&](const fs::path&) { fs::permissions(dir / "Jobs", fs::perms(0702)); },
         [&] { fs::permissions(dir / "Jobs", fs::perms(0700)); }},
        {"belongs to another user",
         [&](const fs::path&) { ASSERT_EQ(0, ::chown(dir.path().c_str(), 65534, 65534)); },
         [&] { ASSERT_EQ(0, ::chown(dir.path().c_str(), ::geteuid(), ::getegid())); }},
    };
    // Changing the owner of a file to another user takes root, so without it the whole test is
    // skipped, including the cases that need no such change.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    int index = 0;
    for (const auto& c : cases) {
        const std::string id = "job" + std::to_string(index++);
        ASSERT_TRUE(q->addPendingJob(id, bashJob("touch " + marker.string())));
        c.spoil(pending(id + ".xml"));
        // A refusal counts as the outcome of the job, not of the run, so the call still returns
        // true.
        EXPECT_TRUE(q->maybeExecuteJobs());
        // Comes before the checks, because a failed ASSERT leaves the test at once and the
        // directories should be back in order by then.
        c.mend();
        EXPECT_FALSE(fs::exists(marker)) << id;
        const PellrinJobResult::Ptr stored = result(id);
        ASSERT_TRUE(stored) << id;
        EXPECT_EQ(1, stored->exitCode);
        EXPECT_EQ(0u, stored->stdOut.find("Refusing to run job: ")) << stored->stdOut;
        EXPECT_NE(std::string::npos, stored->stdOut.find(c.reason)) << stored->stdOut;
        // symlink_status looks at the name itself. A plain exists would follow a link and judge
        // its target, so a leftover dangling link would go unseen.
        EXPECT_FALSE(fs::exists(fs::symlink_status(pending(id + ".xml")))) << id;
    }
}

}  // namespace
