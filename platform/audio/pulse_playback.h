#pragma once
// Playback to a PulseAudio sink: our own thread has the source fill one block and writes
// it; the write waits while the server is two blocks ahead of the play position.
//
// Thread: open/close on the owner's thread; the source runs on the playback thread.

#include <pulse/simple.h>

#include <atomic>
#include <cstdint>

#include "platform/audio/audio_stream.h"
#include "platform/audio/stream_thread.h"

namespace halvero::audio {

class PulsePlayback : public PlaybackStream {
 public:
  ~PulsePlayback() override { close(); }
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            PlaybackSource& source) override;
  void close() override;
  // Sound queued on the server and not yet heard, in microseconds; 0 when closed.
  std::int64_t latencyUs() const override;

 private:
  void run();

  pa_simple* stream_ = nullptr;
  PlaybackSource* source_ = nullptr;
  std::atomic<std::uint64_t> latencyUs_{0};
  StreamThread thread_;
};

}  // namespace halvero::audio
