/*
 * Tests the resource holders and Wow64Handler, which switches off WOW64 file system redirection
 * while holders of it exist, on a simulated Windows host. Tests set up the host, create and end
 * holders in nested scopes, then judge by the host's call log, its redirection state and the
 * captured log lines. Wow64Handler keeps state for the whole process: the outcome of a set-up that
 * runs once, and the redirection shared by all living holders. So the host must be prepared before
 * the first holder of a test is created, and cases that need another set-up start with a fresh
 * guard.
 */
#include <gtest/gtest.h>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "SimulatedHostGuard.hpp"
#include "WindowsHandles.hpp"
#include "Wow64Handler.hpp"

using namespace zelvor::common;
using zelvor::testing::errorOf;
using zelvor::testing::LogCapture;

namespace {

class WindowsHolders : public zelvor::testing::SimulatedHostTest {};

// The guard forgets the set-up before and after each test, so each starts
// as a new process would and the kernel32 the set-up keeps is no leak.
class Wow64 : public zelvor::testing::SimulatedHostTest {
protected:
    size_t disables() const { return host().log.count("Wow64DisableWow64FsRedirection"); }
    std::vector<zelvor::platform::sim::Call> reverts() const {
        return host().log.calls("Wow64RevertWow64FsRedirection");
    }
};

}  // namespace

