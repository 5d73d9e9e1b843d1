// The whole foreground/background cycle through the programs, as the agent
// sees it: Sarvik in a test installation tree with the sample bootstrap
// template and the real job runner, on the test-only "BackgroundProbe"
// document type (test builds only).
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "InstallationTree.hpp"
#include "Pellrin.hpp"
#include "QueueTestSupport.hpp"

namespace fs = boost::filesystem;
using zelvor::testing::entriesIn;
using zelvor::testing::FieldSpec;
using zelvor::testing::InstallationTree;
using zelvor::testing::LockHolder;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::runProgram;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;

namespace {

const std::string kProbe = "BackgroundProbe";

QuestionSpec probeQuestion(const std::vector<FieldSpec>& fields) {
    return QuestionSpec{{{"aaaaaaaa", fields}}, {}};
}

class BackgroundCycle : public ::testing::Test {
protected:
    size_t pending() const { return entriesIn(tree.jobs() / "Pending"); }
    size_t complete() const { return entriesIn(tree.jobs() / "Complete"); }

    ProgramResult sensor(const QuestionSpec& question) {
        const ProgramResult r = tree.runSensor(kProbe, question);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        return r;
    }

    InstallationTree tree;
    // The probe's background run waits for this file.
    const fs::path release = tree.root() / "release";
};

}  // namespace

TEST_F(BackgroundCycle, SubmittedThenWaitingThenTheStoredAnswer) {
    const QuestionSpec question =
        probeQuestion({{'w', '0', release.string()}, {'h', '0', "found it"}});

    EXPECT_EQ("_P():Submitted new job\n", sensor(question).out);
    // The agent has seen the end of the output while the runner still works
    // on the job.
    EXPECT_FALSE(tree.processesInside().empty());
    EXPECT_EQ(1u, pending());
    EXPECT_EQ(0u, complete());

    EXPECT_EQ("_P():Waiting for job to execute\n", sensor(question).out);
    EXPECT_EQ(1u, pending());

    writeFile(release, "");
    ASSERT_TRUE(waitFor([this] { return complete() == 1 && pending() == 0; }));
    // The stored output as it is, followed by the line end of its entry.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ("_H(aaaaaaaa):found it\n\n", sensor(question).out) << run;
    }
    EXPECT_EQ(0u, pending());

    // Nothing is left behind: no work file, job script or capture file.
    ASSERT_TRUE(tree.waitUntilIdle());
    EXPECT_EQ(0u, entriesIn(tree.tmp()));
}

TEST_F(BackgroundCycle, FailedJobIsReportedAsABackgroundTaskError) {
    const QuestionSpec question = probeQuestion({{'t', '0', "1"}, {'w', '0', release.string()}});
    {
        const zelvor::pln::Pellrin queue(tree.tools().string(), false);
        LockHolder busyRunner(queue.execLockFile());
        EXPECT_EQ("_P():Submitted new job\n", sensor(question).out);
    }
    // A runner works the queue; the job outlives its time limit.
    ProgramOptions inTree;
    inTree.workingDirectory = tree.root().string();
    inTree.env["ZELVOR_TEST_CLIENT_DIR"] = tree.rootText();
    EXPECT_EQ(0, runProgram({"./Tools/Vantro/Pellrin"}, inTree).exitStatus);
    ASSERT_EQ(1u, complete());

    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ("_E():Background Task Error: Process did not complete in time\n",
                  sensor(question).out);
    }
    EXPECT_EQ(0u, pending());
}

TEST_F(BackgroundCycle, RunnerThatCannotStart) {
    fs::remove(tree.tools() / "Pellrin");
    EXPECT_EQ("_E():Launching PLN failed abnormally\n",
              sensor(probeQuestion({{'h', '0', "x"}})).out);
    EXPECT_EQ(1u, pending());
}

TEST_F(BackgroundCycle, MissingTemplate) {
    fs::remove(tree.bootstrapTemplate());
    EXPECT_EQ("_E():Unexpected error finding bootstrap script\n",
              sensor(probeQuestion({{'h', '0', "x"}})).out);
    EXPECT_EQ(0u, pending());
}

TEST_F(BackgroundCycle, SeveralRunsOfTheSameWorkAtOnceQueueItOnce) {
    const QuestionSpec question =
        probeQuestion({{'w', '0', release.string()}, {'h', '0', "found it"}});
    const int kRuns = 4;
    std::string script;
    for (int i = 0; i < kRuns; ++i) {
        script += "./Tools/Vantro/Sarvik sensor --work-file '" +
                  tree.writeWorkFile(kProbe, question).string() + "' &\n";
    }
    script += "wait\n";
    ProgramOptions inTree;
    inTree.workingDirectory = tree.root().string();
    inTree.env["ZELVOR_TEST_CLIENT_DIR"] = tree.rootText();
    inTree.unsetEnv.push_back("PLN_TIMEOUT_SECS");
    const ProgramResult together = runProgram({"/bin/bash", "-c", script}, inTree);
    ASSERT_FALSE(together.timedOut);

    std::multiset<std::string> lines;
    std::istringstream out(together.out);
    for (std::string line; std::getline(out, line);) {
        lines.insert(line);
    }
    EXPECT_EQ(1u, lines.count("_P():Submitted new job")) << together.out;
    EXPECT_EQ(kRuns - 1u, lines.count("_P():Waiting for job to execute")) << together.out;
    EXPECT_EQ(size_t(kRuns), lines.size()) << together.out;
    EXPECT_EQ(1u, pending());

    writeFile(release, "");
    ASSERT_TRUE(waitFor([this] { return complete() == 1 && pending() == 0; }));
    EXPECT_EQ("_H(aaaaaaaa):found it\n\n", sensor(question).out);
}
