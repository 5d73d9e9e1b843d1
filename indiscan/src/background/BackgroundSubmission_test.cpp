// The background submission of a foreground run, called in-process from the
// installation directory of a test tree, with the tree's real job runner.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <functional>

#include "program/DocumentTypeHandler.hpp"
#include "ErrorOf.hpp"
#include "InstallationTree.hpp"
#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "QueueTestSupport.hpp"
#include "WorkingDirectoryRestore.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::pln::Pellrin;
using zelvor::pln::PellrinJob;
using zelvor::pln::PellrinJobResult;
using zelvor::testing::entriesIn;
using zelvor::testing::errorOf;
using zelvor::testing::InstallationTree;
using zelvor::testing::LockHolder;
using zelvor::testing::LogCapture;
using zelvor::testing::ManualClock;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;

namespace {

const std::time_t kNow = 1700000000;
const unsigned int kTimeout = 120;
const unsigned int kExpire = 680;
const std::string kInput = "YWJjZDEyMzQwMTAwMDAzbjJ4Lnk%3D";
const std::string kFeatures = "F0011H003%202h";

// A template whose job prints what it was filled with and its argument.
const std::string kEchoTemplate = "echo 'in=||input||'\necho 'features=||features||' \"arg=$1\"\n";

class BackgroundSubmission : public ::testing::Test {
protected:
    BackgroundSubmission()
        : _inTree(tree.root().string()),
          clock(boost::make_shared<ManualClock>(kNow)),
          handler("FileItem"),
          queue(tree.tools().string(), false, clock) {
        writeFile(tree.bootstrapTemplate(), kEchoTemplate);
    }

    EvaluationContext::Ptr context(const std::string& features = kFeatures,
                                   const std::string& input = kInput) {
        const EvaluationContext::Ptr c = boost::make_shared<EvaluationContext>(
            false, features, input, handler.generateWorkHash(features, input), clock);
        c->setWorkDigest(handler.generateWorkDigest(features, input));
        return c;
    }
    std::string workHash() { return handler.generateWorkHash(kFeatures, kInput); }

    // What submitting the context ends with: the outcome's line, as the
    // handler would print it, or the error text.
    std::string submit(const EvaluationContext::Ptr& c) {
        try {
            handler.submitSelfBackground(c, kTimeout, kExpire, "FileItem");
        } catch (const BackgroundResult& outcome) {
            return "result:" + outcome.result();
        } catch (const BackgroundTaskSubmitted&) {
            return "submitted";
        } catch (const BackgroundTaskWaiting&) {
            return "waiting";
        } catch (const zelvor::common::Exception& e) {
            return std::string("error:") + e.what();
        }
        return "returned";
    }
    std::string submit() { return submit(context()); }

    // A result of the question of kFeatures and the input, run `age` seconds ago.
    void storeResult(int exitCode, const std::string& out, long age,
                     const std::string& input = kInput, long lifetime = kExpire) {
        const PellrinJobResult::Ptr result = boost::make_shared<PellrinJobResult>(
            exitCode, out, "", kNow - age, kNow - age + lifetime);
        result->workDigest = handler.generateWorkDigest(kFeatures, input);
        queue.writeJobResult(handler.generateWorkHash(kFeatures, input), result);
    }
    fs::path pendingFile() { return queue.pendingJobsDir() / (workHash() + ".xml"); }
    size_t pendingJobs() { return entriesIn(queue.pendingJobsDir()); }

    InstallationTree tree;

private:
    zelvor::common::WorkingDirectoryRestore _inTree;

protected:
    boost::shared_ptr<ManualClock> clock;
    NotYetImplementedOpenIocHandler handler;
    Pellrin queue;
};

}  // namespace

TEST_F(BackgroundSubmission, StoredResultAnswersWithoutQueueing) {
    storeResult(0, "_H(abcd1234):x.y\n", 100);
    EXPECT_EQ("result:_H(abcd1234):x.y\n", submit());
    EXPECT_EQ(0u, pendingJobs());
    // Using it does not use it up.
    EXPECT_EQ("result:_H(abcd1234):x.y\n", submit());

    storeResult(1, "Process did not complete in time", 100);
    EXPECT_EQ("error:Background Task Error: Process did not complete in time", submit());
    EXPECT_EQ(0u, pendingJobs());
}

// Two questions can share a work hash; a stored answer is only taken by the
// question it answers, and the other question is queued afresh.
TEST_F(BackgroundSubmission, StoredResultOfAnotherQuestionIsNotTaken) {
    // 31 * 'a' + 'O' == 31 * 'b' + '0': the same hash for both inputs.
    const std::string mine = kInput + "b0";
    const std::string other = kInput + "aO";
    ASSERT_EQ(handler.generateWorkHash(kFeatures, mine), handler.generateWorkHash(kFeatures, other));
    ASSERT_NE(handler.generateWorkDigest(kFeatures, mine),
              handler.generateWorkDigest(kFeatures, other));

    storeResult(0, "_H(abcd1234):other file\n", 10, other);
    LockHolder busyRunner(queue.execLockFile());
    EXPECT_EQ("submitted", submit(context(kFeatures, mine)));
    const PellrinJob::Ptr job = PellrinJob::fromFile(
        (queue.pendingJobsDir() / (handler.generateWorkHash(kFeatures, mine) + ".xml")).string());
    EXPECT_EQ(handler.generateWorkDigest(kFeatures, mine), job->workDigest);
    // The other question still finds its own answer.
    EXPECT_EQ("result:_H(abcd1234):other file\n", submit(context(kFeatures, other)));
}

