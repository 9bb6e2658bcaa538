/*
 * Answers the C interface's calls by combining a sound device enumeration, the mixers, the
 * interface list and the cameras, all held in one DeviceServices. The constructor fills in the
 * missing mixers, interfaces and cameras, while whatever depends on the kind of sound system waits
 * until an operation needs it. Device indexes are resolved through the one cached enumeration, so
 * names, volumes, preferred devices and the loopback test share a numbering. A loopback test is
 * owned here from a successful start until it is stopped or the Device is destroyed.
 */
#include "device/device.h"

#include <cstring>

#include "device/device_text.h"
#include "device/pulse_preferred_device.h"
#include "device/volume_control.h"
#include "platform/audio/alsa_pcm_capture.h"
#include "platform/audio/alsa_pcm_playback.h"
#include "platform/audio/pulse_capture.h"
#include "platform/audio/pulse_playback.h"
#include "platform/net/local_address_list.h"
#include "platform/net/system_interface_source.h"

using halvero::audio::AudioDirection;


// audioBackend, preferred and the loopback factories may stay null here; Devices(), SetPreferred
// and MakeLoopbackStreams deal with them later. video_ is created in the body because it is
// declared before services_: in the initialiser list it would be built before the cameras it
// needs.
Device::Device(DeviceServices services) : services_(std::move(services)) {
  if (!services_.mixers) services_.mixers = std::make_shared<halvero::audio::AlsaMixerBackend>();
  if (!services_.interfaces) services_.interfaces = std::make_shared<halvero::net::SystemInterfaceSource>();
  if (!services_.cameras) services_.cameras = halvero::video::SystemV4l2Instance();
  video_ = std::make_unique<VideoDevice>(services_.cameras, services_.displayName);
}

// Stopping both here ends their threads while all the members still exist.
Device::~Device() {
  StopAudioPlayLoopbackTest();
  video_->StopPreview();
}

// The first call creates the enumerator and later calls return the same one. The check is
// unlocked, which relies on the handle's single-thread rule.
const halvero::audio::AudioDeviceEnumerator& Device::Devices() {
  if (!devices_) {
    devices_ = services_.audioBackend
                   ? std::make_unique<halvero::audio::AudioDeviceEnumerator>(services_.audioBackend)
                   : std::make_unique<halvero::audio::AudioDeviceEnumerator>();
  }
  return *devices_;
}

int Device::AudioInputDeviceNums() { return Devices().count(AudioDirection::capture); }
int Device::AudioOutputDeviceNums() { return Devices().count(AudioDirection::playback); }

// The buffer is checked before Devices() is called, so a call with a bad buffer does not set off
// the first enumeration.
bool Device::DeviceName(AudioDirection direction, int index, char* buffer, int bufferLength) {
  if (!buffer || bufferLength < kNameBufferBytes) return false;
  const auto device = Devices().device(direction, index);
  if (!device) return false;
  // With the minimum of 512 bytes, up to 511 bytes of the name are copied, followed by the
  // terminating zero.
  CopyTextBounded(device->name, buffer, bufferLength);
  return true;
}

bool Device::AudioInputDeviceName(int index, char* buffer, int bufferLength) {
  return DeviceName(AudioDirection::capture, index, buffer, bufferLength);
}

bool Device::AudioOutputDeviceName(int index, char* buffer, int bufferLength) {
  return DeviceName(AudioDirection::playback, index, buffer, bufferLength);
}

void Device::SetPreferred(AudioDirection direction, int id) {
  const auto device = Devices().device(direction, id);
  if (!device) return;
  // The kind of sound system decides the implementation, which is then kept for later calls; an
  // injected one is used as it is.
  if (!services_.preferred) {
    if (Devices().kind() == halvero::audio::AudioBackendKind::pulseAudio) {
      services_.preferred = std::make_shared<PulsePreferredDevice>();
    } else {
      services_.preferred = std::make_shared<NoPreferredDevice>();
    }
  }
  services_.preferred->Set(direction, *device);
}

void Device::SetDefaultAudioInputDevice(int waveInId) { SetPreferred(AudioDirection::capture, waveInId); }
void Device::SetDefaultAudioOutputDevice(int waveOutId) { SetPreferred(AudioDirection::playback, waveOutId); }

