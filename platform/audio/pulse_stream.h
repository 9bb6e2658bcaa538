#pragma once
// PulseAudio streams for the engine: 16-bit mono at the block format's rate, with buffer
// sizes counted in blocks.

#include <pulse/pulseaudio.h>

#include "platform/audio/audio_stream.h"

namespace halvero::audio {

// Capture: the server keeps up to this many blocks while our thread is held up, so a stall
// of our thread loses nothing in the server: the held stretch arrives whole afterwards and
// goes on to the engine as it comes. Sound the server dropped itself would shift the
// captured stream unseen, and the echo canceller would lose the echo it had learnt. In
// steady running the server holds less than one block.
inline constexpr int kPulseCaptureHeldBlocks = 50;
// Playback: the server is kept this many blocks ahead of the play position. It never
// waits to refill after an underrun (no prebuffering): the gap plays as silence and a
// block that comes too late is cut, so every block keeps the time it was meant for and
// the echo path stays where the canceller learnt it. Three, not two: a desktop's daemon
// asks for playback through its main thread, which is not real-time, and on a loaded
// machine its requests were seen 40 to 60 ms apart, which two blocks did not outlast.
inline constexpr int kPulsePlaybackAheadBlocks = 3;

// Both directions' streams: the server sizes them as asked and keeps their timing.
inline constexpr pa_stream_flags_t kPulseStreamFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);

pa_sample_spec pulseSampleSpec(const AudioStreamFormat& format);
// The playback buffer: kPulsePlaybackAheadBlocks ahead, refilled a block at a time, no
// prebuffering.
pa_buffer_attr pulsePlaybackBufferAttr(const AudioStreamFormat& format);
// The capture buffer: up to kPulseCaptureHeldBlocks kept while our thread is held up,
// handed over a quarter block at a time, so each block is whole soon after its sound ends
// and the send pacer's margin stays small.
pa_buffer_attr pulseCaptureBufferAttr(const AudioStreamFormat& format);

}  // namespace halvero::audio
