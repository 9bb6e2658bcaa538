#pragma once
// Converts 16-bit mono sound between a device's rate and the engine's with libspeexdsp's
// resampler, so the sound the echo canceller sees passes a converter of our choosing,
// the same in every call: each stream starts from a reset state at open, and with the
// devices' usual rates (multiples of 8 kHz) every block then falls on the same phase.
//
// Thread: one thread at a time (the stream's); not copyable.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "platform/audio/audio_stream.h"

struct SpeexResamplerState_;

namespace halvero::audio {

// Speex's quality scale (0-10). Through both converters and a 20 ms echo path at 48 kHz
// the canceller alone reaches 39 dB at 1, 45 at 5 and 51 at 8 (echo_canceller_bench),
// all above what the rest of a call leaves it; every step up also adds delay (5 ms each
// way here, 10 at 8), so the middle of the scale.
inline constexpr int kResamplerQuality = 5;
// The device rate assumed when the device cannot tell its own [Hz].
inline constexpr int kFallbackDeviceRateHz = 48000;

// The rate a device runs at, asked before it is opened; 0 when it cannot tell.
using DeviceRateQuery = std::function<int(const std::string& backendId)>;

class Resampler {
 public:
  Resampler() = default;
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // A fresh converter (none when the rates are equal or not usable); false on failure.
  bool reset(int fromHz, int toHz, int quality = kResamplerQuality);
  bool active() const { return state_ != nullptr; }
  // Converts all of in and appends the result to out, which has room for at least
  // outRoom samples (outputFor(samples) is always enough). Returns the samples written.
  std::size_t convert(const std::int16_t* in, std::size_t samples, std::int16_t* out, std::size_t outRoom);
  // The most samples one conversion of inSamples can give.
  std::size_t outputFor(std::size_t inSamples) const;
  // How far the filter delays the sound [us].
  std::int64_t delayUs() const { return delayUs_; }
  int fromHz() const { return fromHz_; }
  int toHz() const { return toHz_; }

 private:
  void release();

  SpeexResamplerState_* state_ = nullptr;
  int fromHz_ = 0;
  int toHz_ = 0;
  std::int64_t delayUs_ = 0;
};

// A block's place in its stream in samples (-1: not counted, nor put in).
inline std::int64_t sampleOf(const BlockPlace& place) { return place.sample >= 0 ? place.sample : -1; }

// The format to open a device in for the engine's: the device's own rate when it tells
// one, else kFallbackDeviceRateHz; the engine's format when that rate is unusable.
AudioStreamFormat deviceFormatFor(const AudioStreamFormat& engine, int deviceRateHz);

// The open step both directions share. Opens device at its own rate with self as its
// client, converting into (or from) the engine's format with a fresh resampler, after
// prepare has sized the caller's buffers for the device's format; when the device
// refuses that rate (or runs at the engine's) it is opened at the engine's rate with
// the engine's client itself, unconverted. Returns the rate opened at; 0: not opened.
template <typename Stream, typename Client, typename Prepare>
int openAtDeviceRate(Stream& device, const std::string& backendId, const AudioStreamFormat& engine,
                     const DeviceRateQuery& deviceRate, int quality, Resampler& resampler, Client& self, Client& client,
                     Prepare prepare) {
  const AudioStreamFormat own = deviceFormatFor(engine, deviceRate ? deviceRate(backendId) : 0);
  const bool toEngine = std::is_base_of_v<CaptureSink, Client>;
  if (own.sampleRateHz != engine.sampleRateHz &&
      resampler.reset(toEngine ? own.sampleRateHz : engine.sampleRateHz,
                      toEngine ? engine.sampleRateHz : own.sampleRateHz, quality)) {
    prepare(own);
    if (device.open(backendId, own, self)) return own.sampleRateHz;
  }
  resampler.reset(engine.sampleRateHz, engine.sampleRateHz);
  return device.open(backendId, engine, client) ? engine.sampleRateHz : 0;
}

}  // namespace halvero::audio
