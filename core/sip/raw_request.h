// A request read from its own text, without libre, which cannot decode some that
// must still be answered (another SIP version, a Via without branch, a CSeq without
// method): the start line, the header lines unfolded, and the answer that copies
// their identifying headers back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvero::sip {

struct RawHeader {
    std::string name;
    std::string value;  // unfolded, without blanks at either end
};

struct RawRequest {
    std::string method, uri, version;  // the start line's three parts, as they came
    std::vector<RawHeader> headers;    // every "name: value" line, in order
    bool headerEnded = false;          // an empty line ends the header
    // Every header line is "token: value" without control characters (tab aside), and
    // no folded line comes before the first header line.
    bool wellFormed = true;
    // A header line without a colon or with an empty name.
    bool namelessLine = false;

    // The values of every header of that name or its compact form, in order.
    std::vector<std::string> values(std::string_view name, std::string_view compact = {}) const;
};

// Nothing when the first line (after empty ones) is not three parts apart by single
// spaces; a response's status line with a one-word reason reads as three parts too.
std::optional<RawRequest> readRawRequest(std::string_view text);

// Whether a From or To value carries a tag; nothing when its name-addr is not closed.
std::optional<bool> hasTag(std::string_view address);

// The response to request with status ("400 Bad Request"): every Via, the top one with
// received and rport filled in for the sender at sourceAddress:sourcePort, then the
// first From, To (toTag added when it has none), Call-ID and CSeq, those present, and
// no body. Nothing when a value to copy holds a control character.
std::optional<std::string> answerRaw(const RawRequest& request, std::string_view status,
                                     std::string_view sourceAddress, uint16_t sourcePort,
                                     std::string_view toTag);

}  // namespace halvero::sip
