// The device library against a private PulseAudio daemon: device lists, the preferred
// device and volumes through the pulse mixer plugin, as a host sees them.

#include <gtest/gtest.h>
#include <tamblin/tamblin.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/audio/pulse_capture.h"
#include "platform/audio/pulse_playback.h"

#include "platform/audio/audio_device_enumerator.h"
#include "support/pulse_test_server.h"

namespace {

using halvero::audio::AudioDirection;
using halvero::test::PulseTestServer;

std::string RunCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe)) output += chunk;
    pclose(pipe);
  }
  return output;
}

std::string DefaultSink() {
  const std::string info = RunCommand("pactl info 2>/dev/null");
  const std::string key = "Default Sink: ";
  const auto at = info.find(key);
  if (at == std::string::npos) return {};
  return info.substr(at + key.size(), info.find('\n', at) - at - key.size());
}

int IndexOf(AudioDirection direction, const std::string& backendId) {
  const auto devices = halvero::audio::AudioDeviceEnumerator().devices(direction);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].backendId == backendId) return static_cast<int>(i);
  }
  return -1;
}

class PulseDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.start()) GTEST_SKIP() << "no PulseAudio daemon: " << server.error();
    RunCommand("pactl load-module module-null-sink sink_name=halvero_second_sink >/dev/null 2>&1");
    device = Device_initialize();
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override { Device_unInitialize(device); }

  PulseTestServer server;
  Device* device = nullptr;
};

TEST_F(PulseDeviceTest, PreferredOutputBecomesTheServersDefaultSink) {
  const int second = IndexOf(AudioDirection::playback, "halvero_second_sink");
  const int first = IndexOf(AudioDirection::playback, PulseTestServer::kSinkName);
  ASSERT_GE(second, 0);
  ASSERT_GE(first, 0);
  EXPECT_EQ(Device_getAudioOutputDeviceNums(device), 2);
  Device_setDefaultAudioOutputDevice(device, second);
  EXPECT_EQ(DefaultSink(), "halvero_second_sink");
  Device_setDefaultAudioOutputDevice(device, first);
  EXPECT_EQ(DefaultSink(), PulseTestServer::kSinkName);
}

TEST_F(PulseDeviceTest, VolumesSetAndReadBackPerDevice) {
  const int sink = IndexOf(AudioDirection::playback, "halvero_second_sink");
  const int other = IndexOf(AudioDirection::playback, PulseTestServer::kSinkName);
  const int source = IndexOf(AudioDirection::capture, PulseTestServer::kSourceName);
  ASSERT_GE(sink, 0);
  ASSERT_GE(source, 0);

  Device_setAudioOutputVolume(device, other, 65535);
  Device_setAudioOutputVolume(device, sink, 30000);
  EXPECT_EQ(Device_getAudioOutputVolume(device, sink), 30000);
  EXPECT_EQ(Device_getAudioOutputVolume(device, other), 65535) << "only the chosen sink changed";
  Device_setAudioOutputVolume(device, sink, 70000);
  EXPECT_EQ(Device_getAudioOutputVolume(device, sink), 30000) << "out of range is ignored";

  Device_setAudioInputVolume(device, source, 20000);
  EXPECT_EQ(Device_getAudioInputVolume(device, source), 20000);
}

// Listens to a PulseAudio source (the null sink's monitor) and tells whether the latest
// 20 ms blocks carry sound.
class MonitorListener : public halvero::audio::CaptureSink {
 public:
  bool Open(const std::string& source) { return capture_.open(source, {8000, 20}, *this); }
  void Close() { capture_.close(); }
  // Waits (bounded) until `blocks` blocks in a row are loud (or quiet).
  bool WaitForRun(bool loud, int blocks, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    run_ = 0;
    wantLoud_ = loud;
    return changed_.wait_for(lock, limit, [&] { return run_ >= blocks; });
  }

  void onCaptured(std::uint8_t* data, int lengthBytes) override {
    double energy = 0;
    for (int k = 0; k + 1 < lengthBytes; k += 2) {
      std::int16_t sample;
      std::memcpy(&sample, data + k, sizeof sample);
      energy += static_cast<double>(sample) * sample;
    }
    const double rms = std::sqrt(energy / (lengthBytes / 2));
    std::lock_guard<std::mutex> lock(mutex_);
    // The sine source plays at a tenth of full scale: about 3300 RMS; silence is 0.
    const bool loud = rms > 500.0;
    run_ = loud == wantLoud_ ? run_ + 1 : 0;
    changed_.notify_all();
  }

 private:
  halvero::audio::PulseCapture capture_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wantLoud_ = true;
  int run_ = 0;
};

// 440 Hz at a tenth of full scale, without end.
class ToneSource : public halvero::audio::PlaybackSource {
 public:
  void onPlayback(std::uint8_t* data, int lengthBytes) override {
    for (int k = 0; k + 1 < lengthBytes; k += 2) {
      const auto sample = static_cast<std::int16_t>(3277.0 * std::sin(2.0 * M_PI * 440.0 * samples_++ / 8000.0));
      std::memcpy(data + k, &sample, sizeof sample);
    }
  }

 private:
  long samples_ = 0;
};

TEST_F(PulseDeviceTest, LoopbackPlaysTheMicrophoneOnTheSpeakerUntilStopped) {
  // The microphone: a tone played into a sink of its own, whose monitor a remapped source
  // turns into a capture device. (PulseAudio's sine source hands out its sound in lumps of
  // two seconds, so every read from it waits up to that long.)
  RunCommand("pactl load-module module-null-sink sink_name=halvero_tone_sink >/dev/null 2>&1");
  RunCommand("pactl load-module module-remap-source master=halvero_tone_sink.monitor source_name=halvero_mic "
             ">/dev/null 2>&1");
  ToneSource tone;
  halvero::audio::PulsePlayback tonePlayer;
  ASSERT_TRUE(tonePlayer.open("halvero_tone_sink", {8000, 20}, tone));
  const int microphone = IndexOf(AudioDirection::capture, "halvero_mic");
  const int speaker = IndexOf(AudioDirection::playback, PulseTestServer::kSinkName);
  ASSERT_GE(microphone, 0);
  ASSERT_GE(speaker, 0);
  MonitorListener monitor;
  ASSERT_TRUE(monitor.Open(std::string(PulseTestServer::kSinkName) + ".monitor"));
  ASSERT_TRUE(monitor.WaitForRun(false, 5, std::chrono::seconds(5))) << "the speaker is quiet before the test";

  ASSERT_EQ(1, Device_startAudioPlayLoopbackTest(device, microphone, speaker));
  EXPECT_TRUE(monitor.WaitForRun(true, 5, std::chrono::seconds(5))) << "the tone reaches the speaker";
  Device_stopAudioPlayLoopbackTest(device);
  EXPECT_TRUE(monitor.WaitForRun(false, 10, std::chrono::seconds(5))) << "and stops with the test";
  monitor.Close();
  tonePlayer.close();
}

}  // namespace
