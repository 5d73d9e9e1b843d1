/*
 * Exercises TempFile against a real scratch directory: the shape of its names, the directories it
 * refuses, and what destruction removes, logs or leaves. Most cases put the object in an inner
 * block, so that its destructor has run before the checks that follow. The path is copied to an
 * outer string first, because the object is gone by then. LogCapture supplies the messages where
 * the outcome shows in the log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <memory>

#include "ErrorOf.hpp"
#include "Exception.hpp"
#include "LogCapture.hpp"
#include "TempDir.hpp"
#include "TempFile.hpp"

using namespace zelvor::common;
using zelvor::testing::errorOf;
using zelvor::testing::LogCapture;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

// The default directory is process-wide: each test puts it back.
class TempFileTest : public ::testing::Test {
protected:
    // Runs after a failed test too, so a changed default does not reach the next one.
    void TearDown() override { TempFile::setDefaultDirectory("."); }
    TempDir dir;
};

}  // namespace

TEST_F(TempFileTest, PathIsDirectoryPrefixEightHexDigitsAndSuffix) {
    // A directory given with a trailing slash must yield the same path, without a doubled
    // separator.
    for (const std::string& given : {dir.str(), dir.str() + "/"}) {
        TempFile file(given, ".subprocess-", ".stdout.tmp");
        const boost::regex shape("\\.subprocess-[0-9a-f]{8}\\.stdout\\.tmp");
        // Skips the directory and one separator; what is left is the bare file name.
        const std::string name = file.path().substr(dir.str().size() + 1);
        EXPECT_EQ(dir.str() + "/" + name, file.path());
        EXPECT_TRUE(boost::regex_match(name, shape)) << file.path();
        EXPECT_FALSE(fs::exists(file.path()));  // only named, not created
    }
    const boost::regex hex("[0-9a-f]{8}");
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(boost::regex_match(TempFile::randomPart(), hex));
    }
}

TEST_F(TempFileTest, NamesDoNotRepeatAtTheSameAddressInTheSameSecond) {
    // A name taken from the object's address and the time would repeat here.
    std::string first;
    // Both objects are built in blocks of their own, one after the other, so the second may well
    // take the stack address of the first.
    std::string second;
    {
        TempFile a(dir.str(), "p", "s");
        first = a.path();
    }
    {
        TempFile b(dir.str(), "p", "s");
        second = b.path();
    }
    EXPECT_NE(first, second);
}

TEST_F(TempFileTest, MissingDirectoryIsRefused) {
    const std::string missing = (dir / "absent").string();
    EXPECT_EQ("Directory does not exist: " + missing,
              errorOf([&] { TempFile file(missing, "a", "b"); }));
    // An existing path that is a plain file is refused with the same text as an absent one.
    writeFile(dir / "plain", "x");
    EXPECT_EQ("Directory does not exist: " + (dir / "plain").string(),
              errorOf([&] { TempFile file((dir / "plain").string(), "a", "b"); }));

    LogCapture log;
    TempFile::setDefaultDirectory(missing);  // accepted without a check
    EXPECT_TRUE(log.contains("Global temp directory (default) is now: " + missing));
    EXPECT_EQ(missing, TempFile::defaultDirectory());
    // The bad default shows up when a file is named in it, not when it is set.
    EXPECT_EQ("Directory does not exist: " + missing,
              errorOf([&] { TempFile file(TempFile::defaultDirectory(), "a", "b"); }));
}

TEST_F(TempFileTest, DestructionRemovesWhatIsThere) {
    LogCapture log;
    std::string created;
    {
        TempFile file(dir.str(), "job", ".sh");
        created = file.path();
        writeFile(created, "echo hi");
    }
    EXPECT_FALSE(fs::exists(created));
    EXPECT_TRUE(log.contains("Removing temp file " + created));

    // A link at the path is removed itself; its target stays.
    writeFile(dir / "target", "keep");
    std::string link;
    {
        TempFile file(dir.str(), "link", "");
        link = file.path();
        // The link leads to an existing file, so following it would delete the wrong entry.
        fs::create_symlink(dir / "target", link);
    }
    // Checked through symlink_status: a plain exists() would follow the link and could not tell a
    // removed link from a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(dir / "target"));
}

TEST_F(TempFileTest, NeverCreatedFileIsLeftAloneSilently) {
    LogCapture log;
    { TempFile file(dir.str(), "a", "b"); }
    // A position of 0 means the message starts with that text, so nothing but the constructor's
    // trace may appear: no removal and no warning.
    for (const auto& message : log.messages()) {
        EXPECT_EQ(0u, message.find("TempFile will use: ")) << message;
    }
}

TEST_F(TempFileTest, UndeletableEntryIsLoggedAndKept) {
    LogCapture log;
    std::string path;
    {
        TempFile file(dir.str(), "d", "");
        path = file.path();
        // Removing a path deletes a directory when it is empty; the file inside makes the removal
        // fail.
        fs::create_directory(path);
        writeFile(fs::path(path) / "inside", "x");
    }
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(log.contains("Failed to delete temp file: " + path));
}

TEST_F(TempFileTest, ReleasedPathIsNotRemoved) {
    std::string path;
    {
        TempFile file(dir.str(), "r", "");
        path = file.path();
        writeFile(path, "someone else's");
        // The destructor now finds an empty path and returns before looking at the disk.
        file.release();
    }
    EXPECT_TRUE(fs::exists(path));
}
