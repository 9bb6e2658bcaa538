/*
 * Checks volumes between the host's range of 0 to 65535 and the raw ranges of mixer controls. A
 * call names a device by index, the device's backend id leads to a mixer name, and the controls of
 * that mixer are read or set. Tests register fake mixers by name and then compare what the Device
 * reports with the raw values in the controls. The last test covers the step from device id to
 * mixer name on its own.
 */
#include <gtest/gtest.h>

#include "device/device.h"
#include "device/volume_in.h"
#include "platform/audio/alsa_mixer.h"
#include "support/fake_audio_device_backend.h"
#include "support/fake_interface_source.h"
#include "support/fake_mixer_backend.h"

namespace {

using halvero::audio::AudioDirection;
using halvero::test::FakeAudioDeviceBackend;
using halvero::test::FakeInterfaceSource;
using halvero::test::FakeMixerBackend;

// Device 0 of each direction is on card PCH (mixer "hw:CARD=PCH"), device 1 behind the
// ALSA default (mixer "default").
class VolumeTest : public ::testing::Test {
 protected:
  // The device is built while no mixer is registered yet. Tests add theirs afterwards, which works
  // because device and fixture share one fake and the controls are looked up again at each call.
  VolumeTest() {
    auto backend = std::make_shared<FakeAudioDeviceBackend>(
        std::vector<halvero::audio::AudioDeviceEntry>{{"Mic", "front:CARD=PCH,DEV=0"}, {"Pulse in", "alsa_input.usb"}},
        std::vector<halvero::audio::AudioDeviceEntry>{{"Speakers", "front:CARD=PCH,DEV=0"}, {"Pulse out", "alsa_output.usb"}});
    DeviceServices services;
    services.audioBackend = backend;
    services.mixers = mixers;
    services.interfaces = std::make_shared<FakeInterfaceSource>();
    device = std::make_unique<Device>(std::move(services));
  }
  // Initialised here, before the constructor body runs, since the body already passes it to the
  // device.
  std::shared_ptr<FakeMixerBackend> mixers = std::make_shared<FakeMixerBackend>();
  std::unique_ptr<Device> device;
};

TEST_F(VolumeTest, OutputSetThenReadBackOnBothLines) {
  // The reference leads to the live controls, so a test can read what was set and also change a
  // value behind the device's back.
  auto& card = mixers->add("hw:CARD=PCH", {FakeMixerBackend::playback("Master"), FakeMixerBackend::playback("PCM")});
  device->SetAudioOutputVolume(0, 40000);
  EXPECT_EQ(card[0].playbackValue, 40000);
  EXPECT_EQ(card[1].playbackValue, 40000);
  EXPECT_EQ(device->AudioOutputVolume(0), 40000);

  card[0].playbackValue = 65535;  // Master
  card[1].playbackValue = 65533;  // PCM
  // (65535 + 65533) / 2 = 65534.
  EXPECT_EQ(device->AudioOutputVolume(0), 65534) << "the mean of both lines";

  for (int outOfRange : {65536, -1, -40000}) {
    device->SetAudioOutputVolume(0, outOfRange);
    EXPECT_EQ(card[0].playbackValue, 65535) << outOfRange;
    EXPECT_EQ(card[1].playbackValue, 65533) << outOfRange;
  }
}

TEST_F(VolumeTest, OutputWithOneOrNoReadableLine) {
  struct Case {
    const char* scenario;
    FakeMixerBackend::Elements elements;
    int expected;
  };
  // A line that is missing is left out of the mean and not counted as 0: "PCM only" gives 1234,
  // not 617. A control running from 5 to 5 has no width to scale by, so it counts as unreadable.
  const Case cases[] = {
      {"master only", {FakeMixerBackend::playback("Master", 0, 65535, 30000)}, 30000},
      {"PCM only", {FakeMixerBackend::playback("PCM", 0, 65535, 1234)}, 1234},
      {"no playback control", {FakeMixerBackend::capture("Capture")}, -1},
      {"a control without range", {FakeMixerBackend::playback("Master", 5, 5, 5)}, -1},
  };
  for (const Case& c : cases) {
    // Adding under a name already in use replaces that mixer; otherwise the Master of the first
    // row would still weigh in the second.
    mixers->add("hw:CARD=PCH", c.elements);
    EXPECT_EQ(device->AudioOutputVolume(0), c.expected) << c.scenario;
  }
  EXPECT_EQ(device->AudioOutputVolume(7), -1) << "no such device";
  // Device 1 exists, but no "default" mixer was added. The host gets the same -1 as for an unknown
  // device.
  EXPECT_EQ(device->AudioOutputVolume(1), -1) << "mixer cannot be opened";
}

TEST_F(VolumeTest, RawRangesAreScaledToTheHostRange) {
  auto& card = mixers->add("hw:CARD=PCH", {FakeMixerBackend::playback("Master", 0, 87)});
  // Raw values are rounded to the nearest step: 32768 * 87 / 65535 is 43.5007 and gives 44, and
  // 753 gives 0.9996 and so 1. Cutting off the fraction would give 43 and 0.
  const std::pair<int, long> cases[] = {{0, 0}, {65535, 87}, {32768, 44}, {753, 1}};
  for (const auto& [host, raw] : cases) {
    device->SetAudioOutputVolume(0, host);
    EXPECT_EQ(card[0].playbackValue, raw) << host;
  }
  // A coarse control does not return what was set: 32768 was stored as 44, and 44 reads back as
  // 33144.
  card[0].playbackValue = 44;
  EXPECT_EQ(device->AudioOutputVolume(0), 33144);  // 44 / 87 of 65535, rounded

  auto& pulse = mixers->add("default", {FakeMixerBackend::playback("Master", 0, 65536)});
  device->SetAudioOutputVolume(1, 65535);
  EXPECT_EQ(pulse[0].playbackValue, 65536) << "the top of the host range is the top of the control";
}

TEST_F(VolumeTest, InputFollowsTheSelectedCaptureSource) {
  // The selector stands at item 1, "Mic", so the capture control of that name is used, although
  // "Capture" comes first.
  auto& card = mixers->add("hw:CARD=PCH", {FakeMixerBackend::capture("Capture", 0, 65535, 100),
                                           FakeMixerBackend::capture("Mic", 0, 65535, 200),
                                           FakeMixerBackend::source("Capture Source", {"Line", "Mic"}, 1)});
  EXPECT_EQ(device->AudioInputVolume(0), 200);
  device->SetAudioInputVolume(0, 5000);
  EXPECT_EQ(card[1].captureValue, 5000);
  EXPECT_EQ(card[0].captureValue, 100);
  device->SetAudioInputVolume(0, 70000);
  EXPECT_EQ(card[1].captureValue, 5000) << "out of range is ignored";

  // A selected source without a control of its own does not fall back to another one: the read
  // gives -1 and the set changes nothing.
  card[2].selectedItem = 0;  // "Line": no capture control of that name
  EXPECT_EQ(device->AudioInputVolume(0), -1);
  device->SetAudioInputVolume(0, 9);
  EXPECT_EQ(card[0].captureValue, 100);
  EXPECT_EQ(card[1].captureValue, 5000);
}

TEST_F(VolumeTest, InputWithoutSelectorUsesTheFirstCaptureControl) {
  // The playback control in front is passed over, so the first capture control is element 1.
  auto& pulse = mixers->add("default", {FakeMixerBackend::playback("Master"), FakeMixerBackend::capture("Capture", 0, 65535, 777)});
  EXPECT_EQ(device->AudioInputVolume(1), 777);
  device->SetAudioInputVolume(1, 65535);
  EXPECT_EQ(pulse[1].captureValue, 65535);
  EXPECT_EQ(device->AudioInputVolume(0), -1) << "card mixer missing";

  mixers->add("hw:CARD=PCH", {FakeMixerBackend::playback("Master")});
  EXPECT_EQ(device->AudioInputVolume(0), -1) << "no capture control";
}

// A mixer belongs to a card, so ALSA names keep the card and lose the device number: "plughw:1,0"
// becomes "hw:1". Names without a card use "default".
TEST(MixerNameForDevice, CardOfAlsaNamesPluginOfPulseDevices) {
  using halvero::audio::AudioBackendKind;
  struct Case {
    AudioBackendKind kind;
    const char* device;
    const char* mixer;
  };
  // PulseAudio names go between double quotes as an argument of the plugin. A name that itself
  // holds a quote would end the argument early, so it gets plain "pulse", as an empty one does.
  const Case cases[] = {
      {AudioBackendKind::alsa, "front:CARD=PCH,DEV=0", "hw:CARD=PCH"},
      {AudioBackendKind::alsa, "sysdefault:CARD=Headset", "hw:CARD=Headset"},
      {AudioBackendKind::alsa, "plughw:1,0", "hw:1"},
      {AudioBackendKind::alsa, "hw:2", "hw:2"},
      {AudioBackendKind::alsa, "hw:", "default"},
      {AudioBackendKind::alsa, "default", "default"},
      {AudioBackendKind::alsa, "pulse", "default"},
      {AudioBackendKind::fake, "", "default"},
      {AudioBackendKind::pulseAudio, "alsa_output.pci-0000_00_1f.3.analog-stereo",
       "pulse:\"alsa_output.pci-0000_00_1f.3.analog-stereo\""},
      {AudioBackendKind::pulseAudio, "bad\",name", "pulse"},
      {AudioBackendKind::pulseAudio, "", "pulse"},
  };
  for (const Case& c : cases) EXPECT_EQ(halvero::audio::mixerNameForDevice(c.kind, c.device), c.mixer) << c.device;
}

}  // namespace
