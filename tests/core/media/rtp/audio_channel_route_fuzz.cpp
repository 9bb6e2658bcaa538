// Feeds arbitrary datagrams through the audio channel's receive routing (telephone events,
// iLBC frame sizes, payload-type filter) on a PCMU and an iLBC channel, as the receiver
// thread does after the RTP parser.
#include <cstddef>
#include <cstdint>

#include "core/media/rtp/audio_channel.h"
#include "core/media/rtp/rtp_packet.h"
#include "tests/core/media/rtp/audio_channel_test_util.h"

namespace {

using namespace halvero::rtp;

struct Channels {
    test::LoopbackCall pcmu;
    test::LoopbackCall ilbc;
    Channels() {
        AudioChannelSettings settings;
        settings.telephoneEventPayloadType = 96;
        pcmu.open(settings);
        settings.payloadType = 98;
        settings.codecName = "iLBC";
        ilbc.open(settings);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Channels* channels = new Channels;  // lives for the whole run, threads included
    if (size < 1) return 0;
    auto packet = RTPPacket::Parse(data + 1, size - 1);
    if (!packet) return 0;
    test::LoopbackCall& call = data[0] & 1 ? channels->ilbc : channels->pcmu;
    call.channel->onRtpPacket(*packet);
    call.channel->popDTMF();
    call.owner.clear();
    return 0;
}
