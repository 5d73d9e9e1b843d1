/*
 * Checks on the real file system that a guard changes the directory, restores it, and copes with a
 * missing directory at either end.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "Exception.hpp"
#include "TempDir.hpp"
#include "WorkingDirectoryRestore.hpp"

using namespace zelvor::common;
using zelvor::testing::TempDir;

TEST(WorkingDirectoryRestore, MissingDirectoryThrowsAndStays) {
    const std::string before = current_directory();
    try {
        WorkingDirectoryRestore guard("/no/such/dir");
        ADD_FAILURE();
    } catch (const ErrNoException& e) {
        // The 2 is ENOENT, the errno value that chdir left.
        EXPECT_STREQ("Failed to change directory to: /no/such/dir. Last Error: 2", e.what());
    }
    EXPECT_EQ(before, current_directory());
}

TEST(WorkingDirectoryRestore, NestedGuardsRestoreInReverse) {
    TempDir dir;
    boost::filesystem::create_directory(dir / "inner");
    const std::string before = current_directory();
    {
        WorkingDirectoryRestore outer(dir.str());
        EXPECT_EQ(dir.str(), current_directory());
        {
            // The relative name resolves against the directory that outer has just entered.
            WorkingDirectoryRestore inner("inner");
            EXPECT_EQ((dir / "inner").string(), current_directory());
        }
        EXPECT_EQ(dir.str(), current_directory());
    }
    EXPECT_EQ(before, current_directory());
}

// toTarget records "gone" as its return path, which is then removed. Its destructor cannot go
// back, throws nothing and leaves the process in "target"; toGone still restores the starting
// directory, because it saved that absolute path itself.
TEST(WorkingDirectoryRestore, RemovedReturnDirectoryLeavesProcessWhereItIs) {
    TempDir dir;
    const std::string before = current_directory();
    boost::filesystem::create_directory(dir / "gone");
    boost::filesystem::create_directory(dir / "target");
    {
        WorkingDirectoryRestore toGone((dir / "gone").string());
        {
            WorkingDirectoryRestore toTarget((dir / "target").string());
            boost::filesystem::remove(dir / "gone");
        }
        EXPECT_EQ((dir / "target").string(), current_directory());
    }
    EXPECT_EQ(before, current_directory());
}
