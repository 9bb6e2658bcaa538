// Feeds arbitrary datagrams to the RTP and RTCP parsers, as the receive path does.
#include <cstddef>
#include <cstdint>

#include "core/media/rtp/rtcp_packet.h"
#include "core/media/rtp/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvero::rtp;
    if (auto packet = RTPPacket::Parse(data, size)) {
        // Touch every byte the accessors claim, so an overrun shows under ASan.
        volatile std::uint8_t sink = 0;
        for (std::size_t i = 0; i < packet->GetPayloadLength(); ++i) sink = sink ^ packet->GetPayloadData()[i];
        for (std::size_t i = 0; i < packet->GetExtensionLength(); ++i) sink = sink ^ packet->GetExtensionData()[i];
        for (int i = 0; i < packet->GetCSRCCount(); ++i) sink = sink ^ static_cast<std::uint8_t>(packet->GetCSRC(i));
    }
    if (auto compound = RTCPCompoundPacket::Parse(data, size)) {
        volatile std::size_t sink = 0;
        for (const auto& cname : compound->cnames) sink = sink + cname.cname.size();
        for (const auto& bye : compound->byes) sink = sink + bye.reason.size() + bye.ssrcs.size();
    }
    return 0;
}
