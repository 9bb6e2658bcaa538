#include "platform/audio/pulse_playback.h"

#include "platform/audio/pulse_stream.h"

namespace halvero::audio {

bool PulsePlayback::open(const std::string& backendId, const AudioStreamFormat& format,
                         PlaybackSource& source) {
  close();
  stream_ = openPulseStream(backendId, PA_STREAM_PLAYBACK, format);
  if (!stream_) return false;
  source_ = &source;
  thread_.start(format.blockBytes(), [this] { run(); });
  return true;
}

void PulsePlayback::close() {
  if (!stream_) return;
  thread_.stop();
  int error = 0;
  pa_simple_flush(stream_, &error);
  pa_simple_free(stream_);
  stream_ = nullptr;
  source_ = nullptr;
  latencyUs_ = 0;
}

std::int64_t PulsePlayback::latencyUs() const { return static_cast<std::int64_t>(latencyUs_.load()); }

void PulsePlayback::run() {
  int error = 0;
  while (!thread_.stopping()) {
    source_->onPlayback(thread_.block(), thread_.blockBytes());
    if (pa_simple_write(stream_, thread_.block(), static_cast<size_t>(thread_.blockBytes()), &error) < 0) return;
    pa_usec_t latency = pa_simple_get_latency(stream_, &error);
    if (latency != static_cast<pa_usec_t>(-1)) latencyUs_ = latency;
  }
}

}  // namespace halvero::audio
