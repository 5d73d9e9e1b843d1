/*
 * Checks the simulated process table through the Windows calls a program would use: listing
 * processes and modules, reading paths and times, and adjusting token privileges. The fixture
 * describes two fictional processes before each test; a test adds to that description, opens
 * handles and compares both results and last errors. The order of steps inside a test matters,
 * because module listings are counted and privilege changes stay in the table. The last test hands
 * the description to a separate program and checks its output and report.
 */
#include <gtest/gtest.h>
#include <psapi.h>
#include <windows.h>

#include <cstddef>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "DescribedHost.hpp"
#include "ProgramRunner.hpp"
#include "SimInternal.hpp"
#include "SimulatedHostGuard.hpp"

using zelvor::testing::builtProgram;
using zelvor::testing::DescribedHost;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::runProgram;
using zelvor::testing::SimulatedHostTest;

namespace {

// Fictional ids lie above every id this machine gives.
const DWORD kService = 8000100;
// Higher than kService, so it comes last when processes are listed by id.
const DWORD kOtherUser = 8000200;

// Exactly the rights that the module calls ask of a handle.
const DWORD kReadModules = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Reads a module's path and checks its end. The buffer has one character more than the call is
// told about and is filled with '#', so a missing NUL shows up and `name[length]` stays inside the
// buffer even if the length equals `size`.
std::wstring moduleName(HANDLE process, HMODULE module, DWORD size = MAX_PATH) {
    std::vector<WCHAR> name(size + 1, L'#');
    const DWORD length = GetModuleFileNameExW(process, module, name.data(), size);
    EXPECT_NE(0u, length) << GetLastError();
    EXPECT_EQ(L'\0', name[length]);
    return std::wstring(name.data(), length);
}

// The listing as a module lister makes it: a size query, then a buffer with
// room for `headroom` more handles.
std::vector<std::wstring> listModules(HANDLE process, size_t headroom = 0) {
    DWORD needed = 0;
    // This size query and the call that fills the buffer each count as a listing, so one use of
    // this helper moves modules described with moduleAfterListings two listings on.
    EXPECT_TRUE(EnumProcessModules(process, nullptr, 0, &needed));
    std::vector<HMODULE> modules(needed / sizeof(HMODULE) + headroom);
    const DWORD size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    EXPECT_TRUE(EnumProcessModules(process, modules.data(), size, &needed));
    std::vector<std::wstring> names;
    // Bounded by both numbers: the process may have gained modules since the size query, making
    // `needed` larger than the buffer, and headroom may leave the buffer larger than the list.
    for (size_t i = 0; i < std::min<size_t>(modules.size(), needed / sizeof(HMODULE)); ++i) {
        names.push_back(moduleName(process, modules[i]));
    }
    return names;
}

// Provides two processes besides the current one: kService, described in full and open to all, and
// kOtherUser, which refuses to open until the debug privilege is enabled.
class SimulatedProcessTable : public SimulatedHostTest {
protected:
    void SetUp() override {
        host()
            .processTable.process(kService)
            .parent(8000004)
            .image("D:\\Services\\svc.exe")
            .commandLine("svc.exe -k")
            .module("C:\\Windows\\System32\\ntdll.dll")
            .wow64()
            .times(5000000000ull, 7)
            .created(132000000000000000ull);
        host().processTable.process(kOtherUser).image("C:\\Users\\b\\tool.exe").accessDenied();
    }

    // Tries to enable the debug privilege in the current process and returns the last error,
    // because the call itself returns TRUE whether or not the privilege is held. The error is
    // saved before CloseHandle, which could overwrite it.
    DWORD enableDebug() {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
        // 20 is the id that looking up SeDebugPrivilege gives, as the token test below confirms.
        TOKEN_PRIVILEGES debug{1, {{LUID{20, 0}, SE_PRIVILEGE_ENABLED}}};
        EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &debug, 0, nullptr, nullptr));
        const DWORD error = GetLastError();
        CloseHandle(token);
        return error;
    }
};

}  // namespace

