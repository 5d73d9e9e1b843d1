/*
 * Runs the simulated file calls against files described in a host tree, then compares return
 * values, last-error codes and the bytes left on disk. Windows paths go to the calls, while the
 * host root or file_library_path gives the paths that readFile and stat take, so a result is seen
 * from both sides. An open handle keeps affecting later opens, deletes and moves until it is
 * closed, so the order of CloseHandle calls is part of what is tested. Last-error codes are read
 * before another simulated call can replace them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "DescribedHost.hpp"
#include "PlatformPath.hpp"
#include "ProgramRunner.hpp"
#include "SimulatedHostGuard.hpp"

using zelvor::platform::file_library_path;

namespace {

class SimulatedFiles : public zelvor::testing::SimulatedHostTest {
protected:
    // The caller owns the handle and has to close it, or its share mode stays in force for the
    // steps that follow. With the default disposition a missing file makes the open fail rather
    // than creating it.
    HANDLE open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
        return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }
};

// Takes a host path, not a Windows one, and reads past the simulated calls, so share modes play no
// part. A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

const DWORD kRead = GENERIC_READ;
const DWORD kWrite = GENERIC_WRITE;
// Denies nothing to other opens, so a refusal of an open that shares this much comes from the
// other handle.
const DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// Names are found as the platform finds them, without regard to case, by
// the calls, the builders and the bridge for the file library alike; a name
// that does not exist yet keeps its spelling.
TEST_F(SimulatedFiles, PathsResolveWithoutRegardToCase) {
    host().files.file("C:\\Program Files\\Vendor\\App.exe", "MZ");
    // Spelled differently from the line before, yet it has to land in the same directory; the read
    // of Notes.txt below would come back empty if a second one were made.
    host().files.file("c:\\PROGRAM FILES\\vendor\\Notes.txt", "n");
    const std::string directory = host().files.root() + "/C/Program Files/Vendor";
    EXPECT_EQ(directory + "/App.exe", file_library_path("C:\\program files\\VENDOR\\app.EXE"));
    EXPECT_EQ("n", readFile(directory + "/Notes.txt"));
    // The part that exists takes its stored spelling, Program Files/Vendor, and the rest, New
    // Dir/x, stays as asked.
    EXPECT_EQ(directory + "/New Dir/x", file_library_path("C:\\PROGRAM FILES\\Vendor\\New Dir\\x"));

    const HANDLE file = open(L"c:\\program files\\vendor\\APP.exe", kRead, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    char bytes[4] = {};
    DWORD got = 0;
    // Asks for 4 bytes of a 2-byte file: a short read still succeeds, and only the count in got
    // says how much of the buffer counts.
    EXPECT_TRUE(ReadFile(file, bytes, sizeof bytes, &got, nullptr));
    EXPECT_EQ("MZ", std::string(bytes, got));
    CloseHandle(file);
    EXPECT_TRUE(DeleteFileW(L"C:\\PROGRAM FILES\\VENDOR\\NOTES.TXT"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\Program Files\\Vendor\\Notes.txt"));
}

// An open that asks for what another open denies, or denies what another
// open holds, fails with ERROR_SHARING_VIOLATION; so does a delete or a
// move of a file open without FILE_SHARE_DELETE. Nothing is truncated by an
// open that is refused, and a closed handle denies nothing.
TEST_F(SimulatedFiles, ShareModesRefuseWhatAnotherOpenDenies) {
    // Each row is tried in both directions: the first share must cover the second access, and the
    // second share the first access. In the fifth row the first writes and shares reading, the
    // second reads and shares writing, so both fit.
    const struct {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool allowed;
    } cases[] = {
        {kRead, FILE_SHARE_READ, kRead, FILE_SHARE_READ, true},
        {kRead, FILE_SHARE_READ, kWrite, kAll, false},   // the first denies writing
        {kRead, kAll, kWrite, FILE_SHARE_WRITE, false},  // the second denies reading
        {kRead | kWrite, kAll, kRead, kAll, true},
        {kWrite, FILE_SHARE_READ, kRead, FILE_SHARE_WRITE, true},
        {kRead, 0, kRead, kAll, false},
        {0, 0, kRead | kWrite, 0, true},  // an attributes-only handle takes no part
    };
    host().files.file("C:\\Data\\shared.txt", "content");
    for (const auto& c : cases) {
        const HANDLE first = open(L"C:\\Data\\shared.txt", c.firstAccess, c.firstShare);
        ASSERT_NE(INVALID_HANDLE_VALUE, first);
        const HANDLE second = open(L"C:\\Data\\shared.txt", c.secondAccess, c.secondShare);
        EXPECT_EQ(c.allowed, second != INVALID_HANDLE_VALUE)
            << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/"
            << c.secondShare;
        // Both handles are closed within the round, since one left open would decide the next row.
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        } else {
            EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        }
        CloseHandle(first);
    }

    const HANDLE reader = open(L"C:\\Data\\shared.txt", kRead, FILE_SHARE_READ);
    // CREATE_ALWAYS would empty the file if the sharing check came after the truncation; the read
    // below shows the content is still there.
    EXPECT_EQ(INVALID_HANDLE_VALUE, open(L"C:\\Data\\shared.txt", kWrite, kAll, CREATE_ALWAYS));
    EXPECT_EQ("content", readFile(file_library_path("C:\\Data\\shared.txt")));
    EXPECT_FALSE(DeleteFileW(L"C:\\Data\\shared.txt"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    EXPECT_FALSE(MoveFileExW(L"C:\\Data\\shared.txt", L"C:\\Data\\moved.txt", 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    CloseHandle(reader);

    // The same move and delete as above, now with FILE_SHARE_DELETE granted. The handle stays open
    // throughout, so it is the share mode that lets them pass, not a close.
    const HANDLE deletable = open(L"C:\\Data\\shared.txt", kRead, kAll);
    EXPECT_TRUE(MoveFileExW(L"C:\\Data\\shared.txt", L"C:\\Data\\moved.txt", 0));
    EXPECT_TRUE(DeleteFileW(L"C:\\Data\\moved.txt"));
    CloseHandle(deletable);
}

// The handle of this process denies what another program asks for, until
// it is closed.
TEST_F(SimulatedFiles, ShareModesHoldAcrossProcesses) {
    host().files.file("C:\\Data\\locked.txt", "x");
    const zelvor::testing::DescribedHost described;
    zelvor::testing::ProgramOptions options;
    options.env = described.environment();
    // Runs a separate program on the same described host and returns what it printed. It spells
    // the file LOCKED.txt, so the held handle must be found without regard to case across
    // processes too.
    const auto probe = [&](const char* access, const char* share) {
        return zelvor::testing::runProgram({zelvor::testing::builtProgram("share_probe"),
                                            "C:\\Data\\LOCKED.txt", access, share},
                                           options)
            .out;
    };
    const HANDLE held = open(L"C:\\Data\\locked.txt", kRead | kWrite, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    // The probe shares everything, so the refusal comes from the held handle, which shares reading
    // only. 32 is ERROR_SHARING_VIOLATION.
    EXPECT_EQ("error=32\n", probe("w", "rwd"));
    EXPECT_EQ("error=32\n", probe("r", "r"));  // it would deny this process's writing
    EXPECT_EQ("opened\n", probe("r", "rw"));
    CloseHandle(held);
    EXPECT_EQ("opened\n", probe("w", "-"));
}

TEST_F(SimulatedFiles, TheFilePointerMovesFromTheStartTheCurrentPositionOrTheEnd) {
    host().files.file("C:\\Data\\ten.bin", "0123456789");
    const HANDLE file = open(L"C:\\Data\\ten.bin", kRead | kWrite, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // Reads one byte and so moves the pointer on by one. At the end of the file ReadFile still
    // succeeds with a count of 0, which becomes an empty string.
    const auto next = [&] {
        char c = 0;
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(file, &c, 1, &got, nullptr));
        return got == 1 ? std::string(1, c) : std::string();
    };
    EXPECT_EQ(4u, SetFilePointer(file, 4, nullptr, FILE_BEGIN));
    EXPECT_EQ("4", next());
    // The read at 4 left the pointer at 5, and 5 - 2 = 3.
    EXPECT_EQ(3u, SetFilePointer(file, -2, nullptr, FILE_CURRENT));
    EXPECT_EQ("3", next());
    EXPECT_EQ(9u, SetFilePointer(file, -1, nullptr, FILE_END));
    EXPECT_EQ("9", next());
    // 10 - 11 would put the pointer at -1, before the start of the file.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, -11, nullptr, FILE_END));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());

    // Past 4 GiB: only with a high part; a low part of all ones is no failure.
    LARGE_INTEGER far{};
    far.QuadPart = 0x1FFFFFFFFll;
    LARGE_INTEGER now{};
    EXPECT_TRUE(SetFilePointerEx(file, far, &now, FILE_BEGIN));
    EXPECT_EQ(0x1FFFFFFFFll, now.QuadPart);
    LONG high = 0;
    // Moving by 0 from the current position only asks where the pointer is. 0x1FFFFFFFF splits
    // into high 1 and low 0xFFFFFFFF, the same value as INVALID_SET_FILE_POINTER, so only the last
    // error tells success from failure.
    EXPECT_EQ(0xFFFFFFFFu, SetFilePointer(file, 0, &high, FILE_CURRENT));
    EXPECT_EQ(1, high);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), GetLastError());
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, 0, nullptr, FILE_CURRENT));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    // 7 is none of the three move methods.
    EXPECT_FALSE(SetFilePointerEx(file, far, nullptr, 7));
    CloseHandle(file);
    // Moving the pointer past the end does not lengthen the file; only a write there would.
    EXPECT_EQ(10, static_cast<int>(readFile(file_library_path("C:\\Data\\ten.bin")).size()));
}

TEST_F(SimulatedFiles, AttributeDataOfFilesAndDirectories) {
    host().files.file("C:\\Data\\five.txt", "12345").directory("C:\\Data\\Sub");
    struct stat info;
    ASSERT_EQ(0, ::stat(file_library_path("C:\\Data\\five.txt").c_str(), &info));
    WIN32_FILE_ATTRIBUTE_DATA wide{};
    ASSERT_TRUE(GetFileAttributesExW(L"c:\\data\\FIVE.txt", GetFileExInfoStandard, &wide));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), wide.dwFileAttributes);
    EXPECT_EQ(0u, wide.nFileSizeHigh);
    EXPECT_EQ(5u, wide.nFileSizeLow);
    const ULONGLONG written = (static_cast<ULONGLONG>(wide.ftLastWriteTime.dwHighDateTime) << 32) |
                              wide.ftLastWriteTime.dwLowDateTime;
    // A FILETIME counts 100 ns steps from 1601: dividing by 10000000 gives seconds, and
    // 11644473600 is the number of seconds from 1601 to 1970, where st_mtime starts.
    EXPECT_EQ(static_cast<ULONGLONG>(info.st_mtime), written / 10000000ull - 11644473600ull);
    WIN32_FILE_ATTRIBUTE_DATA narrow{};
    ASSERT_TRUE(GetFileAttributesExA("C:\\Data\\five.txt", GetFileExInfoStandard, &narrow));
    // Compares the whole structure, times included, so the narrow and the wide call must agree in
    // every field.
    EXPECT_EQ(0, std::memcmp(&wide, &narrow, sizeof wide));

    ASSERT_TRUE(GetFileAttributesExW(L"C:\\Data\\Sub", GetFileExInfoStandard, &wide));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), wide.dwFileAttributes);
    // The structure still held the 5 from the file, so this also shows that the size is
    // overwritten for a directory.
    EXPECT_EQ(0u, wide.nFileSizeLow);
    EXPECT_FALSE(GetFileAttributesExW(L"C:\\Data\\none", GetFileExInfoStandard, &wide));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}
