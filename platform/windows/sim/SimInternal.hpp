#pragma once
// What the simulated calls share among themselves.

#include "SimulatedHost.hpp"
#include "zwin/trust.h"

namespace zelvor {
namespace platform {
namespace sim {

// What the handle of GetCurrentProcess and of a process the host started
// may do: every right of a process.
const DWORD kProcessAllAccess = 0x001FFFFF;

// Sets the thread's last error and gives the value to return.
template <class T>
T failWith(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// The body of every release call: logged with its arguments, then the
// planted rules, then the table of handle kinds. FALSE with the last error
// set when the value is not open as a kind this call releases.
BOOL release_call(const std::string& call, ULONG_PTR value, const std::vector<std::string>& args);

// A block of memory the host hands out (LocalAlloc, context buffers), freed
// when its handle is released.
struct MemoryBlock : Resources::Object {
    // Zero-filled when asked; null when the memory is not there.
    MemoryBlock(SIZE_T bytes, bool zeroed);
    ~MemoryBlock() override;
    void* block;
};

// True once the process has ended; collects its exit code then.
bool process_ended(ProcessRecord& record, bool block);

// The handles of this process's standard streams (never opened, never
// closed): values below those of every handle the host opens.
const ULONG_PTR kStandardHandles = 0x100;
inline HANDLE standard_stream_handle(int stream) {
    return reinterpret_cast<HANDLE>(kStandardHandles + 4 * static_cast<ULONG_PTR>(stream));
}
// 0, 1 or 2 for a standard stream's handle; -1 for any other.
inline int standard_stream_of(const void* handle) {
    const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(handle);
    return value >= kStandardHandles && value < kStandardHandles + 12 && value % 4 == 0
               ? static_cast<int>((value - kStandardHandles) / 4)
               : -1;
}

inline ULONG_PTR value_of(const void* handle) {
    return reinterpret_cast<ULONG_PTR>(handle);
}
template <class T>
T handle_of(ULONG_PTR value) {
    return reinterpret_cast<T>(value);
}

// OpenProcess for a process the host did not start: this process or one of
// the table. Null, with the last error set, when there is none or it may
// not be opened.
HANDLE open_table_process(DWORD access, DWORD pid);

// A module of a process as the process status calls list it: its handle
// value and full path.
struct ProcessModule {
    ULONG_PTR value;
    std::string path;
};
// The modules of a process now, in load order: for this process also those
// it loaded at run time.
std::vector<ProcessModule> modules_of(DWORD pid);
// A module loaded as a data file: no module of the process, but its
// resources (message tables) can be read.
struct DataFileModule : Resources::Object {
    std::string path;
};
// The full path of a module handle of this process, also one loaded as a
// data file; "" for none.
std::string module_path(ULONG_PTR value);
// The handle value of a module slot of the process table (0: the image).
ULONG_PTR module_value(unsigned int slot);

// The functions of kernel32.dll the layer provides (the table of built-in
// exports names them).
namespace kernel32 {
BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);
BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* OldValue);
BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID OldValue);
}  // namespace kernel32

// The function of security.dll the layer provides.
namespace security {
PSecurityFunctionTableW SEC_ENTRY InitSecurityInterfaceW();
}  // namespace security

// The functions of wintrust.dll the layer provides; programs reach them only
// through the loaded module.
namespace wintrust {
BOOL WINAPI CryptCATAdminAcquireContext(HCATADMIN* phCatAdmin, const GUID* pgSubsystem,
                                        DWORD dwFlags);
BOOL WINAPI CryptCATAdminReleaseContext(HCATADMIN hCatAdmin, DWORD dwFlags);
BOOL WINAPI CryptCATAdminCalcHashFromFileHandle(HANDLE hFile, DWORD* pcbHash, BYTE* pbHash,
                                                DWORD dwFlags);
HCATINFO WINAPI CryptCATAdminEnumCatalogFromHash(HCATADMIN hCatAdmin, BYTE* pbHash, DWORD cbHash,
                                                 DWORD dwFlags, HCATINFO* phPrevCatInfo);
BOOL WINAPI CryptCATAdminReleaseCatalogContext(HCATADMIN hCatAdmin, HCATINFO hCatInfo,
                                               DWORD dwFlags);
BOOL WINAPI CryptCATCatalogInfoFromContext(HCATINFO hCatInfo, CATALOG_INFO* psCatInfo,
                                           DWORD dwFlags);
LONG WINAPI WinVerifyTrust(HWND hwnd, GUID* pgActionID, LPVOID pWVTData);
}  // namespace wintrust

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
