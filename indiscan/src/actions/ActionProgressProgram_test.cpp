// "action-progress" through the built Sarvik, started in an installation
// directory as the agent starts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "HeldInChild.hpp"
#include "InstallationTree.hpp"
#include "TestInstallation.hpp"

namespace fs = boost::filesystem;
using zelvor::testing::HeldInChild;
using zelvor::testing::InstallationTree;
using zelvor::testing::ProgramResult;
using zelvor::testing::writeFile;

namespace {

// The record of a detection as the action writes it.
void writeRecord(const InstallationTree& tree, unsigned int id, const std::string& json) {
    // Matches the name "action-progress" builds from --id: id 1 gives detection_1. The directory
    // has to exist before the file can be written, and create_directories accepts one that is
    // already there.
    const fs::path directory = tree.actions() / ("detection_" + std::to_string(id));
    fs::create_directories(directory);
    writeFile(directory / "progress.json", json);
}

// Starts a new process for each call, so the answer can come only from what is on disk, not from
// state kept between reads.
ProgramResult progressOf(const InstallationTree& tree, unsigned int id) {
    return tree.runSarvik({"action-progress", "--id", std::to_string(id)});
}

}  // namespace

// A missing record is a normal answer with exit status 0, and asking must not leave a detection_5
// directory behind.
TEST(ActionProgressProgram, NoRecordCreatesNothing) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    const ProgramResult r = progressOf(tree, 5);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("_P():No progress found.\n", r.out);
    EXPECT_FALSE(fs::exists(tree.actions() / "detection_5"));
}

TEST(ActionProgressProgram, RecordsOfARunningDeadAndCompleteAction) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    // Declared outside the block because it is needed after the child that owned the id has ended.
    pid_t dead;
    {
        // The child stays in hold() until this object is destroyed at the end of the block, so the
        // record names a live process for the first read.
        HeldInChild running([](const std::function<void()>& hold) { hold(); }, "no child");
        dead = running.pid();
        writeRecord(tree, 1,
                    "{\"is_complete\":false,\"pid\":" + std::to_string(running.pid()) +
                        ",\"progress\":\"Starting\",\"results\":[]}");
        const ProgramResult r = progressOf(tree, 1);
        EXPECT_EQ(0, r.exitStatus) << r.err;
        EXPECT_EQ("_P():Starting\n", r.out);
    }
    // The same record once that process has gone.
    const ProgramResult gone = progressOf(tree, 1);
    EXPECT_EQ(0, gone.exitStatus);
    EXPECT_EQ("_E(): Process not found. Evaluation may have terminated abnormally\n", gone.out);

    // Completion wins over the process check: the pid is that of the ended child, yet the result
    // lines are printed instead of the "Process not found" line. The progress text "Yara
    // completed" is not printed either.
    writeRecord(tree, 2,
                "{\"is_complete\":true,\"pid\":" + std::to_string(dead) +
                    ",\"progress\":\"Yara completed\",\"results\":[\"_H(rule_a):/srv/x\","
                    "\"_W(rule_b):Evaluation did not complete\"]}");
    const ProgramResult complete = progressOf(tree, 2);
    EXPECT_EQ(0, complete.exitStatus);
    EXPECT_EQ("_H(rule_a):/srv/x\n_W(rule_b):Evaluation did not complete\n", complete.out);
    // Reading changes no record.
    EXPECT_EQ("_H(rule_a):/srv/x\n_W(rule_b):Evaluation did not complete\n",
              progressOf(tree, 2).out);
}

TEST(ActionProgressProgram, AnUnreadableRecordIsAnInternalError) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    // The JSON stops right after a key. The error goes to standard output with exit status 1,
    // unlike the missing record, which exits with 0.
    writeRecord(tree, 3, "{\"is_complete\":");
    const ProgramResult r = progressOf(tree, 3);
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ("Internal Error: Fatal error. Failed to parse progress file\n", r.out);
}
