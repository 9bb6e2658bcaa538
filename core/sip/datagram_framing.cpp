#include "core/sip/datagram_framing.h"

#include <cctype>

#include "core/sip/stream_framing.h"

namespace halvero::sip {

std::size_t datagramMessageLength(std::string_view datagram) {
    // SIP text starts with a method or "SIP/"; STUN's first byte never is a letter.
    if (datagram.empty() || !std::isalpha(static_cast<unsigned char>(datagram.front())))
        return datagram.size();
    const StreamFrame frame = nextStreamFrame(datagram);
    return frame.kind == StreamFrame::Kind::Message ? frame.length : datagram.size();
}

}  // namespace halvero::sip
