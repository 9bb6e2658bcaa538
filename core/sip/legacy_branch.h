// Requests of RFC 2543 peers carry no branch in their top Via, and libre, which matches
// transactions by branch alone, cannot even decode them. RFC 3261 17.2.3 matches such a
// request by its Request-URI, From tag, Call-ID, CSeq number and top Via: a branch made
// of those is put into the request on its way in (so its retransmissions, its CANCEL
// and the ACK of a refusal meet the same transaction) and taken out of every response
// on its way out, which then carries the Via as the peer sent it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvero::sip {

// The request with the made branch in its top Via; nothing when the text is no request,
// its top Via has a branch already, or libre cannot decode it even so.
std::optional<std::string> withLegacyBranch(std::string_view datagram);

// The response without a made branch in its top Via; nothing when it carries none.
std::optional<std::string> withoutLegacyBranch(std::string_view message);

}  // namespace halvero::sip
