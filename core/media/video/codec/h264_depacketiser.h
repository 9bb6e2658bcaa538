// Rebuilds one Annex B access unit from the RTP payloads of an RFC 6184 non-interleaved
// stream (single NAL units, STAP-A, FU-A), frame by frame at the marker.
//
// Thread: one owner at a time (the decoder, under its lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/media/video/codec/capped_frame_buffer.h"

namespace halvero::video {

class H264Depacketiser {
public:
    // A frame larger than this is dropped; assembly resumes after the next marker.
    static constexpr std::size_t kDefaultFrameCapBytes = 4 * 1024 * 1024;

    explicit H264Depacketiser(std::size_t frameCapBytes = kDefaultFrameCapBytes);

    // One payload. True when it completed a frame, which frame() then holds until the next
    // Put or Reset. Malformed packets are dropped: empty payloads, FU-A under 3 bytes,
    // FU-A with start and end bit together, a continuation that does not belong to the
    // current fragment run, STAP-A units of size 0 or running past the packet.
    bool Put(const std::uint8_t* payload, std::size_t sizeBytes, bool marker);
    void Reset();

    const std::vector<std::uint8_t>& frame() const { return frame_.bytes(); }
    // Packets dropped as malformed since construction.
    std::size_t droppedPackets() const { return droppedPackets_; }

private:
    void AppendUnitStart(std::uint8_t header);
    void DropFragmentRun();
    bool EndFrame();

    CappedFrameBuffer frame_;
    bool inFragment_ = false;      // an FU-A run has started and not ended
    std::uint8_t fragmentHeader_ = 0;  // rebuilt NAL header of that run
    std::size_t fragmentStart_ = 0;    // where that unit's start code begins in frame_
    std::size_t droppedPackets_ = 0;
};

}  // namespace halvero::video
