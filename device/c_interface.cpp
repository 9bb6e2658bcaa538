// The exported C functions of libtamblin.so. Each checks the handle, forwards to the
// Device and keeps every C++ exception inside the library.

#include <tamblin/tamblin.h>

#include <new>

#include "device/device.h"

namespace {

// A null handle and an exception both give failure, so a caller cannot tell them apart from the
// result. The lambdas below borrow their arguments by reference, which holds because call runs
// before this returns.
template <typename Result, typename Call>
Result Guarded(Device* device, Result failure, Call call) noexcept {
  if (!device) return failure;
  try {
    return call(*device);
  } catch (...) {
    return failure;
  }
}

// The form for operations without a result: a null handle or an exception leaves the caller with
// no sign that nothing was done.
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

// 0 stands for an empty list as well as for a null handle or a failed enumeration.
int Device_getAudioInputDeviceNums(Device* device) {
  return Guarded(device, 0, [](Device& d) { return d.AudioInputDeviceNums(); });
}

// A volume of 0 is also what a null handle or an exception gives.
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

// Camera calls go through Video(), the VideoDevice that the Device creates in its constructor and
// keeps for life.
bool Device_getVideoDeviceName(Device* device, int index, char* buffer, int bufferLength) {
  return Guarded(device, false, [&](Device& d) { return d.Video().DeviceName(index, buffer, bufferLength); });
}

int Device_getVideoDeviceNums(Device* device) {
  return Guarded(device, 0, [](Device& d) { return d.Video().DeviceNums(); });
}

Device* Device_initialize(void) {
  try {
    // The nothrow form gives null when the Device itself cannot be allocated; an exception from
    // its constructor, which allocates more, lands in the catch. Both reach the host as a null
    // handle, which the other functions accept and answer with their failure value.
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

// The camera's settings are its V4L2 controls, which the application shows in a dialog
// of its own; on this platform the device library opens no window for them.
void Device_showCameraPropertyWindow(Device* device, DeviceWindow, int) {
  // Keeps the exported function callable with any handle, null included, and without effect.
  Guarded(device, [](Device&) {});
}

// The int result follows the Device's own convention, 1 for running and 0 for not, so the failure
// value is 0 rather than false.
int Device_startAudioPlayLoopbackTest(Device* device, int captureIndex, int playbackIndex) {
  return Guarded(device, 0, [&](Device& d) { return d.StartAudioPlayLoopbackTest(captureIndex, playbackIndex); });
}

bool Device_startVideoPreview(Device* device, DeviceWindow owner, int index, int left, int top, int width,
                              int height) {
  return Guarded(device, false,
                 [&](Device& d) { return d.Video().StartPreview(owner, index, left, top, width, height); });
}

void Device_stopAudioPlayLoopbackTest(Device* device) {
  Guarded(device, [](Device& d) { d.StopAudioPlayLoopbackTest(); });
}

void Device_stopVideoPreview(Device* device) {
  Guarded(device, [](Device& d) { d.Video().StopPreview(); });
}

// Ends the handle's life: the destructor stops a running loopback test and the preview before the
// memory goes. The host must not use the pointer afterwards, not even for a second call here,
// since only null is recognised as no handle.
void Device_unInitialize(Device* device) {
  Guarded(device, [](Device& d) { delete &d; });
}
