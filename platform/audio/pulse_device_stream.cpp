#include "platform/audio/pulse_device_stream.h"

#include "platform/audio/pulse_stream.h"

namespace halvero::audio {

bool PulseDeviceStream::open(pa_stream_direction_t direction, const std::string& backendId,
                             const AudioStreamFormat& format, std::function<void()> body) {
  close();
  if (!format.valid()) return false;
  const bool capture = direction == PA_STREAM_RECORD;
  const bool opened = loop_.open([&](pa_context* context) -> pa_stream* {
    const pa_sample_spec spec = pulseSampleSpec(format);
    pa_stream* stream = pa_stream_new(context, capture ? "call capture" : "call playback", &spec, nullptr);
    if (stream == nullptr) return nullptr;
    const char* device = backendId.empty() ? nullptr : backendId.c_str();
    const pa_buffer_attr attr = capture ? pulseCaptureBufferAttr(format) : pulsePlaybackBufferAttr(format);
    const int connected = capture ? pa_stream_connect_record(stream, device, &attr, kPulseStreamFlags)
                                  : pa_stream_connect_playback(stream, device, &attr, kPulseStreamFlags, nullptr, nullptr);
    if (connected < 0) {
      pa_stream_unref(stream);
      return nullptr;
    }
    return stream;
  });
  if (!opened) return false;
  periodUs_ = format.blockUs();
  // From here to close() the main loop is the stream's thread's. It runs as a sound card's
  // thread does: starved behind busy threads it would let the server hold our capture or
  // run our playback dry.
  thread_.start(format.blockBytes(), std::move(body), true);
  return true;
}

void PulseDeviceStream::close() {
  thread_.stop();
  loop_.close();
  latencyUs_ = 0;
}

void PulseDeviceStream::noteLatency() {
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(loop_.stream(), &latency, &negative) == 0) latencyUs_ = negative ? 0 : latency;
}

}  // namespace halvero::audio
