#pragma once
// How far the RTP timestamp moves for one encoded block: the number of 8000 Hz samples
// the block carries, which depends on the codec and on how many frames the block holds.

#include <cstdint>

namespace halvero::media {

// Samples carried by `lengthBytes` of audio encoded as the engine's payload type; 0 for
// an empty block (nothing is sent for it). An unknown type counts as one 20 ms block.
std::uint32_t rtpTimestampStep(int enginePayloadType, const std::uint8_t* data, int lengthBytes);

}  // namespace halvero::media
