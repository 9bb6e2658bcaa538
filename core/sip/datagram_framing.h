// Where the SIP message of a UDP datagram ends (RFC 3261 18.3): at the end of the body
// its Content-Length gives; whatever follows is discarded. libre takes the whole rest
// of a datagram as the body, so an offer could ride behind "Content-Length: 0".
#pragma once

#include <cstddef>
#include <string_view>

namespace halvero::sip {

// How many of datagram's bytes are its message: the head and the Content-Length bytes
// after it when they end inside the datagram; all of them otherwise (no Content-Length,
// which UDP allows; one past the datagram, or given twice, which the request checks
// refuse; what is no SIP text, such as STUN or a keep-alive).
std::size_t datagramMessageLength(std::string_view datagram);

}  // namespace halvero::sip
