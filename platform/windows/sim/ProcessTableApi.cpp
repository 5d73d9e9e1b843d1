// The process table of the simulated host as the process status, token and
// WOW64 calls read it. A process handle carries the access it was opened
// with, and each call asks for the rights the platform's does.
#include <cstddef>
#include <cstring>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

// Passed as `any`: one of the two rights is enough.
const DWORD kQuery = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;
// Passed as `all`: both rights are needed, so a handle with only the limited query right cannot
// list modules.
const DWORD kReadModules = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

DWORD ownPid() {
    return GetCurrentProcessId();
}

// What a process handle resolves to. Callers use it only after enterForProcess has returned true.
struct Opened {
    DWORD pid = 0;
    DWORD access = 0;
};

// Logs the call and finds the process a handle names and the access it was
// opened with: false, with the last error set, when a fault is planted, the
// handle names no process, or it lacks a right the call needs (every right
// of `all`, and one of `any` when given).
bool enterForProcess(const std::string& name, HANDLE handle, std::vector<std::string> args,
                     DWORD all, DWORD any, Opened& opened, Entered& call) {
    // The handle is logged first, ahead of the call's own arguments.
    args.insert(args.begin(), Host::hex(handle));
    call = host().enter(name, args);
    // A planted fault is answered before the handle is looked at, so it takes effect even for a
    // bad handle.
    if (call.stops()) {
        return call.fail(false);
    }
    // The current process's pseudo handle is matched by value and given full access, without a
    // lookup among the open resources.
    if (handle == GetCurrentProcess()) {
        opened = Opened{ownPid(), kProcessAllAccess};
    } else {
        const auto object =
            host().resources.object<ProcessObject>(value_of(handle), HandleKind::Process);
        if (!object) {
            return failWith(ERROR_INVALID_HANDLE, false);
        }
        opened = Opened{object->pid, object->access};
    }
    // With `all` set to kReadModules, a handle opened for PROCESS_QUERY_INFORMATION alone lacks
    // PROCESS_VM_READ and is refused. The test for `any != 0` matters: without it, a call that
    // passes 0 would be refused for every handle, since masking with 0 gives 0.
    if ((opened.access & all) != all || (any != 0 && (opened.access & any) == 0)) {
        return failWith(ERROR_ACCESS_DENIED, false);
    }
    return true;
}

// The token counterpart of enterForProcess, with the same order of checks: planted fault, then
// handle, then rights. It returns the token itself, or null with the last error set, so callers
// need only test the pointer.
std::shared_ptr<TokenObject> enterForToken(const std::string& name, HANDLE handle,
                                           std::vector<std::string> args, DWORD all,
                                           Entered& call) {
    args.insert(args.begin(), Host::hex(handle));
    call = host().enter(name, args);
    if (call.stops()) {
        return call.fail(std::shared_ptr<TokenObject>());
    }
    const auto token = host().resources.object<TokenObject>(value_of(handle), HandleKind::Token);
    if (!token) {
        return failWith(ERROR_INVALID_HANDLE, token);
    }
    return (token->access & all) == all ? token : failWith(ERROR_ACCESS_DENIED, decltype(token)());
}

// Splits a 64-bit count into its low and high halves: 5000000000 becomes low 705032704 and high 1.
FILETIME fileTime(ULONGLONG value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Copies wide text and its NUL into a buffer of that many characters.
void copyWide(const std::wstring& text, LPWSTR buffer) {
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

// TOKEN_PRIVILEGES declares one entry but is followed by as many as its count says, so the size is
// measured from where the entries start. Using sizeof the structure would count one entry too
// many. Two entries take 4 + 2 * 12 = 28 bytes.
DWORD privilegesSize(size_t count) {
    return static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                              count * sizeof(LUID_AND_ATTRIBUTES));
}

// Shared body of the wide and ANSI lookups. The name of the call is passed in so that each is
// logged, and can have a fault planted, under its own name.
BOOL lookupPrivilege(const std::string& callName, const std::string& system,
                     const std::string& name, PLUID luid) {
    const Entered call = host().enter(callName, {system, name});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    if (!system.empty()) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);  // only the local system is simulated
    }
    const boost::optional<DWORD> id = ProcessTable::privilegeId(name);
    if (!id) {
        return failWith(ERROR_NO_SUCH_PRIVILEGE, FALSE);
    }
    *luid = LUID{*id, 0};
    return call.result(TRUE);
}

}  // namespace

