#pragma once
// The audio engine's entry object: it owns the sound devices and everything between them
// and the RTP side (capture, echo and gain hooks, encoding, the jitter-buffer channels,
// the mixer and conference, recording and the host's stream callbacks).
//
// Thread: the operations are called by the core's audio adapter, one at a time; the
// stream callbacks run on the engine's worker thread, never on a device thread.

#include <cstdint>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_data_handlers.h"
#include "core/media/audio/audio_device_info.h"
#include "core/media/audio/audio_option.h"
#include "core/media/audio/stream_callback_slot.h"

namespace OrvaLib {

// Modes of SetStreamCallback; any other value calls nothing.
enum AudioStreamMode : int {
  AUDIO_STREAM_MICROPHONE = 1,  // the processed microphone sound
  AUDIO_STREAM_FAR_END = 2,     // the far end as played
};

class IAudioManager {
public:
  virtual ~IAudioManager() = default;
  // Fill at most `capacity` records; the number written. A record's index is the device's
  // position in the shared enumeration (records are packed, so it can differ from its slot).
  virtual int GetCaptureDevices(AudioDeviceInfo* devices, int capacity) = 0;
  virtual int GetPlaybackDevices(AudioDeviceInfo* devices, int capacity) = 0;
  virtual int OpenCapture(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                          CAudioCaptureDataHandler* handler) = 0;
  virtual int SetCaptureInputFile(const char* path, int on, int endMode) = 0;
  virtual void CloseCapture() = 0;
  virtual int EnableRecording(int on) = 0;
  virtual int SetRecordPathName(const char* folder, const char* baseName, int format) = 0;
  virtual void SetMixedStreamCallback(int enable, void* user, AudioStreamCallback function) = 0;
  virtual void SetStreamCallback(int mode, void* user, AudioStreamCallback function) = 0;
  virtual int EnableConference(int on, CConfMixDataHandler* handler) = 0;
  virtual int FlushChannels() = 0;
  virtual int SetJitterBuffer(int depthPackets, int poolSize) = 0;
  virtual int AddChannel(int channelId, int payloadType) = 0;
  virtual int RemoveChannel(int channelId) = 0;
  virtual int HasChannel(int channelId) = 0;
  virtual int SetChannelHold(int channelId, int hold) = 0;
  virtual int PutReceivedPacket(int channelId, const AudioBlock* block) = 0;
  virtual int OpenPlayback(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                           CAudioPlayDataHandler* handler) = 0;
  virtual void ClosePlayback() = 0;
  virtual int SetOption(int option, const int* value) = 0;
  virtual int GetOption(int option, int* value) = 0;
};

// One manager on the system's sound devices (PulseAudio when a server answers, ALSA
// otherwise); null only when it cannot be made. Works without sound hardware: opening a
// device then fails and the rest of the engine runs on. Deleted by the caller.
IAudioManager* CreateAudioManager();

}  // namespace OrvaLib
