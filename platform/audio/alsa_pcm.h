#pragma once
// Opening an ALSA PCM for the engine's streams: 16-bit mono interleaved at the block
// format's rate, a period of one block and several periods in the ring.

#include <alsa/asoundlib.h>

#include <string>

#include "platform/audio/audio_stream.h"

namespace halvero::audio {

inline constexpr int kAlsaPeriods = 4;
// How long a device thread waits for the device before it looks at its stop flag again.
inline constexpr int kAlsaWaitMs = 200;

// Null when the PCM does not open or refuses the format. keepQueuedPeriods (playback):
// the thread is woken once fewer periods than this are queued.
snd_pcm_t* openAlsaPcm(const std::string& name, snd_pcm_stream_t direction,
                       const AudioStreamFormat& format, int keepQueuedPeriods);

}  // namespace halvero::audio
