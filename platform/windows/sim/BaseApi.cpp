// Errors, handles, local memory and message texts of the simulated host.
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

void WINAPI Sleep(DWORD dwMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
