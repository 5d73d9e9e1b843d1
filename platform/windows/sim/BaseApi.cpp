// Errors, handles, local memory and message texts of the simulated host.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

// One value per thread, so a failure on one thread cannot overwrite the code another thread is
// about to read.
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

// A request for zero bytes still takes one, because malloc(0) and calloc(0, 1) may return null,
// which LocalAlloc would report as lack of memory.
MemoryBlock::MemoryBlock(SIZE_T bytes, bool zeroed)
    : block(zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1)) {}

MemoryBlock::~MemoryBlock() {
    std::free(block);
}

// The shared path of CloseHandle and LocalFree. A stopped call returns before the ledger is
// touched, so the resource stays open; a value the ledger cannot release gives
// ERROR_INVALID_HANDLE.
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
    // The block's address doubles as its handle, which is how LocalFree finds it again. The
    // ledger's share of the pointer keeps the memory alive after this function's own share ends.
    host().resources.openAt(value_of(memory->block), HandleKind::LocalMemory,
                            std::to_string(uBytes) + " bytes", memory);
    return memory->block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    if (hMem == nullptr) {
        // Logged for the record, but the outcome is dropped: null is accepted even when a rule
        // would stop the call.
        host().enter("LocalFree", {Host::hex(hMem)});
        return nullptr;  // nothing to give back
    }
    // Success is null and failure is the handle itself, the reverse of the BOOL that release_call
    // gives.
    return release_call("LocalFree", value_of(hMem), {Host::hex(hMem)}) ? nullptr : hMem;
}

namespace {

template <class Unit>
std::basic_string<Unit> unitsOf(const std::string& text) {
    if constexpr (std::is_same<Unit, char>::value) {
        return text;
    } else {
        return widen(text);
    }
}

template <class Unit>
std::basic_string<Unit> decimal(long long value) {
    return unitsOf<Unit>(std::to_string(value));
}

// One insert's argument as its format (between the exclamation marks; "s"
// when there is none) asks; false for a format the layer does not know or a
// null text.
template <class Unit>
bool formatInsert(ULONG_PTR argument, const std::basic_string<Unit>& format,
                  std::basic_string<Unit>& out) {
    if (format.empty() || format == unitsOf<Unit>("s")) {
        if (argument == 0) {
            return false;
        }
        out += reinterpret_cast<const Unit*>(argument);  // verbatim: never scanned again
    } else if (format == unitsOf<Unit>("d") || format == unitsOf<Unit>("ld")) {
        // The cast keeps the low 32 bits of the pointer-sized argument and gives them a sign:
        // 0xFFFFFFFF prints as -1 here and as 4294967295 under u.
        out += decimal<Unit>(static_cast<LONG>(argument));
    } else if (format == unitsOf<Unit>("u") || format == unitsOf<Unit>("lu")) {
        out += decimal<Unit>(static_cast<DWORD>(argument));
    } else if (format == unitsOf<Unit>("x") || format == unitsOf<Unit>("lx")) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned int>(argument));
        out += unitsOf<Unit>(hex);
    } else {
        return false;
    }
    return true;
}

// A message's escapes and inserts: %1 to %99 (with an optional !format!),
// %0 (ends the text), %n (a line end), %r, %t, %b, and % before any other
// character stands for that character (%%, %., %!). An insert reads the
// argument array at its number, however many the caller gave. False for
// inserts without an argument array, and for a bad format.
template <class Unit>
bool expandInserts(const std::basic_string<Unit>& text, DWORD flags, void* arguments,
                   std::basic_string<Unit>& out) {
    const auto digit = [](Unit c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const Unit c = text[++i];
        if (c == '0') {
            return true;
        }
        if (!digit(c)) {
            const std::pair<char, const char*> escapes[] = {
                {'n', "\r\n"}, {'r', "\r"}, {'t', "\t"}, {'b', " "}};
            bool escaped = false;
            for (const auto& escape : escapes) {
                if (c == static_cast<Unit>(escape.first)) {
                    out += unitsOf<Unit>(escape.second);
                    escaped = true;
                }
            }
            if (!escaped) {
                out += c;
            }
            continue;
        }
        unsigned int number = static_cast<unsigned int>(c - '0');
        // At most two digits are read: in %123 the number becomes 1, then 1 * 10 + 2 = 12, and the
        // 3 is ordinary text.
        if (i + 1 < text.size() && digit(text[i + 1])) {
            number = number * 10 + static_cast<unsigned int>(text[++i] - '0');
        }
        std::basic_string<Unit> format;
        if (i + 1 < text.size() && text[i + 1] == '!') {
            const size_t close = text.find(static_cast<Unit>('!'), i + 2);
            if (close == std::basic_string<Unit>::npos) {
                return false;
            }
            // In %1!u! the digit is at i = 1 and the closing mark at 4, so the format is one unit
            // from position 3; i then moves to the closing mark and the loop steps past it.
            format = text.substr(i + 2, close - i - 2);
            i = close;
        }
        // Checked at the insert and not up front, so a text without inserts expands even with no
        // arguments.
        if (arguments == nullptr || !(flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)) {
            return false;
        }
        // Inserts count from 1 and the array from 0. The number is at least 1 here, because a
        // leading 0 has already ended the text.
        if (!formatInsert(static_cast<const ULONG_PTR*>(arguments)[number - 1], format, out)) {
            return false;
        }
    }
    return true;
}

