// Signatures over the simulated host: mingw-w64 fixtures signed with
// osslsigncode by a throw-away CA made with openssl, a catalog signed with
// openssl, and the host's trusted roots and catalog table.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "PeTestFiles.hpp"
#include "ProgramRunner.hpp"
#include "SimulatedHostGuard.hpp"
#include "TempDir.hpp"
#include "WideText.hpp"
#include "WindowsTrustVerifier.hpp"
#include "Wow64Handler.hpp"

using namespace zelvor::common;
using namespace zelvor::testing;

namespace {

const char* const kSigned = "C:\\Program Files\\Sample\\signed.dll";
const char* const kUnsigned = "C:\\Program Files\\Sample\\notes.txt";
const char* const kCatalog = "C:\\Windows\\System32\\CatRoot\\sample.cat";

// The assertion needs a void function and leaves only this one: the Signing constructor goes on to
// its next step with the failure recorded.
void run(const std::vector<std::string>& argv) {
    const ProgramResult result = runProgram(argv);
    ASSERT_EQ(0, result.exitStatus) << argv[0] << ": " << result.err;
}

// Made once for the suite: a CA, a signer it issued (serial 0a1b2c), a
// fixture signed with both certificates, and a catalog signed the same way.
struct Signing {
    TempDir dir;
    // Contents rather than paths: tests hand these bytes to the simulated host. One Signing is
    // shared, so a test that alters the image works on a copy.
    std::string caPem;
    std::string signedDll;
    std::string catalog;

    Signing() {
        const std::string d = dir.str() + "/";
        // Read through -extfile below, so the signer is issued for code signing.
        writeFile(dir / "ext.cnf", "extendedKeyUsage=codeSigning\n");
        // Self-signed through -x509, which makes it the root; -nodes leaves the key unencrypted,
        // so no tool stops for a passphrase.
        run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
             d + "ca.key", "-out", d + "ca.pem", "-days", "30", "-subj",
             "/C=US/O=Test Roots/CN=Test Root CA"});
        // Only a request, which the CA turns into a certificate next. The comma in the O value is
        // there to be quoted when the subject is rendered.
        run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout",
             d + "signer.key", "-out", d + "signer.csr", "-subj",
             "/C=US/O=Example, Software/CN=Example Signer"});
        // The fixed serial is what the tests expect to read back as "0a 1b 2c ".
        run({"/usr/bin/openssl", "x509", "-req", "-in", d + "signer.csr", "-CA", d + "ca.pem",
             "-CAkey", d + "ca.key", "-set_serial", "0x0a1b2c", "-days", "30", "-extfile",
             d + "ext.cnf", "-out", d + "signer.pem"});
        // Signer first, then its issuer, the order in which the tests expect the two certificates.
        writeFile(dir / "chain.pem", readFile(d + "signer.pem") + readFile(d + "ca.pem"));
        run({"/usr/bin/osslsigncode", "sign", "-certs", d + "chain.pem", "-key", d + "signer.key",
             "-in", pe_fixture("x86_64", "sample_library.dll"), "-out", d + "signed.dll"});
        // The text names no member. Which files a catalog covers is told to the simulated host by
        // hash, through trust.catalog.
        writeFile(dir / "members.txt", "catalog of the sample files\n");
        // -nodetach keeps the content inside the message and -certfile adds the CA, so this file
        // carries two certificates like the signed library.
        run({"/usr/bin/openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in",
             d + "members.txt", "-signer", d + "signer.pem", "-inkey", d + "signer.key",
             "-certfile", d + "ca.pem", "-out", d + "sample.cat"});
        caPem = readFile(d + "ca.pem");
        signedDll = readFile(d + "signed.dll");
        catalog = readFile(d + "sample.cat");
    }
};

class TrustVerifierTest : public SimulatedHostTest {
protected:
    static void SetUpTestSuite() { signing = new Signing(); }
    static void TearDownTestSuite() {
        delete signing;
        signing = nullptr;
    }

