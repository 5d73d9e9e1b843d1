// Errors, handles, local memory and message texts of the simulated host.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

thread_local DWORD lastError = 0;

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

MemoryBlock::MemoryBlock(SIZE_T bytes, bool zeroed)
    : block(zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1)) {}

MemoryBlock::~MemoryBlock() {
    std::free(block);
}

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
    auto memory = std::make_shared<MemoryBlock>(uBytes, (uFlags & LMEM_ZEROINIT) != 0);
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

namespace {

// The body of both forms: Unit is char (the ANSI code page) or WCHAR.
template <class Unit>
DWORD formatMessage(const char* call, DWORD flags, DWORD messageId, DWORD languageId, Unit* buffer,
                    DWORD size) {
    const Entered entered = host().enter(
        call, {std::to_string(flags), std::to_string(messageId), std::to_string(languageId)});
    if (entered.stops()) {
        return entered.fail(0u);
    }
    const std::string* found =
        (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? host().errors.find(messageId) : nullptr;
    if (found == nullptr) {
        return failWith(ERROR_MR_MID_NOT_FOUND, 0u);
    }
    std::basic_string<Unit> text;
    if constexpr (std::is_same<Unit, char>::value) {
        text = *found;
    } else {
        text = widen(*found);
    }
    const size_t bytes = (text.size() + 1) * sizeof(Unit);
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        Unit* block = static_cast<Unit*>(LocalAlloc(LMEM_FIXED, bytes));
        if (block == nullptr) {
            return 0;
        }
        std::memcpy(block, text.c_str(), bytes);
        *reinterpret_cast<Unit**>(buffer) = block;
    } else {
        if (size <= text.size()) {
            return failWith(ERROR_INSUFFICIENT_BUFFER, 0u);
        }
        std::memcpy(buffer, text.c_str(), bytes);
    }
    return entered.result(static_cast<DWORD>(text.size()));
}

}  // namespace

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID /*lpSource*/, DWORD dwMessageId,
                            DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize, void* /*Arguments*/) {
    return formatMessage("FormatMessageA", dwFlags, dwMessageId, dwLanguageId, lpBuffer, nSize);
}

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID /*lpSource*/, DWORD dwMessageId,
                            DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize, void* /*Arguments*/) {
    return formatMessage("FormatMessageW", dwFlags, dwMessageId, dwLanguageId, lpBuffer, nSize);
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
