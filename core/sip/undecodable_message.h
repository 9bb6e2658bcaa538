// A message that came whole on a TCP or TLS connection but that libre cannot decode (a
// Via without branch, a CSeq without method, a From that is no address). libre closes
// the connection over such a message, and with it every call on the connection: one
// bad message from anyone behind a shared proxy connection would end them all. Such
// a message is kept from libre instead: a request gets 400 with a reason phrase that
// says what was wrong, built from its own header lines; a response is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvero::sip {

struct UndecodableMessage {
    bool undecodable = false;  // libre cannot decode it (or finds no Content-Length)
    // The whole 400 response, e.g. "SIP/2.0 400 Bad Request (CSeq without method)";
    // empty when the message is a response, an ACK, or a request too broken to answer
    // (no Via, a start line that is none).
    std::string answer;
};

// message: one framed message as it came. sourceAddress and sourcePort: the sender,
// as received and rport; toTag: the tag given to a To that has none.
UndecodableMessage checkDecodable(std::string_view message, std::string_view sourceAddress,
                                  uint16_t sourcePort, std::string_view toTag);

}  // namespace halvero::sip
