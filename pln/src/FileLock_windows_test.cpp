// The queue's lock over the platform's byte-range locking: other processes
// and other objects are kept out, the handle goes with the object.
#include <gtest/gtest.h>
#include <windows.h>

#include "ErrorOf.hpp"
#include "FileLock.hpp"
#include "QueueTestSupport.hpp"
#include "SimulatedHostGuard.hpp"
#include "TempDir.hpp"

using zelvor::pln::FileLock;
using zelvor::testing::errorOf;
using zelvor::testing::LockHolder;
using zelvor::testing::lockIsFree;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

class WindowsFileLock : public zelvor::testing::SimulatedHostTest {
protected:
    void SetUp() override { writeFile(lockFile, ""); }
    TempDir dir;
    const boost::filesystem::path lockFile = dir / ".lock";
};

TEST_F(WindowsFileLock, ExcludesOtherProcessesUntilGivenUp) {
    {
        FileLock lock(lockFile);
        EXPECT_TRUE(lockIsFree(lockFile));
        lock.lock();
        EXPECT_TRUE(lock.locked());
        EXPECT_FALSE(lockIsFree(lockFile));
        lock.unlock();
        EXPECT_FALSE(lock.locked());
        EXPECT_TRUE(lockIsFree(lockFile));
        EXPECT_TRUE(lock.tryLock());
        EXPECT_FALSE(lockIsFree(lockFile));
        EXPECT_EQ(1u, host().resources.openCount());
    }
    EXPECT_TRUE(lockIsFree(lockFile));  // the object's end gives it back, then closes
    EXPECT_EQ(0u, host().resources.openCount());
    EXPECT_EQ(2u, host().log.count("UnlockFileEx"));

    // Every byte the file can have, exclusively; waiting or not.
    const auto locks = host().log.calls("LockFileEx");
    ASSERT_EQ(2u, locks.size());
    EXPECT_EQ(std::to_string(LOCKFILE_EXCLUSIVE_LOCK), locks[0].args[1]);
    EXPECT_EQ(std::to_string(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY),
              locks[1].args[1]);

    {
        LockHolder other(lockFile);
        FileLock lock(lockFile);
        EXPECT_FALSE(lock.tryLock());
        EXPECT_FALSE(lock.locked());
    }
    // The holder has ended: a waiting lock gets it.
    FileLock lock(lockFile);
    lock.lock();
    EXPECT_TRUE(lock.locked());
}

// As between processes, a second object in the same process is kept out, and
// closing some other handle of the file leaves the lock alone.
TEST_F(WindowsFileLock, BelongsToItsObject) {
    FileLock lock(lockFile);
    lock.lock();
    {
        FileLock second(lockFile);
        EXPECT_FALSE(second.tryLock());
    }
    EXPECT_FALSE(lockIsFree(lockFile));
}

TEST_F(WindowsFileLock, FailuresAreErrors) {
    const std::string missing = (dir / "missing").string();
    EXPECT_EQ("Failed to open lock file: " + missing +
                  ". Last Error Message: The system cannot find the file specified.\r\n",
              errorOf([&] { FileLock lock(missing); }));

    // Only another holder makes tryLock false; any other failure is an error.
    host().faults.fail("LockFileEx", ERROR_ACCESS_DENIED);
    FileLock lock(lockFile);
    EXPECT_EQ(
        "Failed to lock: " + lockFile.string() + ". Last Error Message: Access is denied.\r\n",
        errorOf([&] { lock.tryLock(); }));
    EXPECT_FALSE(lock.locked());
    EXPECT_EQ(
        "Failed to lock: " + lockFile.string() + ". Last Error Message: Access is denied.\r\n",
        errorOf([&] { lock.lock(); }));
    // Unlocking what is not locked does not reach the system.
    lock.unlock();
    EXPECT_EQ(0u, host().log.count("UnlockFileEx"));
}

}  // namespace
