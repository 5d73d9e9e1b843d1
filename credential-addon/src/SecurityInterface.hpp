#pragma once
// The security-support interface as Ostrel uses it, apart from the script
// host: SECURITY.DLL loaded once per process, and one NTLM exchange of the
// current user per script object. Failures are thrown as SecurityError,
// whose text the script gets as an Error.

#include <sspi.h>
#include <windows.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace zelvor {
namespace ostrel {

// A failure the script gets as an Error with this text. Held in UTF-16 units,
// so the system's message texts reach the script as they come.
class SecurityError : public std::exception {
public:
    explicit SecurityError(const std::string& asciiText);
    explicit SecurityError(std::u16string text);

    const std::u16string& text() const { return _text; }
    // The text with '?' for what is not ASCII.
    const char* what() const noexcept override { return _ascii.c_str(); }

private:
    std::u16string _text;
    std::string _ascii;
};

// The fixed sentence for a status; "Unknown error occurred" for any other.
const char* status_text(SECURITY_STATUS status);

// Loads SECURITY.DLL from the system directory, takes its function table and
// lists the security packages. Throws SecurityError when one step fails, with
// nothing left loaded. Called once, when the module loads.
void load_security_interface();
// The function table; null unless the interface loaded.
const SecurityFunctionTableW* security_interface();

// The buffer each token call hands the package.
constexpr size_t kTokenCapacity = 0x3000;
using TokenBuffer = std::array<unsigned char, kTokenCapacity>;

// Outbound NTLM credentials of the current user and the security context
// made with them; both released when the exchange goes.
class NtlmExchange {
public:
    NtlmExchange() = default;
    ~NtlmExchange();
    NtlmExchange(const NtlmExchange&) = delete;
    NtlmExchange& operator=(const NtlmExchange&) = delete;

    // Throws SecurityError. Needs the loaded interface.
    void acquireCredentials();
    // Type 1: starts a new context (deleting the one before) and writes its
    // negotiate token; gives the token's length.
    size_t createType1(TokenBuffer& token);
    // Type 3: answers the server's challenge in the same context; gives the
    // token's length. A challenge too long for the interface's 32-bit count
    // throws std::length_error.
    size_t createType3(const unsigned char* challenge, size_t length, TokenBuffer& token);

private:
    // The token's length, checked: not empty, not beyond the buffer.
    static size_t written(const SecBuffer& output, int messageType);
    void deleteContext();

    CredHandle _credentials{};
    CtxtHandle _context{};
};

}  // namespace ostrel
}  // namespace zelvor
