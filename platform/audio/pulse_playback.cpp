#include "platform/audio/pulse_playback.h"

#include <chrono>

#include "platform/audio/pulse_stream.h"

namespace halvero::audio {

namespace {
// How long open() waits for the server to accept the context and the stream.
constexpr int kOpenWaitMs = 3000;
}  // namespace

bool PulsePlayback::open(const std::string& backendId, const AudioStreamFormat& format,
                         PlaybackSource& source) {
  close();
  if (!format.valid()) return false;
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return false;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "Halvero");
  if (context_ == nullptr || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    release();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenWaitMs);
  auto waitUntil = [&](auto ready, auto failed) {
    while (!ready()) {
      if (failed() || std::chrono::steady_clock::now() >= deadline || !iterate(20000)) return false;
    }
    return true;
  };
  if (!waitUntil([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                 [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); })) {
    release();
    return false;
  }
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = static_cast<std::uint32_t>(format.sampleRateHz);
  spec.channels = 1;
  stream_ = pa_stream_new(context_, "call playback", &spec, nullptr);
  const pa_buffer_attr attr = pulsePlaybackBufferAttr(format);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING);
  if (stream_ == nullptr ||
      pa_stream_connect_playback(stream_, backendId.empty() ? nullptr : backendId.c_str(), &attr, flags, nullptr,
                                 nullptr) < 0 ||
      !waitUntil([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                 [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); })) {
    release();
    return false;
  }
  source_ = &source;
  periodUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  // From here to close() the main loop is the playback thread's. It runs as a sound
  // card's thread does: starved behind busy threads it would let the server run dry, and
  // each underrun moves the played sound against its reports.
  thread_.start(format.blockBytes(), [this] { run(); }, true);
  return true;
}

void PulsePlayback::close() {
  if (loop_ == nullptr) return;
  thread_.stop();
  release();
  source_ = nullptr;
  latencyUs_ = 0;
}

void PulsePlayback::release() {
  if (stream_ != nullptr) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (loop_ != nullptr) {
    pa_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

std::int64_t PulsePlayback::latencyUs() const { return static_cast<std::int64_t>(latencyUs_.load()); }

bool PulsePlayback::iterate(int timeoutUs) {
  if (pa_mainloop_prepare(loop_, timeoutUs) < 0) return false;
  if (pa_mainloop_poll(loop_) < 0) return false;
  return pa_mainloop_dispatch(loop_) >= 0;
}

void PulsePlayback::run() {
  const auto block = static_cast<size_t>(thread_.blockBytes());
  while (!thread_.stopping()) {
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;  // the server went away
    if (pa_stream_writable_size(stream_) < block) {
      // No room: wait for the server, a block's time at most, then look at the stop flag.
      if (!iterate(static_cast<int>(periodUs_))) return;
      continue;
    }
    // Read as the source is asked: what is queued now ends with the block written last,
    // which is what the source is told.
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) == 0) latencyUs_ = negative ? 0 : latency;
    source_->onPlayback(thread_.block(), static_cast<int>(block));
    if (pa_stream_write(stream_, thread_.block(), block, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    if (!iterate(0)) return;  // sends the write
  }
}

}  // namespace halvero::audio
