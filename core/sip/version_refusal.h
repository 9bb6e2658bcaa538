// The 505 answer to a request of another SIP version (RFC 3261 21.5.7; the
// "badvers" case of RFC 4475). libre 1.1.0 takes such a request for a malformed
// response and drops it unseen (over TCP and TLS it closes the connection), so
// the agent reads the raw datagram or stream message itself, before libre, and
// answers from the request's own header lines: every Via (the
// top one with received and rport filled in for the sender), From, To (with a
// tag), Call-ID and CSeq.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvero::sip {

struct VersionRefusal {
    // The start line is a request line whose version is well formed and not 2.0.
    bool foreignRequest = false;
    // The whole 505 response; empty when the request is too broken to answer (a
    // missing, repeated or malformed identifying header) or is an ACK.
    std::string answer;
};

// datagram: raw bytes from the network. sourceAddress and sourcePort: where it
// came from, as the received and rport values. toTag: the tag given to a To
// that has none.
VersionRefusal refuseForeignVersion(std::string_view datagram, std::string_view sourceAddress,
                                    uint16_t sourcePort, std::string_view toTag);

}  // namespace halvero::sip
