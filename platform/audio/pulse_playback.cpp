#include "platform/audio/pulse_playback.h"

#include "platform/audio/pulse_stream.h"

namespace halvero::audio {

bool PulsePlayback::open(const std::string& backendId, const AudioStreamFormat& format,
                         PlaybackSource& source) {
  close();
  if (!format.valid()) return false;
  const bool opened = loop_.open([&](pa_context* context) -> pa_stream* {
    const pa_sample_spec spec = pulseSampleSpec(format);
    pa_stream* stream = pa_stream_new(context, "call playback", &spec, nullptr);
    if (stream == nullptr) return nullptr;
    const pa_buffer_attr attr = pulsePlaybackBufferAttr(format);
    if (pa_stream_connect_playback(stream, backendId.empty() ? nullptr : backendId.c_str(), &attr,
                                   kPulseStreamFlags, nullptr, nullptr) < 0) {
      pa_stream_unref(stream);
      return nullptr;
    }
    return stream;
  });
  if (!opened) return false;
  source_ = &source;
  periodUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  // From here to close() the main loop is the playback thread's. It runs as a sound
  // card's thread does: starved behind busy threads it would let the server run dry, and
  // each underrun moves the played sound against its reports.
  thread_.start(format.blockBytes(), [this] { run(); }, true);
  return true;
}

void PulsePlayback::close() {
  thread_.stop();
  loop_.close();
  source_ = nullptr;
  latencyUs_ = 0;
}

std::int64_t PulsePlayback::latencyUs() const { return static_cast<std::int64_t>(latencyUs_.load()); }

void PulsePlayback::run() {
  const auto block = static_cast<size_t>(thread_.blockBytes());
  pa_stream* const stream = loop_.stream();
  while (!thread_.stopping()) {
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return;  // the server went away
    if (pa_stream_writable_size(stream) < block) {
      // No room: wait for the server, a block's time at most, then look at the stop flag.
      if (!loop_.iterate(static_cast<int>(periodUs_))) return;
      continue;
    }
    // Read as the source is asked: what is queued now ends with the block written last,
    // which is what the source is told.
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) == 0) latencyUs_ = negative ? 0 : latency;
    source_->onPlayback(thread_.block(), static_cast<int>(block));
    if (pa_stream_write(stream, thread_.block(), block, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    if (!loop_.iterate(0)) return;  // sends the write
  }
}

}  // namespace halvero::audio
