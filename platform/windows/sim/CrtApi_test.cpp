/*
 * Runs the C runtime's calls against the simulated host and checks their results, errno and the
 * bytes left on disk. Files are planted through the host's file table, opened with _fsopen and
 * read back by an ordinary ifstream, so the check does not lean on the calls under test. The
 * report of open resources shows whether closing a stream also gave up its handle. errno is
 * cleared before the calls whose error is checked, so a value left from earlier cannot pass for
 * the expected one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <share.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "SimulatedHostGuard.hpp"

using zelvor::testing::open_resources_report;

namespace {

class CRuntime : public zelvor::testing::SimulatedHostTest {
protected:
    std::string path(const std::string& windowsPath) { return host().files.hostPath(windowsPath); }
    std::string content(const std::string& windowsPath) {
        std::ifstream in(path(windowsPath), std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        return read.str();
    }
};

}  // namespace

TEST_F(CRuntime, SetModeGivesThePreviousModeAndRefusesWhatItDoesNotKnow) {
    // A duplicate gives the test a descriptor of its own: it can change the mode and close it
    // without touching standard output.
    const int fd = ::dup(1);
    EXPECT_EQ(_O_TEXT, _setmode(fd, _O_BINARY));
    // The same call again shows that the first one stored its mode, because the previous mode is
    // now _O_BINARY.
    EXPECT_EQ(_O_BINARY, _setmode(fd, _O_BINARY));
    EXPECT_EQ(_O_BINARY, host().crt.mode(fd));
    errno = 0;
    EXPECT_EQ(-1, _setmode(fd, 0x1234));
    EXPECT_EQ(EINVAL, errno);
    ::close(fd);
    errno = 0;
    EXPECT_EQ(-1, _setmode(fd, _O_TEXT));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(0, _fileno(stdin));
}

// A shared open is a file handle of the host under a standard stream: it
// writes, reads and seeks through it, and closing the stream closes it.
TEST_F(CRuntime, SharedOpensAreHandlesOfTheHost) {
    host().files.file("C:\\data\\log.txt", "old\n");
    std::FILE* appended = _fsopen("C:\\data\\log.txt", "ab", _SH_DENYNO);
    ASSERT_NE(nullptr, appended);
    EXPECT_NE("", open_resources_report());
    EXPECT_EQ(3u, std::fwrite("new", 1, 3, appended));
    EXPECT_EQ(0, std::fclose(appended));
    EXPECT_EQ("", open_resources_report());
    EXPECT_EQ("old\nnew", content("C:\\data\\log.txt"));

    std::FILE* fresh = _fsopen("C:\\data\\log.txt", "w+", _SH_DENYRW);
    ASSERT_NE(nullptr, fresh);
    std::fputs("abc", fresh);
    // Moving between writing and reading on one stream needs a seek. This one also flushes "abc"
    // from the stdio buffer to the file.
    std::rewind(fresh);
    char read[8] = {};
    // Eight elements of one byte are asked for and the file has three, so the count is short
    // without being an error. The untouched zeros of the array end the string for the next check.
    EXPECT_EQ(3u, fread_s(read, sizeof read, 1, sizeof read, fresh));
    EXPECT_STREQ("abc", read);
    EXPECT_EQ(0, std::fclose(fresh));
    EXPECT_EQ("abc", content("C:\\data\\log.txt"));
    EXPECT_EQ((std::vector<std::string>{"C:\\data\\log.txt"}),
              host().log.calls("CreateFileW").back().args);
}

TEST_F(CRuntime, SharedOpenFailuresSetErrno) {
    const struct {
        const char* name;
        const char* mode;
        int share;
        int error;
    } cases[] = {
        {"C:\\missing.txt", "r", _SH_DENYNO, ENOENT},
        {"C:\\x.txt", "x", _SH_DENYNO, EINVAL},
        {"C:\\x.txt", "w", 0x99, EINVAL},
    };
    // The first case fails in CreateFileW, the other two at the mode letter and the share flag,
    // before a file is opened.
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(nullptr, _fsopen(c.name, c.mode, c.share)) << c.name << " " << c.mode;
        EXPECT_EQ(c.error, errno) << c.name << " " << c.mode;
    }
    // Another opener's sharing refuses the open, and its file keeps its bytes.
    host().files.file("C:\\slot", "held");
    std::FILE* held = _fsopen("C:\\slot", "r+", _SH_DENYRW);
    ASSERT_NE(nullptr, held);
    // The second opener's own flag makes no difference: the first one shares nothing, so even
    // _SH_DENYNO is refused. "w+" would empty the file if the refusal came too late.
    for (const int share : {_SH_DENYRW, _SH_DENYNO}) {
        errno = 0;
        EXPECT_EQ(nullptr, _fsopen("C:\\slot", "w+", share));
        EXPECT_EQ(EACCES, errno);
    }
    std::fclose(held);
    EXPECT_EQ("held", content("C:\\slot"));
    EXPECT_EQ("", open_resources_report());
}

TEST_F(CRuntime, CheckedReadsStayInsideTheirBuffer) {
    host().files.file("C:\\in.bin", "0123456789");
    std::FILE* in = _fsopen("C:\\in.bin", "rb", _SH_DENYWR);
    ASSERT_NE(nullptr, in);
    char buffer[4];
    // A count of 0 must not move the stream, or the next read would not start at "0".
    EXPECT_EQ(0u, fread_s(buffer, sizeof buffer, 1, 0, in));
    // Two elements of two bytes fill the four bytes exactly, the largest read that is accepted.
    EXPECT_EQ(2u, fread_s(buffer, sizeof buffer, 2, 2, in));
    EXPECT_EQ("0123", std::string(buffer, 4));
    // More than the buffer holds ends the program, as on the platform.
    EXPECT_DEATH(fread_s(buffer, sizeof buffer, 1, 5, in), "do not fit 4 bytes");
    // The death ran in a child process, so this process still has its stream to close.
    std::fclose(in);
}
