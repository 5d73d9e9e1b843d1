/*
 * Checks the simulated module functions through the calls a program would make, against a host set
 * up with two copies of wintrust.dll in different directories. The tests cover which copy a load
 * finds, how handles and references are counted, what GetProcAddress returns or reports, and the
 * size rules of GetSystemDirectoryW. Beside the returned values they read the host's own records:
 * the list of loads, the open handles and the call log.
 */
#include <gtest/gtest.h>
#include <psapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include "SimInternal.hpp"
#include "SimulatedHostGuard.hpp"

using zelvor::platform::sim::Modules;
using zelvor::testing::SimulatedHostTest;

namespace {

class SimulatedModules : public SimulatedHostTest {
protected:
    // A program in C:\App, a wintrust.dll planted beside it and the system's.
    void SetUp() override {
        // The image path matters: its directory is the first one searched for a bare name, which
        // puts the planted copy ahead of the system's.
        host().processTable.current().image("C:\\App\\prog.exe");
        host().modules.module("C:\\App\\wintrust.dll");
        host().modules.system("wintrust.dll");
        host().modules.system("only.dll");
        host().modules.module("C:\\Windows\\legacy.dll");
    }
    std::vector<HMODULE> listed() const {
        // There is room for 16 modules. The size that comes back is in bytes, hence the division
        // before the list is cut to length.
        std::vector<HMODULE> modules(16);
        DWORD needed = 0;
        EXPECT_TRUE(EnumProcessModules(GetCurrentProcess(), modules.data(),
                                       static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                                       &needed));
        modules.resize(needed / sizeof(HMODULE));
        return modules;
    }
};

}  // namespace

// Each load finds what the platform's safe search finds, and is recorded
// with how it named its library, so a test can prove none went by bare name.
TEST_F(SimulatedModules, LoadsSearchAsThePlatformAndRecordHowTheyNamedTheLibrary) {
    // One-letter names keep the rows of the table short. They give the kind of name the load is
    // expected to be recorded under, which depends on flags as well as on the name.
    const auto A = Modules::NamedBy::BareName;
    const auto F = Modules::NamedBy::FullPath;
    const auto S = Modules::NamedBy::SystemDirectoryOnly;
    const struct {
        const char* call;
        const char* name;
        DWORD flags;
        const char* found;  // "" for none
        Modules::NamedBy namedBy;
    } cases[] = {
        // The planted module wins a bare-name load.
        {"LoadLibraryW", "wintrust.dll", 0, "C:\\App\\wintrust.dll", A},
        {"LoadLibraryW", "WINTRUST", 0, "C:\\App\\wintrust.dll", A},
        {"LoadLibraryExW", "wintrust.dll", LOAD_LIBRARY_SEARCH_SYSTEM32,
         "C:\\Windows\\System32\\wintrust.dll", S},
        {"LoadLibraryExW", "wintrust.dll",
         LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR,
         "C:\\App\\wintrust.dll", A},
        {"LoadLibraryW", "c:\\windows\\system32\\WinTrust.dll", 0,
         "C:\\Windows\\System32\\wintrust.dll", F},
        {"LoadLibraryW", "legacy.dll", 0, "C:\\Windows\\legacy.dll", A},
        {"LoadLibraryExW", "legacy.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, "", S},
        {"LoadLibraryW", "missing.dll", 0, "", A},
        {"LoadLibraryW", "C:\\App\\only.dll", 0, "", F},
        {"LoadLibraryExA", "C:\\Windows\\System32\\only.dll",
         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE,
         "C:\\Windows\\System32\\only.dll", F},
    };
    for (const auto& c : cases) {
        const std::string call = c.call;
        const std::wstring wide = zelvor::platform::sim::widen(c.name);
        // The row's call name picks the function. LoadLibraryW takes no flags, so its rows hold 0.
        const HMODULE module = call == "LoadLibraryW" ? LoadLibraryW(wide.c_str())
                               : call == "LoadLibraryExW"
                                   ? LoadLibraryExW(wide.c_str(), nullptr, c.flags)
                                   : LoadLibraryExA(c.name, nullptr, c.flags);
        EXPECT_EQ(*c.found == '\0', module == nullptr) << c.name;
        if (module == nullptr) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError()) << c.name;
        }
        // The last record belongs to this row even when the load failed, because failures are
        // recorded as well.
        const Modules::Load& load = host().modules.loads().back();
        EXPECT_EQ(call, load.call);
        // The name is compared as the caller wrote it: WINTRUST is recorded without the extension
        // that the search added.
        EXPECT_EQ(c.name, load.name);
        EXPECT_EQ(c.found, load.path) << c.name;
        EXPECT_EQ(c.namedBy, load.namedBy) << c.name;
        EXPECT_EQ(call == "LoadLibraryExA", load.asDataFile) << c.name;
        if (module != nullptr) {
            // Each module is freed before the next row. One left loaded would answer for its bare
            // name before the directories were searched, and rows would depend on their order.
            EXPECT_TRUE(FreeLibrary(module));
        }
    }
    // One record per row; the calls to FreeLibrary add none.
    EXPECT_EQ(sizeof cases / sizeof cases[0], host().modules.loads().size());
}

