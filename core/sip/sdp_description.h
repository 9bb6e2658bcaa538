// A received session description, read by our own bounded parser: the parts the line
// record needs (connection addresses, media lines with their formats, "a=rtpmap",
// "a=fmtp", "a=crypto" and the direction attributes). Everything else is skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvero::sip {

enum class SdpDirection { Unstated, SendRecv, SendOnly, RecvOnly, Inactive };

struct SdpFormat {
    int payloadType = 0;
    std::string encodingName;      // from "a=rtpmap", else the static name of the number
    int clockRateHz = 0;           // 0 when unknown
    std::string formatParameters;  // text of "a=fmtp" after the number, empty when none
};

struct SdpMedia {
    std::string name;  // "audio", "video", ... as written
    int port = 0;      // 0: the media line is declined
    std::string protocol;
    std::vector<SdpFormat> formats;  // in the order of the m= line
    std::string connectionAddress;   // the media line's own c=, empty when none
    std::vector<std::string> cryptoValues;  // values of "a=crypto", in order
    SdpDirection direction = SdpDirection::Unstated;
};

struct SdpDescription {
    std::string connectionAddress;  // session-level c=, empty when none
    SdpDirection direction = SdpDirection::Unstated;  // session-level attribute
    std::vector<SdpMedia> media;

    // Limits that keep a hostile description from costing more than a real one.
    static constexpr std::size_t kMaxTextBytes = 64 * 1024;
    static constexpr std::size_t kMaxMediaLines = 16;
    static constexpr std::size_t kMaxFormatsPerMedia = 64;
    static constexpr std::size_t kMaxCryptoPerMedia = 16;

    // Lines may end in CR LF or LF. Nothing when the text is over the limits, has no
    // "v=" line first or carries a malformed "m=" line.
    static std::optional<SdpDescription> parse(std::string_view text);
};

}  // namespace halvero::sip