    // Places the files only. Trusted roots and catalog entries are left to each test, which sets
    // up just the trust it examines.
    void SetUp() override {
        host().files.file(kSigned, signing->signedDll);
        // Plain text has no certificate table, so checks of this file go on to the catalogs.
        host().files.file(kUnsigned, "plain text, signed through a catalog only\n");
        host().files.file(kCatalog, signing->catalog);
    }

    std::string sha1Of(const char* path) {
        const auto result = runProgram({"/usr/bin/sha1sum", host().files.hostPath(path)});
        // sha1sum prints the digest before the file name: 20 bytes as 40 lower-case digits, the
        // form the verifier's member tag has.
        return result.out.substr(0, 40);
    }

    struct Outcome {
        // Both start false because a check that returns early leaves `trusted` unwritten.
        bool trusted = false;
        bool isSigned = false;
        CertificateFieldsList::Ptr certificates = boost::make_shared<CertificateFieldsList>();
    };
    Outcome check(const char* path) {
        Outcome out;
        WindowsFileHandle::Ptr file;
        {
            // The handler's scope ends before the verifier starts; only the opened file outlives
            // the block.
            Wow64Handler wow64;
            file = wow64.openFile(std::string(path));
        }
        // A new verifier for each call, yet the process state behind it stays, so repeated checks
        // show whether set-up is repeated.
        const WindowsTrustVerifier verifier;
        verifier.collectCertInfo(utf8_to_utf16(path), *file, out.trusted, out.isSigned,
                                 out.certificates);
        return out;
    }

    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& name : host().log.names()) {
            // The comparison adds 1 for a match and 0 otherwise.
            n += name == call;
        }
        return n;
    }

    static Signing* signing;
};

Signing* TrustVerifierTest::signing = nullptr;

}  // namespace

TEST_F(TrustVerifierTest, EmbeddedSignaturesListTheirCertificatesTrustedOrNot) {
    host().trust.root(signing->caPem);
    Outcome trusted = check(kSigned);
    EXPECT_TRUE(trusted.isSigned);
    EXPECT_TRUE(trusted.trusted);
    ASSERT_EQ(2u, trusted.certificates->size());
    const CommonCertificateFields& leaf = trusted.certificates->at(0);
    EXPECT_EQ("CN=Example Signer, O=\"Example, Software\", C=US", leaf.subject.value_or("unset"));
    // The number's most significant byte first, each followed by a blank.
    EXPECT_EQ("0a 1b 2c ", leaf.serial.value_or("unset"));
    ASSERT_TRUE(leaf.notBefore && leaf.notAfter);
    // Ten characters of date, the T, eight of time and the Z.
    EXPECT_EQ(20u, leaf.notBefore->size());
    EXPECT_EQ('T', leaf.notBefore->at(10));
    EXPECT_EQ('Z', leaf.notAfter->back());
    // Fixed-width fields, largest unit first, make text order the same as time order.
    EXPECT_LT(*leaf.notBefore, *leaf.notAfter);
    EXPECT_EQ("CN=Test Root CA, O=Test Roots, C=US",
              trusted.certificates->at(1).subject.value_or("unset"));
    // Found by its certificate: the catalogs are not asked.
    EXPECT_EQ(0u, count("CryptCATAdminCalcHashFromFileHandle"));

    // A chain to no root the host trusts: still signed.
    host().trust.reset();
    const Outcome untrusted = check(kSigned);
    EXPECT_TRUE(untrusted.isSigned);
    EXPECT_FALSE(untrusted.trusted);
    EXPECT_EQ(2u, untrusted.certificates->size());
    EXPECT_EQ(0u, count("CryptCATAdminCalcHashFromFileHandle"));

    // An image changed after signing no longer verifies.
    host().trust.root(signing->caPem);
    std::string changed = signing->signedDll;
    // XOR with a non-zero value is sure to change the byte. The certificate table is left alone,
    // which is why the file still counts as signed below.
    changed[0x400] ^= 0x55;
    host().files.file(kSigned, changed);
    const Outcome tampered = check(kSigned);
    EXPECT_TRUE(tampered.isSigned);
    EXPECT_FALSE(tampered.trusted);
}

