// The Refer-To of a received REFER (RFC 3515), read before anything is done for it.
// A REFER may only ask this agent for an INVITE to a sip or sips address, optionally
// replacing a dialog (RFC 3891): the URI's method parameter, when present, is INVITE,
// and its only embedded header is one Replaces. Anything else the URI could carry into
// our INVITE (Route, another header, an escaped CR, LF or NUL) makes the REFER unfit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvero::sip {

// Longest Refer-To value read; a longer one is unfit.
inline constexpr std::size_t kReferToMaxBytes = 2048;

struct ReferTarget {
    std::string uri;       // the Refer-To URI as received, for the host
    std::string target;    // the INVITE's request URI: no headers, no method parameter
    std::string replaces;  // the unescaped Replaces value, empty when none
};

// Null when value (one Refer-To header value: name-addr or addr-spec, with or without
// header parameters) is unfit.
std::optional<ReferTarget> readReferTo(std::string_view value);

}  // namespace halvero::sip
