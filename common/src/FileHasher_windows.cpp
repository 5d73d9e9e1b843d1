// File digests through the system's CryptoAPI: one routine streams the file
// through a hash object of the asked algorithm.
#include <wincrypt.h>
#include <windows.h>

#include <boost/assert.hpp>
#include <vector>

#include "FileHasher.hpp"
#include "Logging.hpp"
#include "WindowsErrorException.hpp"
#include "WindowsHandles.hpp"
#include "Wow64Handler.hpp"

namespace zelvor {
namespace common {

namespace {

// One buffer, reused for every read and then for the digest.
const DWORD kHashBlock = 32768;

// Opens the file, sets up a provider and a hash object, feeds the blocks through and turns the
// digest into text. The local wrappers are destroyed in reverse order on return or throw: the
// hash, then its provider, then the file.
std::string doHash(const boost::filesystem::path& path, DWORD digestLength, DWORD providerType,
                   ALG_ID algorithm, const FileHasher::Expired& expired) {
    // Declared outside the block so that the open file outlives the Wow64Handler.
    WindowsFileHandle::Ptr file;
    {
        // Redirection stays off for the open only.
        Wow64Handler wow64;
        file = wow64.openFile(path.string());
    }
    if (file->get() == INVALID_HANDLE_VALUE) {
        throw Exception("Failed to open file");
    }
    LOG_TRACE("Opened file " << path.string() << " for hashing with handle: " << file->get());

    HCRYPTPROV providerValue = 0;
    if (!CryptAcquireContextA(&providerValue, nullptr, nullptr, providerType,
                              CRYPT_VERIFYCONTEXT)) {
        throw WindowsLastErrorException("Failed to initialize provider");
    }
    // Wrapped only after the call succeeded, so a failed acquire leaves nothing to release; the
    // hash below follows the same pattern.
    const WindowsCryptoProvider provider(providerValue);

    HCRYPTHASH hashValue = 0;
    if (!CryptCreateHash(provider.get(), algorithm, 0, 0, &hashValue)) {
        throw WindowsLastErrorException("Failed to create hash object");
    }
    const WindowsCryptoHashHandle hash(hashValue);

    std::vector<BYTE> buffer(kHashBlock);
    while (true) {
        // Asked before the first read too, so an already expired run times out even on an empty
        // file. An empty function means no limit.
        if (expired && expired()) {
            throw FileHasher::TimedOut();
        }
        DWORD got = 0;
        if (!ReadFile(file->get(), buffer.data(), kHashBlock, &got, nullptr)) {
            throw WindowsLastErrorException("Read failure");
        }
        // Only a successful read of zero bytes ends the loop; a short block does not. 40000 bytes
        // come as 32768, then 7232, then 0.
        if (got == 0) {
            break;
        }
        if (!CryptHashData(hash.get(), buffer.data(), got, 0)) {
            throw WindowsLastErrorException("Failure to update hash");
        }
    }

    BOOST_ASSERT(digestLength <= buffer.size());
    // The call takes the room offered in length and writes back the digest's size, which the loop
    // below relies on. The file data in the buffer is already hashed, so it may be overwritten.
    DWORD length = digestLength;
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, buffer.data(), &length, 0)) {
        throw WindowsLastErrorException("Failed to get digest");
    }
    BOOST_ASSERT(length <= buffer.size());
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (DWORD i = 0; i < length; ++i) {
        // High half first, and each byte gives two digits: 0x0A becomes "0a", so leading zeros
        // stay.
        text += kDigits[buffer[i] >> 4];
        text += kDigits[buffer[i] & 0x0F];
    }
    return text;
}

}  // namespace

FileHasher::TimedOut::TimedOut() : Exception("Hashing did not complete in time") {}
FileHasher::TimedOut::~TimedOut() = default;

std::string FileHasher::MD5(const boost::filesystem::path& path, const Expired& expired) {
    // The second argument is the digest length in bytes: 16 here, 20 for SHA-1, 32 for SHA-256.
    return doHash(path, 16, PROV_RSA_FULL, CALG_MD5, expired);
}

std::string FileHasher::Sha1(const boost::filesystem::path& path, const Expired& expired) {
    return doHash(path, 20, PROV_RSA_FULL, CALG_SHA1, expired);
}

std::string FileHasher::Sha256(const boost::filesystem::path& path, const Expired& expired) {
    // The PROV_RSA_FULL type used above does not offer SHA-256, hence the AES type.
    return doHash(path, 32, PROV_RSA_AES, CALG_SHA_256, expired);
}

}  // namespace common
}  // namespace zelvor