TEST_F(TrustVerifierTest, CatalogsCoverFilesByTheirHash) {
    host().trust.root(signing->caPem);
    {
        // In no catalog.
        LogCapture debug(Poco::Message::PRIO_DEBUG);
        const Outcome none = check(kUnsigned);
        EXPECT_FALSE(none.isSigned);
        EXPECT_FALSE(none.trusted);
        EXPECT_TRUE(none.certificates->empty());
        EXPECT_TRUE(debug.contains("No catalog found for file"));
    }

    host().trust.catalog(kCatalog, {sha1Of(kUnsigned)});
    // The block above ended its own capture, so this one sees only the messages of the checks from
    // here on.
    LogCapture debug(Poco::Message::PRIO_DEBUG);
    const Outcome listed = check(kUnsigned);
    EXPECT_TRUE(listed.isSigned);
    EXPECT_TRUE(listed.trusted);
    ASSERT_EQ(2u, listed.certificates->size());
    EXPECT_EQ("CN=Example Signer, O=\"Example, Software\", C=US",
              listed.certificates->at(0).subject.value_or("unset"));
    // Ties the tag to an independent tool: both must give the same 40 digits.
    EXPECT_TRUE(debug.contains("Member Tag is: " + sha1Of(kUnsigned)));

    // The catalog verifies but its certificates cannot be read: trusted, not
    // signed.
    host().faults.fail("CryptQueryObject", ERROR_ACCESS_DENIED);
    const Outcome unreadable = check(kUnsigned);
    EXPECT_FALSE(unreadable.isSigned);
    EXPECT_TRUE(unreadable.trusted);
    EXPECT_TRUE(unreadable.certificates->empty());

    // A catalog whose signer the host does not trust.
    host().faults.reset();
    host().trust.reset();
    // After the reset the catalog is registered again but the root is not, so the hash is found
    // while the signer's chain ends at no trusted root.
    host().trust.catalog(kCatalog, {sha1Of(kUnsigned)});
    const Outcome untrusted = check(kUnsigned);
    EXPECT_TRUE(untrusted.isSigned);
    EXPECT_FALSE(untrusted.trusted);
}

TEST_F(TrustVerifierTest, OtherCertificateTypesAndUnopenedFilesAreNotSigned) {
    host().trust.root(signing->caPem);
    // The table entry's type (WIN_CERTIFICATE.wCertificateType) made 1.
    std::string bytes = signing->signedDll;
    // Offset 60 holds the position of the PE header. From there, 24 bytes skip the signature (4)
    // and file header (20), 112 the fixed part of a 64-bit optional header, and 32 the first four
    // directory entries of 8 bytes. That reaches the certificate table's entry, whose first field
    // is a file offset; with the PE header at 128 it is read at 296.
    const uint32_t peOffset = *reinterpret_cast<const uint32_t*>(&bytes[60]);
    const uint32_t table = *reinterpret_cast<const uint32_t*>(&bytes[peOffset + 24 + 112 + 32]);
    // The type is a little-endian 16-bit field at offset 6 of the entry, so its low byte turns 2,
    // PKCS signed data, into 1.
    bytes[table + 6] = 1;
    host().files.file(kSigned, bytes);
    LogCapture info(Poco::Message::PRIO_INFORMATION);
    const Outcome other = check(kSigned);
    EXPECT_FALSE(other.isSigned);
    EXPECT_FALSE(other.trusted);
    EXPECT_TRUE(info.contains("Unsupported certificate type: 1"));

    // A path with no file behind it must pass through both checks without a certificate or a
    // verdict.
    const Outcome missing = check("C:\\Program Files\\Sample\\missing.dll");
    EXPECT_FALSE(missing.isSigned);
    EXPECT_FALSE(missing.trusted);
    EXPECT_TRUE(missing.certificates->empty());
}