// The body of both forms: Unit is char (the ANSI code page) or WCHAR. A
// module's message table is searched before the system's texts.
template <class Unit>
DWORD formatMessage(const char* call, DWORD flags, LPCVOID source, DWORD messageId,
                    DWORD languageId, Unit* buffer, DWORD size, void* arguments) {
    const Entered entered = host().enter(
        call, {std::to_string(flags), std::to_string(messageId), std::to_string(languageId)});
    if (entered.stops()) {
        return entered.fail(0u);
    }
    std::basic_string<Unit> found;
    bool known = false;
    if ((flags & FORMAT_MESSAGE_FROM_HMODULE) && source != nullptr) {
        // The table is looked up by the module's path, got from its handle. A module without a
        // table, or a table without the id, falls through to the system texts if those were asked
        // for too.
        const Messages::Table* table = host().messages.find(module_path(value_of(source)));
        if (const std::string* text = table ? table->find(messageId) : nullptr) {
            if constexpr (std::is_same<Unit, char>::value) {
                found = ansi(widen(*text));
            } else {
                found = widen(*text);
            }
            known = true;
        }
    }
    if (!known && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        if (const std::string* text = host().errors.find(messageId)) {
            found = unitsOf<Unit>(*text);
            known = true;
        }
    }
    if (!known) {
        return failWith(ERROR_MR_MID_NOT_FOUND, 0u);
    }
    std::basic_string<Unit> text;
    if (flags & FORMAT_MESSAGE_IGNORE_INSERTS) {
        // Escapes such as %n stay unexpanded too, not just the numbered inserts.
        text = found;
    } else if (!expandInserts(found, flags, arguments, text)) {
        return failWith(ERROR_INVALID_PARAMETER, 0u);
    }
    const size_t bytes = (text.size() + 1) * sizeof(Unit);
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // With this flag, buffer is really the address of a pointer that receives the block. It
        // comes from LocalAlloc, so it is in the ledger and the caller gives it back with
        // LocalFree; on failure the last error is the one LocalAlloc left.
        Unit* block = static_cast<Unit*>(LocalAlloc(LMEM_FIXED, bytes));
        if (block == nullptr) {
            return 0;
        }
        std::memcpy(block, text.c_str(), bytes);
        *reinterpret_cast<Unit**>(buffer) = block;
    } else {
        // The size counts units and must leave room for the NUL: a text of 5 units fits in 6, not
        // in 5. Nothing is written when it does not fit.
        if (size <= text.size()) {
            return failWith(ERROR_INSUFFICIENT_BUFFER, 0u);
        }
        std::memcpy(buffer, text.c_str(), bytes);
    }
    return entered.result(static_cast<DWORD>(text.size()));
}

}  // namespace

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, void* Arguments) {
    return formatMessage("FormatMessageA", dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer,
                         nSize, Arguments);
}

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, void* Arguments) {
    return formatMessage("FormatMessageW", dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer,
                         nSize, Arguments);
}

// Blocks the thread for real time and bypasses the host, so a wait is not logged and no rule can
// stop it.
void WINAPI Sleep(DWORD dwMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
