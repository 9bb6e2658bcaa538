#pragma once
// The loopback test's speaker side: plays the queued microphone blocks, oldest first, on a
// playback stream of the sound system. When the queue is empty the stream's block is left
// as it was, so the speaker repeats what it last played from it.
//
// Thread: Start and Stop on the owner's thread; Queue on the capture thread; the stream
// asks for blocks on its playback thread. Stop returns after the last block was asked for
// and empties the queue.

#include <atomic>
#include <memory>
#include <string>

#include "device/audio_device_table_entry.h"
#include "device/loopback_queue.h"
#include "platform/audio/audio_stream.h"

namespace OrvaAudioPlayback {

class CDirectSoundPlay : private halvero::audio::PlaybackSource {
 public:
  static constexpr int kSampleRateHz = 8000;
  static constexpr int kBlockMs = 60;
  static constexpr int kBlockBytes = kSampleRateHz * kBlockMs / 1000 * 2;  // 960

  CDirectSoundPlay(std::unique_ptr<halvero::audio::PlaybackStream> stream, std::size_t queueBlocks);
  virtual ~CDirectSoundPlay();
  CDirectSoundPlay(const CDirectSoundPlay&) = delete;
  CDirectSoundPlay& operator=(const CDirectSoundPlay&) = delete;

  // 1 when the device plays, 0 otherwise (LastError says why).
  int Start(const AudioDeviceTableEntry* entry);
  void Stop();
  // A captured block for the speaker; ignored while not playing.
  void Queue(const char* data, int length);

  bool IsRunning() const { return running_.load(); }
  const std::string& LastError() const { return lastError_; }
  const LoopbackQueue& Blocks() const { return queue_; }

 private:
  void onPlayback(std::uint8_t* data, int lengthBytes) override;

  std::unique_ptr<halvero::audio::PlaybackStream> stream_;
  LoopbackQueue queue_;
  std::atomic<bool> running_{false};
  std::string lastError_;  // owner's thread only
};

}  // namespace OrvaAudioPlayback
