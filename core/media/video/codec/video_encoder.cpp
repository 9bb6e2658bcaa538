#include "core/media/video/codec/video_encoder.h"

namespace {

struct PacketSinkSlot {
    std::mutex lock;
    void* user = nullptr;
    VideoPacketSink sink = nullptr;
};

PacketSinkSlot& Slot() {
    static PacketSinkSlot slot;
    return slot;
}

}  // namespace

int CVideoEncoder::SetQuality(int, int, int, float, int, int) { return 0; }

void CVideoEncoder::SetRtpPacketSink(void* user, VideoPacketSink sink) {
    PacketSinkSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.user = user;
    slot.sink = sink;
}

void CVideoEncoder::SendPacket(const std::uint8_t* payload, std::size_t sizeBytes, const VideoPacketHeader& header) {
    PacketSinkSlot& slot = Slot();
    void* user = nullptr;
    VideoPacketSink sink = nullptr;
    {
        std::lock_guard<std::mutex> guard(slot.lock);
        user = slot.user;
        sink = slot.sink;
    }
    (void)sizeBytes;
    if (sink != nullptr) sink(user, payload, &header);
}
