#include <windows.h>

#include "WindowsHandles.hpp"
#include "actions/ActionProgress.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

bool processExists(uint32_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (process != nullptr) {
        // An ended process can still be opened while anyone holds a handle
        // to it: only a process without an exit code runs.
        const common::WindowsFileHandle holder(process);
        DWORD code = 0;
        return !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    }
    // Access denied: it runs, as another account (a scan started by the
    // service, asked about by a user). Counting it as gone would report a
    // running scan as lost.
    return ::GetLastError() == ERROR_ACCESS_DENIED;
}

uint32_t currentProcessId() {
    return ::GetCurrentProcessId();
}

uint64_t processStartTime(uint32_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return 0;
    }
    const common::WindowsFileHandle holder(process);
    FILETIME created = {};
    FILETIME exited = {};
    FILETIME kernel = {};
    FILETIME user = {};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return static_cast<uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
