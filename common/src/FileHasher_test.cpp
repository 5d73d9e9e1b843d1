/*
 * Runs the hasher on real files in a temporary directory and compares its digests with the
 * coreutils programs, and with fixed digests of "abc". The other tests pin which paths are
 * followed and which are refused, by the exact error text: links, directories, FIFOs, devices,
 * missing files and unreadable ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <random>

#include "ErrorOf.hpp"
#include "Exception.hpp"
#include "FileHasher.hpp"
#include "ProgramRunner.hpp"
#include "TempDir.hpp"

using namespace zelvor::common;
using zelvor::testing::errorOf;
using zelvor::testing::runProgram;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

// The coreutils digest of a file, as the oracle.
std::string coreutils(const std::string& tool, const fs::path& path) {
    const auto result = runProgram({"/usr/bin/" + tool, path.string()});
    EXPECT_EQ(0, result.exitStatus) << result.err;
    // The tool prints the digest, a space and then the file name, so the text before the first
    // space is the digest.
    return result.out.substr(0, result.out.find(' '));
}

// The same seed gives the same bytes on each run, so a failing size can be reproduced.
std::string randomBytes(size_t size, unsigned int seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(generator() & 0xFF);
    return bytes;
}

}  // namespace

TEST(FileHasher, DigestsEqualCoreutilsAcrossBlockBoundaries) {
    TempDir dir;
    // Sizes around the hasher's 256 KiB read block: one byte short, exact, and one over. The last
    // is 786432 + 77 = 786509 bytes, three full blocks and a short one.
    const size_t sizes[] = {
        0, 1, 3, 32768, 256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, 3 * 256 * 1024 + 77};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const fs::path path = dir / ("f" + std::to_string(size));
        writeFile(path, randomBytes(size, static_cast<unsigned int>(size)));
        const std::string md5 = FileHasher::MD5(path);
        const std::string sha1 = FileHasher::Sha1(path);
        const std::string sha256 = FileHasher::Sha256(path);
        EXPECT_EQ(coreutils("md5sum", path), md5);
        EXPECT_EQ(coreutils("sha1sum", path), sha1);
        EXPECT_EQ(coreutils("sha256sum", path), sha256);
        // Two hexadecimal digits per byte: 16, 20 and 32 bytes give 32, 40 and 64 characters.
        EXPECT_EQ(32u, md5.size());
        EXPECT_EQ(40u, sha1.size());
        EXPECT_EQ(64u, sha256.size());
    }
    writeFile(dir / "abc", "abc");
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", FileHasher::MD5(dir / "abc"));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", FileHasher().Sha1(dir / "abc"));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              FileHasher::Sha256(dir / "abc"));
}

TEST(FileHasher, FollowsLinksToRegularFiles) {
    TempDir dir;
    writeFile(dir / "target", "abc");
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", FileHasher::MD5(dir / "link"));
}

TEST(FileHasher, RefusesEverythingButRegularFiles) {
    TempDir dir;
    ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));  // no writer: reading would hang
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    for (const fs::path& path :
         {dir.path(), dir / "fifo", dir / "link-to-fifo", fs::path("/dev/null")}) {
        EXPECT_EQ("Not a regular file. Will not hash.", errorOf([&] { FileHasher::MD5(path); }))
            << path;
    }
    EXPECT_EQ("Failed to stat file. Last Error: 2",
              errorOf([&] { FileHasher::Sha256(dir / "absent"); }));
    // stat follows the link to its absent target, so a dangling link gives the same error 2
    // (ENOENT) as a missing file.
    fs::create_symlink(dir / "absent", dir / "dangling");
    EXPECT_EQ("Failed to stat file. Last Error: 2",
              errorOf([&] { FileHasher::Sha1(dir / "dangling"); }));
}

TEST(FileHasher, UnreadableFileReportsPermissionError) {
    TempDir dir;
    writeFile(dir / "secret", "x");
    fs::permissions(dir / "secret", fs::no_perms);
    // Others may still enter the directory, so the unprivileged child gets past stat and fails at
    // the open, with 13 (EACCES).
    fs::permissions(dir.path(), fs::owner_all | fs::others_read | fs::others_exe);
    auto attempt = [&] { return errorOf([&] { FileHasher::MD5(dir / "secret"); }); };
    if (::geteuid() != 0) {
        EXPECT_EQ("Failed to open file. Last Error: 13", attempt());
        return;
    }
    // Root reads any file: try as an unprivileged user in a child.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status: 0 for the expected error, 1 for another result, 2
    // if it could not drop root. _exit skips destructors, so the child does not delete the
    // parent's temporary directory.
    if (pid == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(!dropped ? 2 : attempt() == "Failed to open file. Last Error: 13" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // A child ended by a signal has no meaningful exit status, so a normal exit is checked first.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}
