/*
 * Cuts PCM and coded data of any length into calls that each code one frame, and checks the output
 * room before any coding starts. Encode carries an unfinished frame over to its next call in
 * frame_, while Decode leaves out a tail shorter than a frame. Both read the room from
 * capacityBytes and hand back the bytes written there, 0 on failure.
 */
#include "core/media/audio/framed_audio_codec.h"

#include <algorithm>
#include <cstring>

namespace OrvaLib {

CFramedAudioCodec::CFramedAudioCodec(int frameSamples, int frameBytes) { SetFrame(frameSamples, frameBytes); }

void CFramedAudioCodec::SetFrame(int frameSamples, int frameBytes) {
  // The clamp keeps a frame within frame_ and the divisor in Encode above zero.
  frameSamples_ = std::clamp(frameSamples, 1, kMaxFrameSamples);
  frameBytes_ = std::max(frameBytes, 1);
  bufferedSamples_ = 0;
}

unsigned CFramedAudioCodec::FrameBytesAt(const uint8_t*, unsigned remainingBytes) const {
  // With 24-byte frames, 50 bytes give 24, 24 and then 0 for the 2 left over, which ends Decode's
  // walk.
  return remainingBytes >= static_cast<unsigned>(frameBytes_) ? static_cast<unsigned>(frameBytes_) : 0;
}

int CFramedAudioCodec::Encode(const uint8_t* pcm, unsigned pcmBytes, uint8_t* out, unsigned* capacityBytes) {
  if (capacityBytes == nullptr) return 0;
  const uint64_t inputSamples = pcmBytes / 2;
  // An unfinished frame counts by its share: at 240 samples to 24 bytes, 100 buffered and 400 new
  // samples ask for 50 bytes, though the two whole frames take 48. A refusal below leaves the
  // buffered samples as they were.
  const uint64_t needed = (2 * (inputSamples + bufferedSamples_)) * frameBytes_ / (2 * frameSamples_);
  if (*capacityBytes < needed || (inputSamples > 0 && (pcm == nullptr || (needed > 0 && out == nullptr)))) {
    *capacityBytes = 0;
    return 0;
  }
  const unsigned capacity = *capacityBytes;
  unsigned written = 0;
  uint64_t consumed = 0;
  while (consumed < inputSamples) {
    const uint64_t take = std::min<uint64_t>(frameSamples_ - bufferedSamples_, inputSamples - consumed);
    std::memcpy(frame_ + bufferedSamples_, pcm + 2 * consumed, 2 * take);
    bufferedSamples_ += static_cast<int>(take);
    consumed += take;
    if (bufferedSamples_ < frameSamples_) break;
    // Emptied before coding, so a frame the codec fails on is dropped, not coded again by the next
    // call.
    bufferedSamples_ = 0;
    const int n = EncodeFrame(frame_, out + written, capacity - written);
    if (n < 0) {
      *capacityBytes = 0;
      return 0;
    }
    written += static_cast<unsigned>(n);
  }
  *capacityBytes = written;
  return 1;
}

int CFramedAudioCodec::Decode(const uint8_t* frames, unsigned bytes, uint8_t* pcmOut, unsigned* capacityBytes) {
  if (capacityBytes == nullptr) return 0;
  // Walk the frames first: the capacity must hold every whole frame before any is written.
  uint64_t needed = 0;
  for (unsigned pos = 0, n = 0; frames != nullptr && pos < bytes && (n = FrameBytesAt(frames + pos, bytes - pos)) > 0; pos += n) {
    needed += 2u * frameSamples_;
  }
  if (*capacityBytes < needed || (needed > 0 && pcmOut == nullptr)) {
    *capacityBytes = 0;
    return 0;
  }
  const unsigned capacity = *capacityBytes;
  unsigned written = 0;
  int16_t pcm[kMaxFrameSamples];
  for (unsigned pos = 0, n = 0; frames != nullptr && pos < bytes && (n = FrameBytesAt(frames + pos, bytes - pos)) > 0; pos += n) {
    // Held to the frame length, which is what the room was counted for.
    const int samples = std::min(DecodeFrame(frames + pos, n, pcm), frameSamples_);
    if (samples <= 0) continue; // a failed frame writes nothing and is not counted
    const unsigned frameOut = std::min<unsigned>(2u * samples, capacity - written);
    std::memcpy(pcmOut + written, pcm, frameOut);
    written += frameOut;
  }
  *capacityBytes = written;
  return 1;
}

} // namespace OrvaLib
