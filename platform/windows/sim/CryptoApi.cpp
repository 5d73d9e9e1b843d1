// CryptoAPI of the simulated host: provider contexts and hash objects whose
// digests OpenSSL computes; the release calls of contexts, hashes and
// certificate stores.
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <new>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

// What a provider handle stands for. The type is its only state, and CryptCreateHash uses it to
// choose the algorithms on offer.
struct ProviderObject : Resources::Object {
    explicit ProviderObject(DWORD type) : type(type) {}
    DWORD type;
};

// A running digest. CryptHashData feeds the context, and CryptGetHashParam closes it once and
// keeps the result in digest. It holds nothing of its provider, whose type matters only when the
// hash is created.
struct HashObject : Resources::Object {
    HashObject(ALG_ID algorithm, const EVP_MD* md)
        : algorithm(algorithm), context(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        // A constructor has no result to give, so a failed set-up throws. The context is already a
        // complete member then and is freed on the way out.
        if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
            throw std::bad_alloc();
        }
    }
    ALG_ID algorithm;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context;
    // Once the value has been read the hash takes no more data.
    bool finished = false;
    // The value is kept because an OpenSSL context can be finalized only once, while callers may
    // read the value again.
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int digestLength = 0;
};

// The digest of an algorithm the provider type offers; null otherwise (the
// base provider has no SHA-256).
const EVP_MD* digestOf(DWORD providerType, ALG_ID algorithm) {
    switch (algorithm) {
        case CALG_MD5:
            return EVP_md5();
        case CALG_SHA1:
            return EVP_sha1();
        case CALG_SHA_256:
            return providerType == PROV_RSA_AES ? EVP_sha256() : nullptr;
        default:
            return nullptr;
    }
}

// The NTE codes are signed HRESULTs and the last error is a DWORD. The cast keeps the bits.
DWORD code(HRESULT status) {
    return static_cast<DWORD>(status);
}

}  // namespace

BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                                 DWORD dwProvType, DWORD dwFlags) {
    const Entered call = host().enter("CryptAcquireContextA",
                                      {szContainer ? szContainer : "", szProvider ? szProvider : "",
                                       std::to_string(dwProvType), std::to_string(dwFlags)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    if (phProv == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    // The type is checked before the names, so an unknown type is reported as such even when a
    // provider or container is named too.
    if (dwProvType != PROV_RSA_FULL && dwProvType != PROV_RSA_AES) {
        return failWith(code(NTE_BAD_PROV_TYPE), FALSE);
    }
    // Only the default provider exists here, which callers ask for with a null name.
    if (szProvider != nullptr) {
        return failWith(code(NTE_BAD_KEYSET), FALSE);
    }
    // The host keeps no key containers: only a context without one.
    if (dwFlags != CRYPT_VERIFYCONTEXT || szContainer != nullptr) {
        // The flags are compared as a whole, so CRYPT_VERIFYCONTEXT together with another flag is
        // refused as well.
        return failWith(code(NTE_BAD_KEYSET), FALSE);
    }
    *phProv = host().resources.open(HandleKind::CryptoProvider, std::to_string(dwProvType),
                                    std::make_shared<ProviderObject>(dwProvType));
    return call.result(TRUE);
}

BOOL WINAPI CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                            HCRYPTHASH* phHash) {
    const Entered call = host().enter(
        "CryptCreateHash", {std::to_string(hProv), std::to_string(Algid), std::to_string(dwFlags)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    // The lookup asks for the provider kind, and its type is needed below to choose the digest.
    const auto provider =
        host().resources.object<ProviderObject>(hProv, HandleKind::CryptoProvider);
    if (!provider || phHash == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (dwFlags != 0) {
        return failWith(code(NTE_BAD_FLAGS), FALSE);
    }
    const EVP_MD* md = digestOf(provider->type, Algid);
    // A key would mean a keyed hash. No algorithm here takes one, so a key is refused with the
    // same code as an unknown algorithm.
    if (md == nullptr || hKey != 0) {
        return failWith(code(NTE_BAD_ALGID), FALSE);
    }
    *phHash = host().resources.open(HandleKind::CryptoHash, std::to_string(Algid),
                                    std::make_shared<HashObject>(Algid, md));
    return call.result(TRUE);
}

BOOL WINAPI CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    const Entered call =
        host().enter("CryptHashData", {std::to_string(hHash), std::to_string(dwDataLen)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const auto hash = host().resources.object<HashObject>(hHash, HandleKind::CryptoHash);
    if (!hash) {
        return failWith(code(NTE_BAD_HASH), FALSE);
    }
    if (dwFlags != 0) {
        return failWith(code(NTE_BAD_FLAGS), FALSE);
    }
    // Checked before the length, so even an empty piece is refused once the value has been read.
    if (hash->finished) {
        return failWith(code(NTE_BAD_HASH_STATE), FALSE);
    }
    // An empty piece succeeds without reaching OpenSSL, and pbData may then be null. With a
    // length, a null pointer is an invalid parameter.
    if (dwDataLen != 0 &&
        (pbData == nullptr || EVP_DigestUpdate(hash->context.get(), pbData, dwDataLen) != 1)) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    return call.result(TRUE);
}

// Meant to be called twice: with a null pbData it only gives the length, then with a buffer it
// copies the value. *pdwDataLen is the buffer's size going in and the value's length coming out.
BOOL WINAPI CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                              DWORD dwFlags) {
    const Entered call =
        host().enter("CryptGetHashParam", {std::to_string(hHash), std::to_string(dwParam)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const auto hash = host().resources.object<HashObject>(hHash, HandleKind::CryptoHash);
    if (!hash) {
        return failWith(code(NTE_BAD_HASH), FALSE);
    }
    if (pdwDataLen == nullptr || dwFlags != 0) {
        return failWith(code(NTE_BAD_FLAGS), FALSE);
    }
    // The digest's length follows from the algorithm and is known before the hash is finished: 16
    // bytes for MD5, 20 for SHA-1, 32 for SHA-256.
    const DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(hash->context.get()));
    // Declared outside the switch because bytes may point at it until the copy at the end.
    DWORD value = 0;
    const BYTE* bytes = nullptr;
    DWORD length = sizeof(DWORD);
    switch (dwParam) {
        case HP_ALGID:
            value = hash->algorithm;
            bytes = reinterpret_cast<const BYTE*>(&value);
            break;
        case HP_HASHSIZE:
            value = size;
            bytes = reinterpret_cast<const BYTE*>(&value);
            break;
        case HP_HASHVAL:
            // bytes stays null for now. The digest is computed only after the length checks have
            // passed.
            length = size;
            break;
        default:
            return failWith(code(NTE_BAD_FLAGS), FALSE);
    }
    // Asking for the length does not finish the hash, so more data may still follow.
    if (pbData == nullptr) {
        *pdwDataLen = length;
        return call.result(TRUE);
    }
    // A short buffer does not finish the hash either. With 16 bytes for a SHA-256 value the caller
    // gets 32 back and ERROR_MORE_DATA, and can try again.
    if (*pdwDataLen < length) {
        *pdwDataLen = length;
        return failWith(ERROR_MORE_DATA, FALSE);
    }
    if (dwParam == HP_HASHVAL) {
        // The first read closes the digest, and later reads copy the stored bytes. Finalizing
        // again would spoil the value.
        if (!hash->finished) {
            EVP_DigestFinal_ex(hash->context.get(), hash->digest, &hash->digestLength);
            hash->finished = true;
        }
        bytes = hash->digest;
    }
    std::copy(bytes, bytes + length, pbData);
    *pdwDataLen = length;
    return call.result(TRUE);
}

// The flags are only passed on among the call's arguments and change nothing here.
BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    return release_call("CryptReleaseContext", hProv,
                        {std::to_string(hProv), std::to_string(dwFlags)});
}

BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash) {
    return release_call("CryptDestroyHash", hHash, {std::to_string(hHash)});
}

BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    // A store handle is a pointer, unlike the two integer handles above, so it is turned into a
    // number for the release and written in hex among the arguments.
    return release_call("CertCloseStore", value_of(hCertStore),
                        {Host::hex(hCertStore), std::to_string(dwFlags)});
}
