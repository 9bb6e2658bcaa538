// Requests that RFC 3261 has a user agent refuse before any usage takes them up: a
// header that may appear once appearing twice, a Content-Length that disagrees with
// itself or runs past the datagram, a body of no stated type (400, 8.1.1 and 18.3);
// an extension the sender requires that we lack (420, 8.2.2.3); a body in an encoding
// we cannot read, or an INVITE body that is no session description (415, 8.2.3).
#pragma once

#include <string>

#include "core/sip/libre.h"

namespace halvero::sip {

struct RequestRefusal {
    int statusCode = 0;  // 0: the request goes on
    std::string reason;
    std::string headers;  // whole header lines the refusal carries, each ending in CR LF
};

// The option tags we support, as our Supported header names them.
inline constexpr const char* kSupportedOptionTags = "replaces";

// What to answer a decoded request with; nothing for ACK, which is never answered.
RequestRefusal refusalFor(const sip_msg& msg);

}  // namespace halvero::sip