// A run killed from outside is kept briefly: once that has passed the work
// is queued again instead of answering an empty error.
TEST_F(BackgroundSubmission, ExpiredResultIsNotTaken) {
    storeResult(137, "", 100, kInput, 60);
    LockHolder busyRunner(queue.execLockFile());
    EXPECT_EQ("submitted", submit());
}

TEST_F(BackgroundSubmission, MissingTemplateFailsEvenWithAStoredResult) {
    storeResult(0, "stored", 10);
    fs::remove(tree.bootstrapTemplate());
    EXPECT_EQ("error:Unexpected error finding bootstrap script", submit());
    EXPECT_EQ(0u, pendingJobs());
}

// The texts go into a shell script: anything a well-formed question cannot
// hold is refused before anything is queued.
TEST_F(BackgroundSubmission, RefusesTextsThatAreNotPlain) {
    const struct {
        std::string features;
        std::string input;
    } cases[] = {
        {"F0011'; touch pwned; '", kInput},    {kFeatures, kInput + "$(touch pwned)"},
        {kFeatures, kInput + "`touch pwned`"}, {kFeatures + "\ntouch pwned", kInput},
        {kFeatures, kInput + "\\'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ("error:Question holds characters that cannot be passed to a background job",
                  submit(context(c.features, c.input)))
            << c.features << " " << c.input;
    }
    EXPECT_EQ(0u, pendingJobs());
    EXPECT_FALSE(fs::exists(tree.root() / "pwned"));
}

TEST_F(BackgroundSubmission, QueuesTheFilledTemplateWhenNoResultIsUsable) {
    const struct {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"no result", [] {}},
        {"result older than the expiry", [this] { storeResult(0, "old", kExpire + 1); }},
        {"unreadable result",
         [this] { writeFile(queue.completeJobsDir() / (workHash() + ".xml"), "<x"); }},
    };
    // The runner finds the queue busy and leaves the job pending.
    LockHolder busyRunner(queue.execLockFile());
    for (const auto& c : cases) {
        c.prepare();
        LogCapture log;
        EXPECT_EQ("submitted", submit()) << c.name;
        EXPECT_TRUE(log.contains("PLN seemed to have ended already")) << c.name;
        ASSERT_EQ(1u, pendingJobs()) << c.name;
        const PellrinJob::Ptr job = PellrinJob::fromFile(pendingFile().string());
        EXPECT_EQ(kTimeout, job->timeoutSeconds);
        EXPECT_EQ(kExpire, job->expireSeconds);
        EXPECT_EQ(PellrinJob::SCRIPT_TYPE_BASH, job->scriptType);
        EXPECT_EQ(" FileItem", job->args);
        EXPECT_EQ("echo 'in=" + kInput + "'\necho 'features=" + kFeatures + "' \"arg=$1\"\n",
                  job->script);
        fs::remove(pendingFile());
    }
}

TEST_F(BackgroundSubmission, QueuedOnceThenWaiting) {
    LockHolder busyRunner(queue.execLockFile());
    EXPECT_EQ("submitted", submit());
    const std::string queued = zelvor::testing::readFile(pendingFile());
    EXPECT_EQ("waiting", submit());
    EXPECT_EQ(1u, pendingJobs());
    EXPECT_EQ(queued, zelvor::testing::readFile(pendingFile()));
}

// A runner that finishes the job within the wait lets the same run answer.
TEST_F(BackgroundSubmission, RunnerThatFinishesInTimeGivesTheAnswerAtOnce) {
    EXPECT_EQ("result:in=" + kInput + "\nfeatures=" + kFeatures + " arg=FileItem\n", submit());
    EXPECT_EQ(0u, pendingJobs());
}

TEST_F(BackgroundSubmission, NoWaitThreeSecondsAfterTheStart) {
    const EvaluationContext::Ptr late = context();
    clock->advance(3);
    LogCapture log;
    EXPECT_EQ("submitted", submit(late));
    EXPECT_FALSE(log.contains("PLN seemed to have ended already"));
    EXPECT_TRUE(log.contains("PLN is still running"));
    // The runner was started all the same.
    EXPECT_TRUE(waitFor([this] { return bool(queue.getResult(workHash(), kExpire)); }));
}

// A wall clock set back after the run began must not end the question: the
// run waits its full budget, as if it had just begun.
TEST_F(BackgroundSubmission, ClockSetBackDuringTheRunWaitsTheFullBudget) {
    const EvaluationContext::Ptr early = context();
    clock->advance(-3600);
    LockHolder busyRunner(queue.execLockFile());
    LogCapture log;
    EXPECT_EQ("submitted", submit(early));
    EXPECT_TRUE(log.contains("PLN is still running"));
}

TEST_F(BackgroundSubmission, RunnerThatFailsToStart) {
    fs::remove(tree.tools() / "Pellrin");
    EXPECT_EQ("error:Launching PLN failed abnormally", submit());
    EXPECT_EQ(1u, pendingJobs());  // stays queued for the next runner
}

TEST_F(BackgroundSubmission, QueueErrorsAreReported) {
    fs::remove_all(tree.jobs());
    EXPECT_EQ("error:Jobs directory does not exist at: ./Tools/Vantro/Jobs", submit());
}