namespace zelvor {
namespace platform {
namespace sim {

// Opens a handle to a process of the table. It neither logs a call nor looks for a planted fault
// itself. Id 0 is refused without a lookup, with the same error as an id the table does not find.
HANDLE open_table_process(DWORD access, DWORD pid) {
    const ProcessTable& table = host().processTable;
    const ProcessTable::Process* process = pid == 0 ? nullptr : table.find(pid);
    if (process == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
    }
    // The current process can open itself even if marked as denied. For another marked process the
    // debug privilege must be enabled in the current process, not just held. This is decided at
    // opening: the calls in this file that take the handle later look only at the access stored in
    // it.
    if (pid != ownPid() && process->isAccessDenied() &&
        !table.privilegeEnabled(ownPid(), "SeDebugPrivilege")) {
        return failWith(ERROR_ACCESS_DENIED, static_cast<HANDLE>(nullptr));
    }
    auto object = std::make_shared<ProcessObject>();
    object->pid = pid;
    // The access is kept as requested, and enterForProcess tests later calls against it.
    object->access = access;
    return handle_of<HANDLE>(
        host().resources.open(HandleKind::Process, std::to_string(pid), object));
}

namespace kernel32 {

BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
    Opened opened;
    Entered call;
    if (!enterForProcess("IsWow64Process", hProcess, {}, 0, kQuery, opened, call)) {
        return FALSE;
    }
    // If the table finds no process for the id, the call still succeeds and answers FALSE.
    const ProcessTable::Process* process = host().processTable.find(opened.pid);
    *Wow64Process = process != nullptr && process->isWow64() ? TRUE : FALSE;
    return call.result(TRUE);
}

}  // namespace kernel32

}  // namespace sim
}  // namespace platform
}  // namespace zelvor

BOOL WINAPI EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded) {
    const Entered call = host().enter("EnumProcesses", {std::to_string(cb)});
    // A planted status comes back with a byte count of zero, so a caller that goes by the count
    // reads no ids from its buffer.
    if (call.answers()) {
        *lpcbNeeded = 0;  // nothing written
        return call.status<BOOL>();
    }
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const std::vector<DWORD> pids = host().processTable.pids();
    // Only whole ids that fit are written: 10 bytes hold two. The count reported below is what was
    // written, not what exists, so a completely filled buffer may mean there are more processes.
    // EnumProcessModules differs here and reports the full size.
    const size_t count = lpidProcess ? std::min<size_t>(cb / sizeof(DWORD), pids.size()) : 0;
    std::copy(pids.begin(), pids.begin() + static_cast<std::ptrdiff_t>(count), lpidProcess);
    *lpcbNeeded = static_cast<DWORD>(count * sizeof(DWORD));
    return call.result(TRUE);
}

BOOL WINAPI EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded) {
    Opened opened;
    Entered call;
    if (!enterForProcess("EnumProcessModules", hProcess, {std::to_string(cb)}, kReadModules, 0,
                         opened, call)) {
        return FALSE;
    }
    const std::vector<ProcessModule> modules = modules_of(opened.pid);
    // Writes no more handles than fit, and none into a null buffer, while the size reported below
    // covers the whole list. A caller can therefore ask for the size first, and can tell that a
    // list was cut when the reported size exceeds its buffer.
    const size_t count = lphModule ? std::min<size_t>(cb / sizeof(HMODULE), modules.size()) : 0;
    for (size_t i = 0; i < count; ++i) {
        lphModule[i] = handle_of<HMODULE>(modules[i].value);
    }
    *lpcbNeeded = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    // Counted after the list is built, so a module described to appear after this many listings
    // shows from the next call on. Size queries count too; reading module names does not.
    ++host().processTable.state.listings[opened.pid];
    return call.result(TRUE);
}

DWORD WINAPI GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename,
                                  DWORD nSize) {
    Opened opened;
    Entered call;
    if (!enterForProcess("GetModuleFileNameExW", hProcess,
                         {Host::hex(hModule), std::to_string(nSize)}, kReadModules, 0, opened,
                         call)) {
        return 0;
    }
    // A null module stands for the program's own file, which has the module value of index 0.
    const ULONG_PTR wanted = hModule == nullptr ? module_value(0) : value_of(hModule);
    for (const ProcessModule& m : modules_of(opened.pid)) {
        if (m.value != wanted) {
            continue;
        }
        // Has to be refused before the cut below, where `nSize - 1` would wrap to the largest
        // DWORD and let the whole path through.
        if (nSize == 0) {
            return failWith(ERROR_INSUFFICIENT_BUFFER, 0u);
        }
        // A long path is cut to leave room for its NUL, and the call still succeeds: with nSize 8,
        // seven characters are copied and 7 is returned.
        const std::wstring path = widen(m.path).substr(0, nSize - 1);
        copyWide(path, lpFilename);
        return call.result(static_cast<DWORD>(path.size()));
    }
    return failWith(ERROR_INVALID_HANDLE, 0u);
}

