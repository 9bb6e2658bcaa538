/*
 * Turns the engine's block format into the sample layout and buffer sizes a PulseAudio stream is
 * opened with; sizes are in bytes.
 */
#include "platform/audio/pulse_stream.h"

#include <cstdint>

namespace halvero::audio {

pa_sample_spec pulseSampleSpec(const AudioStreamFormat& format) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = static_cast<uint32_t>(format.sampleRateHz);
  spec.channels = 1;
  return spec;
}

pa_buffer_attr pulsePlaybackBufferAttr(const AudioStreamFormat& format) {
  const auto block = static_cast<uint32_t>(format.blockBytes());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // For 20 ms blocks at 48 kHz, 1920 bytes each, this is 5760 bytes or 60 ms.
  attr.tlength = block * kPulsePlaybackAheadBlocks;
  attr.prebuf = 0;
  attr.minreq = block;
  attr.fragsize = static_cast<uint32_t>(-1);
  return attr;
}

pa_buffer_attr pulseCaptureBufferAttr(const AudioStreamFormat& format) {
  const auto block = static_cast<uint32_t>(format.blockBytes());
  pa_buffer_attr attr{};
  // Fields left at -1 are the server's choice. With 1920-byte blocks, fragsize is 480 bytes, 5 ms.
  attr.maxlength = block * kPulseCaptureHeldBlocks;
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = block / 4;
  return attr;
}

}  // namespace halvero::audio
