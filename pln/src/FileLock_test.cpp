#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ErrorOf.hpp"
#include "FileLock.hpp"
#include "QueueTestSupport.hpp"
#include "TempDir.hpp"

using zelvor::pln::FileLock;
using zelvor::testing::LockHolder;
using zelvor::testing::lockIsFree;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(lockFile, ""); }
    TempDir dir;
    const boost::filesystem::path lockFile = dir / ".lock";
};

TEST_F(FileLockTest, ExcludesOtherHoldersUntilGivenUp) {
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
    }
    EXPECT_TRUE(lockIsFree(lockFile));  // the object's end gives it up

    LockHolder other(lockFile);
    FileLock lock(lockFile);
    EXPECT_FALSE(lock.tryLock());
    EXPECT_FALSE(lock.locked());
}

// The trap of classic record locks: closing any descriptor of the file would
// drop the process's lock. Here the lock stays with its own object, and a
// second object in the same process is kept out like another process.
TEST_F(FileLockTest, BelongsToItsObjectNotToTheProcess) {
    FileLock lock(lockFile);
    lock.lock();
    ::close(::open(lockFile.c_str(), O_RDONLY));
    EXPECT_FALSE(lockIsFree(lockFile));
    FileLock second(lockFile);
    EXPECT_FALSE(second.tryLock());
}

TEST_F(FileLockTest, AMissingLockFileIsAnError) {
    const std::string missing = (dir / "missing").string();
    EXPECT_EQ("Failed to open lock file: " + missing + ". Last Error: 2",
              zelvor::testing::errorOf([&] { FileLock lock(missing); }));
}

}  // namespace
