/*
 * Starts the built program as a child process and checks its exit status, its output and what it
 * leaves in the queue. The fixture links the binary into a temporary installation tree, because
 * the program finds its queue from the path it was started by. Tests that need a queue create the
 * Jobs directory, fill it through a Pellrin object in the test process, run the program, and read
 * the results back through the same object. Usage errors and a busy queue must end with status 0,
 * internal errors with 1.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "Pellrin.hpp"
#include "ProgramRunner.hpp"
#include "QueueTestSupport.hpp"
#include "TempDir.hpp"

using namespace zelvor::pln;
using zelvor::testing::bashJob;
using zelvor::testing::builtProgram;
using zelvor::testing::LockHolder;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::readFile;
using zelvor::testing::runProgram;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

// The version is written out rather than taken from the program's constant, so a new version has
// to be entered here and in the expected --version output as well.
std::string usage(const std::string& message) {
    return "Zelvor Client Worker utility (provided by Zelvor Indiscan version 2.5.2.36)\n\n"
           "Usage Error: " +
           message +
           "\n\n"
           "Usage: Pellrin [options]\n"
           "  options: \n"
           "    [--help]: Show Usage\n"
           "    [--version] show version and exit\n";
}

// An installation tree with the runner in its tools directory, started the
// way Sarvik starts it: "./Tools/Vantro/Pellrin" from the installation directory.
class PellrinProgramTest : public ::testing::Test {
protected:
    // A link is enough: the program takes its directory from argv[0] and does not resolve it, so
    // it works in this tree and not where it was built. Jobs is left out on purpose, as two tests
    // check that the program does not create it.
    void SetUp() override {
        fs::create_directories(tools / "tmp");
        fs::create_symlink(builtProgram("Pellrin"), tools / "Pellrin");
    }
    // The relative path becomes argv[0], which is why error texts in these tests begin with
    // "./Tools/Vantro" and not with the temporary directory.
    ProgramResult run(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "./Tools/Vantro/Pellrin");
        ProgramOptions options;
        options.workingDirectory = install.str();
        return runProgram(args, options);
    }

    TempDir install;
    // Built from install, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    const fs::path tools = install / "Tools/Vantro";
};

// Wrong options give status 0 like the others; what tells them apart is the stream, with the
// version on standard output and the usage text on standard error.
TEST_F(PellrinProgramTest, CommandLines) {
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--version"}, "2.5.2.36\n", ""},
        {{"--help"}, "", usage("Help requested")},
        {{"--version", "--help"}, "", usage("Help requested")},
        {{"--foo"}, "", usage("unrecognised option '--foo'")},
        {{"work"},
         "",
         usage("too many positional options have been specified on the command line")},
        {{"--help=yes"}, "", usage("option '--help' does not take any arguments")},
    };
    for (const auto& c : cases) {
        const ProgramResult result = run(c.args);
        EXPECT_EQ(0, result.exitStatus) << c.args[0];
        EXPECT_EQ(c.out, result.out) << c.args[0];
        EXPECT_EQ(c.err, result.err) << c.args[0];
    }
    EXPECT_FALSE(fs::exists(tools / "Jobs"));  // none of them touched the queue
}

TEST_F(PellrinProgramTest, InternalErrors) {
    // The program goes by the path it was started by, which names no
    // directory here: from "/", and by a bare name.
    for (const std::string startedAs : {"./Tools/Vantro/Pellrin", "Pellrin"}) {
        const std::string program = builtProgram("Pellrin");
        ProgramOptions elsewhere;
        elsewhere.workingDirectory = "/";
        // "exec -a" lets bash choose argv[0] apart from the binary it starts. From "/" the first
        // name leads to "./Tools/Vantro", which does not exist there, and the second has no
        // directory part at all.
        const ProgramResult noTools =
            runProgram({"/bin/bash", "-c", "exec -a " + startedAs + " " + program}, elsewhere);
        EXPECT_EQ(1, noTools.exitStatus);
        EXPECT_EQ("Internal Error: Tools directory doesn't exist. This is unexpected\n",
                  noTools.out);
        EXPECT_EQ("", noTools.err);
        // The version is answered before the directory check, so the same odd start succeeds.
        const ProgramResult version = runProgram(
            {"/bin/bash", "-c", "exec -a " + startedAs + " " + program + " --version"}, elsewhere);
        EXPECT_EQ(0, version.exitStatus);
        EXPECT_EQ("2.5.2.36\n", version.out);
    }

    // Here the tools directory is found, but the fixture made no Jobs in it, so the next check is
    // the one that fails.
    const ProgramResult noJobs = run();
    EXPECT_EQ(1, noJobs.exitStatus);
    EXPECT_EQ("Internal Error: Jobs directory does not exist at: ./Tools/Vantro/Jobs\n",
              noJobs.out);
    EXPECT_FALSE(fs::exists(tools / "Jobs"));  // never created by the runner
}

TEST_F(PellrinProgramTest, RunsThePendingJobsAndPrunesSilently) {
    fs::create_directory(tools / "Jobs");
    Pellrin q(tools.string(), true);
    ASSERT_TRUE(q.addPendingJob("123", bashJob("echo \"from $PWD: $PLN_TIMEOUT_SECS\"", 9)));
    // Expired at second 2 of the epoch, so the run has to delete it.
    q.writeJobResult("old", boost::make_shared<PellrinJobResult>(0, "", "", 1, 2));

    const ProgramResult result = run();
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);
    const PellrinJobResult::Ptr stored = q.getResult("123", 60);
    ASSERT_TRUE(stored);
    // One line of output shows two things: the job ran in the directory the program was started
    // from, and its timeout of 9 seconds reached the script through the environment.
    EXPECT_EQ("from " + install.str() + ": 9\n", stored->stdOut);
    EXPECT_FALSE(fs::exists(q.completeJobsDir() / "old.xml"));
    EXPECT_TRUE(fs::is_empty(q.pendingJobsDir()));
    // The file a script job is written to is gone again after the run.
    EXPECT_TRUE(fs::is_empty(tools / "tmp"));
}

TEST_F(PellrinProgramTest, AnotherRunnerAtWorkIsNotAnError) {
    fs::create_directory(tools / "Jobs");
    Pellrin q(tools.string(), true);
    ASSERT_TRUE(q.addPendingJob("123", bashJob("echo ran")));
    const std::string before = readFile(q.pendingJobsDir() / "123.xml");
    // Keeps the exec lock until the end of the test, so the program cannot get it. The pending
    // file must then be byte for byte as before, with no result stored.
    LockHolder otherRunner(q.execLockFile());

    const ProgramResult result = run();
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(before, readFile(q.pendingJobsDir() / "123.xml"));
    EXPECT_TRUE(fs::is_empty(q.completeJobsDir()));
}

// Without the "tmp" directory a script job cannot be written; it still ends
// as a stored failure, not as a failed run.
TEST_F(PellrinProgramTest, AMissingTemporaryDirectoryFailsTheJobOnly) {
    // The directory is still empty at this point, which this call needs in order to succeed.
    fs::remove(tools / "tmp");
    fs::create_directory(tools / "Jobs");
    Pellrin q(tools.string(), true);
    ASSERT_TRUE(q.addPendingJob("123", bashJob("echo ran")));
    const ProgramResult result = run();
    EXPECT_EQ(0, result.exitStatus);
    const PellrinJobResult::Ptr stored = q.getResult("123", 60);
    ASSERT_TRUE(stored);
    EXPECT_EQ(1, stored->exitCode);
    // The reason is stored as the job's standard output, so whoever asks for the result gets to
    // see it.
    EXPECT_EQ("Directory does not exist: ./Tools/Vantro/tmp", stored->stdOut);
}

// A queue file nested deep enough to overflow the XML reader's stack, in
// either directory, is refused as unreadable: a result file is deleted, a job
// gets its failure result, and every other job still runs. A quote in an
// element name is part of the name, never the start of a value that hides
// the elements after it.
TEST_F(PellrinProgramTest, DeeplyNestedQueueFilesAreRefusedAndEveryJobStillRuns) {
    std::string deep;
    std::string quoteInName = "<work><x'>";
    // Neither text closes its elements. The second has 40000 levels between two single quotes: a
    // depth check that took the first quote for the start of a value would skip them all and count
    // just two.
    for (int level = 0; level < 100000; ++level) {
        deep += "<job>";
        quoteInName += level < 40000 ? "<a>" : "";
    }
    quoteInName += "'";
    fs::create_directory(tools / "Jobs");
    Pellrin q(tools.string(), true);
    for (const std::string& hostileText : {deep, quoteInName}) {
        for (const std::string directory : {"Complete", "Pending"}) {
            // Twelve characters are enough to tell the two texts apart in a failure message.
            const std::string which = directory + " " + hostileText.substr(0, 12);
            const fs::path hostile = tools / "Jobs" / directory / "666.xml";
            writeFile(hostile, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + hostileText);
            // Both jobs are queued again in every round, although results of the same names may be
            // stored from the round before.
            ASSERT_TRUE(q.addPendingJob("123", bashJob("echo first")));
            ASSERT_TRUE(q.addPendingJob("456", bashJob("echo second")));

            const ProgramResult result = run();
            EXPECT_EQ(0, result.exitStatus) << which;
            EXPECT_EQ("", result.out) << which;
            EXPECT_EQ("first\n", q.getResult("123", 60)->stdOut) << which;
            EXPECT_EQ("second\n", q.getResult("456", 60)->stdOut) << which;
            EXPECT_TRUE(fs::is_empty(q.pendingJobsDir())) << which;
            if (directory == "Pending") {
                const PellrinJobResult::Ptr refused = q.getResult("666", 60);
                ASSERT_TRUE(refused);
                EXPECT_EQ(1, refused->exitCode);
                EXPECT_EQ("Invalid job described in: ./Tools/Vantro/Jobs/Pending/666.xml",
                          refused->stdOut);
                // The job could not be read, so its own expiry is unknown and 600 seconds are
                // used.
                EXPECT_EQ(refused->timestamp + 600, refused->expiration);
                // Takes the refusal away so that the next round starts with nothing stored under
                // this name.
                fs::remove(tools / "Jobs" / "Complete" / "666.xml");
            } else {
                EXPECT_FALSE(fs::exists(hostile)) << which;
            }
        }
    }
}

}  // namespace
