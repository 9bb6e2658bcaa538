#pragma once
// Opening a PulseAudio stream for the engine: 16-bit mono at the block format's rate, with
// buffer sizes counted in blocks.

#include <pulse/simple.h>

#include <string>

#include "platform/audio/audio_stream.h"

namespace halvero::audio {

// Capture: a ring of this many blocks on the server, read a whole block at a time.
inline constexpr int kPulseCaptureRingBlocks = 16;
// Playback: the server is kept this many blocks ahead of the play position.
inline constexpr int kPulsePlaybackAheadBlocks = 2;

// Null when no server answers or the device refuses the stream. An empty backendId
// means the server's default device.
pa_simple* openPulseStream(const std::string& backendId, pa_stream_direction_t direction,
                           const AudioStreamFormat& format);

}  // namespace halvero::audio
