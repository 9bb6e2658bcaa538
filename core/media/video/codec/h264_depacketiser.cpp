/*
 * Turns RTP payloads into an Annex B frame, writing a start code before each NAL unit. Put sorts
 * packets by type: single units and aggregates are appended at once, while FU-A fragments build up
 * a unit that stays provisional until its end fragment. fragmentStart_ remembers where that unit
 * began, so a broken run can be cut off without losing the units before it. The marker closes the
 * frame.
 */
#include "core/media/video/codec/h264_depacketiser.h"

#include "core/media/video/codec/h264_packetiser.h"

namespace halvero::video {

H264Depacketiser::H264Depacketiser(std::size_t frameCapBytes) : frame_(frameCapBytes) {}

void H264Depacketiser::Reset() {
    frame_.Reset();
    inFragment_ = false;
}

// Parameter sets and the first unit of a frame get the 4-byte start code, others 3 bytes.
void H264Depacketiser::AppendUnitStart(std::uint8_t header) {
    static constexpr std::uint8_t kLong[] = {0, 0, 0, 1, 0};
    const std::uint8_t type = header & 0x1F;
    const bool longCode = frame_.empty() || type == 7 || type == 8;
    const std::uint8_t* code = longCode ? kLong : kLong + 1;
    if (frame_.Append(code, longCode ? 4 : 3)) frame_.Append(&header, 1);
}

void H264Depacketiser::DropFragmentRun() {
    // fragmentStart_ lies before the start code, so the resize removes the code, the header and
    // all fragments so far. An overflowed frame is left alone because EndFrame discards it whole.
    if (inFragment_ && !frame_.overflowed()) frame_.mutableBytes().resize(fragmentStart_);
    inFragment_ = false;
}

bool H264Depacketiser::EndFrame() {
    // Must come before the buffer's EndFrame, or a unit without its end would be delivered. If
    // that unit was the only one, the frame is empty and the result is false.
    DropFragmentRun();
    return frame_.EndFrame();
}

bool H264Depacketiser::Put(const std::uint8_t* payload, std::size_t sizeBytes, bool marker) {
    frame_.BeginPacket();
    if (payload == nullptr || sizeBytes == 0) {
        ++droppedPackets_;
        return marker ? EndFrame() : false;
    }
    const std::uint8_t type = payload[0] & 0x1F;
    if (type == kNalTypeFuA) {
        // The length is tested first, so payload[1] is not read from a payload that lacks it.
        const bool bad = sizeBytes < 3 || (payload[1] & 0xC0) == 0xC0;
        const bool start = !bad && (payload[1] & 0x80) != 0;
        const bool end = !bad && (payload[1] & 0x40) != 0;
        // The top three bits come from the first byte and the type from the second: 0x7C 0x85
        // gives 0x65.
        const std::uint8_t header = static_cast<std::uint8_t>((payload[0] & 0xE0) | (sizeBytes > 1 ? payload[1] & 0x1F : 0));
        if (bad) {
            ++droppedPackets_;
            DropFragmentRun();
        } else if (start) {
            // A new run while one is open: the open one lost its end.
            DropFragmentRun();
            fragmentStart_ = frame_.size();
            fragmentHeader_ = header;
            inFragment_ = true;
            AppendUnitStart(header);
            frame_.Append(payload + 2, sizeBytes - 2);
        } else if (inFragment_ && header == fragmentHeader_) {
            frame_.Append(payload + 2, sizeBytes - 2);
        } else {
            ++droppedPackets_;
            DropFragmentRun();
        }
        // Closing the run makes its unit permanent; a later DropFragmentRun then leaves it in
        // place.
        if (end && inFragment_) inFragment_ = false;
    } else {
        // Any other packet type ends an open run without its end fragment.
        DropFragmentRun();
        if (type >= 1 && type <= 23) {
            AppendUnitStart(payload[0]);
            frame_.Append(payload + 1, sizeBytes - 1);
        } else if (type == kNalTypeStapA) {
            std::size_t pos = 1;
            bool malformed = sizeBytes < 4;
            while (!malformed && pos < sizeBytes) {
                if (pos + 2 > sizeBytes) {
                    malformed = true;
                    break;
                }
                // Each unit follows a two-byte size, high byte first: 0x01 0x2C means 300 bytes.
                const std::size_t unitBytes = (std::size_t{payload[pos]} << 8) | payload[pos + 1];
                pos += 2;
                // Refusing size 0 also keeps unitBytes - 1 below from wrapping.
                if (unitBytes == 0 || pos + unitBytes > sizeBytes) {
                    malformed = true;
                    break;
                }
                AppendUnitStart(payload[pos]);
                frame_.Append(payload + pos + 1, unitBytes - 1);
                pos += unitBytes;
            }
            // The units before the fault are whole and stay.
            if (malformed) ++droppedPackets_;
        } else {
            ++droppedPackets_;
        }
    }
    // The marker counts even on a dropped packet, so the next frame does not run into this one.
    return marker ? EndFrame() : false;
}

}  // namespace halvero::video
