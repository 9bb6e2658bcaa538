#pragma once
// The audio engine's manager (see audio_manager.h for its operations).
//
// Thread: interface operations come from the owner's thread. OnCaptureData and OnAECData
// run on the capture device's thread, OnPlayData on the playback device's thread. Flags,
// handlers and options are atomics that the device threads read once per block; a change
// takes effect from the next block.
// The device threads do no waiting work: the recorder's writes and the host's stream
// callbacks (mixed, microphone, far end) are handed to the manager's worker thread through
// a CBlockHandOff, and run there in the order the blocks came. Host callbacks therefore
// run on the worker thread, a moment after their block passed the device.
// Locks: lock_ guards the gain-control state, held only for a swap or a run over one
// block (a state is made and freed outside it); playedLock_ the played-audio copy shared
// by the two device threads; captureLock_ the capture path's output buffers. All three
// are taken only by the device threads, or by the owner for a swap; none is held across a
// file write, a host callback or a wait for another thread. The capture handler runs under
// captureLock_ and must hand its block on without waiting.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/media/audio/audio_device.h"
#include "core/media/audio/audio_manager.h"
#include "core/media/audio/audio_mix3.h"
#include "core/media/audio/audio_processer.h"
#include "core/media/audio/audio_recorder.h"
#include "core/media/audio/block_hand_off.h"
#include "core/media/common/auto_mutex.h"
#include "core/media/audio/echo_stage.h"
#include "core/media/audio/gain_control.h"
#include "core/media/common/monotonic_clock.h"
#include "platform/audio/audio_device_enumerator.h"

