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
#include "support/pulse_devices.h"
#include "support/pulse_test_server.h"

namespace {

using halvero::audio::AudioDirection;
using halvero::test::PulseDeviceIndex;
using halvero::test::RunCommandOutput;
using halvero::test::PulseTestServer;

std::string DefaultSink() {
  const std::string info = RunCommandOutput("pactl info 2>/dev/null");
  const std::string key = "Default Sink: ";
  const auto at = info.find(key);
  if (at == std::string::npos) return {};
  return info.substr(at + key.size(), info.find('\n', at) - at - key.size());
}

class PulseDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.start()) GTEST_SKIP() << "no PulseAudio daemon: " << server.error();
    RunCommandOutput("pactl load-module module-null-sink sink_name=halvero_second_sink >/dev/null 2>&1");
    device = Device_initialize();
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override { Device_unInitialize(device); }

  PulseTestServer server;
  Device* device = nullptr;
};

TEST_F(PulseDeviceTest, PreferredOutputBecomesTheServersDefaultSink) {
  const int second = PulseDeviceIndex(AudioDirection::playback, "halvero_second_sink");
  const int first = PulseDeviceIndex(AudioDirection::playback, PulseTestServer::kSinkName);
  ASSERT_GE(second, 0);
  ASSERT_GE(first, 0);
  EXPECT_EQ(Device_getAudioOutputDeviceNums(device), 2);
  Device_setDefaultAudioOutputDevice(device, second);
  EXPECT_EQ(DefaultSink(), "halvero_second_sink");
  Device_setDefaultAudioOutputDevice(device, first);
  EXPECT_EQ(DefaultSink(), PulseTestServer::kSinkName);
}

TEST_F(PulseDeviceTest, VolumesSetAndReadBackPerDevice) {
  const int sink = PulseDeviceIndex(AudioDirection::playback, "halvero_second_sink");
  const int other = PulseDeviceIndex(AudioDirection::playback, PulseTestServer::kSinkName);
  const int source = PulseDeviceIndex(AudioDirection::capture, PulseTestServer::kSourceName);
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
    // The tone is about 2300 RMS; silence is 0.
    const bool loud = halvero::test::BlockRms(data, lengthBytes) > 500.0;
    std::lock_guard<std::mutex> lock(mutex_);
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

TEST_F(PulseDeviceTest, LoopbackPlaysTheMicrophoneOnTheSpeakerUntilStopped) {
  // The microphone: a tone played into a sink of its own, whose monitor a remapped source
  // turns into a capture device. (PulseAudio's sine source hands out its sound in lumps of
  // two seconds, so every read from it waits up to that long.)
  RunCommandOutput("pactl load-module module-null-sink sink_name=halvero_tone_sink >/dev/null 2>&1");
  RunCommandOutput("pactl load-module module-remap-source master=halvero_tone_sink.monitor source_name=halvero_mic "
             ">/dev/null 2>&1");
  halvero::test::SwitchableTone tone;
  halvero::audio::PulsePlayback tonePlayer;
  ASSERT_TRUE(tonePlayer.open("halvero_tone_sink", {8000, 20}, tone));
  const int microphone = PulseDeviceIndex(AudioDirection::capture, "halvero_mic");
  const int speaker = PulseDeviceIndex(AudioDirection::playback, PulseTestServer::kSinkName);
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
