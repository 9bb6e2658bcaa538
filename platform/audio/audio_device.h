#pragma once
// One sound device as the device lists show it, shared by the core's audio engine and the
// device library so that a device index means the same in both.

#include <string>

namespace halvero::audio {

enum class AudioDirection { capture, playback };

// Which sound system the lists (and the engine's devices) come from.
enum class AudioBackendKind { none, pulseAudio, alsa, fake };

struct AudioDeviceEntry {
  std::string name;       // what the user is shown ("Built-in Audio Analog Stereo")
  std::string backendId;  // what the backend opens: a PulseAudio source/sink name or an ALSA PCM name
};

}  // namespace halvero::audio
