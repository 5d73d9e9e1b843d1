// Lists the described process table and loads a library as a second program
// would, for the tests of the process table and modules over a described
// host. Argument: a library name for LoadLibraryW. Prints "self=<id>", a
// line per process ("<id>: <module>;<module>..." or "<id> error=<code>"),
// then "loaded" or "load error=<code>".
#include <psapi.h>
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "AssertionHandler.hpp"
#include "PlatformPath.hpp"

int main(int argc, char** argv) {
    zelvor::common::setAssertionExitStatus(2);
    if (argc != 2) {
        std::cerr << "usage: table_probe <library>" << std::endl;
        return 2;
    }
    std::cout << "self=" << GetCurrentProcessId() << std::endl;
    std::vector<DWORD> ids(1024);
    DWORD needed = 0;
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed)) {
        std::cout << "EnumProcesses error=" << GetLastError() << std::endl;
        return 1;
    }
    ids.resize(needed / sizeof(DWORD));
    for (const DWORD id : ids) {
        const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
        if (process == nullptr) {
            std::cout << id << " error=" << GetLastError() << std::endl;
            continue;
        }
        std::vector<HMODULE> modules(64);
        EnumProcessModules(process, modules.data(),
                           static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed);
        std::cout << id << ":";
        for (size_t i = 0; i < needed / sizeof(HMODULE) && i < modules.size(); ++i) {
            WCHAR path[MAX_PATH];
            const DWORD length = GetModuleFileNameExW(process, modules[i], path, MAX_PATH);
            std::cout << (i == 0 ? " " : ";")
                      << zelvor::platform::path_from_wide(std::wstring(path, length)).string();
        }
        std::cout << std::endl;
        CloseHandle(process);
    }
    const HMODULE library = LoadLibraryW(zelvor::platform::wide_path(argv[1]).c_str());
    if (library == nullptr) {
        std::cout << "load error=" << GetLastError() << std::endl;
        return 0;
    }
    std::cout << "loaded" << std::endl;
    FreeLibrary(library);
    return 0;
}
