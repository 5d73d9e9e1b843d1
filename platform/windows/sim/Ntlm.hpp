#pragma once
// The NTLM messages of the simulated package, laid out as the protocol is
// published: the "NTLMSSP\0" signature, the message type, then fields of
// (length, maximum length, offset) pointing into a payload. The
// authenticate message carries no real proof: its NT response is the
// server's challenge followed by zeros, so a test can tell which challenge
// a message answers.

#include <array>
#include <boost/optional.hpp>
#include <cstddef>
#include <string>

#include "areas/Sspi.hpp"

namespace zelvor {
namespace platform {
namespace sim {
namespace ntlm {

// Negotiation flags, as published.
const ULONG kNegotiateUnicode = 0x00000001;
const ULONG kNegotiateOem = 0x00000002;
const ULONG kRequestTarget = 0x00000004;
const ULONG kNegotiateSign = 0x00000010;
const ULONG kNegotiateSeal = 0x00000020;
const ULONG kNegotiateNtlm = 0x00000200;
const ULONG kNegotiateAlwaysSign = 0x00008000;
const ULONG kNegotiateExtendedSessionSecurity = 0x00080000;
const ULONG kNegotiateTargetInfo = 0x00800000;
const ULONG kNegotiate128 = 0x20000000;
const ULONG kNegotiateKeyExchange = 0x40000000;
const ULONG kNegotiate56 = 0x80000000;

// What a client asking for these context requirements (ISC_REQ_*) offers.
ULONG client_flags(ULONG contextRequirements);

// Type 1: the negotiate message.
std::string negotiate(ULONG flags);

// Type 2, as the server sends it.
struct Challenge {
    ULONG flags = 0;
    std::array<unsigned char, 8> serverChallenge{};
};
// None unless the bytes are a well-formed challenge: the signature, type 2,
// the fixed fields present and every field inside the message.
boost::optional<Challenge> read_challenge(const void* bytes, size_t size);

// Type 3: the authenticate message of the logon's account, names in UTF-16LE
// when Unicode was negotiated, else in the ANSI code page.
std::string authenticate(ULONG negotiated, const Challenge& challenge, const Sspi::Logon& logon);

}  // namespace ntlm
}  // namespace sim
}  // namespace platform
}  // namespace zelvor
