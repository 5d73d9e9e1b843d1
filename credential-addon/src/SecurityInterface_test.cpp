/*
 * Tests the loading of the security library and the NTLM exchange against a simulated Windows
 * host. The tests plant faults, modules or a replacement function table in that host, run the real
 * loading and token code, then compare texts, call counts and open handles. Planting comes before
 * the load, because the function table is fetched only then. Two helpers stand between the code
 * and the simulated package to make it report a false token length.
 */
#include "SecurityInterface.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SimInternal.hpp"
#include "SimulatedHostGuard.hpp"

using zelvor::ostrel::load_security_interface;
using zelvor::ostrel::NtlmExchange;
using zelvor::ostrel::security_interface;
using zelvor::ostrel::SecurityError;
using zelvor::ostrel::TokenBuffer;
using zelvor::platform::sim::Modules;
using zelvor::testing::SimulatedHostTest;

namespace {

class OstrelSecurity : public SimulatedHostTest {};

// Gives an empty text when the load succeeds, so a row expecting a message fails on its
// comparison. Other exception types pass through to the test framework.
std::u16string thrownBy(void (*load)()) {
    try {
        load();
    } catch (const SecurityError& e) {
        return e.text();
    }
    return u"";
}

// A minimal well-formed challenge: the fixed fields without target
// information.
std::vector<unsigned char> challenge() {
    std::vector<unsigned char> bytes(32, 0);
    // Eight bytes take in the literal's terminating zero, which is part of the NTLM signature.
    std::memcpy(bytes.data(), "NTLMSSP", 8);
    // The message type is a little-endian 32-bit number at offset 8, so one byte is enough for
    // type 2. The flags at offset 20 work the same way: the two bytes set below read as
    // 0x00080001.
    bytes[8] = 2;
    bytes[20] = 0x01;  // Unicode
    bytes[22] = 0x08;  // extended session security
    return bytes;
}

// A package that writes its token and then reports another length.
ULONG reportedLength = 0;
// The simulator's own function, saved by misreportingInterface() so that the replacement can
// forward to it.
INITIALIZE_SECURITY_CONTEXT_FN_W simulatedInitialize = nullptr;

// Forwards every argument unchanged, so contexts are really made and counted; only the reported
// length is altered afterwards.
SECURITY_STATUS SEC_ENTRY misreportingInitialize(PCredHandle credential, PCtxtHandle context,
                                                 SEC_WCHAR* target, ULONG requirements,
                                                 ULONG reserved1, ULONG dataRepresentation,
                                                 PSecBufferDesc input, ULONG reserved2,
                                                 PCtxtHandle newContext, PSecBufferDesc output,
                                                 ULONG* attributes, PTimeStamp expiry) {
    const SECURITY_STATUS status = simulatedInitialize(
        credential, context, target, requirements, reserved1, dataRepresentation, input, reserved2,
        newContext, output, attributes, expiry);
    output->pBuffers[0].cbBuffer = reportedLength;
    return status;
}

// Works on a copy, leaving the simulator's table as it was; fetching the original each time keeps
// the replacement from ever forwarding to itself. The copy is static because the loader keeps the
// pointer after this returns.
PSecurityFunctionTableW SEC_ENTRY misreportingInterface() {
    static SecurityFunctionTableW table;
    table = *zelvor::platform::sim::security::InitSecurityInterfaceW();
    simulatedInitialize = table.InitializeSecurityContextW;
    table.InitializeSecurityContextW = &misreportingInitialize;
    return &table;
}

}  // namespace

// SECURITY.DLL comes from the system directory even with one beside the
// host's executable, which a load by bare name would take first.
TEST_F(OstrelSecurity, LoadsTheSystemsLibraryOnly) {
    host().processTable.current().image("C:\\Program Files\\nodejs\\node.exe");
    // The decoy sits beside the executable set above, where a search by bare name would find it.
    host().modules.module("C:\\Program Files\\nodejs\\SECURITY.DLL");
    load_security_interface();
    ASSERT_NE(nullptr, security_interface());
    // Exactly one load also rules out a first attempt elsewhere followed by a fallback.
    ASSERT_EQ(1u, host().modules.loads().size());
    EXPECT_EQ(Modules::NamedBy::SystemDirectoryOnly, host().modules.loads()[0].namedBy);
    EXPECT_EQ("C:\\Windows\\System32\\security.dll", host().modules.loads()[0].path);
    EXPECT_EQ(1u, host().log.count("EnumerateSecurityPackagesW"));
}

