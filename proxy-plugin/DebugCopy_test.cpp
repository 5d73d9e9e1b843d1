/*
 * Checks the redaction of single lines through a table, then the streaming copy by sending pieces
 * to a real debug log and reading the file back. The streaming tests vary where the text is cut,
 * how long a line is and whether it ends.
 */
#include "DebugCopy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "QuillonStreams.hpp"
#include "TempDir.hpp"

using zelvor::quillon::DebugCopy;
using zelvor::quillon::Diagnostics;
using zelvor::quillon::redactHeaderLine;
using zelvor::testing::readFile;
using zelvor::testing::TempDir;

namespace {

TEST(RedactHeaderLine, SecretValuesAndTokensOnly) {
    // The last rows must come back unchanged: a scheme without a token, a Basic offer, and words
    // that only begin like a secret one, such as Cookies-Enabled and NTLMv2.
    struct Case {
        std::string line;
        std::string shown;
    } cases[] = {
        {"Authorization: Basic dXNlcg==\r\n", "Authorization: [redacted]\r\n"},
        {"authorization:Bearer abc\n", "authorization: [redacted]\n"},
        {"  PROXY-AUTHORIZATION : NTLM abc", "  PROXY-AUTHORIZATION : [redacted]"},
        {"Cookie: a=1; b=2\r\n", "Cookie: [redacted]\r\n"},
        {"Set-Cookie: id=1; Path=/\r\n", "Set-Cookie: [redacted]\r\n"},
        {"Set-Cookie:\r\n", "Set-Cookie: [redacted]\r\n"},
        {"WWW-Authenticate: NTLM TlRMTVNTUAAC\r\n", "WWW-Authenticate: NTLM [redacted]\r\n"},
        {"WWW-Authenticate: Negotiate a, NTLM b\r\n",
         "WWW-Authenticate: Negotiate [redacted], NTLM [redacted]\r\n"},
        {"WWW-Authenticate: NTLM\r\n", "WWW-Authenticate: NTLM\r\n"},
        {"Proxy-Authenticate: Basic realm=\"x\"\r\n", "Proxy-Authenticate: Basic realm=\"x\"\r\n"},
        {"Cookies-Enabled: yes\r\n", "Cookies-Enabled: yes\r\n"},
        {"X-Note: NTLMv2 only\r\n", "X-Note: NTLMv2 only\r\n"},
        {"no colon here\r\n", "no colon here\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redactHeaderLine(c.line), c.shown) << c.line;
    }
}

std::string copied(const std::vector<std::string>& pieces) {
    TempDir dir;
    {
        // The scope ends before the file is read: the copy goes first and flushes its pending
        // line, then the diagnostics go.
        Diagnostics diagnostics;
        EXPECT_TRUE(diagnostics.openDebugLog((dir / "log").string(), 1 << 20));
        DebugCopy copy(diagnostics);
        for (const auto& piece : pieces) {
            copy.write(piece.data(), piece.size());
        }
    }
    return readFile(dir / "log");
}

TEST(DebugCopy, SplitAnywhereTheSecretStaysHidden) {
    const std::string message =
        "\r\nGET / HTTP/1.1\r\nCookie: secret\r\nA: 1\r\n\r\nCookie: body stays\r\n";
    const std::string shown =
        "\r\nGET / HTTP/1.1\r\nCookie: [redacted]\r\nA: 1\r\n\r\nCookie: body stays\r\n";
    // The two cuts give three pieces, some of them empty, as when both cuts coincide. Each first
    // cut is tried; the second moves in steps of 7 to keep the number of runs down.
    for (size_t a = 0; a <= message.size(); ++a) {
        for (size_t b = a; b <= message.size(); b += 7) {
            EXPECT_EQ(copied({message.substr(0, a), message.substr(a, b - a), message.substr(b)}),
                      shown)
                << a << " " << b;
        }
    }
}

TEST(DebugCopy, OverlongSecretLinesAreHiddenWhole) {
    // At 49152 characters the first piece passes the limit of 16384 and is redacted before its
    // line ends; the second must then be dropped.
    const std::string secret(3 * DebugCopy::kMaxPendingLine, 's');
    const std::string log =
        copied({"GET / HTTP/1.1\r\n", "Authorization: " + secret, secret + "\r\nA: 1\r\n\r\n"});
    EXPECT_EQ(log.find('s' + std::string(20, 's')), std::string::npos);
    // The secret line ends in a bare line feed because its carriage return is dropped with the
    // rest.
    EXPECT_EQ(log, "GET / HTTP/1.1\r\nAuthorization: [redacted]\nA: 1\r\n\r\n");
}

TEST(DebugCopy, AnUnendedLineIsWrittenAtTheEnd) {
    EXPECT_EQ(copied({"GET / HTTP/1.1\r\nCookie: x"}), "GET / HTTP/1.1\r\nCookie: [redacted]");
}

}  // namespace
