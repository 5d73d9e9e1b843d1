/*
 * Compares sha256_hex with known digests of an empty, a short and a two-block text, then checks
 * the output length for binary input.
 */
#include "TextDigest.hpp"

#include <gtest/gtest.h>

#include <string>

using zelvor::common::sha256_hex;

TEST(TextDigest, EqualsThePublishedSha256Digests) {
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sha256_hex(""));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              sha256_hex("abc"));
    // Two blocks, and bytes that are not text.
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
              sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    // The explicit length keeps the leading NUL; without it the string would end there.
    EXPECT_EQ(64u, sha256_hex(std::string("\0\xff\n", 3)).size());
}