TEST_F(SimulatedProcessTable, TheCurrentProcessOpensAndListsWhatItLoaded) {
    host()
        .processTable.current()
        .image("C:\\Zelvor\\Sarvik.exe")
        .module("C:\\Windows\\System32\\ntdll.dll");
    // A handle from OpenProcess is resolved through the open resources, while the one from
    // GetCurrentProcess is recognized by its value. The two listings below must agree all the
    // same.
    const HANDLE self = OpenProcess(kReadModules, FALSE, GetCurrentProcessId());
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(GetCurrentProcessId(), GetProcessId(self));
    const HMODULE kernel32 = LoadLibraryW(L"C:\\Windows\\System32\\kernel32.dll");
    const std::vector<std::wstring> loaded = {L"C:\\Zelvor\\Sarvik.exe",
                                              L"C:\\Windows\\System32\\ntdll.dll",
                                              L"C:\\Windows\\System32\\kernel32.dll"};
    EXPECT_EQ(loaded, listModules(self));
    EXPECT_EQ(loaded, listModules(GetCurrentProcess()));
    // A null module and the program's own module handle both have to name the image.
    EXPECT_EQ(L"C:\\Zelvor\\Sarvik.exe", moduleName(self, nullptr));
    EXPECT_EQ(L"C:\\Zelvor\\Sarvik.exe", moduleName(self, GetModuleHandleW(nullptr)));
    // Unloading takes the library out of the next listing and leaves the two described modules in
    // place.
    FreeLibrary(kernel32);
    EXPECT_EQ(std::vector<std::wstring>(loaded.begin(), loaded.begin() + 2), listModules(self));
    EXPECT_TRUE(CloseHandle(self));
}

// A module lister asks for the size, then lists into a buffer of that size
// and a little room; what the process loads in between beyond the room is
// counted, never written.
TEST_F(SimulatedProcessTable, ModulesThatGrowBetweenTwoListingsStayInsideTheBuffer) {
    // Without a number, a module appears after the first listing; late.dll waits for three. The
    // listings below therefore show 2, 4, 4 and finally 5 modules.
    host()
        .processTable.process(kService)
        .moduleAfterListings("C:\\Windows\\System32\\a.dll")
        .moduleAfterListings("C:\\Windows\\System32\\b.dll")
        .moduleAfterListings("C:\\Windows\\System32\\late.dll", 3);
    const HANDLE service = OpenProcess(kReadModules, FALSE, kService);
    ASSERT_NE(nullptr, service);
    DWORD needed = 0;
    ASSERT_TRUE(EnumProcessModules(service, nullptr, 0, &needed));
    EXPECT_EQ(2 * sizeof(HMODULE), needed);
    std::vector<HMODULE> modules(needed / sizeof(HMODULE) + 1);  // exactly this much room
    // The buffer has room for three handles while four modules now exist. The call fills three,
    // reports the size of four and still succeeds.
    ASSERT_TRUE(EnumProcessModules(service, modules.data(),
                                   static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed));
    EXPECT_EQ(4 * sizeof(HMODULE), needed);
    EXPECT_EQ(L"C:\\Windows\\System32\\a.dll", moduleName(service, modules[2]));
    // Listings three and four. The size query still sees four modules, and the one place of
    // headroom is what lets late.dll, new in the fourth listing, fit.
    EXPECT_EQ(
        (std::vector<std::wstring>{L"D:\\Services\\svc.exe", L"C:\\Windows\\System32\\ntdll.dll",
                                   L"C:\\Windows\\System32\\a.dll", L"C:\\Windows\\System32\\b.dll",
                                   L"C:\\Windows\\System32\\late.dll"}),
        listModules(service, 1));
    CloseHandle(service);
}

