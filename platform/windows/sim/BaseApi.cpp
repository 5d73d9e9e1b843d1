// Errors, handles, local memory, message texts, modules and the WOW64
// functions of the simulated host.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

thread_local DWORD lastError = 0;

struct MemoryObject : Resources::Object {
    void* block = nullptr;
    ~MemoryObject() override { std::free(block); }
};

BOOL WINAPI simIsWow64Process(HANDLE process, PBOOL wow64) {
    const Entered call = host().enter("IsWow64Process", {Host::hex(process)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    *wow64 = host().wow64.isWow64() ? TRUE : FALSE;
    return call.result(TRUE);
}

// The redirection switch of the simulated kernel.
BOOL WINAPI simDisable(PVOID* oldValue) {
    Wow64& w = host().wow64;
    const Entered call = host().enter("Wow64DisableWow64FsRedirection", {});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    if (!w.isWow64()) {
        return failWith(ERROR_INVALID_FUNCTION, FALSE);
    }
    const ULONG_PTR token = w.state.nextToken++;
    w.state.tokens[token] = w.state.disabled;
    w.state.disabled = true;
    *oldValue = handle_of<PVOID>(token);
    return call.result(TRUE);
}

BOOL WINAPI simRevert(PVOID oldValue) {
    Wow64& w = host().wow64;
    const Entered call = host().enter("Wow64RevertWow64FsRedirection", {Host::hex(oldValue)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const auto it = w.state.tokens.find(value_of(oldValue));
    if (it == w.state.tokens.end()) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    w.state.disabled = it->second;
    return call.result(TRUE);
}

// Function pointers of another type travel as FARPROC, as on the platform.
template <class F>
FARPROC asFarproc(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

DWORD WINAPI GetLastError() {
    return lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    lastError = dwErrCode;
}

namespace zelvor {
namespace platform {
namespace sim {

BOOL release_call(const std::string& name, ULONG_PTR value, const std::vector<std::string>& args) {
    const Entered call = host().enter(name, args);
    if (call.stops()) {
        return call.fail(FALSE);
    }
    if (!host().resources.release(value, name)) {
        return failWith(ERROR_INVALID_HANDLE, FALSE);
    }
    return call.result(TRUE);
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor

BOOL WINAPI CloseHandle(HANDLE hObject) {
    return release_call("CloseHandle", value_of(hObject), {Host::hex(hObject)});
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    const Entered call = host().enter("LocalAlloc", {std::to_string(uBytes)});
    if (call.stops()) {
        return call.fail(static_cast<HLOCAL>(nullptr));
    }
    auto memory = std::make_shared<MemoryObject>();
    memory->block = (uFlags & LMEM_ZEROINIT) ? std::calloc(uBytes ? uBytes : 1, 1)
                                             : std::malloc(uBytes ? uBytes : 1);
    if (memory->block == nullptr) {
        return failWith(ERROR_NOT_ENOUGH_MEMORY, static_cast<HLOCAL>(nullptr));
    }
    host().resources.openAt(value_of(memory->block), HandleKind::LocalMemory,
                            std::to_string(uBytes) + " bytes", memory);
    return memory->block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    if (hMem == nullptr) {
        host().enter("LocalFree", {Host::hex(hMem)});
        return nullptr;  // nothing to give back
    }
    return release_call("LocalFree", value_of(hMem), {Host::hex(hMem)}) ? nullptr : hMem;
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, void* Arguments) {
    (void)lpSource;
    (void)Arguments;
    const Entered call = host().enter(
        "FormatMessageA",
        {std::to_string(dwFlags), std::to_string(dwMessageId), std::to_string(dwLanguageId)});
    if (call.stops()) {
        return call.fail(0u);
    }
    const std::string* text =
        (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) ? host().errors.find(dwMessageId) : nullptr;
    if (text == nullptr) {
        return failWith(ERROR_MR_MID_NOT_FOUND, 0u);
    }
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        char* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, text->size() + 1));
        if (block == nullptr) {
            return 0;
        }
        std::memcpy(block, text->c_str(), text->size() + 1);
        *reinterpret_cast<LPSTR*>(lpBuffer) = block;
    } else {
        if (nSize <= text->size()) {
            return failWith(ERROR_INSUFFICIENT_BUFFER, 0u);
        }
        std::memcpy(lpBuffer, text->c_str(), text->size() + 1);
    }
    return call.result(static_cast<DWORD>(text->size()));
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    const std::string name = narrow(lpLibFileName);
    const Entered call = host().enter("LoadLibraryW", {name});
    if (call.stops()) {
        return call.fail(static_cast<HMODULE>(nullptr));
    }
    const std::string folded = foldNarrow(name);
    if ((folded != "kernel32.dll" && folded != "kernel32") || !host().wow64.hasKernel32()) {
        return failWith(ERROR_MOD_NOT_FOUND, static_cast<HMODULE>(nullptr));
    }
    auto module = std::make_shared<ModuleObject>();
    module->name = "kernel32.dll";
    return handle_of<HMODULE>(host().resources.open(HandleKind::Module, module->name, module));
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    return release_call("FreeLibrary", value_of(hLibModule), {Host::hex(hLibModule)});
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    const Entered call = host().enter("GetProcAddress", {Host::hex(hModule), lpProcName});
    if (call.stops()) {
        return call.fail(static_cast<FARPROC>(nullptr));
    }
    if (host().resources.object<ModuleObject>(value_of(hModule), HandleKind::Module) == nullptr) {
        return failWith(ERROR_INVALID_HANDLE, static_cast<FARPROC>(nullptr));
    }
    const std::string name = lpProcName;
    const Wow64& w = host().wow64;
    if (name == "IsWow64Process" && w.hasIsWow64Process()) {
        return asFarproc(&simIsWow64Process);
    }
    if (name == "Wow64DisableWow64FsRedirection" && w.hasRedirectionFunctions()) {
        return asFarproc(&simDisable);
    }
    if (name == "Wow64RevertWow64FsRedirection" && w.hasRedirectionFunctions()) {
        return asFarproc(&simRevert);
    }
    return failWith(ERROR_PROC_NOT_FOUND, static_cast<FARPROC>(nullptr));
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
