#pragma once
// Playback to an ALSA PCM on a thread of our own: the source fills one block, a blocking
// write queues it; the thread is woken when fewer than two blocks are left queued.
//
// Thread: open/close on the owner's thread; the source runs on the playback thread.

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>

#include "platform/audio/audio_stream.h"
#include "platform/audio/stream_thread.h"

namespace halvero::audio {

class AlsaPcmPlayback : public PlaybackStream {
 public:
  ~AlsaPcmPlayback() override { close(); }
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            PlaybackSource& source) override;
  void close() override;
  std::int64_t latencyUs() const override { return latencyUs_; }

 private:
  void run();

  snd_pcm_t* pcm_ = nullptr;
  PlaybackSource* source_ = nullptr;
  std::atomic<std::int64_t> latencyUs_{0};
  std::int64_t periodUs_ = 0;
  int rateHz_ = 8000;
  StreamThread thread_;
};

}  // namespace halvero::audio
