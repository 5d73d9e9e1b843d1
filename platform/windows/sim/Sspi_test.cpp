/*
 * Drives the simulated security interface the way a client program does, from loading security.dll
 * to the last freed handle. One fixture fetches the function table and wraps the credential and
 * context calls; small helpers build a server challenge and read fields out of the resulting
 * messages. The tests follow an exchange through its negotiate and authenticate steps and compare
 * statuses, message bytes and the host's counts of open resources. A separate fixture checks,
 * without the table, that the logon survives saving and loading the host's description.
 */
#include <gtest/gtest.h>
#include <sspi.h>
#include <windows.h>

#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "SimInternal.hpp"
#include "SimulatedHostGuard.hpp"

using zelvor::platform::sim::utf16le;
using zelvor::platform::sim::widen;
using zelvor::testing::SimulatedHostTest;

namespace {

// The client side of an exchange as a caller drives it, through the table
// of the system's security.dll.
class SimulatedSspi : public SimulatedHostTest {
protected:
    void SetUp() override {
        library = LoadLibraryExW(L"security.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        ASSERT_NE(nullptr, library);
        // The step through void (*)() is the form GCC accepts without its warning about casts
        // between function types.
        const auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "InitSecurityInterfaceW")));
        ASSERT_NE(nullptr, init);
        table = init();
        ASSERT_NE(nullptr, table);
    }
    void TearDown() override { FreeLibrary(library); }

    // The package name is copied because the function takes a pointer to writable text. The null
    // authentication data asks for the logon's own credentials, the one kind the package gives.
    SECURITY_STATUS acquire(CredHandle& credentials, const wchar_t* package = L"NTLM",
                            ULONG use = SECPKG_CRED_OUTBOUND) {
        std::wstring name = package;
        return table->AcquireCredentialsHandleW(nullptr, &name[0], use, nullptr, nullptr, nullptr,
                                                nullptr, &credentials, nullptr);
    }

    // One call; `token` holds the output token afterwards.
    SECURITY_STATUS initialize(CredHandle& credentials, CtxtHandle* context, CtxtHandle& made,
                               std::string& token, const std::string* challenge = nullptr,
                               ULONG requirements = 0x81C, ULONG capacity = 0x3000) {
        // The capacity sets both the real size and the size announced in the descriptor, so a test
        // can provoke a short buffer without risking a write past its end.
        std::vector<unsigned char> out(capacity);
        SecBuffer output{capacity, SECBUFFER_TOKEN, out.data()};
        SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
        // A writable copy, since SecBuffer has no const pointer. Without a challenge the input
        // descriptor is still built, but null is passed in its place.
        std::string in = challenge ? *challenge : "";
        SecBuffer input{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, &in[0]};
        SecBufferDesc inputs{SECBUFFER_VERSION, 1, &input};
        // Cleared first so that a refused call cannot show the attributes of the one before.
        attributes = 0;
        const SECURITY_STATUS status = table->InitializeSecurityContextW(
            &credentials, context, nullptr, requirements, 0, SECURITY_NATIVE_DREP,
            challenge ? &inputs : nullptr, 0, &made, &outputs, &attributes, nullptr);
        // Meaningful only after success. A refused call leaves cbBuffer at the capacity, so the
        // token is then that many zero bytes.
        token.assign(reinterpret_cast<const char*>(out.data()), output.cbBuffer);
        return status;
    }

    HMODULE library = nullptr;
    PSecurityFunctionTableW table = nullptr;
    ULONG attributes = 0;
};

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. The message
// must hold four bytes from there on.
ULONG u32(const std::string& message, size_t at) {
    ULONG value = 0;
    std::memcpy(&value, message.data() + at, 4);
    return value;
}

// The bytes a (length, maximum length, offset) field points to.
std::string field(const std::string& message, size_t at) {
    // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended into the
    // length. The offset follows the two 16-bit lengths, hence the 4 below.
    const size_t length = static_cast<unsigned char>(message[at]) |
                          (static_cast<unsigned char>(message[at + 1]) << 8);
    return message.substr(u32(message, at + 4), length);
}