TEST_F(SimulatedProcessTable, EveryProcessIsListedOnceInIdOrder) {
    // In ascending order, which relies on this process having a lower id than the fictional ones.
    const std::vector<DWORD> all = {GetCurrentProcessId(), kService, kOtherUser};
    std::vector<DWORD> ids(8);
    DWORD needed = 0;
    ASSERT_TRUE(EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed));
    ids.resize(needed / sizeof(DWORD));
    EXPECT_EQ(all, ids);
    // A buffer it fills exactly may have been too small.
    DWORD two[2];
    // Three processes exist, yet the size reported is that of two ids, because the call counts
    // what it wrote. A caller has to retry with a larger buffer whenever the buffer comes back
    // full.
    ASSERT_TRUE(EnumProcesses(two, sizeof two, &needed));
    EXPECT_EQ(sizeof two, needed);

    // The rows of the second view of the same table have to follow the same order, so that `all`
    // can be compared index by index.
    const auto rows = host().processTable.win32Processes();
    ASSERT_EQ(3u, rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(all[i], rows[i].ProcessId);
    }
    EXPECT_EQ("svc.exe", rows[1].Name);
    EXPECT_EQ("D:\\Services\\svc.exe", *rows[1].ExecutablePath);
    EXPECT_EQ("svc.exe -k", *rows[1].CommandLine);
    EXPECT_EQ(8000004u, rows[1].ParentProcessId);
    EXPECT_EQ(5000000000ull, rows[1].KernelModeTime);
    EXPECT_EQ(7ull, rows[1].UserModeTime);
    // The fixture gives this process no command line, and the row holds no value for it.
    EXPECT_FALSE(rows[2].CommandLine);

    // The planted fault decides the result although the arguments are valid.
    host().faults.fail("EnumProcesses", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(EnumProcesses(ids.data(), sizeof(DWORD), &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

// Each call asks the handle for the rights the platform's does; a process
// of another account opens only with the debug privilege enabled.
TEST_F(SimulatedProcessTable, AccessFollowsTheHandleAndTheAccount) {
    // The limited query right is enough for the image path but not for the module calls, which
    // also need to read the process's memory.
    const HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, kService);
    ASSERT_NE(nullptr, limited);
    DWORD needed = 0;
    EXPECT_FALSE(EnumProcessModules(limited, nullptr, 0, &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    WCHAR name[MAX_PATH];
    EXPECT_EQ(0u, GetModuleFileNameExW(limited, nullptr, name, MAX_PATH));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_NE(0u, GetProcessImageFileNameW(limited, name, MAX_PATH));
    CloseHandle(limited);
    // Opening succeeds with any access asked for; it is the later call that fails, since this
    // handle carries neither query right.
    const HANDLE terminateOnly = OpenProcess(PROCESS_TERMINATE, FALSE, kService);
    FILETIME times[4];
    EXPECT_FALSE(GetProcessTimes(terminateOnly, &times[0], &times[1], &times[2], &times[3]));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    CloseHandle(terminateOnly);

    // Id 0 and an id that no process has give the same error, distinct from the refusal for a
    // process that exists but is closed to this account.
    for (const DWORD pid : {0u, 8000300u}) {
        EXPECT_EQ(nullptr, OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << pid;
    }
    EXPECT_EQ(nullptr, OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, kOtherUser));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    // Not held: adjusting says so, and the process stays closed.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED), enableDebug());
    EXPECT_EQ(nullptr, OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, kOtherUser));
    // Now held but not yet enabled, so the next attempt to open still fails. Only after
    // enableDebug succeeds does the process open.
    host().processTable.current().privilege("SeDebugPrivilege");
    EXPECT_EQ(nullptr, OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, kOtherUser));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), enableDebug());
    const HANDLE other = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, kOtherUser);
    EXPECT_NE(nullptr, other);
    CloseHandle(other);
}

