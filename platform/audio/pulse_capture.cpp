#include "platform/audio/pulse_capture.h"

#include "platform/audio/pulse_stream.h"

namespace halvero::audio {

bool PulseCapture::open(const std::string& backendId, const AudioStreamFormat& format,
                        CaptureSink& sink) {
  close();
  if (!format.valid()) return false;
  const bool opened = loop_.open([&](pa_context* context) -> pa_stream* {
    const pa_sample_spec spec = pulseSampleSpec(format);
    pa_stream* stream = pa_stream_new(context, "call capture", &spec, nullptr);
    if (stream == nullptr) return nullptr;
    const pa_buffer_attr attr = pulseCaptureBufferAttr(format);
    if (pa_stream_connect_record(stream, backendId.empty() ? nullptr : backendId.c_str(), &attr,
                                 kPulseStreamFlags) < 0) {
      pa_stream_unref(stream);
      return nullptr;
    }
    return stream;
  });
  if (!opened) return false;
  sink_ = &sink;
  periodUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  blocks_.reset(static_cast<std::size_t>(format.blockBytes()));
  // From here to close() the main loop is the capture thread's. Like a sound card's
  // thread it runs ahead of busy threads, so it is seldom held up at all.
  thread_.start(format.blockBytes(), [this] { run(); }, true);
  return true;
}

void PulseCapture::close() {
  // The thread's waits are bounded by a block, so the join is too; only then is the loop
  // (which the thread runs) released.
  thread_.stop();
  loop_.close();
  sink_ = nullptr;
  latencyUs_ = 0;
}

void PulseCapture::run() {
  pa_stream* const stream = loop_.stream();
  while (!thread_.stopping()) {
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return;  // the server went away
    const void* data = nullptr;
    std::size_t length = 0;
    if (pa_stream_peek(stream, &data, &length) < 0) return;
    if (length == 0) {
      // Nothing yet (and nothing to drop): wait for the server, a block's time at most,
      // then look at the stop flag.
      if (!loop_.iterate(static_cast<int>(periodUs_))) return;
      continue;
    }
    // data is null for a hole: sound the server lost, handed on as silence of its length.
    blocks_.add(data, length, [this](std::uint8_t* block, std::size_t blockBytes) {
      sink_->onCaptured(block, static_cast<int>(blockBytes));
    });
    if (pa_stream_drop(stream) < 0) return;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) == 0) latencyUs_ = negative ? 0 : latency;
  }
}

}  // namespace halvero::audio
