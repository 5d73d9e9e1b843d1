// The queue's files over the simulated host: private creation, whole-file
// replacement, lock files, and a job that goes through the whole queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <windows.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "ErrorOf.hpp"
#include "Pellrin.hpp"
#include "QueueFiles.hpp"
#include "QueueTestSupport.hpp"
#include "SimulatedHostGuard.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::pln;
using zelvor::testing::entriesIn;
using zelvor::testing::errorOf;
using zelvor::testing::LockHolder;
using zelvor::testing::rawJob;
using zelvor::testing::readFile;
using zelvor::testing::writeFile;

namespace {

// Examines the path itself and not what a link points to. The mask drops the file type, so a
// regular file's 0100600 gives 0600. A path that cannot be examined gives 0xffff, above the
// largest masked mode of 0xfff, so a missing file can't match an expected mode.
unsigned int modeOf(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xffff;
}

// Adds a simulated host to the tree, tmp directory and clock of the base fixture. The guard is a
// member, so it is in place before SetUp runs and goes after TearDown.
class WindowsQueueFiles : public zelvor::testing::QueueTreeTest {
protected:
    zelvor::platform::sim::Host& host() const { return guard.host(); }
    zelvor::testing::SimulatedHostGuard guard;
};

TEST_F(WindowsQueueFiles, NewFilesAndDirectoriesArePrivate) {
    const fs::path file = dir / "job.xml";
    write_new_private_file(file.string(), "<job/>", true);
    EXPECT_EQ("<job/>", readFile(file));
    EXPECT_EQ(0600u, modeOf(file));
    // The third argument above was true, which must lead to exactly one flush of the file.
    EXPECT_EQ(1u, host().log.count("FlushFileBuffers"));

    // Never over an existing file, which stays as it was.
    EXPECT_EQ(
        "Failed to create file: " + file.string() + ". Last Error Message: The file exists.\r\n",
        errorOf([&] { write_new_private_file(file.string(), "other", false); }));
    EXPECT_EQ("<job/>", readFile(file));

    // A failed write leaves nothing behind.
    host().faults.fail("WriteFile", ERROR_ACCESS_DENIED);
    // The fault is in the write, not the creation, so the file already exists when the call fails
    // and has to be removed again.
    const fs::path broken = dir / "broken.xml";
    EXPECT_EQ(
        "Failed to write file: " + broken.string() + ". Last Error Message: Access is denied.\r\n",
        errorOf([&] { write_new_private_file(broken.string(), "data", false); }));
    EXPECT_FALSE(fs::exists(broken));

    EXPECT_TRUE(make_private_directory(dir / "Jobs"));
    // The result tells whether this call made the directory; finding it there already gives false,
    // not an exception.
    EXPECT_FALSE(make_private_directory(dir / "Jobs"));
    EXPECT_EQ(0700u, modeOf(dir / "Jobs"));
    EXPECT_TRUE(make_private_directories(dir / "a/b/c"));
    // Each level made on the way must be private, not just the last.
    for (const char* level : {"a", "a/b", "a/b/c"}) {
        EXPECT_EQ(0700u, modeOf(dir / level)) << level;
    }
    // The single-level function does not create parents, so the absent "missing" makes it throw.
    EXPECT_THROW(make_private_directory(dir / "missing/x"), fs::filesystem_error);

    EXPECT_TRUE(create_lock_file(dir / ".lock"));
    EXPECT_FALSE(create_lock_file(dir / ".lock"));
    EXPECT_EQ(0600u, modeOf(dir / ".lock"));
}

TEST_F(WindowsQueueFiles, ReplacementIsWholeOrNothing) {
    const fs::path file = dir / "result.xml";
    writeFile(file, "old");
    replace_file_atomically(file, "new content");
    EXPECT_EQ("new content", readFile(file));
    EXPECT_EQ(0600u, modeOf(file));
    const auto moves = host().log.calls("MoveFileExW");
    ASSERT_EQ(1u, moves.size());
    // The second argument of the move is its destination and the third its flags, logged in
    // decimal: 1 | 8 gives "9".
    EXPECT_EQ(file.string(), moves[0].args[1]);
    EXPECT_EQ(std::to_string(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), moves[0].args[2]);

    // A failed move keeps the old file and leaves no temporary one.
    host().faults.fail("MoveFileExW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(
        "Failed to replace file: " + file.string() + ". Last Error Message: Access is denied.\r\n",
        errorOf([&] { replace_file_atomically(file, "lost"); }));
    EXPECT_EQ("new content", readFile(file));
    EXPECT_EQ(2u, entriesIn(dir.path()));  // the file and "tmp"
}

TEST_F(WindowsQueueFiles, OnlyRegularFilesAndDirectoriesAreTrusted) {
    writeFile(dir / "job.xml", "<job/>");
    // The link's target passes the check by itself, so the refusal below is due to the link alone.
    fs::create_symlink(dir / "job.xml", dir / "link.xml");
    EXPECT_NO_THROW(require_private_file(dir / "job.xml"));
    EXPECT_NO_THROW(require_private_directory(dir.path()));
    EXPECT_EQ((dir / "link.xml").string() + " is not a regular file",
              errorOf([&] { require_private_file(dir / "link.xml"); }));
    EXPECT_EQ(dir.str() + " is not a regular file",
              errorOf([&] { require_private_file(dir.path()); }));
    EXPECT_EQ((dir / "job.xml").string() + " is not a directory",
              errorOf([&] { require_private_directory(dir / "job.xml"); }));
    EXPECT_EQ("Cannot examine " + (dir / "gone").string() +
                  ". Last Error Message: The system cannot find the file specified.\r\n",
              errorOf([&] { require_private_file(dir / "gone"); }));
}

// A job queued, run by the runner as a child of the simulated host, and its
// result read back; a second runner finding the exec lock held gives up.
TEST_F(WindowsQueueFiles, AQueuedJobRunsAndItsResultIsStored) {
    host().processes.program("sh", "/bin/sh");
    const Pellrin::Ptr queue = boost::make_shared<Pellrin>(dir.str(), true, clock);
    // The timeout is 60 seconds and the expiry rawJob's default of 600. Writing to both streams
    // lets the result show that they are kept apart.
    ASSERT_TRUE(queue->addPendingJob("job1", rawJob("sh -c \"echo hello; echo oops >&2\"", 60)));
    // The name is already pending, so the second job is refused; the "hello" read back below shows
    // that the first command was kept.
    EXPECT_FALSE(queue->addPendingJob("job1", rawJob("sh -c \"echo other\"")));

    {
        // The lock is held by another process because queue locks belong to processes. The inner
        // scope releases it before the run that must succeed.
        LockHolder runner(queue->execLockFile());
        EXPECT_FALSE(queue->maybeExecuteJobs());
    }
    // Giving up must leave the job pending, or the next call would have nothing to run.
    EXPECT_EQ(1u, entriesIn(queue->pendingJobsDir()));

    EXPECT_TRUE(queue->maybeExecuteJobs());
    EXPECT_EQ(0u, entriesIn(queue->pendingJobsDir()));
    const PellrinJobResult::Ptr result = queue->getResult("job1", 60);
    ASSERT_TRUE(result);
    EXPECT_EQ(0, result->exitCode);
    EXPECT_EQ("hello\n", result->stdOut);
    EXPECT_EQ("oops\n", result->stdErr);
    EXPECT_EQ(0600u, modeOf(queue->completeJobsDir() / "job1.xml"));
    EXPECT_EQ(0u, host().resources.openCount());
}

}  // namespace
