/*
 * Plants state in the simulated Windows host, makes ordinary Win32 calls against it, and checks
 * the returned value, the last error and what the host recorded. A typical test goes one way:
 * builders on host() describe keys, files, programs or planted faults, the call under test runs,
 * and queries on the same areas confirm the effect. The two guard tests build their guard in an
 * inner scope, since its end is what they examine. Process tests start real Linux programs through
 * the simulated CreateProcessA, then collect them with finish, which waits before it reads the
 * exit code and closes both handles. Handles opened along the way have to be given back before a
 * test ends, because the guard checks for leaks.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <wincrypt.h>
#include <windows.h>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "PlatformPath.hpp"
#include "ProcessState.hpp"
#include "ProcessWatch.hpp"
#include "SimInternal.hpp"
#include "SimulatedHostGuard.hpp"

using zelvor::platform::sim::EventLogs;
using zelvor::platform::sim::Host;
using zelvor::platform::sim::value_of;
using zelvor::testing::process_running;
using zelvor::testing::SimulatedHostTest;
using zelvor::testing::wait_until;

namespace {

// Gives "" for a file that cannot be opened as well as for an empty one. statFields and the wait
// for a pid file rely on this: a file not there yet, or a process already gone, reads as nothing
// instead of failing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The numbers after the name of a process's stat line: parent, group,
// session...; none once it has gone.
std::vector<long> statFields(int pid) {
    const std::string line = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in the stat line stands in parentheses and may itself hold spaces or parentheses,
    // so the last ')' is the one that ends it. For "42 (a) b) S 7 42 42" the search passes over
    // the first ')' and the fields come out as 7, 42, 42.
    const size_t close = line.rfind(')');
    std::vector<long> fields;
    // Empty text has no ')', and the npos test comes first so that close + 4 is not worked out
    // from it. The second test keeps substr from throwing on a line cut short after the name.
    if (close == std::string::npos || close + 4 > line.size()) {
        return fields;
    }
    // Four characters on from the ')' lie past a space, the one-letter state and another space,
    // which puts the parent's id at index 0.
    std::istringstream in(line.substr(close + 4));
    long field = 0;
    // Reading stops at the first field that does not fit a long, and later fields of the line can
    // be that large. Rely on the leading fields and check the size before indexing.
    while (in >> field) {
        fields.push_back(field);
    }
    return fields;
}

// Outcome of one CreateProcessA call. When ok is FALSE there are no handles to wait on or close,
// so tests check ok before they pass this to finish.
struct Started {
    PROCESS_INFORMATION info{};
    BOOL ok = FALSE;
};

// Starts a command line with handle inheritance on and no separate program name, so the program is
// taken from the line itself. Whoever calls it owns both handles in info and hands them to finish.
Started start(const std::string& line, DWORD flags = 0) {
    Started s;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // CreateProcessA takes a writable command line, so it gets a copy and the caller's const
    // string stays untouched.
    std::string copy = line;
    s.ok = CreateProcessA(nullptr, &copy[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &startup, &s.info);
    return s;
}

// Ends the use of a started process: after this both handles in s are closed and must not be used
// again. The wait has no limit, so a program that would run on has to be terminated first.
DWORD finish(Started& s) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s.info.hProcess, INFINITE));
    DWORD code = 0;
    // Asked after the wait, since a process still running reports STILL_ACTIVE in place of its
    // exit code.
    EXPECT_TRUE(GetExitCodeProcess(s.info.hProcess, &code));
    CloseHandle(s.info.hProcess);
    CloseHandle(s.info.hThread);
    return code;
}

}  // namespace

class SimulatedHost : public SimulatedHostTest {};

TEST_F(SimulatedHost, FaultsHitTheNamedCallOnItsNthCallOrByArgument) {
    host().registry.key(HKEY_LOCAL_MACHINE, "Software\\A");
    host().registry.key(HKEY_LOCAL_MACHINE, "Software\\B");
    // The count is of calls to RegOpenKeyExW by name, whatever their arguments. The second open of
    // Software\A fails and the first and third succeed, although all three ask for the same key.
    host().faults.fail("RegOpenKeyExW", ERROR_ACCESS_DENIED).onCall(2);
    // With no call number this rule goes by the argument alone. It lets the three opens of
    // Software\A and the one of software\b pass, and catches the fifth call.
    host().faults.fail("RegOpenKeyExW", ERROR_BAD_FORMAT).whenArgument("Software\\B");
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\A", 0, KEY_READ, &key));
    RegCloseKey(key);
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\A", 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\A", 0, KEY_READ, &key));
    RegCloseKey(key);
    // The argument must match as written.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\b", 0, KEY_READ, &key));
    RegCloseKey(key);
    EXPECT_EQ(ERROR_BAD_FORMAT,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\B", 0, KEY_READ, &key));

    // Calls that report through the last error set it.
    host().faults.fail("CreateFileW", ERROR_ACCESS_DENIED);
    // No file was planted at this path, so getting the planted code and not ERROR_FILE_NOT_FOUND
    // shows that the rule answered.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(L"C:\\x", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

TEST_F(SimulatedHost, LogsEveryCallWithItsArguments) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Missing", 0, KEY_QUERY_VALUE, &key);
    LoadLibraryW(L"nothing.dll");
    // Both calls fail, the key and the library being unknown, and are logged all the same, in the
    // order they were made.
    EXPECT_EQ((std::vector<std::string>{"RegOpenKeyExW", "LoadLibraryW"}), host().log.names());
    // The log keeps arguments as text: the root key by its short name, the subkey as passed, the
    // options, and KEY_QUERY_VALUE as the number 1. The pointer that receives the key is left out.
    EXPECT_EQ((std::vector<std::string>{"HKLM", "Software\\Missing", "0", "1"}),
              host().log.calls("RegOpenKeyExW").at(0).args);
    EXPECT_EQ(1u, host().log.count("LoadLibraryW"));
}

// Besides failures, a rule answers a status without the work (success
// codes too), lets the work happen and returns another value, or changes
// the host just before the call.
TEST_F(SimulatedHost, RulesAnswerReturnOrChangeTheHostBeforeACall) {
    host().registry.key(HKEY_LOCAL_MACHINE, "Software\\Zelvor").sz("Path", "C:\\Z");
    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zelvor", 0, KEY_READ, &opened));
    // The three rules share one count of RegQueryValueExW calls. A call that is answered without
    // work still counts, so the rules take effect on calls 1, 2 and 3 in turn.
    host().faults.answer("RegQueryValueExW", ERROR_MORE_DATA).onCall(1);
    host().faults.returns("RegQueryValueExW", ERROR_MORE_DATA).onCall(2);
    host()
        .faults
        .before("RegQueryValueExW",
                [](Host& h) {
                    // Planting Path again replaces its value under a key that is already open. The
                    // handle in opened must then read the new text.
                    h.registry.key(HKEY_LOCAL_MACHINE, "Software\\Zelvor").sz("Path", "C:\\Longer");
                })
        .onCall(3);
    BYTE data[64] = {};
    DWORD size = sizeof data;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(opened, L"Path", nullptr, nullptr, data, &size));
    EXPECT_EQ(sizeof data, size);  // answered: nothing was done
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(opened, L"Path", nullptr, nullptr, data, &size));
    // "C:\Z" is four units and its NUL a fifth, two bytes each: 10. The size comes from the real
    // work although the returned status says otherwise.
    EXPECT_EQ(10u, size);  // done, and then answered otherwise
    // The size is read as well as written. Left at 10 from the call before, it would be too small
    // for the longer value and give ERROR_MORE_DATA.
    size = sizeof data;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(opened, L"Path", nullptr, nullptr, data, &size));
    // "C:\Longer" is nine units and the NUL, so 20 bytes.
    EXPECT_EQ(20u, size);  // the value changed before this call
    RegCloseKey(opened);

    // Calls that report through the last error return the planted value
    // after their work, and an answered success code is no failure.
    host().faults.returns("GetFileAttributesW", FILE_ATTRIBUTE_HIDDEN);
    // Planted after the opened key was closed. An answer skips the work, so with this rule in
    // place earlier that key would have stayed open and failed the guard's leak check.
    host().faults.answer("RegCloseKey", ERROR_SUCCESS);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN), GetFileAttributesW(L"C:\\"));
    // No key was opened with this value. Success shows that the planted status comes back before
    // the handle is looked up.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(reinterpret_cast<HKEY>(0x4)));

    // Code cannot travel in a description.
    boost::property_tree::ptree description;
    // The rule with a function planted for the third call is still part of the description
    // although that call has passed, so saving is refused as a whole.
    EXPECT_THROW(host().save(description), std::logic_error);
}

// A plain TEST with its own guard, because the guard's life has to end inside the test. Three
// kinds of resource are left open, the report is copied, and all three are released before the
// guard closes.
TEST(SimulatedHostGuard, FailsATestThatLeavesAResourceOpen) {
    std::string report;
    {
        zelvor::testing::SimulatedHostGuard guard;
        guard.host().registry.key(HKEY_LOCAL_MACHINE, "Software\\Zelvor").sz("Path", "C:\\Z");
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zelvor", 0, KEY_QUERY_VALUE, &key));
        const HCRYPTPROV provider = guard.host().crypto.provider();
        (void)provider;
        LPSTR text = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer that
        // receives the block, hence the cast. The block counts as open local memory until
        // LocalFree.
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 2,
                       LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
        // Taken while the key, the provider and the text are all open. The checks below work on
        // this copy once the guard has gone.
        report = zelvor::testing::open_resources_report();
        // The guard would now fail this test; release what was planted first.
        RegCloseKey(key);
        CryptReleaseContext(provider, 0);
        LocalFree(text);
        EXPECT_EQ("", zelvor::testing::open_resources_report());
    }
    // The report names the key by its folded path, with the root shortened and the rest in upper
    // case, not as it was planted.
    EXPECT_NE(std::string::npos, report.find("registry key HKLM\\SOFTWARE\\ZELVOR")) << report;
    EXPECT_NE(std::string::npos, report.find("crypto provider")) << report;
    EXPECT_NE(std::string::npos, report.find("local memory")) << report;
}

// What code keeps for the whole process (a context it never releases) is
// forgotten before the guard's leak check, by the function it named.
TEST(SimulatedHostGuard, ForgetsWhatCodeKeepsForTheProcessBeforeItsLeakCheck) {
    // Static because the reset function is passed as a plain function pointer, and a lambda that
    // captures a local cannot become one.
    static HCRYPTPROV kept = 0;
    {
        zelvor::testing::SimulatedHostGuard guard;
        kept = guard.host().crypto.provider();
        zelvor::platform::on_process_state_reset(+[] {
            // With the test for zero and the assignment below, the provider is released once, and
            // a further run of this function does nothing.
            if (kept != 0) {
                CryptReleaseContext(kept, 0);
                kept = 0;
            }
        });
    }
    // Zero shows that the reset function ran by the time the guard had closed. Had it not run, the
    // value would still be set and the provider would have been open at the leak check.
    EXPECT_EQ(0u, kept);
}

// Every kind of handle goes back through its one release call; any other
// release call refuses it as an invalid handle and leaves it open.
TEST_F(SimulatedHost, EachKindIsReleasedByItsOwnCallOnly) {
    using zelvor::platform::sim::handle_kind;
    using zelvor::platform::sim::HandleKind;
    // Each gives 0 or the error it reported.
    const auto lastErrorIf = [](bool ok) { return ok ? 0u : GetLastError(); };
    // The security interface answers statuses, its refusal SEC_E_INVALID_HANDLE.
    const SecurityFunctionTableW& sspi = *zelvor::platform::sim::security::InitSecurityInterfaceW();
    // Turns the security interface's own refusal into ERROR_INVALID_HANDLE, so that the loop below
    // can expect one value from every release call. Other failures keep their code and show up as
    // a mismatch.
    const auto statusError = [](SECURITY_STATUS status) {
        return status == SEC_E_OK               ? 0u
               : status == SEC_E_INVALID_HANDLE ? static_cast<DWORD>(ERROR_INVALID_HANDLE)
                                                : static_cast<DWORD>(status);
    };
    // Maps the name of a release call to a function that takes a bare handle value and gives 0 or
    // an error. The names have to match what handle_kinds() says in releasedBy, as the loop looks
    // them up by it.
    const std::map<std::string, std::function<DWORD(ULONG_PTR)>> releases = {
        {"CloseHandle",
         [&](ULONG_PTR v) { return lastErrorIf(CloseHandle(reinterpret_cast<HANDLE>(v))); }},
        {"RegCloseKey",
         [](ULONG_PTR v) { return static_cast<DWORD>(RegCloseKey(reinterpret_cast<HKEY>(v))); }},
        {"FreeLibrary",
         [&](ULONG_PTR v) { return lastErrorIf(FreeLibrary(reinterpret_cast<HMODULE>(v))); }},
        {"LocalFree",
         [&](ULONG_PTR v) { return lastErrorIf(!LocalFree(reinterpret_cast<HLOCAL>(v))); }},
        {"CryptReleaseContext",
         [&](ULONG_PTR v) { return lastErrorIf(CryptReleaseContext(v, 0)); }},
        {"CryptDestroyHash", [&](ULONG_PTR v) { return lastErrorIf(CryptDestroyHash(v)); }},
        {"CertCloseStore",
         [&](ULONG_PTR v) {
             return lastErrorIf(CertCloseStore(reinterpret_cast<HCERTSTORE>(v), 0));
         }},
        {"FreeCredentialsHandle",
         [&](ULONG_PTR v) {
             // A security handle is a pair of numbers. The ledger's value goes in the first and
             // the second stays 0.
             CredHandle credentials{v, 0};
             return statusError(sspi.FreeCredentialsHandle(&credentials));
         }},
        {"DeleteSecurityContext",
         [&](ULONG_PTR v) {
             CtxtHandle context{v, 0};
             return statusError(sspi.DeleteSecurityContext(&context));
         }},
        {"FreeContextBuffer",
         [&](ULONG_PTR v) {
             return statusError(sspi.FreeContextBuffer(zelvor::platform::sim::handle_of<void*>(v)));
         }},
        {"CertFreeCertificateContext",
         [&](ULONG_PTR v) {
             return lastErrorIf(CertFreeCertificateContext(reinterpret_cast<PCCERT_CONTEXT>(v)));
         }},
        {"CryptCATAdminReleaseContext",
         [&](ULONG_PTR v) {
             return lastErrorIf(zelvor::platform::sim::wintrust::CryptCATAdminReleaseContext(
                 reinterpret_cast<HANDLE>(v), 0));
         }},
        {"CryptCATAdminReleaseCatalogContext",
         [&](ULONG_PTR v) {
             // The catalog context is released with no admin context given; the test relies on the
             // second argument alone deciding the outcome.
             return lastErrorIf(zelvor::platform::sim::wintrust::CryptCATAdminReleaseCatalogContext(
                 nullptr, reinterpret_cast<HANDLE>(v), 0));
         }},
        {"CloseEventLog",
         [&](ULONG_PTR v) { return lastErrorIf(CloseEventLog(reinterpret_cast<HANDLE>(v))); }},
        // A COM object's and a COM string's release take no bare value: the
        // ledger's side of them.
        {"Release",
         [&](ULONG_PTR v) {
             return lastErrorIf(zelvor::platform::sim::release_call("Release", v, {}));
         }},
        {"SysFreeString",
         [&](ULONG_PTR v) {
             return lastErrorIf(zelvor::platform::sim::release_call("SysFreeString", v, {}));
         }},
        {"WinVerifyTrust",
         [](ULONG_PTR v) {
             GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
             WINTRUST_DATA data = {};
             data.cbStruct = sizeof data;
             // Trust state has no release function of its own. It is given back by a second kind
             // of WinVerifyTrust call, which carries the state handle and asks for it to be
             // closed.
             data.dwStateAction = WTD_STATEACTION_CLOSE;
             data.hWVTStateData = reinterpret_cast<HANDLE>(v);
             return static_cast<DWORD>(
                 zelvor::platform::sim::wintrust::WinVerifyTrust(nullptr, &action, &data));
         }},
    };
    for (const auto& info : zelvor::platform::sim::handle_kinds()) {
        // A kind added to the host without a row in the table stops the test here with a message,
        // before releases.at would throw on the unknown name.
        ASSERT_EQ(1u, releases.count(info.releasedBy))
            << info.releasedBy << " belongs in this test's table of release calls";
        for (const auto& release : releases) {
            // A fresh handle is opened for every pairing of kind and release call, so one
            // pairing's outcome cannot affect the next.
            const ULONG_PTR value = host().resources.open(info.kind, "planted");
            const bool own = release.first == info.releasedBy;
            EXPECT_EQ(own ? 0u : static_cast<DWORD>(ERROR_INVALID_HANDLE), release.second(value))
                << info.name << " by " << release.first;
            // A wrong call must not only report an error but leave the handle in the ledger, while
            // the right one must take it out.
            EXPECT_EQ(!own, host().resources.find(value) != nullptr) << info.name;
            if (!own) {
                // A refused handle is still open. Releasing it properly here keeps it out of the
                // guard's leak check and sets up the test of a second release below.
                releases.at(info.releasedBy)(value);
            }
            // Released once, refused after.
            EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), releases.at(info.releasedBy)(value))
                << info.name;
        }
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE),
              releases.at("CloseHandle")(value_of(INVALID_HANDLE_VALUE)));
}

// What a test describes survives a save and a load: the same description
// and the same answers, with the run-time state left behind.
TEST_F(SimulatedHost, EveryAreasDescriptionSurvivesASaveAndALoad) {
    // The values cover what a text format could lose: a letter outside ASCII, a NUL and a high
    // byte in binary data, and a string of three bytes, which is neither whole UTF-16 units nor
    // terminated. The explicit length keeps the literal from ending at its NUL.
    host()
        .registry.key(HKEY_LOCAL_MACHINE, "Software\\Zelvor\\Zelvor Client")
        .sz("Path", "C:\\Z\xC3\xA9lvor")
        .dword("Count", 7)
        .value("Blob", REG_BINARY, std::string("\0\x01\xFF", 3))
        .value("Odd", REG_SZ, "abc");
    host().registry.key(HKEY_USERS, "S-1-5-18\\Environment");
    // A code marked as having no text is a description too, and has to be saved just as a text is.
    host().errors.text(0x80041010, "Invalid class \r\n").noText(5);
    host().faults.fail("RegOpenKeyExW", ERROR_ACCESS_DENIED).onCall(2).whenArgument("Software\\B");
    host().faults.answer("RegCloseKey", ERROR_NO_MORE_ITEMS);
    host().faults.returns("GetFileAttributesW", FILE_ATTRIBUTE_HIDDEN);
    host().processes.program("sh", "/bin/sh").callerInJobWithoutBreakaway();
    host().wow64.processIsWow64();
    // Looked up before the modules change, so the same function can be exported by a module at
    // another path and compared by address after the load.
    const FARPROC isWow64 = host().modules.system("kernel32.dll").find("IsWow64Process");
    host().modules.system("kernel32.dll").withoutExport("Wow64RevertWow64FsRedirection");
    host().modules.module("C:\\Zelvor\\kernel32.dll").exports("IsWow64Process", isWow64);
    host().modules.system("wintrust.dll");
    host()
        .processTable.current()
        .image("C:\\Zelvor\\Sarvik.exe")
        .module("C:\\Zelvor\\kernel32.dll")
        .privilege("SeDebugPrivilege");
    host().processTable.process(8000004).name("System").accessDenied();
    host()
        .processTable.process(8001234)
        .parent(8000004)
        .image("D:\\Tools\\t\xC3\xA9st.exe")
        .commandLine("t\xC3\xA9st.exe -x")
        .moduleAfterListings("C:\\Windows\\System32\\late.dll", 2)
        .privilege("sebackupprivilege", true)
        .wow64()
        .times(5000000000ull, 7)
        .created(132000000000000000ull);
    host()
        .trust.root("-----BEGIN CERTIFICATE-----\nAA==\n")
        .catalog("C:\\Windows\\System32\\CatRoot\\a.cat", {"00ff", "a1b2"});
    host().eventLogs.log("System").add(
        EventLogs::Record().id(7036).at(1700000000).from("S\xC3\xA9rvice").inserts({"a", ""}));
    EventLogs::Record withSid;
    withSid.sid = zelvor::platform::sim::sid_bytes("S-1-5-21-7-1001");
    withSid.data = std::string("\0\x01", 2);
    host().eventLogs.log("System").add(withSid);
    // A record given as raw bytes in place of fields, which has to come back as those bytes.
    EventLogs::Record raw;
    raw.raw = std::string(8, '\x02');
    host().eventLogs.log("Security").add(raw);
    host().messages.table("C:\\Windows\\System32\\msg.dll").text(7036, "%1 is %2%n");
    host().accounts.account("S-1-5-21-7-1001", "", "alice");
    host().environment.set("ProgramFiles", "C:\\Program Files").unset("windir");
    LoadLibraryW(L"none.dll");  // run-time: not described

    boost::property_tree::ptree saved;
    host().save(saved);
    // Loading resets the areas first, so whatever the first save left out is missing from the
    // second one.
    host().load(saved);
    boost::property_tree::ptree again;
    host().save(again);
    // Equal descriptions cannot reveal something that both saves omit. The checks that follow
    // therefore ask the areas themselves.
    EXPECT_EQ(saved, again);
    EXPECT_EQ(0u, host().log.count("LoadLibraryW"));

    const auto* key = host().registry.findFolded(L"HKLM\\SOFTWARE\\ZELVOR\\ZELVOR CLIENT");
    ASSERT_NE(nullptr, key);
    std::vector<std::string> names;
    for (const auto& value : key->values()) {
        names.push_back(zelvor::platform::sim::narrow(value.name));
    }
    // Values come back in the order they were planted, which a container sorted by name would not
    // give.
    EXPECT_EQ((std::vector<std::string>{"Path", "Count", "Blob", "Odd"}), names);
    // The accented letter is two bytes in the planted text and one UTF-16 unit in the stored
    // value, followed by a two-byte NUL.
    EXPECT_EQ(zelvor::platform::sim::utf16le(L"C:\\Z\u00E9lvor") + std::string(2, '\0'),
              key->find("Path")->bytes);
    // A DWORD of 7 is kept as four bytes, lowest first. The length is given because the literal
    // holds NULs.
    EXPECT_EQ(std::string("\x07\0\0\0", 4), key->find("Count")->bytes);
    EXPECT_EQ(std::string("\0\x01\xFF", 3), key->find("Blob")->bytes);
    EXPECT_EQ("abc", key->find("Odd")->bytes);
    EXPECT_NE(nullptr, host().registry.findFolded(L"HKU\\S-1-5-18\\ENVIRONMENT"));
    EXPECT_EQ(nullptr, host().errors.find(5));
    EXPECT_EQ("Invalid class \r\n", *host().errors.find(0x80041010));
    // Planted as "sh" and found as "SH.exe": neither letter case nor the extension matters to the
    // lookup.
    EXPECT_EQ("/bin/sh", host().processes.linuxProgram("SH.exe"));
    EXPECT_TRUE(host().processes.callerJobForbidsBreakaway());
    EXPECT_TRUE(host().wow64.isWow64());
    EXPECT_EQ(nullptr, host().modules.system("kernel32.dll").find("Wow64RevertWow64FsRedirection"));
    // The same address as before the save. An export travels by the function's name and is tied to
    // the layer's function again on loading.
    EXPECT_EQ(isWow64, host().modules.find("C:\\Zelvor\\kernel32.dll")->find("IsWow64Process"));
    EXPECT_NE(nullptr, host().modules.find("C:\\Windows\\System32\\wintrust.dll"));
    EXPECT_TRUE(host().modules.loads().empty());
    EXPECT_EQ(std::vector<std::string>{"-----BEGIN CERTIFICATE-----\nAA==\n"},
              host().trust.roots());
    ASSERT_EQ(1u, host().trust.catalogs().size());
    EXPECT_EQ("C:\\Windows\\System32\\CatRoot\\a.cat", host().trust.catalogs()[0].path);
    EXPECT_EQ((std::vector<std::string>{"00ff", "a1b2"}), host().trust.catalogs()[0].members);
    // Fictional ids lie above every id this machine gives, so this process
    // (whatever its id) comes first.
    using Row = zelvor::platform::sim::ProcessTable::Win32ProcessRow;
    const std::vector<Row> rows = host().processTable.win32Processes();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("C:\\Zelvor\\Sarvik.exe", *rows[0].ExecutablePath);
    // Setting an image path for this process changes its ExecutablePath, while the row's Name
    // stays that of the running test program.
    EXPECT_EQ(program_invocation_short_name, rows[0].Name);
    EXPECT_EQ("System", rows[1].Name);
    // Access to this process is denied, so its row has a name but no path.
    EXPECT_FALSE(rows[1].ExecutablePath);
    // No name was planted for this process; it is taken from the last part of its image path.
    EXPECT_EQ("t\xC3\xA9st.exe", rows[2].Name);
    EXPECT_EQ("t\xC3\xA9st.exe -x", *rows[2].CommandLine);
    EXPECT_EQ(5000000000ull, rows[2].KernelModeTime);
    EXPECT_EQ(8000004u, rows[2].ParentProcessId);
    // The device form replaces the drive letter with a volume, here D: with HarddiskVolume2, and
    // keeps the rest of the path.
    EXPECT_EQ("\\Device\\HarddiskVolume2\\Tools\\t\xC3\xA9st.exe",
              host().processTable.find(8001234)->deviceImagePath());
    // Planted in lower case and asked for in mixed case, so privilege names are matched without
    // regard to case.
    EXPECT_TRUE(host().processTable.privilegeEnabled(8001234, "SeBackupPrivilege"));
    // Loading resets the other areas but spares the files area when this host owns the root named
    // in the description, so the sandbox directory stays the same.
    EXPECT_EQ(saved.get<std::string>("files.root"), host().files.root());
    HKEY key2 = nullptr;
    // The rule needs both the second call and this argument. The first open finds no such key and
    // reports that, and the second meets the rule.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\B", 0, KEY_READ, &key2));
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\B", 0, KEY_READ, &key2));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegCloseKey(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN), GetFileAttributesW(L"C:\\"));

    // Only the layer's functions travel.
    host().modules.system("own.dll").exports(
        "Own", +[]() -> BOOL { return TRUE; });
    boost::property_tree::ptree refused;
    // This export is the test's own function, which has no name the layer could find it by again,
    // so the save is refused.
    EXPECT_THROW(host().save(refused), std::logic_error);
    boost::property_tree::ptree module;
    module.put("path", "C:\\x.dll");
    // The empty list has to exist before get_child is called below, which throws for a path that
    // is not there. Entries with an empty key are how a property tree holds an array.
    module.put_child("exports", boost::property_tree::ptree());
    module.get_child("exports").push_back({"", boost::property_tree::ptree("NoSuchExport")});
    boost::property_tree::ptree unknown;
    unknown.put_child("modules.modules", boost::property_tree::ptree());
    unknown.get_child("modules.modules").push_back({"", module});
    // An export name the layer does not know stops the load with an error instead of leaving the
    // module without that function.
    EXPECT_THROW(host().load(unknown), std::runtime_error);
}

TEST_F(SimulatedHost, SystemTextsComeFromTheTable) {
    host().errors.text(0x8004100E, "Invalid namespace \r\n").noText(5);
    LPSTR text = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    ASSERT_NE(0u, FormatMessageA(flags, nullptr, 0x8004100E, LANG_USER_DEFAULT,
                                 reinterpret_cast<LPSTR>(&text), 0, nullptr));
    EXPECT_STREQ("Invalid namespace \r\n", text);
    EXPECT_EQ(nullptr, LocalFree(text));
    EXPECT_EQ(0u, FormatMessageA(flags, nullptr, 5, LANG_USER_DEFAULT,
                                 reinterpret_cast<LPSTR>(&text), 0, nullptr));

    // The wide form counts UTF-16 units, in an allocated block or the caller's.
    host().errors.text(126, "Modul nicht gefunden \xc3\xa4\r\n");
    LPWSTR wide = nullptr;
    // The accented letter is two bytes in the planted text but one unit here: 21 units before it,
    // itself, then CR and LF make 24. The NUL is not counted.
    ASSERT_EQ(24u, FormatMessageW(flags, nullptr, 126, LANG_USER_DEFAULT,
                                  reinterpret_cast<LPWSTR>(&wide), 0, nullptr));
    EXPECT_EQ(std::wstring(L"Modul nicht gefunden \u00e4\r\n"), wide);
    EXPECT_EQ(nullptr, LocalFree(wide));
    WCHAR own[25];
    // 24 units would hold the text but not its NUL, so the call fails and returns 0 rather than a
    // shortened text. One unit more, as below, is enough.
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 126, 0, own, 24, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(24u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 126, 0, own, 25, nullptr));
    EXPECT_EQ(std::wstring(L"Modul nicht gefunden \u00e4\r\n"), own);
    EXPECT_EQ(0u, FormatMessageW(flags, nullptr, 5, LANG_USER_DEFAULT,
                                 reinterpret_cast<LPWSTR>(&wide), 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), GetLastError());
}

TEST_F(SimulatedHost, RegistryValuesAreReadWithTheirTypesAndSizes) {
    host()
        .registry.key(HKEY_LOCAL_MACHINE, "Software\\Zelvor\\Zelvor Client")
        .sz("Path", "C:\\Zelvor\\")
        .dword("Count", 7);
    HKEY key = nullptr;
    // Software\Zelvor was not planted by itself. It exists because a key below it was, and it
    // opens whatever the case of the letters.
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\zelvor", 0, KEY_QUERY_VALUE, &key));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zelvor\\Zelvor Client",
                                           0, KEY_QUERY_VALUE, &key));
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer the call gives just the type and the size needed. The value's name is matched
    // without regard to case.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"path", nullptr, &type, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(22u, size);  // ten units and the NUL, two bytes each
    // The platform's idiom: a byte buffer of the size asked for, which gets
    // the stored UTF-16LE bytes (wide units written into it would overrun it).
    std::vector<BYTE> data(size);
    // Four bytes are fewer than the 22 stored. The call must refuse and put the needed size in
    // small, while size keeps its 22 for the read that follows.
    DWORD small = 4;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegQueryValueExW(key, L"Path", nullptr, nullptr, data.data(), &small));
    EXPECT_EQ(22u, small);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Path", nullptr, nullptr, data.data(), &size));
    EXPECT_EQ(22u, size);
    EXPECT_EQ(zelvor::platform::sim::utf16le(std::wstring(L"C:\\Zelvor\\") + L'\0'),
              std::string(data.begin(), data.end()));
    DWORD count = 0;
    size = sizeof count;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Count", nullptr, &type,
                                              reinterpret_cast<LPBYTE>(&count), &size));
    EXPECT_EQ(7u, count);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(key, L"None", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Other", 0, KEY_QUERY_VALUE, &key));
}

TEST_F(SimulatedHost, DrivePathsMapIntoTheSandboxWithSystem32Redirection) {
    const std::string root = host().files.root();
    // The drive letter becomes an upper-case directory under the sandbox root, whichever case it
    // was written in, and backslashes become slashes.
    EXPECT_EQ(root + "/C/Data/a.txt", zelvor::platform::file_library_path("c:\\Data\\a.txt"));
    EXPECT_EQ(root + "/C/Data/a.txt",
              zelvor::platform::file_library_path("\\\\?\\C:\\Data\\a.txt"));
    EXPECT_EQ("/dev/null", zelvor::platform::file_library_path("NUL"));
    // A path that is already a host path passes through unchanged.
    EXPECT_EQ("/tmp/x", zelvor::platform::file_library_path("/tmp/x"));
    // The same file name is planted in both system directories with different contents, so the
    // text read tells which directory a path led to.
    host()
        .files.file("C:\\Windows\\System32\\drivers\\a.sys", "native")
        .file("C:\\Windows\\SysWOW64\\drivers\\a.sys", "wow");
    host().wow64.processIsWow64();
    const auto open = [](const wchar_t* path) {
        const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        char buffer[16] = {};
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer - 1, &got, nullptr));
        CloseHandle(file);
        return std::string(buffer, got);
    };
    // For a 32-bit process on 64-bit Windows, System32 leads to SysWOW64, so the native file is
    // not the one opened.
    EXPECT_EQ("wow", open(L"C:\\Windows\\System32\\drivers\\a.sys"));
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(L"C:\\Windows\\System32\\none", GENERIC_READ, 0,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA("C:\\Windows", GetFileExInfoStandard, &data));
    EXPECT_NE(0u, data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Byte-range locks as the platform keeps them: per handle, a range held is
// not taken again, only a held range is given back, shared locks coexist.
TEST_F(SimulatedHost, FileLocksBelongToTheirHandle) {
    host().files.file("C:\\Data\\lock", "");
    // Both handles read and write, so each open has to share both rights. Without either share
    // flag, the second open would be refused with ERROR_SHARING_VIOLATION.
    const auto open = [] {
        return CreateFileW(L"C:\\Data\\lock", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const HANDLE first = open();
    const HANDLE second = open();
    OVERLAPPED from{};
    // Without this flag a lock that clashes would wait for its holder. Both handles are used by
    // this one thread, so the test would hang.
    const DWORD now = LOCKFILE_FAIL_IMMEDIATELY;
    EXPECT_TRUE(LockFileEx(first, now, 0, 1, 0, &from));
    EXPECT_TRUE(LockFileEx(second, now, 0, 1, 0, &from));  // both shared
    // Gives back the second handle's lock, so that the refusals below come from the first handle's
    // lock alone.
    EXPECT_TRUE(UnlockFileEx(second, 0, 1, 0, &from));
    EXPECT_FALSE(LockFileEx(first, now, 0, 1, 0, &from));  // already held by this handle
    EXPECT_EQ(static_cast<DWORD>(ERROR_LOCK_VIOLATION), GetLastError());
    EXPECT_FALSE(LockFileEx(second, now | LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &from));
    EXPECT_EQ(static_cast<DWORD>(ERROR_LOCK_VIOLATION), GetLastError());
    // The first handle still holds this range, but the second one holds nothing: it gave its
    // shared lock back and its exclusive request failed.
    EXPECT_FALSE(UnlockFileEx(second, 0, 1, 0, &from));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_LOCKED), GetLastError());
    CloseHandle(first);  // its locks go with it
    // An exclusive lock is possible here only if closing the first handle also dropped its shared
    // lock.
    EXPECT_TRUE(LockFileEx(second, now | LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &from));
    CloseHandle(second);
}

TEST_F(SimulatedHost, Wow64RedirectionIsSwitchedByTheLookedUpFunctions) {
    host().wow64.processIsWow64();
    const HMODULE kernel32 = LoadLibraryW(L"kernel32.dll");
    ASSERT_NE(nullptr, kernel32);
    // The step through void (*)() avoids the compiler's warning about casting between unlike
    // function types.
    const auto disable = reinterpret_cast<LPFN_WOW64DISABLEWOW64FSREDIRECTION>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection")));
    const auto revert = reinterpret_cast<LPFN_WOW64REVERTWOW64FSREDIRECTION>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection")));
    EXPECT_EQ(nullptr, GetProcAddress(kernel32, "NoSuchFunction"));
    ASSERT_TRUE(disable && revert);
    PVOID old = nullptr;
    ASSERT_TRUE(disable(&old));
    EXPECT_TRUE(host().wow64.redirectionDisabled());
    PVOID inner = nullptr;
    ASSERT_TRUE(disable(&inner));
    // Reverting with the value from the outer call restores the state before it. Redirection is on
    // again although the inner call was not reverted.
    ASSERT_TRUE(revert(old));
    EXPECT_FALSE(host().wow64.redirectionDisabled());
    EXPECT_TRUE(FreeLibrary(kernel32));
}

// --- processes

class SimulatedProcesses : public SimulatedHostTest {
protected:
    // Names the Linux programs that command lines may start directly. Commands inside an sh
    // script, such as sleep or setsid, are found by the shell and need no entry.
    void SetUp() override {
        host().processes.program("sh", "/bin/sh").program("printf", "/usr/bin/printf");
    }
};

TEST_F(SimulatedProcesses, InterpreterRedirectsExpandsAndReportsFullExitCodes) {
    const std::string dir = host().files.root();
    ::setenv("SIMHOST_WORD", "expanded", 1);
    // The set variable is replaced, while %NOT_SET% has no value and stays as written, as does the
    // %s meant for printf. The argument printf receives is therefore "expanded-%NOT_SET%".
    Started s =
        start("cmd /c \"printf %s %SIMHOST_WORD%-%NOT_SET%>\"C:\\out.txt\" 2> \"C:\\err.txt\" \"");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(0u, finish(s));
    EXPECT_EQ("expanded-%NOT_SET%", readFile(dir + "/C/out.txt"));
    EXPECT_EQ("", readFile(dir + "/C/err.txt"));
    ::unsetenv("SIMHOST_WORD");

    // A Linux exit status carries just the low eight bits, which would turn 70000 into 112. The
    // full number has to reach the caller by another way.
    Started big = start("cmd /c \"exit 70000\"");
    ASSERT_TRUE(big.ok);
    EXPECT_EQ(70000u, finish(big));

    // The redirect inside the inner quotes belongs to sh and the ones after them to the
    // interpreter. The error stream is joined to the output after that has been sent to the file,
    // so both lines land there in order.
    Started both = start("cmd /c \"sh -c \"echo out; echo err >&2\" >\"C:\\both.txt\" 2>&1\"");
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(0u, finish(both));
    EXPECT_EQ("out\nerr\n", readFile(dir + "/C/both.txt"));

    Started quiet = start("cmd /c \"sh -c \"echo gone; exit 3\" >NUL\"");
    ASSERT_TRUE(quiet.ok);
    EXPECT_EQ(3u, finish(quiet));

    // Handle 5 is not the program's: its file is made, its output goes on.
    Started five = start("cmd /c \"sh -c \"echo on >&2\" 5>\"C:\\five.txt\" 2>\"C:\\on.txt\"\"");
    ASSERT_TRUE(five.ok);
    EXPECT_EQ(0u, finish(five));
    // is_empty throws for a missing file, so this also proves that the file was made.
    EXPECT_TRUE(boost::filesystem::is_empty(dir + "/C/five.txt"));
    EXPECT_EQ("on\n", readFile(dir + "/C/on.txt"));
}

// Standard handles given at creation reach the program only when it may
// inherit them; the caller's own streams are always its to give.
TEST_F(SimulatedProcesses, StandardHandlesGoToTheChildWhenInheritable) {
    const auto create = [](const wchar_t* name, BOOL inherit) {
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof attributes;
        attributes.bInheritHandle = inherit;
        // CREATE_ALWAYS empties the file for every case. Otherwise the "out" written in the first
        // case would still be there when the later ones expect nothing.
        return CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    // The output arrives when the file's handle is inheritable and the creation passes handles on.
    // The other two rows take away one condition each.
    const struct {
        BOOL fileInheritable;
        BOOL inheritHandles;
        const char* out;
    } cases[] = {{TRUE, TRUE, "out\n"}, {FALSE, TRUE, ""}, {TRUE, FALSE, ""}};
    for (const auto& c : cases) {
        const HANDLE out = create(L"C:\\out.txt", c.fileInheritable);
        ASSERT_NE(INVALID_HANDLE_VALUE, out);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // Without this flag the three handles set below are ignored.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::string line = "sh -c \"echo out; exit 3\"";
        Started s;
        s.ok = CreateProcessA(nullptr, &line[0], nullptr, nullptr, c.inheritHandles, 0, nullptr,
                              nullptr, &startup, &s.info);
        CloseHandle(out);
        ASSERT_TRUE(s.ok);
        // The program ends with 3 in all three cases, so an output it was not given does not stop
        // it from running.
        EXPECT_EQ(3u, finish(s));
        EXPECT_EQ(c.out, readFile(host().files.hostPath("C:\\out.txt")))
            << c.fileInheritable << c.inheritHandles;
    }
}

TEST_F(SimulatedProcesses, UnknownProgramGives9009AndItsMessage) {
    Started s = start("cmd /c \"nosuchtool -x 2> \"C:\\err.txt\" \"");
    ASSERT_TRUE(s.ok);
    // Creation succeeds because the interpreter itself starts. The unknown program shows up later,
    // as the interpreter's exit code and message.
    EXPECT_EQ(9009u, finish(s));
    EXPECT_EQ(
        "'nosuchtool' is not recognized as an internal or external command,\r\n"
        "operable program or batch file.\r\n",
        readFile(host().files.root() + "/C/err.txt"));
    // With no interpreter between, the missing program makes the creation itself fail, and there
    // is no process to finish.
    Started direct = start("nosuchtool.exe -x");
    EXPECT_FALSE(direct.ok);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// A job kill reaches every process below its members, also one that left
// their process group and session and lost its parent; a process kill ends
// the one process.
TEST_F(SimulatedProcesses, AJobKillEndsTheWholeTreeAProcessKillLeavesIt) {
    // In the first and third rows sh stays as the parent of the background sleep. In the second
    // the subshell ends at once and setsid moves the sleep into a new session, so neither parent
    // nor group leads to it.
    const struct {
        bool withJob;
        const char* grandchild;  // writes its pid to %s
        const char* then;
        bool orphanInASessionOfItsOwn;
    } cases[] = {
        {true, "sleep 60 & echo $! > '%s'", "wait", false},
        {true, "(setsid sleep 60 & echo $! > '%s')", "sleep 60", true},
        {false, "sleep 60 & echo $! > '%s'", "wait", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Numbering the file for each case keeps a case from reading the pid an earlier one wrote.
        const std::string pidFile = host().files.hostPath("C:\\grandchild" + std::to_string(++n));
        char script[512];
        std::snprintf(script, sizeof script, c.grandchild, pidFile.c_str());
        Started s = start("cmd /c \"sh -c \"" + std::string(script) + "; " + c.then + "\"\"");
        ASSERT_TRUE(s.ok);
        const HANDLE job = CreateJobObjectA(nullptr, nullptr);
        if (c.withJob) {
            ASSERT_TRUE(AssignProcessToJobObject(job, s.info.hProcess));
        }
        int grandchild = 0;
        // A missing or empty pid file fails to parse, so the wait goes on until the shell has
        // written the number.
        ASSERT_TRUE(wait_until([&] {
            std::istringstream in(readFile(pidFile));
            return static_cast<bool>(in >> grandchild);
        }));
        if (c.orphanInASessionOfItsOwn) {
            // Once it leads its session and the child's intermediate adopted it.
            ASSERT_TRUE(wait_until([&] {
                const std::vector<long> fields = statFields(grandchild);
                // Index 2 is the session and index 0 the parent. A session equal to its own pid
                // means setsid has taken effect, and the parent being the started process means
                // the subshell is gone. Killing before both hold would not test the orphan.
                return fields.size() > 2 && fields[2] == grandchild &&
                       fields[0] == static_cast<long>(s.info.dwProcessId);
            }));
        }
        ASSERT_TRUE(c.withJob ? TerminateJobObject(job, 1) : TerminateProcess(s.info.hProcess, 1));
        EXPECT_EQ(1u, finish(s));
        if (c.withJob) {
            // The started process has ended, but its descendant may take a moment longer to go, so
            // this waits instead of looking once.
            EXPECT_TRUE(wait_until([&] { return !process_running(grandchild); }))
                << script << ": the grandchild lives on";
        } else {
            EXPECT_TRUE(process_running(grandchild));
        }
        CloseHandle(job);
    }
    // The guard's reset ends the one left running.
}

TEST_F(SimulatedProcesses, TimedWaitsAndBreakawayRules) {
    Started s = start("cmd /c \"sh -c \"sleep 60\"\"");
    ASSERT_TRUE(s.ok);
    // The program sleeps for a minute, so 20 ms must run out first. The handle stays usable for
    // the calls that follow.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(s.info.hProcess, 20));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(s.info.hProcess, &code));
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
    EXPECT_TRUE(TerminateProcess(s.info.hProcess, 5));
    // The exit code is the one given to TerminateProcess. Without that call finish would sit
    // through the whole sleep.
    EXPECT_EQ(5u, finish(s));

    host().processes.callerInJobWithoutBreakaway();
    // The command is one that would otherwise run, so the refusal comes from asking to leave a job
    // that forbids it. No process was made, so there is nothing to close.
    EXPECT_FALSE(
        start("cmd /c \"exit 0\"", CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP).ok);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}