// The volume calls each build a CVolumeControl for that one call, so the Device keeps no volume
// state of its own.
int Device::AudioInputVolume(int waveInId) { return CVolumeControl(Devices(), *services_.mixers).GetInputVolume(waveInId); }

void Device::SetAudioInputVolume(int waveInId, int volume) {
  CVolumeControl(Devices(), *services_.mixers).SetInputVolume(waveInId, volume);
}

int Device::AudioOutputVolume(int waveOutId) {
  return CVolumeControl(Devices(), *services_.mixers).GetOutputVolume(waveOutId);
}

void Device::SetAudioOutputVolume(int waveOutId, int volume) {
  CVolumeControl(Devices(), *services_.mixers).SetOutputVolume(waveOutId, volume);
}

bool Device::LocalIP(int index, char* buffer, int bufferLength) {
  if (!buffer || bufferLength < kAddressBufferBytes) return false;
  const auto addresses = halvero::net::LocalAddressList(*services_.interfaces).addresses();
  if (addresses.empty()) return false;
  // With two addresses, index 0 gives the first and 1 the second; 5 gives the second again, and so
  // does -1. The empty list was turned away above, so size() - 1 cannot wrap.
  const std::size_t position =
      index >= 0 && static_cast<std::size_t>(index) < addresses.size() ? static_cast<std::size_t>(index)
                                                                        : addresses.size() - 1;
  CopyTextBounded(addresses[position], buffer, bufferLength);
  return true;
}

// Stores factories rather than streams, because each test takes ownership of a fresh pair.
// Injected factories are kept only when both are set; with just one, the switch replaces the pair.
void Device::MakeLoopbackStreams() {
  if (services_.loopbackCapture && services_.loopbackPlayback) return;
  switch (Devices().kind()) {
    case halvero::audio::AudioBackendKind::pulseAudio:
      services_.loopbackCapture = [] { return std::make_unique<halvero::audio::PulseCapture>(); };
      services_.loopbackPlayback = [] { return std::make_unique<halvero::audio::PulsePlayback>(); };
      break;
    case halvero::audio::AudioBackendKind::alsa:
      services_.loopbackCapture = [] { return std::make_unique<halvero::audio::AlsaPcmCapture>(); };
      services_.loopbackPlayback = [] { return std::make_unique<halvero::audio::AlsaPcmPlayback>(); };
      break;
    // The factories stay as they were, and StartAudioPlayLoopbackTest returns 0 if one is missing.
    default:
      break;
  }
}

int Device::StartAudioPlayLoopbackTest(int captureIndex, int playbackIndex) {
  constexpr int kRows = OrvaAudioPlayback::CDirectSoundMgr::kTableEntries;
  if (captureIndex < 0 || captureIndex >= kRows || playbackIndex < 0 || playbackIndex >= kRows) return 0;
  // The old test's threads end and its streams close before new ones are opened, possibly on the
  // same devices.
  StopAudioPlayLoopbackTest();
  MakeLoopbackStreams();
  if (!services_.loopbackCapture || !services_.loopbackPlayback) return 0;
  // PulseAudio opens its default device for no name; ALSA's is called "default".
  const std::string defaultDevice = Devices().kind() == halvero::audio::AudioBackendKind::alsa ? "default" : "";
  auto test = std::make_unique<OrvaAudioPlayback::CDirectSoundMgr>(Devices(), services_.loopbackCapture(),
                                                                   services_.loopbackPlayback(), defaultDevice);
  // A test that fails to start is destroyed on return, and audio_ still says that none runs.
  if (!test->Start(captureIndex, playbackIndex)) return 0;
  audio_.loopbackTest = std::move(test);
  audio_.loopbackRunning = true;
  return 1;
}

void Device::StopAudioPlayLoopbackTest() {
  // Makes a repeated stop harmless; the destructor and each new start call this without asking
  // whether a test runs.
  if (!audio_.loopbackRunning || !audio_.loopbackTest) return;
  audio_.loopbackTest->Stop();
  audio_.loopbackTest.reset();
  audio_.loopbackRunning = false;
}
