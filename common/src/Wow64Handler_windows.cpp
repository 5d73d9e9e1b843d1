/*
 * Turns WOW64 file-system redirection off for the calling thread and back on when nobody needs it.
 * The holders share one state: the first constructor fills it through setUp and makes the
 * disabling call, later ones raise the count, and the destructor that brings it to zero reverts.
 * Null function pointers in that state mean there is nothing to switch, and constructors then
 * return uncounted.
 */
#include "Wow64Handler.hpp"

#include "Exception.hpp"
#include "Logging.hpp"
#include "SystemLibrary.hpp"
#include "WideText.hpp"
#include "WindowsErrorException.hpp"

#if defined(ZELVOR_TEST_SEAMS)
#include "ProcessState.hpp"
#endif

namespace zelvor {
namespace common {

namespace {

// Process-wide; the programs are single-threaded.
struct Wow64State {
    bool setUpDone = false;
    HMODULE kernel32 = nullptr;  // never freed
    LPFN_WOW64DISABLEWOW64FSREDIRECTION disable = nullptr;
    LPFN_WOW64REVERTWOW64FSREDIRECTION revert = nullptr;
    LPFN_ISWOW64PROCESS isWow64Process = nullptr;
    unsigned int count = 0;
    // What the disabling call of the first live holder saved: every revert
    // uses it, whichever holder goes last.
    PVOID savedValue = nullptr;
};

Wow64State& state() {
    static Wow64State value;
    return value;
}

// A missing function gives null, which setUp tests for. The cast passes through a plain function
// pointer type because some compilers warn about a direct cast between unlike signatures.
template <class Function>
Function lookUp(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

void Wow64Handler::setUp() {
    Wow64State& s = state();
    s.setUpDone = true;  // first: a set-up that throws is not tried again
#if defined(ZELVOR_TEST_SEAMS)
    // Registered before the steps that can throw, so a failed set-up is forgotten too.
    platform::on_process_state_reset(&Wow64Handler::forgetProcessState);
#endif
    s.kernel32 = load_system_library(L"kernel32.dll");
    if (s.kernel32 != nullptr) {
        s.disable = lookUp<LPFN_WOW64DISABLEWOW64FSREDIRECTION>(s.kernel32,
                                                                "Wow64DisableWow64FsRedirection");
        s.revert =
            lookUp<LPFN_WOW64REVERTWOW64FSREDIRECTION>(s.kernel32, "Wow64RevertWow64FsRedirection");
        s.isWow64Process = lookUp<LPFN_ISWOW64PROCESS>(s.kernel32, "IsWow64Process");
    } else {
        LOG_INFO("Failed to load kernel32. wow redirection will not be available");
    }
    LOG_INFO("WOW redirect handler initialized. Functions Available="
             << ((s.disable != nullptr && s.revert != nullptr) ? 1 : 0));
    // Stays FALSE when IsWow64Process is missing, which leads to the branch for no redirection.
    BOOL underWow64 = FALSE;
    if (s.isWow64Process != nullptr) {
        if (!s.isWow64Process(GetCurrentProcess(), &underWow64)) {
            throw WindowsLastErrorException("Unexpected failure calling IsWow64Process");
        }
    } else {
        LOG_DEBUG("System appears to be 32-bit based on lack of IsWow64Process");
    }
    if (!underWow64) {
        LOG_DEBUG("Disabling wow64 redirection because we are 32-bit");
        s.disable = nullptr;
        s.revert = nullptr;
        return;
    }
    // Both are required, since disabling could not be undone without the reverting function.
    if (s.disable == nullptr || s.revert == nullptr) {
        throw Exception(
            "System appears to be 64-bit but redirection functions failed to initialize");
    }
}

Wow64Handler::Wow64Handler() : _oldValue(nullptr), _counted(false) {
    Wow64State& s = state();
    if (!s.setUpDone) {
        setUp();
    }
    if (s.disable == nullptr) {
        return;
    }
    // Redirection is already off, so the disabling call is not repeated. Three nested holders take
    // the count to 3 with one disabling call, and one revert follows when it returns to 0.
    if (s.count > 0) {
        ++s.count;
        _counted = true;
        LOG_TRACE("wow64 already disabled");
        return;
    }
    LOG_TRACE("Disabling wow64");
    if (!s.disable(&_oldValue)) {
        // Read at once, because later calls may overwrite the thread's last error.
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_FUNCTION) {
            LOG_INFO(
                "wow redirection failed with ERROR_INVALID_FUNCTION. Assuming this is a 32-bit "
                "machine and no longer using it");
            // Clearing the pointers makes later holders return early and is32BitSystem answer
            // true.
            s.disable = nullptr;
            s.revert = nullptr;
            return;
        }
        // Not counted: redirection was never switched off by this holder.
        throw WindowsErrorException("Unexpected failure disabling syswow redirection", error);
    }
    s.savedValue = _oldValue;
    s.count = 1;
    _counted = true;
}

Wow64Handler::~Wow64Handler() {
    Wow64State& s = state();
    // The count can be 0 for a counted holder if forgetProcessState ran during its life; returning
    // keeps the unsigned count from wrapping.
    if (!_counted || s.count == 0) {
        return;
    }
    --s.count;
    if (s.count == 0) {
        LOG_TRACE("re-enabling wow64");
        if (s.revert != nullptr) {
            s.revert(s.savedValue);
        }
        s.savedValue = nullptr;
    } else {
        LOG_TRACE("wow64 will remain enabled");
    }
}

WindowsFileHandle::Ptr Wow64Handler::openFile(const std::wstring& path) {
    LOG_TRACE("Opening '" << wstring_log_msg(path) << "' via disabled syswow redirection");
    // Sharing is for reading only, so the open fails while another handle has write access.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LOG_INFO("File '" << wstring_log_msg(path)
                          << "' failed to open with error=" << GetLastError());
    }
    // A failed open is wrapped as well, so callers must test the handle inside, not the pointer.
    return WindowsFileHandle::Ptr(new WindowsFileHandle(file));
}

WindowsFileHandle::Ptr Wow64Handler::openFile(const std::string& path) {
    return openFile(utf8_to_utf16(path));
}

bool Wow64Handler::is32BitSystem() {
    // The pointer also starts out null, so the answer is true before the first holder exists.
    return state().disable == nullptr;
}

#if defined(ZELVOR_TEST_SEAMS)
void Wow64Handler::forgetProcessState() {
    if (state().kernel32 != nullptr) {
        FreeLibrary(state().kernel32);
    }
    // Drops the function pointers and the count along with the library they came from.
    state() = Wow64State();
}
#endif

}  // namespace common
}  // namespace zelvor
