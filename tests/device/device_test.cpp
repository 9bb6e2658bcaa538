/*
 * Checks how a Device reports local addresses and audio device names and how it passes on a
 * preferred device, with fakes in place of the system's audio, mixer and network services. Tests
 * fill a DeviceServices with fakes, move it into the Device and then call it by index with
 * caller-owned buffers. Buffers are pre-filled with a known text or byte, so a refused call can be
 * shown to have written nothing. The list tests keep shared pointers to the backend and the
 * recorder, which lets them change the device list or read the recorded calls after the Device has
 * been built.
 */
#include "device/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_audio_device_backend.h"
#include "support/fake_interface_source.h"
#include "support/fake_mixer_backend.h"

namespace {

using halvero::audio::AudioDeviceEntry;
using halvero::audio::AudioDirection;
using halvero::test::FakeAudioDeviceBackend;
using halvero::test::FakeInterfaceSource;
using halvero::test::FakeMixerBackend;

class RecordingPreferredDevice : public PreferredDevice {
 public:
  // Keeps the backend id and not the display name, since the id is what the test compares; call
  // order is kept too.
  void Set(AudioDirection direction, const AudioDeviceEntry& device) override { calls.emplace_back(direction, device.backendId); }
  std::vector<std::pair<AudioDirection, std::string>> calls;
};

// Builds a Device for the address tests only: the audio backend has no devices set and no
// preferred-device service is given.
Device MakeDevice(std::vector<halvero::net::NetworkInterface> interfaces, std::string route = "") {
  DeviceServices services;
  services.audioBackend = std::make_shared<FakeAudioDeviceBackend>();
  services.mixers = std::make_shared<FakeMixerBackend>();
  services.interfaces = std::make_shared<FakeInterfaceSource>(std::move(interfaces), std::move(route));
  return Device(std::move(services));
}

TEST(DeviceLocalIP, IndexBufferAndEmptyHost) {
  Device two = MakeDevice({FakeInterfaceSource::up("eth0", 192, 168, 1, 20), FakeInterfaceSource::up("wlan0", 10, 0, 0, 7)});
  // Its sole interface is the loopback one, which does not count as a usable address.
  Device none = MakeDevice({{"lo", {127, 0, 0, 1}, true, true}});
  struct Case {
    const char* scenario;
    Device* device;
    int index;
    int bufferLength;
    bool expected;
    const char* text;  // what the buffer holds afterwards
  };
  const Case cases[] = {
      {"first", &two, 0, 16, true, "192.168.1.20"},
      {"second", &two, 1, 16, true, "10.0.0.7"},
      {"past the end gives the last", &two, 5, 16, true, "10.0.0.7"},
      {"negative gives the last", &two, -1, 16, true, "10.0.0.7"},
      {"buffer of 15 refused", &two, 0, 15, false, "untouched"},
      {"no usable address is a failure", &none, 0, 64, false, "untouched"},
  };
  for (const Case& c : cases) {
    char buffer[64] = "untouched";
    EXPECT_EQ(c.device->LocalIP(c.index, buffer, c.bufferLength), c.expected) << c.scenario;
    EXPECT_STREQ(buffer, c.text) << c.scenario;
  }
  EXPECT_FALSE(two.LocalIP(0, nullptr, 16));

  Device longest = MakeDevice({FakeInterfaceSource::up("x", 255, 255, 255, 255)});
  // The longest dotted address has 15 characters, so 16 bytes hold it with its terminator and
  // nothing to spare.
  char exact[16];
  ASSERT_TRUE(longest.LocalIP(0, exact, sizeof exact));
  EXPECT_STREQ(exact, "255.255.255.255");
}

// docker0 is listed first, but the route names eth0, so index 0 must give eth0's address.
TEST(DeviceLocalIP, DefaultRouteInterfaceComesFirst) {
  Device device = MakeDevice({FakeInterfaceSource::up("docker0", 172, 17, 0, 1), FakeInterfaceSource::up("eth0", 192, 168, 1, 20)}, "eth0");
  char buffer[16];
  ASSERT_TRUE(device.LocalIP(0, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "192.168.1.20");
}

// Two capture devices and one playback device make the two directions distinguishable by count.
// The shared pointers below are initialised before the constructor body runs, so the body can fill
// the backend and hand both over.
class DeviceListsTest : public ::testing::Test {
 protected:
  DeviceListsTest() {
    backend->set(AudioDirection::capture, {{"Built-in Microphone", "alsa_input.pci"}, {"USB Headset", "alsa_input.usb"}});
    backend->set(AudioDirection::playback, {{"Speakers", "alsa_output.pci"}});
    DeviceServices services;
    services.audioBackend = backend;
    services.mixers = std::make_shared<FakeMixerBackend>();
    services.interfaces = std::make_shared<FakeInterfaceSource>();
    services.preferred = preferred;
    device = std::make_unique<Device>(std::move(services));
  }
  std::shared_ptr<FakeAudioDeviceBackend> backend = std::make_shared<FakeAudioDeviceBackend>();
  std::shared_ptr<RecordingPreferredDevice> preferred = std::make_shared<RecordingPreferredDevice>();
  std::unique_ptr<Device> device;
};

TEST_F(DeviceListsTest, CountsAndNames) {
  EXPECT_EQ(device->AudioInputDeviceNums(), 2);
  EXPECT_EQ(device->AudioOutputDeviceNums(), 1);
  char buffer[600];
  ASSERT_TRUE(device->AudioInputDeviceName(1, buffer, 512));
  EXPECT_STREQ(buffer, "USB Headset");
  ASSERT_TRUE(device->AudioOutputDeviceName(0, buffer, 512));
  EXPECT_STREQ(buffer, "Speakers");

  struct Case {
    const char* scenario;
    int index;
    int length;
  };
  // Unlike LocalIP, a name lookup refuses an index outside the list instead of falling back to the
  // last entry. The first case has a valid index, so only its length, one below 512, can cause the
  // refusal.
  for (const Case& c : {Case{"buffer of 511", 0, 511}, Case{"index past the end", 2, 512}, Case{"negative index", -1, 512}}) {
    std::strcpy(buffer, "untouched");
    EXPECT_FALSE(device->AudioInputDeviceName(c.index, buffer, c.length)) << c.scenario;
    EXPECT_STREQ(buffer, "untouched") << c.scenario;
  }
  EXPECT_FALSE(device->AudioOutputDeviceName(0, nullptr, 512));
}

TEST_F(DeviceListsTest, LongNameIsCutOnACharacterBoundary) {
  std::string euros;
  for (int i = 0; i < 200; ++i) euros += "\xe2\x82\xac";  // 600 bytes of three-byte characters
  // Replaces the list after the Device was built, so the new name is found only if the list is
  // read again from the backend.
  backend->set(AudioDirection::playback, {{euros, "x"}});
  char buffer[600];
  std::memset(buffer, 'Z', sizeof buffer);
  ASSERT_TRUE(device->AudioOutputDeviceName(0, buffer, 512));
  EXPECT_EQ(std::strlen(buffer), 510u) << "170 whole characters fit in 511 bytes";
  EXPECT_EQ(std::string(buffer), euros.substr(0, 510));
  // 170 characters take bytes 0 to 509 and the terminator byte 510, so byte 511 keeps its Z. A
  // 171st character would need 513 bytes.
  EXPECT_EQ(buffer[511], 'Z') << "nothing written past the buffer";
}

TEST_F(DeviceListsTest, PreferredDeviceByIndex) {
  device->SetDefaultAudioInputDevice(1);
  device->SetDefaultAudioOutputDevice(0);
  device->SetDefaultAudioOutputDevice(3);   // unknown: nothing
  device->SetDefaultAudioInputDevice(-1);
  // Just the two valid indexes reach the recorder, in call order; 3 and -1 must add no entry.
  const std::vector<std::pair<AudioDirection, std::string>> expected = {
      {AudioDirection::capture, "alsa_input.usb"}, {AudioDirection::playback, "alsa_output.pci"}};
  EXPECT_EQ(preferred->calls, expected);
}

}  // namespace
