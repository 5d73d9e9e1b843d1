/*
 * Loads the system's security library once per process and runs an NTLM exchange through its
 * function table. The library, table and package list live in one shared record, which a failed
 * load clears again. Each exchange keeps a credentials handle and a context handle, with all-zero
 * meaning none. The calls go in order: load the interface, acquire credentials, create type 1,
 * then create type 3, which continues the context type 1 stored. Failed calls surface as
 * SecurityError carrying either the system's text or a fixed sentence.
 */
#include "SecurityInterface.hpp"

#include <limits>
#include <string>
#include <utility>

#if defined(ZELVOR_TEST_SEAMS)
#include "ProcessState.hpp"
#endif

namespace zelvor {
namespace ostrel {

namespace {

// A connection-oriented context with confidentiality, sequence and replay
// checks (0x81C).
const ULONG kContextRequirements =
    ISC_REQ_CONNECTION | ISC_REQ_CONFIDENTIALITY | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT;

// Process-wide, written only while the module loads; the host calls in on
// one thread.
struct Interface {
    HMODULE library = nullptr;
    PSecurityFunctionTableW table = nullptr;
    ULONG packageCount = 0;
    PSecPkgInfoW packages = nullptr;
};

// A function-local static is built on first use, so callers need no initialisation order among
// globals.
Interface& loaded() {
    static Interface value;
    return value;
}

// Order matters: the package list is freed through the table, which belongs to the library, so the
// library goes last. Each member is tested first, which lets every failing step of the load call
// this however far it got.
void unload() {
    Interface& state = loaded();
    if (state.packages != nullptr && state.table != nullptr) {
        state.table->FreeContextBuffer(state.packages);
    }
    if (state.library != nullptr) {
        FreeLibrary(state.library);
    }
    // With the record empty again, table() throws, security_interface() gives null, and a later
    // load starts from the beginning.
    state = Interface();
}

// The system's text for an error, as it comes; "" when it has none.
std::u16string systemText(DWORD error) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the cast of a pointer to the pointer below. Inserts are ignored because no
    // arguments are passed for them.
    LPWSTR text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::u16string result;
    if (length > 0 && text != nullptr) {
        result.assign(text, text + length);  // UTF-16 units, whatever the width of WCHAR
    }
    // Releases the system's allocation once the text is copied; LocalFree accepts null, so the
    // case without text needs no branch.
    LocalFree(text);
    return result;
}

// Turns use before a successful load into a SecurityError instead of a null dereference. The
// destructor must not let that out, so it tests the pointer itself first.
const SecurityFunctionTableW& table() {
    if (loaded().table == nullptr) {
        throw SecurityError("The security interface of SECURITY.DLL is not loaded");
    }
    return *loaded().table;
}

// Either half being nonzero counts as set; resetting a member to a value-initialised handle is
// what marks it released.
bool isSet(const SecHandle& handle) {
    return handle.dwLower != 0 || handle.dwUpper != 0;
}

}  // namespace

// Widens char by char, which is right only for ASCII: a UTF-8 sequence would become several wrong
// units.
SecurityError::SecurityError(const std::string& asciiText)
    : _text(asciiText.begin(), asciiText.end()), _ascii(asciiText) {}

SecurityError::SecurityError(std::u16string text) : _text(std::move(text)) {
    for (const char16_t unit : _text) {
        // One char per UTF-16 unit: U+00E9 gives one '?', and a surrogate pair gives two.
        _ascii += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
}

// The results are string literals, so they stay valid after the library is unloaded.
const char* status_text(SECURITY_STATUS status) {
    switch (status) {
        case SEC_E_INSUFFICIENT_MEMORY:
            return "There is not enough memory available to complete the requested action.";
        case SEC_E_INVALID_HANDLE:
            return "The handle passed to the function is not valid.";
        case SEC_E_UNSUPPORTED_FUNCTION:
            return "A context attribute flag that is not valid (ISC_REQ_DELEGATE or "
                   "ISC_REQ_PROMPT_FOR_CREDS) was specified in the fContextReq parameter.";
        case SEC_E_TARGET_UNKNOWN:
            return "The target was not recognized.";
        case SEC_E_INTERNAL_ERROR:
            return "An error occurred that did not map to an SSPI error code.";
        case SEC_E_SECPKG_NOT_FOUND:
            return "The requested security package does not exist.";
        case SEC_E_NOT_OWNER:
            return "The caller of the function does not have the necessary credentials.";
        case SEC_E_INVALID_TOKEN:
            return "The error is due to a malformed input token, such as a token corrupted in "
                   "transit, a token of incorrect size, or a token passed into the wrong "
                   "security package. Passing a token to the wrong package can happen if the "
                   "client and server did not negotiate the proper security package.";
        case SEC_E_LOGON_DENIED:
            return "The logon failed.";
        case SEC_E_UNKNOWN_CREDENTIALS:
            return "The credentials supplied to the package were not recognized.";
        case SEC_E_NO_CREDENTIALS:
            return "No credentials are available in the security package.";
        case SEC_E_NO_AUTHENTICATING_AUTHORITY:
            return "No authority could be contacted for authentication. The domain name of the "
                   "authenticating party could be wrong, the domain could be unreachable, or "
                   "there might have been a trust relationship failure.";
        case SEC_E_WRONG_PRINCIPAL:
            return "The principal that received the authentication request is not the same as "
                   "the one passed into the pszTargetName parameter. This indicates a failure in "
                   "mutual authentication.";
        default:
            return "Unknown error occurred";
    }
}

void load_security_interface() {
    Interface& state = loaded();
    // The table is kept only after every step succeeded, so a set table means there is nothing
    // left to do, and a repeated call neither loads nor lists again.
    if (state.table != nullptr) {
        return;
    }
#if defined(ZELVOR_TEST_SEAMS)
    platform::on_process_state_reset(&unload);
#endif
    // From the system directory only: by its bare name, a SECURITY.DLL beside
    // the host's executable would be loaded first.
    state.library = LoadLibraryExW(L"SECURITY.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (state.library == nullptr) {
        // Read at once, before another system call can replace the error code. Nothing needs
        // unloading here, as the record still holds only nulls.
        std::u16string text = systemText(GetLastError());
        if (text.empty()) {
            throw SecurityError("Unable to load SECURITY.DLL and unable to get error message");
        }
        throw SecurityError(std::move(text));
    }
    // The detour through a plain function pointer type avoids a compiler warning about casting
    // between unlike function types.
    const auto initialize = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
        reinterpret_cast<void (*)()>(GetProcAddress(state.library, "InitSecurityInterfaceW")));
    if (initialize == nullptr) {
        unload();
        throw SecurityError("Unable to find InitSecurityInterfaceW in SECURITY.DLL");
    }
    state.table = initialize();
    if (state.table == nullptr) {
        unload();
        throw SecurityError("InitSecurityInterfaceW of SECURITY.DLL gave no function table");
    }
    const SECURITY_STATUS status =
        state.table->EnumerateSecurityPackagesW(&state.packageCount, &state.packages);
    // By now both library and table are set, so unload() is what keeps security_interface() from
    // offering a table whose load failed.
    if (status != SEC_E_OK) {
        unload();
        throw SecurityError(status_text(status));
    }
}

const SecurityFunctionTableW* security_interface() {
    return loaded().table;
}

NtlmExchange::~NtlmExchange() {
    // Runs when the host collects the script object, where no one could be
    // told of a failure: the statuses are not looked at.
    if (loaded().table == nullptr) {
        // Without a table there is nothing to release the handles through.
        return;
    }
    // The context goes before the credentials it was made with. Its call to table() cannot throw
    // here, since the table was just found to be set.
    deleteContext();
    if (isSet(_credentials)) {
        loaded().table->FreeCredentialsHandle(&_credentials);
        _credentials = CredHandle{};
    }
}

void NtlmExchange::acquireCredentials() {
    // The interface takes the package name as a writable text.
    SEC_WCHAR package[] = L"NTLM";
    // Filled locally and stored only on success, so a failed call leaves the member unset and the
    // destructor frees nothing.
    CredHandle credentials{};
    TimeStamp expiry{};
    const SECURITY_STATUS status =
        table().AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                                          nullptr, nullptr, &credentials, &expiry);
    if (status != SEC_E_OK) {
        throw SecurityError(status_text(status));
    }
    _credentials = credentials;
}

