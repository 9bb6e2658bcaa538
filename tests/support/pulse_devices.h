#pragma once
// Helpers for tests and benchmarks on the private PulseAudio daemon (pulse_test_server.h):
// running pactl against it, and finding a PulseAudio device's index in the program's one
// sound device enumeration, as a host would pass it.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/audio/audio_device_enumerator.h"
#include "platform/audio/audio_stream.h"

namespace halvero::test {

// Runs a shell command and returns what it wrote to standard output.
inline std::string RunCommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe)) output += chunk;
    pclose(pipe);
  }
  return output;
}

// The index of the device with this PulseAudio name; -1 when it is not listed.
inline int PulseDeviceIndex(audio::AudioDirection direction, const std::string& backendId) {
  const auto devices = audio::AudioDeviceEnumerator().devices(direction);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].backendId == backendId) return static_cast<int>(i);
  }
  return -1;
}

// The RMS level of a block of 16-bit mono samples.
inline double BlockRms(const std::uint8_t* data, int lengthBytes) {
  double energy = 0;
  const int samples = lengthBytes / 2;
  for (int k = 0; k < samples; ++k) {
    std::int16_t sample;
    std::memcpy(&sample, data + 2 * k, sizeof sample);
    energy += static_cast<double>(sample) * sample;
  }
  return samples > 0 ? std::sqrt(energy / samples) : 0.0;
}

// A 440 Hz tone at a tenth of full scale (about 2300 RMS) at 8000 Hz, switched on and off
// from any thread; silence while off.
class SwitchableTone : public audio::PlaybackSource {
 public:
  std::atomic<bool> on{true};
  void onPlayback(std::uint8_t* data, int lengthBytes) override {
    for (int k = 0; k + 1 < lengthBytes; k += 2) {
      const double value = on ? 3277.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(samples_) / 8000.0) : 0.0;
      ++samples_;
      const auto sample = static_cast<std::int16_t>(value);
      std::memcpy(data + k, &sample, sizeof sample);
    }
  }

 private:
  long samples_ = 0;
};

}  // namespace halvero::test
