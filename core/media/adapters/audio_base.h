#pragma once
// The audio adapter: the one object through which the SIP side drives audio. It owns the
// audio engine, the RTP channel of every call line with audio, the conference send-buffer
// pool and the keep-alive thread. It opens the sound devices with the first channel and
// closes them with the last, and carries encoded audio from the engine to the network:
// as the engine's capture handler it sends each encoded block on every sending channel
// whose codec is the block's, and as its conference handler it queues each member's own
// mix to that member's sender thread.
//
// The sound devices open and close on the device switch's thread: a call is set up or
// ended without waiting for a sound server, and calls run on silence when no device works.
//
// Thread: the operations come from the core thread and host threads; OnCaptureData runs
// on the engine's capture thread, OnConfMixData on its playback thread (mixer lock held),
// putReceivedPacket on each channel's receiver thread, returnPacketBuffer on its sender
// thread. The two engine handlers and the keep-alive thread only copy their block (or
// their request) into the send hand-off and return: the send worker ("audio-send") takes
// them in the order they came and does the sending (voice and keep-alives straight to the
// sockets, each voice block at the moment the send pacer gives it, on the capture device's
// clock; conference mixes to each member's sender thread), so a device thread never waits
// on a channel, a socket or the channel list. The send worker (two twin threads, the first
// awake at a block's time sending it: block_hand_off.h) runs in the real-time class
// and, with it, every thread that sends on a channel (the channels' sender and poll
// threads): none of them waits on a send lock held across a send by an ordinary thread.
// Voice blocks the hand-off had no room for (a worker stuck for seconds) still move the
// RTP timestamp, so timestamps always follow the captured samples.
// Lock order: engineMutex_ -> channelsMutex_ -> (a channel's own locks). The device
// switch's thread calls the engine's device operations with no adapter lock held (it takes
// engineMutex_ only to read the wave-file settings), so a slow device never holds up the
// operations. The engine is called under engineMutex_ only, never under
// channelsMutex_. The receive path calls the engine without any adapter lock but the
// encoder's (SendEncoder, after engineMutex_), which it only ever tries, never waits on.
// channelsMutex_ is held only to read or change the list: the send worker takes a
// reference on each channel under it and sends after releasing it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/api/audio_base.h"
#include "core/media/adapters/audio_device_switch.h"
#include "core/media/adapters/audio_keep_alive.h"
#include "core/media/adapters/audio_packet_pool.h"
#include "core/media/adapters/host_hook.h"
#include "core/media/adapters/send_encoder.h"
#include "core/media/adapters/send_pacer.h"
#include "core/media/adapters/send_spacing.h"
#include "core/media/audio/audio_data_handlers.h"
#include "core/media/audio/block_hand_off.h"
#include "core/media/audio/audio_device_info.h"
#include "core/media/audio/audio_manager.h"
#include "core/media/rtp/audio_channel.h"
#include "platform/audio/wav_file_player.h"

