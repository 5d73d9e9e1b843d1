/*
 * Checks the lsof runner on macOS against a fake tool, so the arguments it is given and the number
 * of its runs can be read back. Each test primes the queue with either a stored result or a
 * damaged result file, calls execute_lsof, and compares the text, the run count or the error. The
 * queue and the fixture share one clock, which makes a stored result's age exact.
 */
#include "background/ToolRunners.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "MacHostGuard.hpp"
#include "QueueTestSupport.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor::tools;
using zelvor::pln::Pellrin;
using zelvor::pln::PellrinJobResult;
using zelvor::testing::errorOf;
using zelvor::testing::FakeTool;
using zelvor::testing::kStart;
using zelvor::testing::LogCapture;
using zelvor::testing::MacHostGuard;
using zelvor::testing::QueueTreeTest;
using zelvor::testing::writeFile;

namespace {

typedef std::vector<std::vector<std::string>> Runs;

const char* const kListing = "COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n";

// lsof at its fixed macOS path under the tool root of the test's own.
class MacLsof : public QueueTreeTest {
protected:
    void SetUp() override {
        QueueTreeTest::SetUp();
        ZELVOR_SKIP_WITHOUT_TOOL_ROOT();
        queue = boost::make_shared<Pellrin>(dir.str(), true, clock);
    }

    void store(int exitCode, const std::string& out, long age) {
        // The result is dated age seconds back and its last time lies 900 seconds after that, so
        // the ages used here, 0 and 100, leave it unexpired and only the exit code or the caller's
        // age limit can rule it out.
        queue->writeJobResult("lsof", boost::make_shared<PellrinJobResult>(
                                          exitCode, out, "", kStart - age, kStart - age + 900));
    }

    MacHostGuard host;
    const FakeTool lsof = host.fakeTool("/usr/sbin/lsof");
    Pellrin::Ptr queue;
};

}  // namespace

TEST_F(MacLsof, RunsOnceForTheRootVolumeAndReusesItsResult) {
    lsof.prints(kListing);
    LogCapture log;
    const PellrinJobResult::Ptr first = execute_lsof(queue, 60, 900, 60);
    EXPECT_EQ(kListing, first->stdOut);
    const PellrinJobResult::Ptr second = execute_lsof(queue, 60, 900, 60);
    EXPECT_EQ(first->stdOut, second->stdOut);
    // A single entry for two calls shows that the second one started no process.
    EXPECT_EQ((Runs{{"-b", "-w", "/"}}), lsof.runs());
    EXPECT_EQ(1u, log.count("We have previous lsof results we can use"));
}

TEST_F(MacLsof, FailedOrOldResultsAreReplaced) {
    lsof.prints(kListing);
    // At age 0 this is well within the 600 seconds allowed, so only its exit code of 1 forces a
    // new run.
    store(1, "failed listing", 0);
    EXPECT_EQ(kListing, execute_lsof(queue, 60, 900, 600)->stdOut);
    // This one succeeded, but 100 seconds is over the limit of 60 passed below.
    store(0, "old listing", 100);
    EXPECT_EQ(kListing, execute_lsof(queue, 60, 900, 60)->stdOut);
    EXPECT_EQ(2u, lsof.runs().size());
}

TEST_F(MacLsof, FailuresBecomeOneErrorButLookUpErrorsPassThrough) {
    lsof.prints(kListing, 1);
    EXPECT_EQ("lsof failed or is not available",
              errorOf([this] { execute_lsof(queue, 60, 900, 600); }));
    // With the tool gone the run fails in another way, yet callers get the same text as for exit
    // code 1.
    fs::remove(lsof.path());
    EXPECT_EQ("lsof failed or is not available",
              errorOf([this] { execute_lsof(queue, 60, 900, 600); }));

    writeFile(queue->completeJobsDir() / "lsof.xml", "<broken");
    const std::string lookupError = errorOf([this] { execute_lsof(queue, 60, 900, 600); });
    EXPECT_EQ(0u, lookupError.find("Invalid job result in: ")) << lookupError;
}
