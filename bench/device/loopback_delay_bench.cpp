// The loopback test's delay: a tone switched on at the microphone, and the time until the
// speaker's monitor carries it. Measured for our loopback test and, in the same run on
// the same devices, for PulseAudio's module-loopback. Runs a private PulseAudio daemon.
//
// The microphone is a remapped source over the monitor of a sink our tone plays into;
// its own latency is in both figures alike.

#include <tamblin/tamblin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "platform/audio/audio_device_enumerator.h"
#include "platform/audio/pulse_capture.h"
#include "platform/audio/pulse_playback.h"
#include "support/pulse_devices.h"
#include "support/pulse_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvero::audio::AudioDirection;
using halvero::test::PulseDeviceIndex;
using halvero::test::RunCommandOutput;

// Notes when the monitor first carries sound after being armed.
class Onset : public halvero::audio::CaptureSink {
 public:
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.reset();
    armed_ = true;
  }
  std::optional<Clock::time_point> Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return heard_.has_value(); });
    armed_ = false;
    return heard_;
  }
  bool Quiet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return quietBlocks_ >= 10;
  }
  void onCaptured(std::uint8_t* data, int lengthBytes) override {
    const bool loud = halvero::test::BlockRms(data, lengthBytes) > 500.0;
    std::lock_guard<std::mutex> lock(mutex_);
    quietBlocks_ = loud ? 0 : quietBlocks_ + 1;
    if (armed_ && loud && !heard_) {
      heard_ = Clock::now();
      changed_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  int quietBlocks_ = 0;
  std::optional<Clock::time_point> heard_;
};

// Median onset delay over a few tone bursts, in ms; -1 when the tone never arrived.
double MeasureOnsets(halvero::test::SwitchableTone& tone, Onset& monitor, int bursts) {
  std::vector<double> delays;
  for (int burst = 0; burst < bursts; ++burst) {
    tone.on = false;
    const auto quietBy = Clock::now() + std::chrono::seconds(3);
    while (!monitor.Quiet() && Clock::now() < quietBy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    monitor.Arm();
    const auto start = Clock::now();
    tone.on = true;
    const auto heard = monitor.Wait(std::chrono::seconds(3));
    if (heard) delays.push_back(std::chrono::duration<double, std::milli>(*heard - start).count());
  }
  tone.on = false;
  if (delays.empty()) return -1;
  std::sort(delays.begin(), delays.end());
  return delays[delays.size() / 2];
}

}  // namespace

int main() {
  halvero::test::PulseTestServer server;
  if (!server.start()) {
    std::fprintf(stderr, "no PulseAudio daemon: %s\n", server.error().c_str());
    return 1;
  }
  RunCommandOutput("pactl load-module module-null-sink sink_name=halvero_tone_sink >/dev/null 2>&1");
  RunCommandOutput("pactl load-module module-remap-source master=halvero_tone_sink.monitor source_name=halvero_mic >/dev/null 2>&1");
  halvero::test::SwitchableTone tone;
  tone.on = false;
  halvero::audio::PulsePlayback player;
  Onset monitor;
  halvero::audio::PulseCapture listener;
  if (!player.open("halvero_tone_sink", {8000, 20}, tone) ||
      !listener.open(std::string(halvero::test::PulseTestServer::kSinkName) + ".monitor", {8000, 20}, monitor)) {
    std::fprintf(stderr, "streams did not open\n");
    return 1;
  }
  constexpr int kBursts = 9;

  Device* device = Device_initialize();
  const int microphone = PulseDeviceIndex(AudioDirection::capture, "halvero_mic");
  const int speaker = PulseDeviceIndex(AudioDirection::playback, halvero::test::PulseTestServer::kSinkName);
  double ours = -1;
  if (Device_startAudioPlayLoopbackTest(device, microphone, speaker) == 1) {
    ours = MeasureOnsets(tone, monitor, kBursts);
    Device_stopAudioPlayLoopbackTest(device);
  }
  Device_unInitialize(device);

  const std::string module =
      RunCommandOutput(std::string("pactl load-module module-loopback source=halvero_mic sink=") +
          halvero::test::PulseTestServer::kSinkName + " latency_msec=60 2>/dev/null");
  const double theirs = MeasureOnsets(tone, monitor, kBursts);
  if (!module.empty()) RunCommandOutput("pactl unload-module " + module);

  listener.close();
  player.close();
  std::printf("tone onset at the microphone to onset at the speaker's monitor, median of %d bursts:\n", kBursts);
  std::printf("  loopback test (Device_startAudioPlayLoopbackTest)  %7.1f ms\n", ours);
  std::printf("  PulseAudio module-loopback (latency_msec=60)        %7.1f ms\n", theirs);
  return ours < 0 || theirs < 0 ? 1 : 0;
}
