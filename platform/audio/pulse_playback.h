#pragma once
// Playback to a PulseAudio sink: our own thread runs the stream's main loop and, whenever
// the server has room for a whole block, has the source fill one and writes it; the
// server is kept two blocks ahead of the play position. The thread never waits for the
// server longer than one block's time, so close() returns within about a block even when
// the server has stalled. A server that goes away ends the thread, after the source's
// onDeviceLost.
//
// Thread: open/close on the owner's thread; the source runs on the playback thread.

#include <cstdint>

#include "platform/audio/audio_stream.h"
#include "platform/audio/pulse_device_stream.h"

namespace halvero::audio {

class PulsePlayback : public PlaybackStream {
 public:
  ~PulsePlayback() override { close(); }
  // False when no server answers within a bounded wait or the sink refuses the stream.
  // An empty backendId means the server's default sink.
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            PlaybackSource& source) override;
  void close() override { stream_.close(); }
  // Sound queued on the server and not yet heard, in microseconds; 0 when closed.
  std::int64_t latencyUs() const override { return stream_.latencyUs(); }

 private:
  void run();
  bool writeSome();  // false when the server went away

  PlaybackSource* source_ = nullptr;
  PulseDeviceStream stream_;
};

}  // namespace halvero::audio
