#pragma once
// Playback to a PulseAudio sink: our own thread runs the stream's main loop and, whenever
// the server has room for a whole block, has the source fill one and writes it; the
// server is kept two blocks ahead of the play position. The thread never waits for the
// server longer than one block's time, so close() returns within about a block even when
// the server has stalled.
//
// Thread: open/close on the owner's thread; the source runs on the playback thread,
// which owns the main loop between open and close.

#include <atomic>
#include <cstdint>

#include "platform/audio/audio_stream.h"
#include "platform/audio/pulse_loop.h"
#include "platform/audio/stream_thread.h"

namespace halvero::audio {

class PulsePlayback : public PlaybackStream {
 public:
  ~PulsePlayback() override { close(); }
  // False when no server answers within a bounded wait or the sink refuses the stream.
  // An empty backendId means the server's default sink.
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            PlaybackSource& source) override;
  void close() override;
  // Sound queued on the server and not yet heard, in microseconds; 0 when closed.
  std::int64_t latencyUs() const override;

 private:
  void run();

  PulseLoop loop_;
  PlaybackSource* source_ = nullptr;
  std::int64_t periodUs_ = 0;
  std::atomic<std::uint64_t> latencyUs_{0};
  StreamThread thread_;
};

}  // namespace halvero::audio
