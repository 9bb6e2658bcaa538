#include "device/device.h"

#include <cstring>

#include "device/pulse_preferred_device.h"
#include "device/volume_control.h"
#include "platform/net/local_address_list.h"
#include "platform/net/system_interface_source.h"

using halvero::audio::AudioDirection;

namespace {

// The longest prefix of text that fits in capacity bytes without splitting a UTF-8
// character.
std::size_t Utf8Prefix(const std::string& text, std::size_t capacity) {
  if (text.size() <= capacity) return text.size();
  std::size_t end = capacity;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

void CopyText(const std::string& text, char* buffer, int bufferLength) {
  const std::size_t length = Utf8Prefix(text, static_cast<std::size_t>(bufferLength) - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace

Device::Device(DeviceServices services) : services_(std::move(services)) {
  if (!services_.mixers) services_.mixers = std::make_shared<halvero::audio::AlsaMixerBackend>();
  if (!services_.interfaces) services_.interfaces = std::make_shared<halvero::net::SystemInterfaceSource>();
}

Device::~Device() = default;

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

bool Device::DeviceName(AudioDirection direction, int index, char* buffer, int bufferLength) {
  if (!buffer || bufferLength < kNameBufferBytes) return false;
  const auto device = Devices().device(direction, index);
  if (!device) return false;
  CopyText(device->name, buffer, bufferLength);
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
  const std::size_t position =
      index >= 0 && static_cast<std::size_t>(index) < addresses.size() ? static_cast<std::size_t>(index)
                                                                        : addresses.size() - 1;
  CopyText(addresses[position], buffer, bufferLength);
  return true;
}
