#include "TextDigest.hpp"

// The one-algorithm function rather than EVP, which would bring OpenSSL's
// provider machinery (and its start-up relocations) into every program.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "Exception.hpp"

namespace zelvor {
namespace common {

std::string sha256_hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const unsigned int length = SHA256_DIGEST_LENGTH;
    // Not the one-call SHA256(): it goes through EVP.
    SHA256_CTX context;
    if (SHA256_Init(&context) != 1 || SHA256_Update(&context, text.data(), text.size()) != 1 ||
        SHA256_Final(digest, &context) != 1) {
        throw Exception("Failed to compute digest");
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

}  // namespace common
}  // namespace zelvor
