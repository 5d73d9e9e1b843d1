// The PE header reader over the simulated host: a real PE file of the host's
// file tree, opened with WOW64 redirection off and read through the layer's
// file calls, with failures injected at each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "PeTestFiles.hpp"
#include "SimulatedHostGuard.hpp"
#include "WindowsHeaderInfo.hpp"
#include "Wow64Handler.hpp"

using namespace zelvor::common;
using namespace zelvor::testing;

namespace {

const char* const kPath = "C:\\Windows\\System32\\sample_library.dll";

class WindowsHeaderInfoOnTheHost : public SimulatedHostTest {
protected:
    // Each test starts as a new process would.
    void SetUp() override {
        // Wow64Handler keeps state for the whole process, so it is dropped before and after each
        // test; one test would otherwise see what an earlier one left there.
        Wow64Handler::forgetProcessState();
        host().files.file(kPath, pe_fixture_bytes("i686", "sample_library.dll"));
    }
    void TearDown() override { Wow64Handler::forgetProcessState(); }

    // Gives the place of the first call of that name in the host's log. A name not found gives the
    // number of calls, which is past the index of any call made.
    size_t position(const std::string& call) const {
        const std::vector<std::string> names = host().log.names();
        return static_cast<size_t>(std::find(names.begin(), names.end(), call) - names.begin());
    }
};

}  // namespace

TEST_F(WindowsHeaderInfoOnTheHost, ReadsTheFileWithRedirectionOffForTheOpenOnly) {
    // A 32-bit program on 64-bit Windows: System32 is reached only while
    // redirection is off.
    host().wow64.processIsWow64();
    const WindowsHeaderInfo info(kPath);
    // The same bytes read from memory serve as the model, so a difference can only come from the
    // way through the host's file calls.
    const WindowsHeaderInfo expected =
        read_pe_bytes(pe_fixture_bytes("i686", "sample_library.dll"));
    ASSERT_TRUE(info.isValid());
    EXPECT_EQ(expected.peType(), info.peType());
    EXPECT_EQ(expected.compileTime(), info.compileTime());
    EXPECT_EQ(L"sample_library.dll", info.dllExportName());
    EXPECT_EQ(4u, info.exportNumNames());
    EXPECT_EQ(*expected.exportFunctions(), *info.exportFunctions());
    EXPECT_EQ(expected.exportTimestamp(), info.exportTimestamp());
    EXPECT_EQ(*expected.importFunctions(), *info.importFunctions());
    // The sizes have to agree before the loop, as at() would throw on the shorter list.
    ASSERT_EQ(expected.sections()->size(), info.sections()->size());
    for (size_t i = 0; i < info.sections()->size(); ++i) {
        EXPECT_EQ(expected.sections()->at(i).name, info.sections()->at(i).name);
        EXPECT_EQ(expected.sections()->at(i).size, info.sections()->at(i).size);
    }

    // Redirection must be off when the file is opened and on again before the first read, since an
    // open handle no longer depends on it.
    EXPECT_LT(position("Wow64DisableWow64FsRedirection"), position("CreateFileW"));
    EXPECT_LT(position("CreateFileW"), position("Wow64RevertWow64FsRedirection"));
    EXPECT_LT(position("Wow64RevertWow64FsRedirection"), position("ReadFile"));
    EXPECT_EQ("CloseHandle", host().log.names().back());
    EXPECT_FALSE(host().wow64.redirectionDisabled());
}

TEST_F(WindowsHeaderInfoOnTheHost, EachFailedCallFailsItsStep) {
    // The log message ends before the system text's line break.
    const std::string reason = ". Last Error Message: The parameter is incorrect.";
    // The numbers follow the reader's own sequence of reads and seeks, so one call more or less in
    // it shifts the rows after that point. "Failed to read header" stands for two steps, the first
    // and the third read.
    const struct {
        const char* call;
        unsigned int nth;
        std::string failure;  // "" when the file is taken as no PE image
    } rows[] = {
        {"CreateFileW", 1, "Failed to open file" + reason},
        {"ReadFile", 1, "Failed to read header" + reason},
        {"SetFilePointer", 1, ""},  // to the PE signature
        {"ReadFile", 2, "Failed to read PE magic number" + reason},
        {"ReadFile", 3, "Failed to read header" + reason},
        {"SetFilePointer", 2, "Failed to read out the optional header" + reason},
        {"ReadFile", 4, "Failed to read out the optional header" + reason},
        {"ReadFile", 5, "Failed to read section info from header" + reason},
        {"SetFilePointer", 3, "Failed to read export section" + reason},  // its size
        {"SetFilePointer", 4, "Failed to read export section" + reason},
        {"ReadFile", 6, "Failed to read export section" + reason},
        {"SetFilePointer", 6, "Failed to read import section" + reason},
        {"ReadFile", 7, "Failed to read import section" + reason},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " " + std::to_string(row.nth));
        // A reset starts the count of calls anew for each row. The file has to be put back after
        // it, and the state of Wow64Handler dropped, before the fault is set.
        host().reset();
        Wow64Handler::forgetProcessState();
        host().files.file(kPath, pe_fixture_bytes("i686", "sample_library.dll"));
        host().errors.text(ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n");
        host().faults.fail(row.call, ERROR_INVALID_PARAMETER).onCall(row.nth);
        LogCapture log;
        EXPECT_FALSE(WindowsHeaderInfo(kPath).isValid());
        EXPECT_EQ(row.failure, pe_failure_of(log));
        // A failed seek to the signature is treated like a header offset that leads nowhere: the
        // file counts as no PE image, and no failure is logged.
        EXPECT_EQ(row.failure.empty() ? 1u : 0u, log.count("This is not a PE executable"));
        Wow64Handler::forgetProcessState();  // lets kernel32 go
        // Whichever step failed, the file handle must have been given back.
        EXPECT_EQ("", open_resources_report());
    }
}

TEST_F(WindowsHeaderInfoOnTheHost, FilePointerMovesAndRefusesToGoBeforeTheStart) {
    host().files.file("C:\\digits", "0123456789");
    const HANDLE file = CreateFileW(L"C:\\digits", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    WindowsFileHandle holder(file);
    char two[2];
    DWORD got = 0;
    // The read moves the pointer from 4 to 6. Going back 7 would end at -1 and is refused; going
    // back 3 from the same 6 ends at 3.
    EXPECT_EQ(4u, SetFilePointer(file, 4, nullptr, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(file, two, 2, &got, nullptr));
    // The buffer has no terminator, so the string is built from the number of bytes read.
    EXPECT_EQ("45", std::string(two, got));
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, -7, nullptr, FILE_CURRENT));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());
    EXPECT_EQ(3u, SetFilePointer(file, -3, nullptr, FILE_CURRENT));  // unmoved by the failure
    LONG high = 0;
    // Offset 0 from the end gives the size of the file, 10, with nothing in the high part.
    EXPECT_EQ(10u, SetFilePointer(file, 0, &high, FILE_END));
    EXPECT_EQ(0, high);
    // 2^32: the low part is 0, the high part 1; reading there finds nothing.
    high = 1;
    EXPECT_EQ(0u, SetFilePointer(file, 0, &high, FILE_BEGIN));
    EXPECT_EQ(1, high);
    // With a high part given, the low part alone cannot tell success from failure, so the error
    // code has to be cleared by a seek that works.
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), GetLastError());
    // A read past the end succeeds with 0 bytes, so a caller must check the count as well as the
    // result.
    ASSERT_TRUE(ReadFile(file, two, 2, &got, nullptr));
    EXPECT_EQ(0u, got);
}