TEST_F(SimulatedProcessTable, ImagePathsTimesAndWow64OfAnotherProcess) {
    const HANDLE service = OpenProcess(kReadModules, FALSE, kService);
    ASSERT_NE(nullptr, service);
    // The image was described on drive D:, and this call gives it under its device name instead of
    // the drive letter.
    const std::wstring expected = L"\\Device\\HarddiskVolume2\\Services\\svc.exe";
    WCHAR device[MAX_PATH];
    ASSERT_EQ(expected.size(), GetProcessImageFileNameW(service, device, MAX_PATH));
    EXPECT_EQ(expected, device);
    // The path has 40 characters, so a buffer of 40 lacks the place for the NUL and the call
    // fails.
    EXPECT_EQ(0u, GetProcessImageFileNameW(service, device, static_cast<DWORD>(expected.size())));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    // A module path longer than the buffer is cut, with its NUL.
    EXPECT_EQ(L"D:\\Serv", moduleName(service, nullptr, 8));

    FILETIME created, exited, kernel, user;
    ASSERT_TRUE(GetProcessTimes(service, &created, &exited, &kernel, &user));
    // The value does not fit in 32 bits, so this fails if either half is lost or the two are
    // swapped.
    EXPECT_EQ(5000000000ull, (ULONGLONG{kernel.dwHighDateTime} << 32) | kernel.dwLowDateTime);
    EXPECT_EQ(7u, user.dwLowDateTime);
    EXPECT_EQ(132000000000000000ull,
              (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime);
    EXPECT_EQ(0u, exited.dwLowDateTime | exited.dwHighDateTime);

    const HMODULE kernel32 = LoadLibraryW(L"C:\\Windows\\System32\\kernel32.dll");
    // Looked up by name in the loaded library, as programs commonly do for this function. The cast
    // goes through `void (*)()` because GCC's -Wcast-function-type warning exempts that type when
    // function pointers of different signatures are converted.
    const auto isWow64 = reinterpret_cast<LPFN_ISWOW64PROCESS>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "IsWow64Process")));
    BOOL wow64 = FALSE;
    ASSERT_TRUE(isWow64(service, &wow64));
    EXPECT_TRUE(wow64);
    ASSERT_TRUE(isWow64(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    // The current process's answer follows the host's own WOW64 setting, while kService's came
    // from its description.
    host().wow64.processIsWow64();
    ASSERT_TRUE(isWow64(GetCurrentProcess(), &wow64));
    EXPECT_TRUE(wow64);
    FreeLibrary(kernel32);
    CloseHandle(service);
}

TEST_F(SimulatedProcessTable, TokenPrivilegesAreLookedUpAdjustedAndReadBack) {
    // The first privilege starts disabled and the second enabled, also by default. The attributes
    // read back below depend on this difference.
    host()
        .processTable.current()
        .privilege("SeDebugPrivilege")
        .privilege("SeChangeNotifyPrivilege", true);
    LUID debug{};
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &debug));
    EXPECT_EQ(20u, debug.LowPart);
    EXPECT_EQ(0, debug.HighPart);
    LUID none{};
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, L"SeNoSuchPrivilege", &none));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE), GetLastError());

    HANDLE queryOnly = nullptr;
    // Rights belong to each token handle: this one can read the privileges but not adjust them,
    // although the process holds the privilege.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
    TOKEN_PRIVILEGES enable{1, {{debug, SE_PRIVILEGE_ENABLED}}};
    EXPECT_FALSE(AdjustTokenPrivileges(queryOnly, FALSE, &enable, 0, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

    HANDLE token = nullptr;
    ASSERT_TRUE(
        OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES before{};
    DWORD size = 0;
    // `before` has room for exactly one entry, which suffices because only one privilege changes.
    // Its attributes are 0 because the debug privilege was disabled until now.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof before, &before, &size));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    EXPECT_EQ(1u, before.PrivilegeCount);
    EXPECT_EQ(20u, before.Privileges[0].Luid.LowPart);
    EXPECT_EQ(0u, before.Privileges[0].Attributes);

    // A size query: it fails by design, but leaves in `size` the room that two privileges need.
    ASSERT_FALSE(GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(offsetof(TOKEN_PRIVILEGES, Privileges) + 2 * sizeof(LUID_AND_ATTRIBUTES), size);
    std::vector<unsigned char> buffer(size);
    // `size` is passed both as the length and as the place for the needed size. That works because
    // the length is copied when the call is made.
    ASSERT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size));
    const auto* held = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    ASSERT_EQ(2u, held->PrivilegeCount);
    const LUID_AND_ATTRIBUTES* entries = held->Privileges;
    EXPECT_EQ(20u, entries[0].Luid.LowPart);
    EXPECT_EQ(static_cast<DWORD>(SE_PRIVILEGE_ENABLED), entries[0].Attributes);
    EXPECT_EQ(23u, entries[1].Luid.LowPart);
    EXPECT_EQ(static_cast<DWORD>(SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT),
              entries[1].Attributes);

    LUID backup{};
    // Found although written in lower case, so privilege names are matched without regard to case.
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"sebackupprivilege", &backup));
    TOKEN_PRIVILEGES notHeld{1, {{backup, SE_PRIVILEGE_ENABLED}}};
    // The backup privilege exists but this process does not hold it: the call returns TRUE and
    // only the last error shows that nothing was assigned.
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &notHeld, 0, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED), GetLastError());
    // Disabling everything needs no new state, and also turns off the privilege that is enabled by
    // default.
    EXPECT_TRUE(AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(host().processTable.privilegeEnabled(GetCurrentProcessId(), "SeDebugPrivilege"));
    EXPECT_FALSE(
        host().processTable.privilegeEnabled(GetCurrentProcessId(), "SeChangeNotifyPrivilege"));
    CloseHandle(queryOnly);
    CloseHandle(token);
}