DWORD WINAPI GetProcessImageFileNameW(HANDLE hProcess, LPWSTR lpImageFileName, DWORD nSize) {
    Opened opened;
    Entered call;
    if (!enterForProcess("GetProcessImageFileNameW", hProcess, {std::to_string(nSize)}, 0, kQuery,
                         opened, call)) {
        return 0;
    }
    const ProcessTable::Process* process = host().processTable.find(opened.pid);
    const std::wstring path = process ? widen(process->deviceImagePath()) : L"";
    // Reached both when the table finds no process and when the process has no image path.
    if (path.empty()) {
        return failWith(ERROR_INVALID_PARAMETER, 0u);
    }
    // Here a short buffer is an error and is left untouched, unlike the cut in
    // GetModuleFileNameExW. The comparison includes equality because the NUL needs a place of its
    // own: a path of 40 characters needs nSize 41.
    if (path.size() >= nSize) {
        return failWith(ERROR_INSUFFICIENT_BUFFER, 0u);
    }
    copyWide(path, lpImageFileName);
    return call.result(static_cast<DWORD>(path.size()));
}

BOOL WINAPI GetProcessTimes(HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                            LPFILETIME lpKernelTime, LPFILETIME lpUserTime) {
    Opened opened;
    Entered call;
    if (!enterForProcess("GetProcessTimes", hProcess, {}, 0, kQuery, opened, call)) {
        return FALSE;
    }
    // If the table finds no process, every time below is zero and the call still succeeds. The
    // exit time is zero in either case.
    const ProcessTable::Process* process = host().processTable.find(opened.pid);
    *lpCreationTime = fileTime(process ? process->creationTime() : 0);
    *lpExitTime = fileTime(0);
    *lpKernelTime = fileTime(process ? process->kernelTime() : 0);
    *lpUserTime = fileTime(process ? process->userTime() : 0);
    return call.result(TRUE);
}

// Needs a query right on the process handle, while DesiredAccess is stored in the token and
// checked by the calls that use it. The token holds only the process id, not a copy of the
// privileges, so two tokens of one process see each other's adjustments.
BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    Opened opened;
    Entered call;
    if (!enterForProcess("OpenProcessToken", ProcessHandle, {std::to_string(DesiredAccess)}, 0,
                         kQuery, opened, call)) {
        return FALSE;
    }
    auto token = std::make_shared<TokenObject>();
    token->pid = opened.pid;
    token->access = DesiredAccess;
    *TokenHandle = handle_of<HANDLE>(host().resources.open(
        HandleKind::Token, "of process " + std::to_string(opened.pid), token));
    return TRUE;  // a handle is never planted
}

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
    return lookupPrivilege("LookupPrivilegeValueW", lpSystemName ? narrow(lpSystemName) : "",
                           narrow(lpName), lpLuid);
}

// The ANSI names are widened and then narrowed just as in the wide variant, so lookupPrivilege
// gets both in the same encoding. A null system name means the local system.
BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    return lookupPrivilege("LookupPrivilegeValueA",
                           lpSystemName ? narrow(from_ansi(lpSystemName)) : "",
                           narrow(from_ansi(lpName)), lpLuid);
}