// Each failing step gives its text and leaves nothing loaded.
TEST_F(OstrelSecurity, AFailedLoadSaysWhyAndKeepsNothing) {
    // Rows follow the order of the loading steps, so later ones have more to undo: the last fails
    // with both library and table already in place.
    const struct {
        const char* what;
        void (*plant)(zelvor::platform::sim::Host&);
        const char16_t* text;
    } cases[] = {
        {"library missing",
         [](zelvor::platform::sim::Host& h) {
             h.faults.fail("LoadLibraryExW", ERROR_MOD_NOT_FOUND);
         },
         u"The specified module could not be found.\r\n"},
        {"library missing, no system text",
         [](zelvor::platform::sim::Host& h) {
             h.faults.fail("LoadLibraryExW", ERROR_MOD_NOT_FOUND);
             // The same error as in the row before, but without a system text, which leads to the
             // fixed sentence.
             h.errors.noText(ERROR_MOD_NOT_FOUND);
         },
         u"Unable to load SECURITY.DLL and unable to get error message"},
        {"no InitSecurityInterfaceW",
         [](zelvor::platform::sim::Host& h) {
             h.modules.system("security.dll").withoutExport("InitSecurityInterfaceW");
         },
         u"Unable to find InitSecurityInterfaceW in SECURITY.DLL"},
        {"no table",
         [](zelvor::platform::sim::Host& h) { h.faults.returns("InitSecurityInterfaceW", 0); },
         u"InitSecurityInterfaceW of SECURITY.DLL gave no function table"},
        {"package listing",
         [](zelvor::platform::sim::Host& h) {
             // This step returns a status instead of setting a last error, so its text comes from
             // status_text().
             h.faults.answer("EnumerateSecurityPackagesW", SEC_E_INSUFFICIENT_MEMORY);
         },
         u"There is not enough memory available to complete the requested action."},
    };
    for (const auto& c : cases) {
        zelvor::testing::SimulatedHostGuard fresh;
        c.plant(host());
        EXPECT_EQ(c.text, thrownBy(&load_security_interface)) << c.what;
        EXPECT_EQ(nullptr, security_interface()) << c.what;
        // A null table alone would not show a library left loaded; the count of open resources
        // does.
        EXPECT_EQ(0u, host().resources.openCount()) << c.what << "\n"
                                                    << zelvor::testing::open_resources_report();
    }
}

// A second negotiate token starts a new context: the first is deleted, not
// lost, and the tokens stay the same.
TEST_F(OstrelSecurity, ASecondType1DeletesTheContextBefore) {
    load_security_interface();
    NtlmExchange exchange;
    exchange.acquireCredentials();
    TokenBuffer first{};
    TokenBuffer second{};
    const size_t firstLength = exchange.createType1(first);
    // Equal lengths are asserted first, since the comparison below covers only firstLength bytes.
    ASSERT_EQ(firstLength, exchange.createType1(second));
    EXPECT_EQ(0, std::memcmp(first.data(), second.data(), firstLength));
    EXPECT_EQ(1u, host().sspi.openContexts());
    // Counted while the exchange is still alive, so the one deletion is that of the second type 1
    // call and not of the destructor.
    EXPECT_EQ(1u, host().log.count("DeleteSecurityContext"));

    const std::vector<unsigned char> server = challenge();
    // Type 3 continues the second context, showing that the replacement is usable after the first
    // was deleted.
    EXPECT_GT(exchange.createType3(server.data(), server.size(), first), 64u);
}

// The exchange releases its context and credentials when it goes.
TEST_F(OstrelSecurity, AnExchangeReleasesWhatItHolds) {
    load_security_interface();
    {
        // The inner scope runs the destructor before the final counts. The counts of one inside it
        // show that there was something to release.
        NtlmExchange exchange;
        exchange.acquireCredentials();
        TokenBuffer token{};
        exchange.createType1(token);
        EXPECT_EQ(1u, host().sspi.openCredentials());
        EXPECT_EQ(1u, host().sspi.openContexts());
    }
    EXPECT_EQ(0u, host().sspi.openCredentials());
    EXPECT_EQ(0u, host().sspi.openContexts());
}

// A package that reports more than the buffer it was given, or nothing, is
// refused before anything is copied.
TEST_F(OstrelSecurity, ATokenLengthOutsideTheBufferIsRefused) {
    // Has to precede the load, which calls the exported function once and keeps its table.
    host().modules.system("security.dll").exports("InitSecurityInterfaceW", &misreportingInterface);
    load_security_interface();
    NtlmExchange exchange;
    exchange.acquireCredentials();
    TokenBuffer token{};
    const struct {
        ULONG reported;
        const char* text;
    } cases[] = {
        {0x3001,
         "Output buffer from creating type 1 message was larger than the 12288 bytes given"},
        {0, "Output buffer from creating type 1 message was null or empty"},
    };
    // One exchange serves all rows: a refused length still leaves its context stored, and the next
    // call deletes it.
    for (const auto& c : cases) {
        reportedLength = c.reported;
        try {
            exchange.createType1(token);
            // Reached only when no exception came, so a length wrongly accepted is reported with
            // its value.
            ADD_FAILURE() << c.reported;
        } catch (const SecurityError& e) {
            EXPECT_STREQ(c.text, e.what());
        }
    }
    // The upper limit itself is allowed: 0x3000 is 12288, the full buffer, one less than the
    // refused 0x3001.
    reportedLength = 0x3000;
    EXPECT_EQ(0x3000u, exchange.createType1(token));
}

// A challenge whose length the interface's 32-bit count cannot carry never
// reaches the package.
TEST_F(OstrelSecurity, AChallengeBeyondThirtyTwoBitsIsRefused) {
    load_security_interface();
    NtlmExchange exchange;
    exchange.acquireCredentials();
    TokenBuffer token{};
    exchange.createType1(token);
    const std::vector<unsigned char> server = challenge();
    // The challenge has 32 bytes, so this length cut to 32 bits would be 32 again and look valid.
    // The false length is harmless, as the check throws before the data is read.
    EXPECT_THROW(exchange.createType3(server.data(), (size_t{1} << 32) + server.size(), token),
                 std::length_error);
    // The single call is the one from type 1.
    EXPECT_EQ(1u, host().log.count("InitializeSecurityContextW"));
}