// An image is loaded once, with a reference per load; a data file is a
// handle of its own per load and no module of the process.
TEST_F(SimulatedModules, ImageLoadsShareAHandleDataFilesDoNot) {
    const wchar_t* const path = L"C:\\Windows\\System32\\kernel32.dll";
    const HMODULE first = LoadLibraryW(path);
    const HMODULE second = LoadLibraryW(L"kernel32");  // already loaded: found by its name
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    // GetModuleHandleW takes no reference, so the list below still counts the two loads alone.
    EXPECT_EQ(first, GetModuleHandleW(L"KERNEL32.DLL"));
    EXPECT_EQ(std::vector<std::string>{"module C:\\Windows\\System32\\kernel32.dll (2 references)"},
              host().resources.openList());
    const HMODULE data = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    const HMODULE again = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, data);
    EXPECT_NE(data, again);
    EXPECT_NE(first, data);
    // The export exists in that file, but a data handle is not among the process's modules, so the
    // error is about the handle and not the name.
    EXPECT_EQ(nullptr, GetProcAddress(data, "IsWow64Process"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    // The program itself comes first and the one image second, although four loads were made; the
    // two data files are absent.
    EXPECT_EQ((std::vector<HMODULE>{GetModuleHandleW(nullptr), first}), listed());

    EXPECT_TRUE(FreeLibrary(first));
    // One reference is left, so the module can still be found. The second FreeLibrary takes it out
    // of the process.
    EXPECT_EQ(first, GetModuleHandleW(L"kernel32.dll"));
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    // The ledger has no entry for this value any more, so a third release is refused.
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(std::vector<HMODULE>{GetModuleHandleW(nullptr)}, listed());
    // The data handles have entries of their own and outlive the image loaded from the same path.
    EXPECT_TRUE(FreeLibrary(data));
    EXPECT_TRUE(FreeLibrary(again));
}

TEST_F(SimulatedModules, ExportsAreTheModulesOwnAndMissingOnesSayWhy) {
    // The plus sign turns the lambda into a plain function pointer.
    host().modules.system("own.dll").exports(
        "Answer", +[]() -> int { return 42; });
    const HMODULE own = LoadLibraryW(L"C:\\Windows\\System32\\own.dll");
    ASSERT_NE(nullptr, own);
    // The pointer must be cast back to the lambda's exact type before it is called.
    const auto answer =
        reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(own, "Answer")));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(42, answer());
    EXPECT_EQ(nullptr, GetProcAddress(own, "Question"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
    // The small number passed as a pointer is taken as an ordinal and must not be read as a
    // string.
    EXPECT_EQ(nullptr, GetProcAddress(own, reinterpret_cast<LPCSTR>(5)));  // by ordinal
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
    EXPECT_EQ("#5", host().log.calls("GetProcAddress").back().args.at(1));
    // The value belongs to no module, so the call fails on the handle before the name is looked
    // up.
    EXPECT_EQ(nullptr, GetProcAddress(reinterpret_cast<HMODULE>(0x1234), "Answer"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_TRUE(FreeLibrary(own));

    // A load by full path asks the host's modules directly, so removing the module is enough to
    // make it fail.
    host().modules.remove("C:\\Windows\\System32\\own.dll");
    EXPECT_EQ(nullptr, LoadLibraryW(L"C:\\Windows\\System32\\own.dll"));
    // The planned failure stops the call on entry, before any search, so its error is reported and
    // not one about a missing module.
    host().faults.fail("LoadLibraryExW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(nullptr, LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

TEST_F(SimulatedModules, TheSystemDirectoryIsGivenOrItsSizeWhenItDoesNotFit) {
    // Too small for the 19 characters of the path. The result, 20, is the size needed with the
    // terminator, while the call that succeeds below returns the length without it.
    WCHAR small[5];
    EXPECT_EQ(20u, GetSystemDirectoryW(small, 5));
    WCHAR buffer[MAX_PATH];
    ASSERT_EQ(19u, GetSystemDirectoryW(buffer, MAX_PATH));
    EXPECT_EQ(std::wstring(L"C:\\Windows\\System32"), buffer);
}