// Works in two phases: it first collects the privileges whose state would change, then writes the
// previous state if asked, and only then changes the table. A failure on the way, such as a buffer
// too small for the previous state, thus leaves every privilege as it was.
BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                  PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                  PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    Entered call;
    // Asking for the previous state reads the token, so it needs the query right as well as the
    // right to adjust.
    const auto token =
        enterForToken("AdjustTokenPrivileges", TokenHandle,
                      {std::to_string(DisableAllPrivileges),
                       std::to_string(NewState != nullptr ? NewState->PrivilegeCount : 0)},
                      TOKEN_ADJUST_PRIVILEGES | (PreviousState != nullptr ? TOKEN_QUERY : 0), call);
    if (!token) {
        return FALSE;
    }
    // When everything is to be disabled, NewState is not used and may be null.
    if (!DisableAllPrivileges && NewState == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    ProcessTable& table = host().processTable;
    const std::vector<ProcessTable::HeldPrivilege> held = table.privileges(token->pid);
    // The privileges whose state changes, with the state they had.
    std::vector<ProcessTable::HeldPrivilege> changed;
    bool allAssigned = true;
    // Returns whether the process holds the privilege, not whether anything changed. A privilege
    // already in the wanted state counts as assigned but is left out of `changed`.
    const auto change = [&](const std::string& name, bool enable) {
        for (const ProcessTable::HeldPrivilege& h : held) {
            if (h.name == name) {
                if (h.enabled != enable) {
                    changed.push_back(h);
                }
                return true;
            }
        }
        return false;
    };
    if (DisableAllPrivileges) {
        for (const ProcessTable::HeldPrivilege& h : held) {
            change(h.name, false);
        }
    } else {
        // The entries follow the structure's one declared entry.
        const LUID_AND_ATTRIBUTES* entries = NewState->Privileges;
        for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
            // The table's ids fit in the low part, so a LUID with a nonzero high part names no
            // privilege.
            const std::string name = entries[i].Luid.HighPart == 0
                                         ? ProcessTable::privilegeName(entries[i].Luid.LowPart)
                                         : "";
            // An unknown or unheld privilege does not stop the loop: the remaining entries are
            // still handled, and the last error tells the caller at the end.
            if (name.empty() ||
                !change(name, (entries[i].Attributes & SE_PRIVILEGE_ENABLED) != 0)) {
                allAssigned = false;
            }
        }
    }
    if (PreviousState != nullptr) {
        // The needed size is handed out before the buffer is checked, so that a caller whose
        // buffer was too small learns how much to allocate.
        const DWORD size = privilegesSize(changed.size());
        if (ReturnLength != nullptr) {
            *ReturnLength = size;
        }
        if (BufferLength < size) {
            return failWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
        }
        PreviousState->PrivilegeCount = static_cast<DWORD>(changed.size());
        LUID_AND_ATTRIBUTES* entries = PreviousState->Privileges;
        for (size_t i = 0; i < changed.size(); ++i) {
            entries[i].Luid = LUID{*ProcessTable::privilegeId(changed[i].name), 0};
            entries[i].Attributes = changed[i].enabled ? SE_PRIVILEGE_ENABLED : 0;
        }
    }
    // An entry is in `changed` only because its old state differed from the wanted one, so the new
    // state is simply the opposite of the recorded one.
    for (const ProcessTable::HeldPrivilege& h : changed) {
        table.state.adjusted[token->pid][h.name] = !h.enabled;
    }
    // The call returns TRUE even when some privileges were not held. The last error is the only
    // sign of that, so it has to be set on success too.
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return call.result(TRUE);
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                PDWORD ReturnLength) {
    Entered call;
    const auto token = enterForToken(
        "GetTokenInformation", TokenHandle,
        {std::to_string(TokenInformationClass), std::to_string(TokenInformationLength)},
        TOKEN_QUERY, call);
    if (!token) {
        return FALSE;
    }
    // Privileges are the only class of token information answered.
    if (TokenInformationClass != TokenPrivileges) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    const std::vector<ProcessTable::HeldPrivilege> held =
        host().processTable.privileges(token->pid);
    *ReturnLength = privilegesSize(held.size());
    // The needed size is stored before this test, so a first call with a null buffer and length 0
    // fails but tells the caller what to allocate. The length came in by value, so ReturnLength
    // may point at the caller's own length variable.
    if (TokenInformationLength < *ReturnLength) {
        return failWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    auto* privileges = static_cast<PTOKEN_PRIVILEGES>(TokenInformation);
    privileges->PrivilegeCount = static_cast<DWORD>(held.size());
    LUID_AND_ATTRIBUTES* entries = privileges->Privileges;
    for (size_t i = 0; i < held.size(); ++i) {
        entries[i].Luid = LUID{*ProcessTable::privilegeId(held[i].name), 0};
        // The two bits are set independently: a privilege can be enabled without being so by
        // default.
        entries[i].Attributes = (held[i].enabled ? SE_PRIVILEGE_ENABLED : 0) |
                                (held[i].enabledByDefault ? SE_PRIVILEGE_ENABLED_BY_DEFAULT : 0);
    }
    return call.result(TRUE);
}