TEST_F(WindowsHolders, EachReleasesItsValueOnceWithItsOwnCall) {
    host().registry.key(HKEY_LOCAL_MACHINE, "Software\\Zelvor");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zelvor", 0, KEY_QUERY_VALUE, &key));
    host().files.file("C:\\a.txt", "a");
    const HANDLE file = CreateFileW(L"C:\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const HLOCAL buffer = LocalAlloc(LMEM_FIXED, 16);
    // Capturing starts after the resources are opened, so the lines counted below come from the
    // holders.
    LogCapture log;
    {
        WindowsRegistryHandle k(key);
        WindowsFileHandle f(file);
        WindowsCryptoProvider p(host().crypto.provider());
        WindowsCryptoHashHandle h(host().crypto.hash());
        WindowsCertificateStoreHandle s(host().crypto.store());
        WindowsLocalFree l(buffer);
    }
    // Released in reverse order of creation, each by its own call.
    const std::vector<std::string> names = host().log.names();
    // Guards the iterator arithmetic below, which would be undefined with fewer than six names.
    ASSERT_LE(6u, names.size());
    // The call log also contains the calls that opened the resources, so the last six names are
    // compared.
    EXPECT_EQ((std::vector<std::string>{"LocalFree", "CertCloseStore", "CryptDestroyHash",
                                        "CryptReleaseContext", "CloseHandle", "RegCloseKey"}),
              std::vector<std::string>(names.end() - 6, names.end()));
    // The second argument is the flag word; 1 is CERT_CLOSE_STORE_FORCE_FLAG.
    EXPECT_EQ("1", host().log.calls("CertCloseStore").at(0).args.at(1));
    // Five lines for six holders, as WindowsLocalFree does not log.
    for (const char* line :
         {"Closing handle: ", "Releasing crypto context: ", "destroy crypto hash: ",
          "Closing cert store: ", "Closing reg handle: "}) {
        EXPECT_EQ(1u, log.count(line)) << line;
    }
    // The guard finds nothing left open.
}

// Each holder has its own empty value, and the file handle's differs from the zero or null of the
// others. Releasing one would show up in the call log.
TEST_F(WindowsHolders, EmptyValuesAreNeverReleased) {
    LogCapture log;
    {
        WindowsFileHandle f(INVALID_HANDLE_VALUE);
        WindowsCryptoProvider p(0);
        WindowsCryptoHashHandle h(0);
        WindowsCertificateStoreHandle s(nullptr);
        WindowsRegistryHandle k(nullptr);
        WindowsLocalFree l(nullptr);
    }
    EXPECT_TRUE(host().log.calls().empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(Wow64, NestedHoldersDisableOnceAndRevertOnceWithTheFirstValue) {
    // Makes the process a 32-bit one on 64-bit Windows, the case in which redirection exists.
    host().wow64.processIsWow64();
    LogCapture log;
    {
        Wow64Handler outer;
        EXPECT_TRUE(host().wow64.redirectionDisabled());
        EXPECT_FALSE(Wow64Handler::is32BitSystem());
        { Wow64Handler inner; }
        EXPECT_TRUE(host().wow64.redirectionDisabled());
    }
    EXPECT_FALSE(host().wow64.redirectionDisabled());
    EXPECT_EQ(1u, disables());
    ASSERT_EQ(1u, reverts().size());
    // In order: outer begins, inner begins, inner ends, outer ends. The filter drops the set-up's
    // own line, which spells WOW in capitals.
    EXPECT_EQ(
        (std::vector<std::string>{"Disabling wow64", "wow64 already disabled",
                                  "wow64 will remain enabled", "re-enabling wow64"}),
        [&] {
            std::vector<std::string> out;
            for (const std::string& m : log.messages()) {
                if (m.find("wow64") != std::string::npos && m.find("WOW") == std::string::npos) {
                    out.push_back(m);
                }
            }
            return out;
        }());
    EXPECT_TRUE(log.contains("WOW redirect handler initialized. Functions Available=1"));
    // The set-up ran once.
    Wow64Handler again;
    EXPECT_EQ(1u, host().log.count("LoadLibraryW"));
    EXPECT_EQ(1u, host().log.count("IsWow64Process"));
}

// A kernel32.dll planted beside the program claims WOW64 and lacks the
// redirection functions: loaded by its bare name it would make the set-up
// throw. The system's is loaded, by its full path.
TEST_F(Wow64, Kernel32ComesFromTheSystemDirectoryNeverBesideTheProgram) {
    using zelvor::platform::sim::Modules;
    host().processTable.current().image("C:\\Program Files\\Zelvor\\Sarvik.exe");
    host()
        .modules.module("C:\\Program Files\\Zelvor\\kernel32.dll")
        .exports(
            "IsWow64Process", +[](HANDLE, PBOOL wow64) -> BOOL {
                *wow64 = TRUE;
                return TRUE;
            });
    // Shows that the trap works before the holder is tested. The module is freed again so that the
    // holder does not meet a kernel32 already loaded by this test.
    FreeLibrary(LoadLibraryW(L"kernel32.dll"));
    ASSERT_EQ("C:\\Program Files\\Zelvor\\kernel32.dll", host().modules.loads().back().path)
        << "a load by bare name finds the planted module";

    { Wow64Handler holder; }
    // The host's process is not under WOW64 here, and the system's kernel32 says so. The planted
    // one would have answered TRUE.
    EXPECT_TRUE(Wow64Handler::is32BitSystem());
    const Modules::Load& load = host().modules.loads().back();
    EXPECT_EQ(Modules::NamedBy::FullPath, load.namedBy);
    EXPECT_EQ("C:\\Windows\\System32\\kernel32.dll", load.path);
}

TEST_F(Wow64, HoldersEndingOutOfOrderStillRevertWithTheSavedValue) {
    host().wow64.processIsWow64();
    auto first = std::make_unique<Wow64Handler>();
    auto second = std::make_unique<Wow64Handler>();
    // The holder that switched redirection off ends first. It stays off because another is alive,
    // and the last one reverts it although it did not disable it itself, so the saved value cannot
    // belong to a single holder.
    first.reset();
    EXPECT_TRUE(host().wow64.redirectionDisabled());
    second.reset();
    EXPECT_FALSE(host().wow64.redirectionDisabled());
    ASSERT_EQ(1u, reverts().size());
}

TEST_F(Wow64, WithoutWow64NoHolderTouchesRedirection) {
    // Three ways in which redirection is unavailable. In the last two the process does run under
    // WOW64, but this cannot be found out, and the handler carries on as on a 32-bit system
    // instead of throwing.
    const struct {
        const char* name;
        std::function<void(zelvor::platform::sim::Host&)> setUp;
        const char* message;
    } cases[] = {
        {"32-bit process", [](zelvor::platform::sim::Host&) {},
         "Disabling wow64 redirection because we are 32-bit"},
        {"no IsWow64Process",
         [](zelvor::platform::sim::Host& h) {
             h.wow64.processIsWow64();
             h.modules.system("kernel32.dll").withoutExport("IsWow64Process");
         },
         "System appears to be 32-bit based on lack of IsWow64Process"},
        {"no kernel32",
         [](zelvor::platform::sim::Host& h) {
             h.wow64.processIsWow64();
             h.modules.remove("C:\\Windows\\System32\\kernel32.dll");
         },
         "Failed to load kernel32. wow redirection will not be available"},
    };
    for (const auto& c : cases) {
        // Without a fresh guard the second and third case would reuse the set-up outcome of the
        // first.
        zelvor::testing::SimulatedHostGuard fresh;
        c.setUp(host());
        LogCapture log;
        {
            Wow64Handler a;
            // A second holder shows that the outcome also holds for those that come later.
            Wow64Handler b;
        }
        EXPECT_TRUE(log.contains(c.message)) << c.name;
        EXPECT_TRUE(Wow64Handler::is32BitSystem()) << c.name;
        EXPECT_EQ(0u, disables()) << c.name;
        EXPECT_TRUE(reverts().empty()) << c.name;
    }
}

TEST_F(Wow64, SetUpFailuresThrowOnceAndAreNotRetried) {
    host().wow64.processIsWow64();
    host().modules.system("kernel32.dll").withoutExport("Wow64DisableWow64FsRedirection");
    EXPECT_EQ("System appears to be 64-bit but redirection functions failed to initialize",
              errorOf([] { Wow64Handler h; }));
    // The failed set-up counts as done: this holder neither throws nor loads kernel32 again, and
    // works as if there were no redirection.
    Wow64Handler later;
    EXPECT_EQ(1u, host().log.count("LoadLibraryW"));
    EXPECT_TRUE(Wow64Handler::is32BitSystem());

    // Forgets the failed set-up, so that the next holder runs it anew and meets the other failure.
    zelvor::testing::SimulatedHostGuard fresh;
    host().wow64.processIsWow64();
    host().faults.fail("IsWow64Process", ERROR_ACCESS_DENIED);
    EXPECT_EQ(
        "Unexpected failure calling IsWow64Process. Last Error Message: Access is denied.\r\n",
        errorOf([] { Wow64Handler h; }));
}

TEST_F(Wow64, DisablingRefusedAsAnInvalidFunctionEndsTheUseOfRedirection) {
    host().wow64.processIsWow64();
    // The fault applies to every call, so the single call counted below shows that the second
    // holder did not even try.
    host().faults.fail("Wow64DisableWow64FsRedirection", ERROR_INVALID_FUNCTION);
    LogCapture log;
    {
        Wow64Handler a;
        Wow64Handler b;
    }
    EXPECT_TRUE(
        log.contains("wow redirection failed with ERROR_INVALID_FUNCTION. Assuming this is "
                     "a 32-bit machine and no longer using it"));
    EXPECT_TRUE(Wow64Handler::is32BitSystem());
    EXPECT_EQ(1u, disables());
    // Nothing was switched off, so there is nothing to revert.
    EXPECT_TRUE(reverts().empty());
}

TEST_F(Wow64, AFailedDisableIsNotCounted) {
    host().wow64.processIsWow64();
    // Just the first call fails. The constructor throws, so no destructor runs that could take
    // back a count made too early.
    host().faults.fail("Wow64DisableWow64FsRedirection", ERROR_ACCESS_DENIED).onCall(1);
    EXPECT_EQ(
        "Unexpected failure disabling syswow redirection. Last Error Message: Access is "
        "denied.\r\n",
        errorOf([] { Wow64Handler h; }));
    EXPECT_FALSE(host().wow64.redirectionDisabled());
    {
        // The next holder finds redirection on and really switches it off.
        Wow64Handler next;
        EXPECT_TRUE(host().wow64.redirectionDisabled());
    }
    EXPECT_FALSE(host().wow64.redirectionDisabled());
    // Two attempts, one refused and one successful, but one revert. Had the refused one been
    // counted, the next holder would have taken redirection as already off and made no second
    // attempt.
    EXPECT_EQ(2u, disables());
    EXPECT_EQ(1u, reverts().size());
}

TEST_F(Wow64, OpenFileReachesTheNativeFilesAndReportsFailures) {
    host().wow64.processIsWow64();
    host()
        .files.file("C:\\Windows\\System32\\a.dll", "native")
        .file("C:\\Windows\\SysWOW64\\a.dll", "wow")
        .file("C:\\caf\xC3\xA9.txt", "cafe");
    LogCapture log;
    Wow64Handler handler;
    const auto read = [](const WindowsFileHandle::Ptr& file) {
        char buffer[16] = {};
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(file->get(), buffer, sizeof buffer - 1, &got, nullptr));
        return std::string(buffer, got);
    };
    // With redirection on, a 32-bit process asking for System32 would be led to SysWOW64 and read
    // "wow". The living handler keeps it off.
    EXPECT_EQ("native", read(handler.openFile(std::wstring(L"C:\\Windows\\System32\\a.dll"))));
    // Narrow paths are taken as UTF-8. The byte FF is not valid there and is dropped, so the path
    // still names the planted file.
    EXPECT_EQ("cafe", read(handler.openFile(std::string("C:\\caf\xC3\xA9\xFF.txt"))));
    // A failed open does not throw and does not return a null pointer: the holder is there but
    // empty, so callers must check get(). The reason, 2 for file not found, appears in the log.
    const WindowsFileHandle::Ptr missing = handler.openFile(std::string("C:\\missing.txt"));
    EXPECT_EQ(INVALID_HANDLE_VALUE, missing->get());
    EXPECT_TRUE(log.contains("File 'C:\\missing.txt' failed to open with error=2"));
    EXPECT_TRUE(log.contains("Opening 'C:\\missing.txt' via disabled syswow redirection"));
}