size_t NtlmExchange::createType1(TokenBuffer& token) {
    // The new context takes the handle: one made before would be lost.
    deleteContext();
    // cbBuffer goes in as the capacity, 12288, and comes back as the length written, which
    // written() then checks.
    SecBuffer output{static_cast<ULONG>(token.size()), SECBUFFER_TOKEN, token.data()};
    SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
    CtxtHandle made{};
    ULONG attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status = table().InitializeSecurityContextW(
        &_credentials, nullptr, nullptr, kContextRequirements, 0, SECURITY_NATIVE_DREP, nullptr, 0,
        &made, &outputs, &attributes, &expiry);
    // SEC_I_CONTINUE_NEEDED is the normal answer here, since the server's challenge is still to
    // come.
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        throw SecurityError(status_text(status));
    }
    // Stored before the length check: if written() throws, the context is still owned and gets
    // deleted by the next type 1 or the destructor.
    _context = made;
    return written(output, 1);
}

size_t NtlmExchange::createType3(const unsigned char* challenge, size_t length,
                                 TokenBuffer& token) {
    // Checked before the narrowing cast below: 4294967295 still passes, while 4294967296 would
    // turn into 0.
    if (length > std::numeric_limits<ULONG>::max()) {
        throw std::length_error("The challenge Buffer must be shorter than 4294967296 bytes");
    }
    // SecBuffer has only a writable pointer, though this one serves as input; the cast is there
    // for the type alone.
    SecBuffer input{static_cast<ULONG>(length), SECBUFFER_TOKEN,
                    const_cast<unsigned char*>(challenge)};
    SecBufferDesc inputs{SECBUFFER_VERSION, 1, &input};
    SecBuffer output{static_cast<ULONG>(token.size()), SECBUFFER_TOKEN, token.data()};
    SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
    ULONG attributes = 0;
    TimeStamp expiry{};
    // The stored context is both the input and the output handle, so the exchange goes on in place
    // and still has one context to delete.
    const SECURITY_STATUS status = table().InitializeSecurityContextW(
        &_credentials, &_context, nullptr, kContextRequirements, 0, SECURITY_NATIVE_DREP, &inputs,
        0, &_context, &outputs, &attributes, &expiry);
    // Only a complete context answers the challenge; SEC_I_CONTINUE_NEEDED
    // here is a failure like any other.
    if (status != SEC_E_OK) {
        throw SecurityError(status_text(status));
    }
    return written(output, 3);
}

size_t NtlmExchange::written(const SecBuffer& output, int messageType) {
    const std::string message =
        "Output buffer from creating type " + std::to_string(messageType) + " message was ";
    // A length beyond the buffer would copy what the package never wrote.
    if (output.cbBuffer > kTokenCapacity) {
        // A length of exactly 12288 passes; 12289 is the first refused.
        throw SecurityError(message + "larger than the " + std::to_string(kTokenCapacity) +
                            " bytes given");
    }
    if (output.pvBuffer == nullptr || output.cbBuffer == 0) {
        throw SecurityError(message + "null or empty");
    }
    return output.cbBuffer;
}

// Does nothing when no context is set, so it may be called repeatedly and, in that case, even
// without a loaded table.
void NtlmExchange::deleteContext() {
    if (isSet(_context)) {
        table().DeleteSecurityContext(&_context);
        // Cleared so that the same handle cannot be deleted a second time.
        _context = CtxtHandle{};
    }
}

}  // namespace ostrel
}  // namespace zelvor