// A well-formed challenge of the fixed fields alone (no target information).
std::string challenge(ULONG flags, const std::string& serverChallenge = "8 bytes!") {
    // The explicit length is needed because the text contains zero bytes, at which the plain
    // constructor would stop.
    std::string message("NTLMSSP\0\x02\0\0\0", 12);
    // The offset 0x20 is the end of the message: 12 + 8 + 4 bytes of fields and 8 of server
    // challenge make 32.
    message += std::string("\0\0\0\0\x20\0\0\0", 8);  // empty target name
    message.append(reinterpret_cast<const char*>(&flags), 4);
    return message + serverChallenge;
}

// Needs neither the library nor the table, as its test talks to the host directly.
class SimulatedSspiDescription : public SimulatedHostTest {};

}  // namespace

TEST_F(SimulatedSspi, ListsTheNtlmPackageInOneBufferToFree) {
    ULONG count = 0;
    PSecPkgInfoW packages = nullptr;
    ASSERT_EQ(SEC_E_OK, table->EnumerateSecurityPackagesW(&count, &packages));
    // Has to hold before packages[0] is read below.
    ASSERT_EQ(1u, count);
    EXPECT_EQ(std::wstring(L"NTLM"), packages[0].Name);
    EXPECT_EQ(10, packages[0].wRPCID);
    EXPECT_EQ(1u, host().resources.openCount(zelvor::platform::sim::HandleKind::ContextBuffer));
    EXPECT_EQ(SEC_E_OK, table->FreeContextBuffer(packages));
    // The pointer is dangling by now but serves only as a key, so the second call is refused
    // without touching the memory.
    EXPECT_EQ(SEC_E_INVALID_HANDLE, table->FreeContextBuffer(packages));
}

TEST_F(SimulatedSspi, GivesOutboundNtlmCredentialsOfTheLogonOnly) {
    const struct {
        const wchar_t* package;
        ULONG use;
        SECURITY_STATUS status;
    } cases[] = {
        {L"NTLM", SECPKG_CRED_OUTBOUND, SEC_E_OK},
        {L"ntlm", SECPKG_CRED_OUTBOUND, SEC_E_OK},
        {L"Kerberos", SECPKG_CRED_OUTBOUND, SEC_E_SECPKG_NOT_FOUND},
        {L"NTLM", 1 /* inbound */, SEC_E_UNSUPPORTED_FUNCTION},
    };
    for (const auto& c : cases) {
        CredHandle credentials{};
        EXPECT_EQ(c.status, acquire(credentials, c.package, c.use)) << c.use;
        // The count also shows that a refused request leaves nothing open. It works only because
        // each successful round frees its credentials before the next begins.
        EXPECT_EQ(c.status == SEC_E_OK ? 1u : 0u, host().sspi.openCredentials());
        if (c.status == SEC_E_OK) {
            EXPECT_EQ(SEC_E_OK, table->FreeCredentialsHandle(&credentials));
            EXPECT_EQ(SEC_E_INVALID_HANDLE, table->FreeCredentialsHandle(&credentials));
        }
    }
}

