#include "core/media/adapters/rtp_timestamp_step.h"

#include "core/media/audio/audio_block.h"

namespace halvero::media {

namespace {

constexpr std::uint32_t kSamplesPerBlock = kEngineBlockSamples;

// G.723.1 frames say their own size in the two low bits of their first byte (6.3 kbit/s,
// 5.3 kbit/s, SID); each frame carries 240 samples.
std::uint32_t g723Samples(const std::uint8_t* data, int lengthBytes) {
  constexpr int kFrameBytes[4] = {24, 20, 4, 1};
  std::uint32_t samples = 0;
  for (int at = 0; at < lengthBytes;) {
    at += kFrameBytes[data[at] & 3];
    samples += 240;
  }
  return samples;
}

}  // namespace

std::uint32_t rtpTimestampStep(int enginePayloadType, const std::uint8_t* data, int lengthBytes) {
  if (lengthBytes <= 0 || data == nullptr) return 0;
  const auto bytes = static_cast<std::uint32_t>(lengthBytes);
  switch (enginePayloadType) {
    case ENGINE_PAYLOAD_PCMU:
    case ENGINE_PAYLOAD_PCMA:
      return bytes;
    case ENGINE_PAYLOAD_G729:
      return (bytes + 9) / 10 * 80;  // a 2-byte SID frame stands for one 10 ms frame
    case ENGINE_PAYLOAD_GSM:
      return (bytes + 32) / 33 * 160;
    case ENGINE_PAYLOAD_G723:
      return g723Samples(data, lengthBytes);
    case ENGINE_PAYLOAD_ILBC_30MS:
      return (bytes + 49) / 50 * 240;
    case ENGINE_PAYLOAD_ILBC_20MS:
      return (bytes + 37) / 38 * 160;
    default:
      return kSamplesPerBlock;
  }
}

}  // namespace halvero::media
