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

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (const DWORD error = host().enter("CloseHandle", {Host::hex(hObject)})) {
        return failWith(error, FALSE);
    }
    if (!host().resources.release(value_of(hObject), "CloseHandle")) {
        return failWith(ERROR_INVALID_HANDLE, FALSE);
    }
    return TRUE;
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    if (const DWORD error = host().enter("LocalAlloc", {std::to_string(uBytes)})) {
        return failWith(error, static_cast<HLOCAL>(nullptr));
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
    host().enter("LocalFree", {Host::hex(hMem)});
    if (hMem == nullptr) {
        return nullptr;
    }
    if (!host().resources.release(value_of(hMem), "LocalFree")) {
        return failWith(ERROR_INVALID_HANDLE, hMem);
    }
    return nullptr;
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, void* Arguments) {
    (void)lpSource;
    (void)Arguments;
    if (const DWORD error = host().enter(
            "FormatMessageA",
            {std::to_string(dwFlags), std::to_string(dwMessageId), std::to_string(dwLanguageId)})) {
        return failWith(error, 0u);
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
    return static_cast<DWORD>(text->size());
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
