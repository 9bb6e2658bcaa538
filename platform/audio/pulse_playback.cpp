#include "platform/audio/pulse_playback.h"

namespace halvero::audio {

bool PulsePlayback::open(const std::string& backendId, const AudioStreamFormat& format,
                         PlaybackSource& source) {
  close();
  source_ = &source;
  return stream_.open(PA_STREAM_PLAYBACK, backendId, format, [this] { run(); });
}

void PulsePlayback::run() {
  while (!stream_.stopping()) {
    if (!writeSome()) {
      source_->onDeviceLost();
      return;
    }
  }
}

bool PulsePlayback::writeSome() {
  pa_stream* const stream = stream_.stream();
  const auto block = static_cast<std::size_t>(stream_.blockBytes());
  if (!stream_.ready()) return false;
  // No room: wait for the server, a block's time at most, then look at the stop flag.
  if (pa_stream_writable_size(stream) < block) return stream_.waitBlock();
  // Read as the source is asked: what is queued now ends with the block written last,
  // which is what the source is told.
  stream_.noteLatency();
  source_->onPlayback(stream_.block(), static_cast<int>(block));
  if (pa_stream_write(stream, stream_.block(), block, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
  return stream_.dispatch();  // sends the write
}

}  // namespace halvero::audio
