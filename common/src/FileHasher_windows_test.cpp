// Digests through the simulated CryptoAPI, checked against coreutils over
// the same bytes, with a failure injected at each call.
#include <gtest/gtest.h>

#include <string>

#include "ErrorOf.hpp"
#include "FileHasher.hpp"
#include "ProgramRunner.hpp"
#include "SimulatedHostGuard.hpp"
#include "Wow64Handler.hpp"

using namespace zelvor::common;
using namespace zelvor::testing;

namespace {

const char* const kPath = "C:\\Data\\sample.bin";

class FileHasherOnTheHost : public SimulatedHostTest {
protected:
    void SetUp() override { Wow64Handler::forgetProcessState(); }
    void TearDown() override { Wow64Handler::forgetProcessState(); }

    std::string coreutils(const std::string& tool) {
        const auto result = runProgram({"/usr/bin/" + tool, host().files.hostPath(kPath)});
        EXPECT_EQ(0, result.exitStatus) << result.err;
        return result.out.substr(0, result.out.find(' '));
    }
};

std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return bytes;
}

}  // namespace

TEST_F(FileHasherOnTheHost, DigestsEqualCoreutilsAtBlockBoundaries) {
    // Empty, exactly two read blocks (the loop ends on the empty read after
    // them), and one byte past.
    for (const size_t size : {size_t{0}, size_t{2 * 32768}, size_t{2 * 32768 + 1}}) {
        SCOPED_TRACE(size);
        host().files.file(kPath, patterned(size));
        EXPECT_EQ(coreutils("md5sum"), FileHasher::MD5(kPath));
        EXPECT_EQ(coreutils("sha1sum"), FileHasher::Sha1(kPath));
        EXPECT_EQ(coreutils("sha256sum"), FileHasher::Sha256(kPath));
    }
    // Lower case, leading zeros kept, twice the digest length.
    host().files.file(kPath, "");
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", FileHasher::MD5(kPath));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", FileHasher::Sha1(kPath));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              FileHasher::Sha256(kPath));
}

TEST_F(FileHasherOnTheHost, EachFailedCallThrowsAndReleasesEverything) {
    host().files.file(kPath, patterned(40000));
    const std::string reason = ". Last Error Message: The parameter is incorrect.";
    const struct {
        const char* call;
        unsigned int nth;
        std::string failure;
    } rows[] = {
        {"CreateFileW", 1, "Failed to open file"},
        {"CryptAcquireContextA", 1, "Failed to initialize provider" + reason},
        {"CryptCreateHash", 1, "Failed to create hash object" + reason},
        {"ReadFile", 2, "Read failure" + reason},
        {"CryptHashData", 2, "Failure to update hash" + reason},
        {"CryptGetHashParam", 1, "Failed to get digest" + reason},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " #" + std::to_string(row.nth));
        host().log.reset();
        host().faults.reset();
        host().faults.fail(row.call, ERROR_INVALID_PARAMETER).onCall(row.nth);
        EXPECT_EQ(row.failure,
                  errorOf([] { FileHasher::Sha256(kPath); }).substr(0, row.failure.size()));
        // kernel32 stays loaded for the process: only what the hasher took.
        Wow64Handler::forgetProcessState();
        EXPECT_EQ("", open_resources_report());
    }
    host().faults.reset();
    EXPECT_EQ("Failed to open file", errorOf([] { FileHasher::MD5("C:\\Data\\missing.bin"); }));
}

TEST_F(FileHasherOnTheHost, AContextWithoutVerifyOnlyIsRefused) {
    // The hasher must never open or create a key container.
    HCRYPTPROV provider = 0;
    EXPECT_FALSE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, 0));
    // SHA-256 needs the AES provider type.
    ASSERT_TRUE(
        CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
    EXPECT_EQ(static_cast<DWORD>(NTE_BAD_ALGID), GetLastError());
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}
