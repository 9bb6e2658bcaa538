// Collects the RTP payloads of one H.263 picture (RFC 2190 modes A, B and C, or
// RFC 4629) into the bitstream the decoder takes, until the packet with the marker.
//
// Thread: one owner at a time (the decoder, under its lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/media/video/codec/capped_frame_buffer.h"

namespace halvero::video {

enum class H263PayloadFormat { kRfc2190, kRfc4629 };

class H263Depacketiser {
public:
    // A picture larger than this is dropped; collection resumes after the next marker.
    static constexpr std::size_t kDefaultFrameCapBytes = 512 * 1024;

    explicit H263Depacketiser(H263PayloadFormat format, std::size_t frameCapBytes = kDefaultFrameCapBytes);

    // One payload. True when it completed a picture, which frame() then holds until the
    // next Put or Reset. A payload no longer than its payload header is dropped.
    bool Put(const std::uint8_t* payload, std::size_t sizeBytes, bool marker);
    void Reset();

    const std::vector<std::uint8_t>& frame() const { return frame_.bytes(); }
    std::size_t droppedPackets() const { return droppedPackets_; }

private:
    bool PutRfc2190(const std::uint8_t* payload, std::size_t sizeBytes);
    bool PutRfc4629(const std::uint8_t* payload, std::size_t sizeBytes);

    H263PayloadFormat format_;
    CappedFrameBuffer frame_;
    std::size_t droppedPackets_ = 0;
};

}  // namespace halvero::video