namespace OrvaLib {

inline constexpr int PLAYED_AUDIO_BUFFER_BYTES = 3200;  // ten 20 ms blocks
inline constexpr int kEncodedBlockBytes = 2048;
// The worker's ring: at the heaviest use (recording or the mixed callback, and a stream
// callback: two 320-byte blocks every 20 ms) about 7 s of blocks, 15 s for a recording
// alone. A recorder's disk or a host's callback that stalls that long loses blocks (the
// file gets a gap); any shorter stall is caught up with nothing lost, and the device
// threads keep their pace throughout.
inline constexpr size_t kManagerHandOffBytes = 256 * 1024;
// The PulseAudio family lists at most this many devices.
inline constexpr int kMaxPulseDevices = 20;

class CMMAudioManager : public IAudioManager,
                        public CAudioCaptureDataHandler,
                        public CAudioPlayDataHandler,
                        public CAECDataHandler {
public:
  // What the manager is built from; the defaults of the optional pieces are stand-ins.
  struct Parts {
    std::unique_ptr<IAudioCapture> capture;
    std::unique_ptr<IAudioPlay> play;
    std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices;
    bool pulseFamily = false;  // lists follow the PulseAudio family's rules
    std::unique_ptr<IEchoStage> echo;            // null: pass-through
    std::unique_ptr<IAudioRecorder> recorder;    // null: records nothing
    GainControlFactory gainControl;              // null: pass-through
    const IMonotonicClock* clock = nullptr;      // the mixer's clock; null: steady clock
  };

  explicit CMMAudioManager(Parts parts);
  ~CMMAudioManager() override;
  CMMAudioManager(const CMMAudioManager&) = delete;
  CMMAudioManager& operator=(const CMMAudioManager&) = delete;

  int GetCaptureDevices(AudioDeviceInfo* devices, int capacity) override;
  int GetPlaybackDevices(AudioDeviceInfo* devices, int capacity) override;
  int OpenCapture(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                  CAudioCaptureDataHandler* handler) override;
  int SetCaptureInputFile(const char* path, int on, int endMode) override;
  void CloseCapture() override;
  int EnableRecording(int on) override;
  int SetRecordPathName(const char* folder, const char* baseName, int format) override;
  void SetMixedStreamCallback(int enable, void* user, AudioStreamCallback function) override;
  void SetStreamCallback(int mode, void* user, AudioStreamCallback function) override;
  int EnableConference(int on, CConfMixDataHandler* handler) override;
  int FlushChannels() override;
  int SetJitterBuffer(int depthPackets, int poolSize) override;
  int AddChannel(int channelId, int payloadType) override;
  int RemoveChannel(int channelId) override;
  int HasChannel(int channelId) override;
  int SetChannelHold(int channelId, int hold) override;
  int PutReceivedPacket(int channelId, const AudioBlock* block) override;
  int OpenPlayback(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                   CAudioPlayDataHandler* handler) override;
  void ClosePlayback() override;
  int SetOption(int option, const int* value) override;
  int GetOption(int option, int* value) override;

  void OnCaptureData(AudioBlock* block) override;
  void OnPlayData(AudioBlock* block) override;
  void OnAECData(AudioBlock* block) override;

  // Waits until the worker has passed on every block handed to it so far (recorder, host
  // callbacks); false when it took longer than timeout. Thread: any but the worker.
  bool WaitHandedOff(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Blocks the worker could not take for want of room.
  uint64_t HandOffDropped() const { return handOff_.Dropped(); }

private:
  int ListDevices(halvero::audio::AudioDirection direction, AudioDeviceInfo* devices, int capacity);
  void ProcessCapturedBlock(AudioBlock* block);
  void MixCapturedWithPlayed(const uint8_t* data, int lengthBytes);
  void AppendPlayedBlock(const uint8_t* data, int lengthBytes);
  void SetGainControl(int on);
  void Deliver(const uint8_t* data, int lengthBytes);
  // The worker's end of the hand-off.
  void HandedOff(const HandOffBlock& block);

  std::unique_ptr<IAudioCapture> capture_;
  std::unique_ptr<IAudioPlay> play_;
  std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices_;
  const bool pulseFamily_;
  std::atomic<CAudioCaptureDataHandler*> captureHandler_{nullptr};
  std::atomic<CAudioPlayDataHandler*> playHandler_{nullptr};
  CAudioProcesser encoder_;
  CAudioMix3 mixer_;
  std::atomic<int> conference_{0};

  std::mutex captureLock_;
  AudioBlock encoded_;                                  // guarded by captureLock_
  // Where the next captured block should stand in its device's count, and the samples
  // the device lost that no encoded block has carried yet; both guarded by captureLock_.
  int64_t nextDeviceSample_ = kDeviceSampleNotCounted;
  int64_t skippedSamples_ = 0;
  int64_t CountSkipped(const AudioBlock& block);  // under captureLock_
  uint8_t encodedBytes_[kEncodedBlockBytes] = {};       // guarded by captureLock_
  uint8_t mixedBytes_[PLAYED_AUDIO_BUFFER_BYTES] = {};  // guarded by captureLock_

  std::atomic<int> micMute_{0};
  std::atomic<int> speakerMute_{0};
  std::unique_ptr<IAudioRecorder> recorder_;
  std::atomic<int> mixedEnabled_{0};
  CStreamCallbackSlot mixedCallback_;
  CStreamCallbackSlot streamCallback_;
  std::atomic<int> recording_{0};

  std::mutex playedLock_;
  uint8_t played_[PLAYED_AUDIO_BUFFER_BYTES] = {};  // guarded by playedLock_
  int playedFillBytes_ = 0;                          // guarded by playedLock_

  CriticalSection lock_;
  std::unique_ptr<IEchoStage> echo_;
  std::atomic<int> aec_{0};
  std::atomic<int> agc_{0};
  GainControlFactory gainFactory_;
  std::unique_ptr<IGainControl> gain_;  // guarded by lock_
  // Last: its worker stops first, while everything it calls still exists.
  CBlockHandOff handOff_;
};

// Gives parts the engine's own echo stage, gain control and recorder, as the engine
// made by CreateAudioManager has them (the devices stay as they are).
void UseEngineProcessing(CMMAudioManager::Parts& parts);

}  // namespace OrvaLib
