/*
 * Builds the two messages an NTLM client sends and reads the server's challenge that comes between
 * them, all as raw bytes. The builders start from a zeroed fixed header and append their payload
 * through field(), so a field's offset is the message length at the moment it is added.
 * read_challenge() checks sizes before it reads, and its result goes to authenticate(), which
 * copies the server challenge into the response. No state is kept between calls.
 */
#include "Ntlm.hpp"

#include <cstring>

#include "Text.hpp"

namespace zelvor {
namespace platform {
namespace sim {
namespace ntlm {

namespace {

const char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
const ULONG kNegotiateType = 1;
const ULONG kChallengeType = 2;
const ULONG kAuthenticateType = 3;

// Sizes of the fixed parts: a challenge up to its server challenge, and up
// to its target information fields.
const size_t kChallengeMinimum = 32;
const size_t kChallengeWithTargetInfo = 48;
const size_t kNegotiateHeader = 32;
const size_t kAuthenticateHeader = 64;
const size_t kResponseSize = 24;

// Stores the low byte first whatever the host's byte order. Nothing is bounds-checked, so `out`
// must already reach past `at + 1`.
void put16(std::string& out, size_t at, unsigned int value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, size_t at, ULONG value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

unsigned int get16(const unsigned char* in, size_t at) {
    return in[at] | (in[at + 1] << 8);
}

ULONG get32(const unsigned char* in, size_t at) {
    // Each byte is cast before its shift: a plain unsigned char would become a signed int, and a
    // top byte of 0x80 or more would be shifted into its sign bit.
    return static_cast<ULONG>(in[at]) | (static_cast<ULONG>(in[at + 1]) << 8) |
           (static_cast<ULONG>(in[at + 2]) << 16) | (static_cast<ULONG>(in[at + 3]) << 24);
}

// The signature, the type, zeros for the rest of the header.
std::string header(ULONG type, size_t size) {
    std::string out(size, '\0');
    std::memcpy(&out[0], kSignature, sizeof kSignature);
    put32(out, 8, type);
    return out;
}

// Appends the bytes to the payload and points the field at `at` to them.
void field(std::string& message, size_t at, const std::string& bytes) {
    put16(message, at, static_cast<unsigned int>(bytes.size()));
    put16(message, at + 2, static_cast<unsigned int>(bytes.size()));
    // Taken before the append, while the message's size is still the position where the bytes will
    // begin.
    put32(message, at + 4, static_cast<ULONG>(message.size()));
    message += bytes;
}

// Whether the field at `at` points inside the message.
bool fieldInside(const unsigned char* in, size_t size, size_t at) {
    const size_t length = get16(in, at);
    const size_t offset = get32(in, at + 4);
    // Subtracting from `size` cannot wrap, as adding a huge offset to the length could. With size
    // 48 and offset 40, length 8 passes and length 9 fails. An empty field passes whatever its
    // offset.
    return length == 0 || (offset <= size && length <= size - offset);
}

}  // namespace

ULONG client_flags(ULONG contextRequirements) {
    ULONG flags = kNegotiateUnicode | kNegotiateOem | kRequestTarget | kNegotiateNtlm |
                  kNegotiateAlwaysSign | kNegotiateExtendedSessionSecurity | kNegotiate128 |
                  kNegotiate56;
    if (contextRequirements & (ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT)) {
        flags |= kNegotiateSign | kNegotiateKeyExchange;
    }
    if (contextRequirements & ISC_REQ_CONFIDENTIALITY) {
        flags |= kNegotiateSeal | kNegotiateKeyExchange;
    }
    return flags;
}

std::string negotiate(ULONG flags) {
    std::string message = header(kNegotiateType, kNegotiateHeader);
    put32(message, 12, flags);
    // No domain or workstation supplied: empty fields at the end.
    field(message, 16, "");
    field(message, 24, "");
    return message;
}

boost::optional<Challenge> read_challenge(const void* bytes, size_t size) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    // The size test has to come before the signature, type and field reads, which touch the first
    // 32 bytes.
    if (in == nullptr || size < kChallengeMinimum ||
        std::memcmp(in, kSignature, sizeof kSignature) != 0 || get32(in, 8) != kChallengeType ||
        !fieldInside(in, size, 12)) {
        return boost::none;
    }
    Challenge challenge;
    challenge.flags = get32(in, 20);
    std::memcpy(challenge.serverChallenge.data(), in + 24, challenge.serverChallenge.size());
    // The field at 40 takes 8 bytes and so ends at 48. A message of 32 to 47 bytes is accepted
    // only if its flags announce no target information; from 48 bytes on, the field is checked
    // whatever the flags say.
    const bool hasTargetInfo = size >= kChallengeWithTargetInfo;
    if ((challenge.flags & kNegotiateTargetInfo) && !hasTargetInfo) {
        return boost::none;
    }
    if (hasTargetInfo && !fieldInside(in, size, 40)) {
        return boost::none;
    }
    return challenge;
}

std::string authenticate(ULONG negotiated, const Challenge& challenge, const Sspi::Logon& logon) {
    const auto text = [negotiated](const std::string& utf8) {
        return (negotiated & kNegotiateUnicode) ? utf16le(widen(utf8)) : ansi(widen(utf8));
    };
    std::string message = header(kAuthenticateType, kAuthenticateHeader);
    // The order of these calls sets the payload order, not the header positions. The domain starts
    // at 64; if it is "AB" in UTF-16LE it takes 4 bytes, and the user starts at 68.
    field(message, 28, text(logon.domain));
    field(message, 36, text(logon.user));
    field(message, 44, text(logon.workstation));
    field(message, 12, std::string(kResponseSize, '\0'));
    std::string ntResponse(kResponseSize, '\0');
    std::memcpy(&ntResponse[0], challenge.serverChallenge.data(), challenge.serverChallenge.size());
    field(message, 20, ntResponse);
    field(message, 52, "");
    put32(message, 60, negotiated);
    return message;
}

}  // namespace ntlm
}  // namespace sim
}  // namespace platform
}  // namespace zelvor
