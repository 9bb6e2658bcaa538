// The device library against a private PulseAudio daemon: device lists, the preferred
// device and volumes through the pulse mixer plugin, as a host sees them.

#include <gtest/gtest.h>
#include <tamblin/tamblin.h>

#include <cstdio>
#include <string>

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

}  // namespace
