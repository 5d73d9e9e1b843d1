// The processes and their modules through the process status calls.
#include <psapi.h>
#include <windows.h>

#include <boost/assert.hpp>
#include <iostream>
#include <string>

#include "Encodings.hpp"
#include "Logging.hpp"
#include "ModuleListing.hpp"
#include "WindowsErrorException.hpp"
#include "WindowsHandles.hpp"

namespace zelvor {
namespace listdlls {

namespace {

// The first look at the process list; it grows while the system fills it.
const DWORD kFirstProcessIds = 2048;
// Past this many ids the listing stops growing and lists what it has.
const DWORD kMostProcessIds = DWORD(1) << 22;
// Room for modules loaded between the size query and the listing.
const DWORD kModuleHeadroomBytes = 128;
// The system's short path limit; one more place for the terminating NUL.
const DWORD kPathCharacters = MAX_PATH;

std::string utf8(const WCHAR* text, DWORD length) {
    std::u16string units(text, text + length);
    return common::utf16_to_utf8(units.data(), units.size());
}

// Every process id, in the system's order. The system fills at most the
// buffer and reports the bytes it wrote, so only a report smaller than the
// buffer proves that nothing was left out.
void enumerateProcesses(std::vector<unsigned int>& pids) {
    std::vector<DWORD> ids(kFirstProcessIds);
    DWORD written = 0;
    for (;;) {
        const DWORD bytes = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!EnumProcesses(ids.data(), bytes, &written)) {
            throw common::WindowsLastErrorException("Failed to enumerate processes");
        }
        if (written < bytes || ids.size() >= kMostProcessIds) {
            break;
        }
        ids.resize(ids.size() * 2);
    }
    pids.insert(pids.end(), ids.begin(), ids.begin() + written / sizeof(DWORD));
}

}  // namespace

void escalateToDebug() {
    LOG_INFO("Escalating this process to debug so we can inspect processes");
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) {
        throw common::WindowsLastErrorException("Failed to open current process token");
    }
    const common::WindowsFileHandle token(opened);
    TOKEN_PRIVILEGES debug = {};
    if (!LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &debug.Privileges[0].Luid)) {
        throw common::WindowsLastErrorException("Unexpected error. Failed to lookup privs");
    }
    debug.PrivilegeCount = 1;
    debug.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Succeeds also when the account does not hold the privilege: the
    // processes of other accounts then fail to open one by one.
    if (!AdjustTokenPrivileges(token.get(), FALSE, &debug, sizeof debug, nullptr, nullptr)) {
        throw common::WindowsLastErrorException("Failed to adjust privs");
    }
    LOG_INFO("Token escalation completed");
}

void printProcessModules(unsigned int pid) {
    const common::WindowsFileHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (process.get() == nullptr) {
        throw common::WindowsLastErrorException("Failed to open process");
    }
    LOG_DEBUG("Process handle opened for pid: " << pid);
    DWORD needed = 0;
    if (!EnumProcessModules(process.get(), nullptr, 0, &needed)) {
        throw common::WindowsLastErrorException("Failed to query process modules");
    }
    WCHAR name[kPathCharacters];
    if (GetProcessImageFileNameW(process.get(), name, kPathCharacters) == 0) {
        throw common::WindowsLastErrorException("Failed to query process name");
    }
    std::vector<HMODULE> modules((needed + kModuleHeadroomBytes) / sizeof(HMODULE));
    const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModules(process.get(), modules.data(), bytes, &needed)) {
        throw common::WindowsLastErrorException("Failed to query process modules");
    }
    // What was loaded since the size query beyond the headroom is not in
    // the buffer.
    const size_t count = std::min<size_t>(needed / sizeof(HMODULE), modules.size());
    WCHAR path[kPathCharacters + 1];
    for (size_t i = 0; i < count; ++i) {
        const DWORD length = GetModuleFileNameExW(process.get(), modules[i], path, kPathCharacters);
        if (length == 0) {
            throw common::WindowsLastErrorException("Failed to get module filename");
        }
        // UTF-8, so that paths beyond Latin-1 reach the reader whole.
        const std::string text = utf8(path, length);
        if (i == 0) {
            std::cout << pid << ":" << text << "\n";
        }
        std::cout << "\t" << text << "\n";
    }
}

void doWindowsStuff(std::vector<unsigned int>& pids) {
    try {
        escalateToDebug();
    } catch (const std::exception& e) {
        LOG_WARN("Privilege escalation failed. Some enumerations may not be possible. Error="
                 << e.what());
    }
    if (pids.empty()) {
        LOG_DEBUG("Need to fetch all processes");
        enumerateProcesses(pids);
    }
    BOOST_ASSERT(0 != pids.size());
    for (const unsigned int pid : pids) {
        try {
            printProcessModules(pid);
            std::cout << "\n";
        } catch (const std::exception& e) {
            LOG_WARN("Caught error handling process " << pid << ". Error=" << e.what());
        }
    }
    std::cout << std::flush;
}

}  // namespace listdlls
}  // namespace zelvor
