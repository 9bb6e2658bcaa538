// Codec entries of a call line: one RTP payload format with the number used toward the
// peer and the number it was created with locally.
#pragma once

#include <string>

namespace halvero::sip {

struct AudioCodec {
    int payloadType = 0;         // number in use (the peer's once negotiated)
    int defaultPayloadType = 0;  // number the entry was created with; 0 for received formats
    std::string name;            // encoding name as in "a=rtpmap" ("PCMU", "telephone-event")

    void setName(const std::string& text) { name = text; }
    std::string getName() const { return name; }
};

}  // namespace halvero::sip
