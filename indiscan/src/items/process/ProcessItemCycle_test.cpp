// A ProcessItem question through the programs, as the agent asks it: Sarvik
// in a test installation tree queues the work, the job runner Pellrin runs
// it (Sarvik in the background, lsof through the tree's job queue), and the
// next run of the same question prints the stored hits (test builds only).
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>

#include "InstallationTree.hpp"
#include "Pellrin.hpp"
#include "PellrinJob.hpp"
#include "ProgramRunner.hpp"
#include "QueueTestSupport.hpp"
#include "MarkerChild.hpp"

namespace fs = boost::filesystem;
using zelvor::pln::PellrinJob;
using zelvor::testing::entriesIn;
using zelvor::testing::InstallationTree;
using zelvor::testing::LockHolder;
using zelvor::testing::MarkerChild;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;

TEST(ProcessItemCycle, QueuedThenAnsweredFromTheStoredResult) {
    InstallationTree tree;
    const std::string token = std::to_string(::getpid());

    // A sleeping marker, and a helper that holds a file open.
    const std::string sleepPath = fs::canonical("/bin/sleep").string();
    MarkerChild marker(sleepPath, {"sleep", "99999." + token});
    const fs::path helper = tree.root() / "hold me";
    fs::copy_file("/bin/bash", helper);
    const fs::path held = tree.root() / "held file.txt";
    writeFile(held, "x");
    MarkerChild holder(helper.string(),
                       {"hold me", "-c", "exec 3<\"$0\"; read -r line", held.string(), token});
    const fs::path fd = fs::path("/proc") / std::to_string(holder.pid()) / "fd" / "3";
    ASSERT_TRUE(waitFor([&] {
        boost::system::error_code ec;
        return fs::read_symlink(fd, ec) == held;
    }));

    const QuestionSpec question{
        {
            {"ioc00001", {{'5', '0', " 99999." + token}, {'4', '0', sleepPath}}},
            {"ioc00002",
             {{'5', '2', held.string() + " " + token},
              {'A', '0', held.string()},
              {'2', '0', "REG"}}},
            {"ioc00003", {{'3', '0', "hold me"}, {'5', '2', token}, {'9', '0', "x"}}},
        },
        {}};

    const auto sensor = [&]() {
        const ProgramResult r = tree.runSensor("ProcessItem", question);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        return r.out;
    };
    {
        // A runner already busy: the job stays queued until the next one.
        const zelvor::pln::Pellrin queue(tree.tools().string(), false);
        LockHolder busyRunner(queue.execLockFile());
        EXPECT_EQ("_P():Submitted new job\n", sensor());
        EXPECT_EQ("_P():Waiting for job to execute\n", sensor());
    }
    ASSERT_EQ(1u, entriesIn(tree.jobs() / "Pending"));
    const fs::path jobFile = *fs::directory_iterator(tree.jobs() / "Pending");
    const PellrinJob::Ptr job = PellrinJob::fromFile(jobFile.string());
    EXPECT_EQ(60u, job->timeoutSeconds);
    EXPECT_EQ(680u, job->expireSeconds);

    const ProgramResult runner = tree.runPellrin();
    EXPECT_EQ(0, runner.exitStatus) << runner.err;
    EXPECT_EQ(0u, entriesIn(tree.jobs() / "Pending"));

    const std::string answer = "_H(ioc00001):ProcessItem: [live] sleep (" +
                               std::to_string(marker.pid()) + ") " + sleepPath + "\n" +
                               "_H(ioc00002):ProcessItem: [live] hold me (" +
                               std::to_string(holder.pid()) + ") \n" +
                               "_E(ioc00003):One or more terms not implemented\n" + "\n";
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(answer, sensor()) << run;
    }
    // lsof ran once, as an inline job of the tree's queue.
    EXPECT_TRUE(fs::exists(tree.jobs() / "Complete" / "lsof.xml"));
    ASSERT_TRUE(tree.waitUntilIdle());
}