// A process the host started opens as before and reads as a process with
// nothing described.
TEST_F(SimulatedProcessTable, AProcessTheHostStartedOpensAsItIs) {
    host().processes.program("sh", "/bin/sh");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // CreateProcessA takes the command line as a pointer to writable characters, so it is kept in
    // a string of its own and not passed as a literal.
    std::string line = "sh -c \"sleep 60\"";
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &started));
    const HANDLE opened = OpenProcess(kReadModules, FALSE, started.dwProcessId);
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(started.dwProcessId, GetProcessId(opened));
    // Starts at a value other than 0, so that the 0 expected below must have been written by the
    // call.
    DWORD needed = 1;
    ASSERT_TRUE(EnumProcessModules(opened, nullptr, 0, &needed));
    EXPECT_EQ(0u, needed);
    // Ends the shell here; otherwise it would go on sleeping after the test.
    EXPECT_TRUE(TerminateProcess(opened, 1));
    CloseHandle(opened);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
}

// A program the test starts sees the processes and modules the test
// described, with itself as the current process, and its report says how
// it named the library it loaded.
TEST_F(SimulatedProcessTable, AProgramStartedOverTheDescribedHostSeesTheSameTable) {
    host()
        .processTable.current()
        .image("C:\\Probe\\probe.exe")
        .module("C:\\Windows\\System32\\ntdll.dll");
    host().modules.module("C:\\Probe\\extra.dll");
    const DescribedHost described;
    ProgramOptions options;
    options.env = described.environment();
    const ProgramResult run = runProgram({builtProgram("table_probe"), "extra.dll"}, options);
    ASSERT_EQ(0, run.exitStatus) << run.err;
    std::istringstream lines(run.out);
    // The first line carries the program's own id after an equals sign. The test cannot know that
    // id beforehand and needs it to build the expected listing.
    std::string self;
    std::getline(lines, self);
    const std::string pid = self.substr(self.find('=') + 1);
    EXPECT_NE(std::to_string(GetCurrentProcessId()), pid);
    std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    // What was described for the current process appears under the started program's id, not the
    // test's. The process of the other account is listed but does not open: error 5 is
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(pid + ": C:\\Probe\\probe.exe;C:\\Windows\\System32\\ntdll.dll\n" +
                  std::to_string(kService) +
                  ": D:\\Services\\svc.exe;C:\\Windows\\System32\\ntdll.dll\n" +
                  std::to_string(kOtherUser) + " error=5\nloaded\n",
              rest);
    // The program asked for "extra.dll" by its bare name, and the report keeps both that fact and
    // the full path it resolved to. An empty `open` means the program left nothing open when it
    // ended.
    const auto report = described.reportOf("table_probe");
    ASSERT_EQ(1u, report.loads.size());
    EXPECT_EQ(zelvor::platform::sim::Modules::NamedBy::BareName, report.loads[0].namedBy);
    EXPECT_EQ("C:\\Probe\\extra.dll", report.loads[0].path);
    EXPECT_TRUE(report.open.empty());
}
