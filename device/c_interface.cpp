// The exported C functions of libtamblin.so. Each checks the handle, forwards to the
// Device and keeps every C++ exception inside the library.

#include <tamblin/tamblin.h>

#include <new>

#include "device/device.h"

namespace {

template <typename Result, typename Call>
Result Guarded(Device* device, Result failure, Call call) noexcept {
  if (!device) return failure;
  try {
    return call(*device);
  } catch (...) {
    return failure;
  }
}

template <typename Call>
void Guarded(Device* device, Call call) noexcept {
  if (!device) return;
  try {
    call(*device);
  } catch (...) {
  }
}

}  // namespace

bool Device_getAudioInputDeviceName(Device* device, int index, char* buffer, int bufferLength) {
  return Guarded(device, false, [&](Device& d) { return d.AudioInputDeviceName(index, buffer, bufferLength); });
}

int Device_getAudioInputDeviceNums(Device* device) {
  return Guarded(device, 0, [](Device& d) { return d.AudioInputDeviceNums(); });
}

int Device_getAudioInputVolume(Device* device, int waveInId) {
  return Guarded(device, 0, [&](Device& d) { return d.AudioInputVolume(waveInId); });
}

bool Device_getAudioOutputDeviceName(Device* device, int index, char* buffer, int bufferLength) {
  return Guarded(device, false, [&](Device& d) { return d.AudioOutputDeviceName(index, buffer, bufferLength); });
}

int Device_getAudioOutputDeviceNums(Device* device) {
  return Guarded(device, 0, [](Device& d) { return d.AudioOutputDeviceNums(); });
}

int Device_getAudioOutputVolume(Device* device, int waveOutId) {
  return Guarded(device, 0, [&](Device& d) { return d.AudioOutputVolume(waveOutId); });
}

bool Device_getLocalIP(Device* device, int index, char* buffer, int bufferLength) {
  return Guarded(device, false, [&](Device& d) { return d.LocalIP(index, buffer, bufferLength); });
}

// Camera lists, preview and property pages come with the video support; until then there
// is no camera to report.
bool Device_getVideoDeviceName(Device* device, int, char*, int) {
  return Guarded(device, false, [](Device&) { return false; });
}

int Device_getVideoDeviceNums(Device* device) {
  return Guarded(device, 0, [](Device&) { return 0; });
}

Device* Device_initialize(void) {
  try {
    return new (std::nothrow) Device();
  } catch (...) {
    return nullptr;
  }
}

void Device_setAudioInputVolume(Device* device, int waveInId, int volume) {
  Guarded(device, [&](Device& d) { d.SetAudioInputVolume(waveInId, volume); });
}

void Device_setAudioOutputVolume(Device* device, int waveOutId, int volume) {
  Guarded(device, [&](Device& d) { d.SetAudioOutputVolume(waveOutId, volume); });
}

void Device_setDefaultAudioInputDevice(Device* device, int waveInId) {
  Guarded(device, [&](Device& d) { d.SetDefaultAudioInputDevice(waveInId); });
}

void Device_setDefaultAudioOutputDevice(Device* device, int waveOutId) {
  Guarded(device, [&](Device& d) { d.SetDefaultAudioOutputDevice(waveOutId); });
}

void Device_showCameraPropertyWindow(Device* device, DeviceWindow, int) {
  Guarded(device, [](Device&) {});
}

int Device_startAudioPlayLoopbackTest(Device* device, int captureIndex, int playbackIndex) {
  return Guarded(device, 0, [&](Device& d) { return d.StartAudioPlayLoopbackTest(captureIndex, playbackIndex); });
}

bool Device_startVideoPreview(Device* device, DeviceWindow, int, int, int, int, int) {
  return Guarded(device, false, [](Device&) { return false; });
}

void Device_stopAudioPlayLoopbackTest(Device* device) {
  Guarded(device, [](Device& d) { d.StopAudioPlayLoopbackTest(); });
}

void Device_stopVideoPreview(Device* device) {
  Guarded(device, [](Device&) {});
}

void Device_unInitialize(Device* device) {
  Guarded(device, [](Device& d) { delete &d; });
}
