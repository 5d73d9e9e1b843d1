// Delivering a capture file on Windows: new files, files replaced whole with
// their protection (through links), devices written into, failures that keep
// the old content.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <windows.h>

#include <boost/filesystem.hpp>

#include "ErrorOf.hpp"
#include "RedirectTarget.hpp"
#include "SimulatedHostGuard.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using zelvor::dsk::deliver_capture;
using zelvor::testing::errorOf;
using zelvor::testing::readFile;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

// A failed stat gives 0xffff, which has bits outside 07777, so a missing file can't compare equal
// to a real mode.
unsigned int modeOf(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xffff;
}

class WindowsDelivery : public zelvor::testing::SimulatedHostTest {
protected:
    void SetUp() override { writeFile(capture, "captured output\n"); }
    void deliver(const fs::path& target) {
        // The stop request is constantly false, and the Windows delivery ignores it anyway.
        deliver_capture(capture, target, [] { return false; });
    }
    // Entries of the directory besides the capture file.
    size_t others() const {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            // The comparison adds 1 for each entry that isn't the capture, so a leftover temporary
            // file raises the count.
            n += entry.path() != capture;
        }
        return n;
    }
    // Must stay declared before `capture`, whose initializer uses it: members are initialized in
    // declaration order.
    TempDir dir;
    const fs::path capture = dir / ".drosk-out.tmp";
};

TEST_F(WindowsDelivery, NewAndExistingFilesGetTheWholeOutput) {
    deliver(dir / "new.txt");
    EXPECT_EQ("captured output\n", readFile(dir / "new.txt"));
    EXPECT_EQ(1u, host().log.count("MoveFileExW"));

    // Longer than the output, so writing over it in place without truncating would leave a visible
    // tail.
    writeFile(dir / "old.txt", "old content that is longer than the output\n");
    // These bits add up to 0640 (0400 + 0200 + 0040), the mode the replacement must still have
    // below.
    fs::permissions(dir / "old.txt", fs::owner_read | fs::owner_write | fs::group_read);
    fs::create_symlink(dir / "old.txt", dir / "link.txt");
    deliver(dir / "link.txt");
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));  // the link stays, its file is replaced
    EXPECT_EQ("captured output\n", readFile(dir / "old.txt"));
    EXPECT_EQ(0640u, modeOf(dir / "old.txt"));
    const auto replaced = host().log.calls("ReplaceFileW");
    ASSERT_EQ(1u, replaced.size());
    // The first argument is the file being replaced: the resolved old.txt, not the link that was
    // passed in.
    EXPECT_EQ((dir / "old.txt").string(), replaced[0].args[0]);
    // The three are new.txt, old.txt and link.txt.
    EXPECT_EQ(3u, others());  // no temporary file left
}

TEST_F(WindowsDelivery, DevicesAreWrittenInto) {
    // NUL isn't a disk file, so no final path is looked up and the output is copied straight into
    // the opened device.
    deliver("NUL");
    EXPECT_EQ(0u, others());
    EXPECT_EQ(0u, host().log.count("ReplaceFileW") + host().log.count("MoveFileExW"));
}

TEST_F(WindowsDelivery, AFailedReplacementKeepsTheOldContent) {
    writeFile(dir / "old.txt", "old\n");
    // Fails after the temporary file is complete but before it is released, so its cleanup has to
    // remove it.
    host().faults.fail("ReplaceFileW", ERROR_ACCESS_DENIED);
    EXPECT_EQ("Failed to replace " + (dir / "old.txt").string() +
                  ". Last Error Message: Access is denied.\r\n",
              errorOf([&] { deliver(dir / "old.txt"); }));
    EXPECT_EQ("old\n", readFile(dir / "old.txt"));
    EXPECT_EQ(1u, others());

    // new.txt doesn't exist, so this delivery would end in MoveFileExW; the copy into the
    // temporary file fails first, leaving old.txt as the one other entry.
    host().faults.fail("WriteFile", ERROR_ACCESS_DENIED);
    EXPECT_EQ("Failed to write " + (dir / "new.txt").string() +
                  ". Last Error Message: Access is denied.\r\n",
              errorOf([&] { deliver(dir / "new.txt"); }));
    EXPECT_EQ(1u, others());

    // The capture is opened before the target is examined, so its absence is what gets reported,
    // though new.txt is missing too.
    fs::remove(capture);
    EXPECT_EQ("Cannot read the output for " + (dir / "new.txt").string() +
                  ". Last Error Message: The system cannot find the file specified.\r\n",
              errorOf([&] { deliver(dir / "new.txt"); }));
}

}  // namespace
