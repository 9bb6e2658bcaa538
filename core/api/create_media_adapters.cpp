#include "core/api/audio_base.h"
#include "core/api/video_base.h"

namespace halvero::api {

// No media engine is linked in yet: the core runs without audio and video.
std::unique_ptr<AudioBase> createAudioBase() { return nullptr; }
std::unique_ptr<VideoBase> createVideoBase() { return nullptr; }

}  // namespace halvero::api
