#include "platform/audio/resampler.h"

#include <speex/speex_resampler.h>

namespace halvero::audio {

Resampler::~Resampler() { release(); }

void Resampler::release() {
  if (state_ != nullptr) speex_resampler_destroy(state_);
  state_ = nullptr;
  delayUs_ = 0;
}

bool Resampler::reset(int fromHz, int toHz, int quality) {
  release();
  fromHz_ = fromHz;
  toHz_ = toHz;
  if (fromHz == toHz) return true;
  if (fromHz <= 0 || toHz <= 0) return false;
  int error = 0;
  state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(fromHz), static_cast<spx_uint32_t>(toHz), quality, &error);
  if (state_ == nullptr || error != RESAMPLER_ERR_SUCCESS) {
    release();
    return false;
  }
  // The first output sample stands this far behind the first input sample: speex pads
  // its history with zeros rather than skipping them, so no block waits for a lookahead.
  delayUs_ = static_cast<std::int64_t>(speex_resampler_get_input_latency(state_)) * 1000000 / fromHz;
  return true;
}

std::size_t Resampler::outputFor(std::size_t inSamples) const {
  // The converter's fractional phase can give one sample more than the plain ratio.
  return inSamples * static_cast<std::size_t>(toHz_) / static_cast<std::size_t>(fromHz_) + 2;
}

std::size_t Resampler::convert(const std::int16_t* in, std::size_t samples, std::int16_t* out, std::size_t outRoom) {
  std::size_t written = 0;
  while (samples > 0 && written < outRoom) {
    spx_uint32_t taken = static_cast<spx_uint32_t>(samples);
    spx_uint32_t given = static_cast<spx_uint32_t>(outRoom - written);
    if (speex_resampler_process_int(state_, 0, in, &taken, out + written, &given) != RESAMPLER_ERR_SUCCESS) break;
    if (taken == 0 && given == 0) break;
    in += taken;
    samples -= taken;
    written += given;
  }
  return written;
}

AudioStreamFormat deviceFormatFor(const AudioStreamFormat& engine, int deviceRateHz) {
  AudioStreamFormat device = engine;
  device.sampleRateHz = deviceRateHz > 0 ? deviceRateHz : kFallbackDeviceRateHz;
  return device.valid() ? device : engine;
}

}  // namespace halvero::audio