// Negotiate, then authenticate with the described logon's names, as the
// messages are published.
TEST_F(SimulatedSspi, BuildsTheNegotiateAndAuthenticateMessages) {
    // The name has a character outside ASCII, so its UTF-16 and code page forms differ in more
    // than width. It must be set before the second step, which reads the logon.
    host().sspi.logon("Jos\xc3\xa9", "EXAMPLE", "PC1");
    CredHandle credentials{};
    ASSERT_EQ(SEC_E_OK, acquire(credentials));
    CtxtHandle context{};
    std::string token;
    ASSERT_EQ(SEC_I_CONTINUE_NEEDED, initialize(credentials, nullptr, context, token));
    ASSERT_EQ(32u, token.size());
    EXPECT_EQ(std::string("NTLMSSP\0", 8), token.substr(0, 8));
    EXPECT_EQ(1u, u32(token, 8));
    // Unicode, OEM, request target, sign, seal, NTLM, always sign, extended
    // session security, 128-bit, key exchange, 56-bit.
    EXPECT_EQ(0xE0088237u, u32(token, 12));
    EXPECT_EQ(0x81Cu, attributes);
    // This first context stays open throughout the loop below and is deleted at the end, so the
    // cases run beside another open context.
    EXPECT_EQ(1u, host().sspi.openContexts());

    // Unicode names when the server offers Unicode, the code page's otherwise.
    const struct {
        ULONG flags;
        std::string user;
    } cases[] = {
        {0x00000201, utf16le(widen("Jos\xc3\xa9"))},
        {0x00000202, "Jos\xe9"},
    };
    for (const auto& c : cases) {
        // Each case needs a context of its own, since a completed one takes no second challenge.
        CtxtHandle made{};
        ASSERT_EQ(SEC_I_CONTINUE_NEEDED, initialize(credentials, nullptr, made, token));
        const std::string server = challenge(c.flags);
        CtxtHandle same{};
        ASSERT_EQ(SEC_E_OK, initialize(credentials, &made, same, token, &server));
        // The second step continues the same context, so deleting made is enough and same needs no
        // call of its own.
        EXPECT_EQ(made.dwLower, same.dwLower);
        EXPECT_EQ(3u, u32(token, 8));
        EXPECT_EQ(c.user, field(token, 36));
        // Compares only the two character set bits. The client offered both, so the server's
        // choice decides: 0x202 must leave 2.
        EXPECT_EQ(c.flags & 0x00000003u, u32(token, 60) & 0x00000003u);
        // The response carries the server's challenge in its first 8 bytes; the rest of the field
        // is not compared.
        EXPECT_EQ("8 bytes!", field(token, 20).substr(0, 8));
        // A complete context answers no further challenge.
        EXPECT_EQ(SEC_E_OUT_OF_SEQUENCE, initialize(credentials, &made, same, token, &server));
        EXPECT_EQ(SEC_E_OK, table->DeleteSecurityContext(&made));
        EXPECT_EQ(SEC_E_INVALID_HANDLE, table->DeleteSecurityContext(&made));
    }
    EXPECT_EQ(SEC_E_OK, table->DeleteSecurityContext(&context));
    EXPECT_EQ(SEC_E_OK, table->FreeCredentialsHandle(&credentials));
}

TEST_F(SimulatedSspi, RefusesWhatItCannotDo) {
    CredHandle credentials{};
    ASSERT_EQ(SEC_E_OK, acquire(credentials));
    CtxtHandle made{};
    std::string token;
    // The upper word is the one the package hands out, but the lower word was never opened, and
    // that is what counts.
    CredHandle unknown{0x1234, 10};
    EXPECT_EQ(SEC_E_INVALID_HANDLE, initialize(unknown, nullptr, made, token));
    EXPECT_EQ(SEC_E_UNSUPPORTED_FUNCTION,
              initialize(credentials, nullptr, made, token, nullptr, 0x81C | ISC_REQ_DELEGATE));
    EXPECT_EQ(SEC_E_BUFFER_TOO_SMALL,
              initialize(credentials, nullptr, made, token, nullptr, 0x81C, 31));
    // Passed by address, this is not a null context, so the call is taken for a second step and
    // fails in the lookup.
    CtxtHandle zero{};
    const std::string server = challenge(0x00000201);
    EXPECT_EQ(SEC_E_INVALID_HANDLE, initialize(credentials, &zero, made, token, &server));
    // None of the four refusals may leave a context behind, not even the short buffer, which is
    // noticed only after the message has been built.
    EXPECT_EQ(0u, host().sspi.openContexts());
    EXPECT_EQ(SEC_E_OK, table->FreeCredentialsHandle(&credentials));
}

TEST_F(SimulatedSspiDescription, TheLogonTravelsInTheDescription) {
    boost::property_tree::ptree standard;
    host().save(standard);
    // The standard logon is left out of a saved description, so the node appears only once a logon
    // has been set.
    EXPECT_FALSE(standard.get_child_optional("sspi"));
    host().sspi.logon("alice", "CORP", "LAPTOP7");
    boost::property_tree::ptree described;
    host().save(described);
    // Back to the standard logon first, which the next check confirms. What is seen after loading
    // therefore comes from the description and not from leftover state.
    host().reset();
    EXPECT_EQ("operator", host().sspi.logon().user);
    host().load(described);
    EXPECT_EQ("CORP", host().sspi.logon().domain);
    EXPECT_EQ("LAPTOP7", host().sspi.logon().workstation);
}