namespace halvero::media {

inline constexpr int KEEPALIVE_AUDIO_PAYLOAD_TYPE = 126;
inline constexpr int kAudioPacketPoolBuffers = 3000;
inline constexpr int kMaxAudioDevices = 10;
// The send hand-off's ring: about 13 s of G.711 voice (192 bytes a block with its
// header), 7 s of 16-bit PCM or of a two-member G.711 conference. A send worker held up
// that long (sockets, SRTP, a channel being torn down) loses the newest blocks rather
// than hold up the microphone; a shorter stall is sent whole, in order, once it ends.
inline constexpr std::size_t kAudioSendHandOffBytes = 128 * 1024;

class AudioBase final : public api::AudioBase,
                        public rtp::AudioChannelOwner,
                        public OrvaLib::CAudioCaptureDataHandler,
                        public OrvaLib::CAudioPlayDataHandler,
                        public OrvaLib::CConfMixDataHandler {
 public:
  struct Options {
    // Makes the engine; null result: no adapter. Default: the system's sound devices.
    std::function<OrvaLib::IAudioManager*()> createEngine;
    // Where recordings go; empty: "RecordFiles" under the per-user root.
    std::string recordFolder;
    std::chrono::milliseconds keepAliveInterval{10000};
    // The local wave player's output; null: the default sound output.
    std::unique_ptr<audio::PlaybackStream> localPlayback;
    // The room for blocks on their way to the send worker.
    std::size_t sendHandOffBytes = kAudioSendHandOffBytes;
  };

  // A started adapter, or null when the engine cannot be made.
  static std::unique_ptr<AudioBase> create(Options options);
  static std::unique_ptr<AudioBase> create();
  ~AudioBase() override;

  // api::AudioBase
  int openChannel(const sip::AudioChannelRequest& request, bool recordingOn) override;
  void closeChannel(int channelId, bool stopRecording) override;
  int popReceivedDTMF(int channelId) override;
  void setChannelSending(int channelId, bool on) override;
  void setChannelReceiving(int channelId, bool on) override;
  void sendDTMF(int payloadType, int channelId, char tone) override;
  void startConference(const std::vector<int>& channelIds) override;
  void stopConference(const std::vector<int>& channelIds) override;
  void setDeviceIds(int inputDeviceId, int outputDeviceId) override;
  void setRecordPathName(const std::string& folder, const std::string& fileName, int format) override;
  void enableRecording(bool on) override;
  void setDTMFUnit(int samples) override;
  void setTelephoneEventPayload(int payloadType) override;
  void setJitterBufferLength(int length) override;
  void enableAEC(bool on) override;
  void enableAGC(bool on) override;
  void muteMicrophone(bool on) override;
  void muteSpeaker(bool on) override;
  void setPlayWaveFileToRemote(const std::string& path, bool on, int endMode) override;
  void playLocalWaveFile(const std::string& path) override;
  void setAudioStreamCallback(int mode, api::AudioBlockHook hook) override;
  void setMixedStreamCallback(api::AudioBlockHook hook) override;

  // rtp::AudioChannelOwner (the channels' threads)
  void putReceivedPacket(int channelId, int payloadType, const std::uint8_t* payload, std::size_t lengthBytes,
                         std::uint16_t sequenceNumber, const std::string& codecName) override;
  void returnPacketBuffer(std::uint8_t* buffer) override;
  int telephoneEventPayload() const override { return telephoneEventPayload_.load(); }

  // Engine handlers
  void OnCaptureData(AudioBlock* block) override;
  void OnPlayData(AudioBlock* block) override;
  void OnConfMixData(int channelId, const std::uint8_t* data, int lengthBytes) override;

  // For tests: what is open and pooled. settleDevices waits until the devices are as the
  // channels want them.
  bool devicesOpen() const;
  bool settleDevices(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return devices_.settle(timeout);
  }
  // Waits until the send worker has taken every block handed to it so far.
  bool settleSends(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return sends_.WaitConsumed(timeout);
  }
  std::size_t channelCount() const;
  std::size_t pooledBuffers() const { return pool_.freeCount(); }
  std::uint8_t* takePacketBuffer(const std::uint8_t* data, int lengthBytes) { return pool_.take(data, lengthBytes); }

 private:
  explicit AudioBase(Options options);
  bool start();
  void stop();
  // On the device switch's thread.
  void openDevices();
  void closeDevices();
  // On the keep-alive thread: hands a round of keep-alives to the send worker.
  void sendKeepAlive();
  // The send worker's end of the hand-off.
  void sendHandedOff(const OrvaLib::HandOffBlock& block);
  void sendKeepAlivesNow();
  void sendVoiceNow(const OrvaLib::HandOffBlock& block);
  void queueConfMixNow(const OrvaLib::HandOffBlock& block);
  // Calls send on each listed channel with a reference held and channelsMutex_ released.
  // The send worker's only: the channels taken go in its own list, sendTaken_.
  template <typename Send>
  void forEachChannel(Send send);
  // A referenced channel (release with releaseChannel, on any thread) or null.
  rtp::AudioChannel* findChannel(int channelId);
  void releaseChannel(rtp::AudioChannel* channel);
  void unlink(rtp::AudioChannel* channel);
  void setOption(int option, int value);  // under engineMutex_
  void setSwitch(int option, bool on);    // takes engineMutex_
  void applyJitterBuffer();               // under engineMutex_
  // Points the one encoder at a sending channel's codec when it serves none of them.
  void keepEncoderOnSendingCodec(int preferredType);
  template <typename Apply>
  void forChannel(int channelId, Apply apply);

  Options options_;
  mutable std::mutex channelsMutex_;
  std::vector<rtp::AudioChannel*> channels_;  // guarded by channelsMutex_; one reference each
  std::unique_ptr<OrvaLib::IAudioManager> engine_;
  std::mutex engineMutex_;
  AudioPacketPool pool_{kAudioPacketPoolBuffers};
  std::atomic<bool> devicesOpen_{false};
  std::atomic<int> nextChannelId_{1};
  std::atomic<int> dtmfUnit_{160};
  std::atomic<int> telephoneEventPayload_{101};
  std::atomic<int> captureIndex_{0};
  std::atomic<int> playbackIndex_{0};
  // The device switch's thread's.
  OrvaLib::AudioDeviceInfo captureDevices_[kMaxAudioDevices] = {};
  OrvaLib::AudioDeviceInfo playbackDevices_[kMaxAudioDevices] = {};
  AudioKeepAlive keepAlive_;
  // Guarded by engineMutex_.
  bool waveFileOn_ = false;
  int waveFileEndMode_ = 0;
  std::string waveFilePath_;
  std::string recordFolder_;
  std::string recordFileName_;
  int jitterBufferLength_ = 2;
  int recordFormat_ = 1;
  // The one encoder's codec; set in the engine only through it.
  SendEncoder encoder_;
  // The host's hooks, called on the engine's worker; replaced under engineMutex_, which a
  // hook may take (the engine is destroyed without it, after its worker's last call).
  HostHook microphoneHook_;
  HostHook farEndHook_;
  HostHook mixedHook_;
  audio::WavFilePlayer localPlayer_;
  // RTP timestamp ticks of voice blocks the hand-off had no room for; the capture
  // thread's, handed over with the next block that fits.
  std::atomic<std::uint32_t> unsentTicks_{0};
  SendPacer pacer_;  // the capture thread's
  SendSpacing spacing_;  // the send worker's
  std::vector<rtp::AudioChannel*> sendTaken_;  // the send worker's, room made at construction
  OrvaLib::CBlockHandOff sends_;
  // Last: stopped first, before anything its functions use goes.
  AudioDeviceSwitch devices_;
};

}  // namespace halvero::media