TEST_F(TrustVerifierTest, WintrustComesFromTheSystemDirectoryAndIsSetUpOnce) {
    // A wintrust.dll beside the program is never the one loaded.
    host().modules.module("C:\\Zelvor\\Tools\\Vantro\\wintrust.dll");
    host().trust.root(signing->caPem);
    // Two checks, so that one load and one acquired context below prove the state is shared.
    EXPECT_TRUE(check(kSigned).trusted);
    EXPECT_TRUE(check(kSigned).trusted);
    std::vector<zelvor::platform::sim::Modules::Load> loads;
    for (const auto& load : host().modules.loads()) {
        if (load.name.find("wintrust") != std::string::npos) {
            loads.push_back(load);
        }
    }
    ASSERT_EQ(1u, loads.size());
    EXPECT_EQ("C:\\Windows\\System32\\wintrust.dll", loads[0].path);
    // A bare name would let Windows search the program's own directory, so the way the library was
    // named matters as well as the path it resolved to.
    EXPECT_NE(zelvor::platform::sim::Modules::NamedBy::BareName, loads[0].namedBy);
    EXPECT_EQ(1u, count("CryptCATAdminAcquireContext"));
}

TEST_F(TrustVerifierTest, WithoutATrustFunctionNothingIsSigned) {
    host().modules.system("wintrust.dll").withoutExport("WinVerifyTrust");
    host().trust.root(signing->caPem);
    LogCapture info(Poco::Message::PRIO_INFORMATION);
    // The second round must meet the remembered failure: same outcome, but no second message.
    for (int i = 0; i < 2; ++i) {
        const Outcome outcome = check(kSigned);
        EXPECT_FALSE(outcome.isSigned);
        EXPECT_FALSE(outcome.trusted);
        EXPECT_TRUE(outcome.certificates->empty());
    }
    EXPECT_EQ(1u, info.count("One or more crypt functions unavailable. No trust fields will be "
                             "evaluated"));
    // The library went back at once.
    EXPECT_EQ(1u, count("FreeLibrary"));
}

TEST_F(TrustVerifierTest, EveryFailedCallLeavesNothingOpen) {
    host().trust.root(signing->caPem);
    host().trust.catalog(kCatalog, {sha1Of(kUnsigned)});
    // Each path is chosen so that its check reaches the failing call. Only the text file is in the
    // catalog, so the signed library has nothing to fall back on. The two rows that stay signed
    // lose a subject or a verdict, not the certificates.
    const struct {
        const char* call;
        const char* path;
        bool isSigned;
    } rows[] = {
        {"ImageEnumerateCertificates", kSigned, false},  // the catalog is asked then
        {"ImageGetCertificateData", kSigned, false},
        {"CertOpenStore", kSigned, false},
        {"CertFindCertificateInStore", kSigned, false},
        {"CertNameToStrA", kSigned, true},
        {"CryptCATAdminCalcHashFromFileHandle", kUnsigned, false},
        {"CryptCATAdminEnumCatalogFromHash", kUnsigned, false},
        {"CryptCATCatalogInfoFromContext", kUnsigned, false},
        {"CryptQueryObject", kUnsigned, false},
        {"WinVerifyTrust", kUnsigned, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        // Clears the previous row's fault, so just one call fails at a time.
        host().faults.reset();
        host().faults.fail(row.call, ERROR_ACCESS_DENIED);
        // The outcome is a temporary and its check's objects are gone by the end of this
        // statement, before open resources are counted.
        EXPECT_EQ(row.isSigned, check(row.path).isSigned);
        // What the process keeps (wintrust, its context, kernel32) let go
        // first: only what one check took may remain, and nothing does.
        WindowsTrustVerifier::forgetProcessState();
        Wow64Handler::forgetProcessState();
        EXPECT_EQ("", open_resources_report());
    }
}
