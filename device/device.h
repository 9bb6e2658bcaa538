#pragma once
// The object behind a device library handle: the sound device lists, the mixer volumes,
// the preferred sound devices and the host's IPv4 address. The sound system, the mixers
// and the interface list are injected; the default is the system's.
//
// Thread: not synchronised. The host calls every operation from one thread (its GUI
// thread), as the C interface requires.

#include <functional>
#include <memory>

#include "device/audio_device.h"
#include "device/video_device.h"
#include "device/preferred_device.h"
#include "platform/audio/alsa_mixer.h"
#include "platform/audio/audio_device_backend.h"
#include "platform/audio/audio_device_enumerator.h"
#include "platform/net/interface_source.h"

// What a Device talks to. Null members are replaced by the system's own: the audio
// backend is then chosen on first use (PulseAudio when a server answers, else ALSA), so
// making a handle never waits for a sound server.
struct DeviceServices {
  std::shared_ptr<const halvero::audio::AudioDeviceBackend> audioBackend;
  std::shared_ptr<const halvero::audio::MixerBackend> mixers;
  std::shared_ptr<const halvero::net::InterfaceSource> interfaces;
  // Default: the server's default source or sink on PulseAudio, nothing on ALSA.
  std::shared_ptr<PreferredDevice> preferred;
  // The loopback test's streams. Default: the sound system's (PulseAudio or ALSA, as the
  // enumeration chose); no sound system starts no test.
  std::function<std::unique_ptr<halvero::audio::CaptureStream>()> loopbackCapture;
  std::function<std::unique_ptr<halvero::audio::PlaybackStream>()> loopbackPlayback;
  // The cameras (default: the system's V4L2 devices) and the X server the host's windows
  // are on (empty: $DISPLAY).
  std::shared_ptr<halvero::video::V4l2System> cameras;
  std::string displayName;
};

class Device {
 public:
  // Text buffers for device names must hold at least this many bytes.
  static constexpr int kNameBufferBytes = 512;
  // "255.255.255.255" and its terminating zero.
  static constexpr int kAddressBufferBytes = 16;

  explicit Device(DeviceServices services = {});
  // Stops a running loopback test and camera preview, joining their threads.
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int AudioInputDeviceNums();
  int AudioOutputDeviceNums();
  // False, buffer untouched, when buffer is null, bufferLength < 512 or index is out of
  // range; otherwise the name, cut to the buffer on a UTF-8 character boundary.
  bool AudioInputDeviceName(int index, char* buffer, int bufferLength);
  bool AudioOutputDeviceName(int index, char* buffer, int bufferLength);

  // Makes the device the system's preferred one; an unknown id does nothing.
  void SetDefaultAudioInputDevice(int waveInId);
  void SetDefaultAudioOutputDevice(int waveOutId);

  int AudioInputVolume(int waveInId);
  void SetAudioInputVolume(int waveInId, int volume);
  int AudioOutputVolume(int waveOutId);
  void SetAudioOutputVolume(int waveOutId, int volume);

  // The index-th usable IPv4 address (the default route's interface first); the last one
  // when index is past the end. False when buffer is null, bufferLength < 16 or the host
  // has no usable address.
  bool LocalIP(int index, char* buffer, int bufferLength);

  // The microphone at captureIndex heard through the speaker at playbackIndex. 1 only when
  // both run (a running test is stopped first); 0, nothing running, when either does not
  // start or an index is outside 0 ... 9. An index past the listed devices opens the
  // sound system's default device.
  int StartAudioPlayLoopbackTest(int captureIndex, int playbackIndex);
  // Stops the test and joins its threads; nothing when none runs.
  void StopAudioPlayLoopbackTest();
  bool LoopbackRunning() const { return audio_.loopbackRunning; }
  const OrvaAudioPlayback::CDirectSoundMgr* RunningLoopbackTest() const { return audio_.loopbackTest.get(); }

  // Cameras and the preview: see VideoDevice.
  VideoDevice& Video() { return *video_; }

 private:
  const halvero::audio::AudioDeviceEnumerator& Devices();
  void SetPreferred(halvero::audio::AudioDirection direction, int id);
  bool DeviceName(halvero::audio::AudioDirection direction, int index, char* buffer, int bufferLength);

  void MakeLoopbackStreams();

  std::unique_ptr<VideoDevice> video_;
  AudioDevice audio_;
  DeviceServices services_;
  std::unique_ptr<halvero::audio::AudioDeviceEnumerator> devices_;  // made on first use
};
