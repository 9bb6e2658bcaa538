/*
 * Supplies the encoders' default SetQuality and forwards payloads, dropping them when no route is
 * set.
 */
#include "core/media/video/codec/video_encoder.h"

int CVideoEncoder::SetQuality(int, int, int, float, int, int) { return 0; }

void CVideoEncoder::SendPacket(const std::uint8_t* payload, const VideoPacketHeader& header) {
    if (route_ != nullptr) route_->Send(payload, header);
}
