#pragma once
// Playback to an ALSA PCM on a thread of our own: the source fills one block, a blocking
// write queues it; the thread is woken when fewer than two blocks are left queued.
//
// Thread: open/close on the owner's thread; the source runs on the playback thread.

#include <cstdint>

#include "platform/audio/alsa_pcm_stream.h"
#include "platform/audio/audio_stream.h"

namespace halvero::audio {

class AlsaPcmPlayback : public PlaybackStream {
 public:
  ~AlsaPcmPlayback() override { close(); }
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            PlaybackSource& source) override;
  void close() override;
  std::int64_t latencyUs() const override { return pcm_.latencyUs(); }

 private:
  void run();

  PlaybackSource* source_ = nullptr;
  AlsaPcmStream pcm_;
};

}  // namespace halvero::audio
