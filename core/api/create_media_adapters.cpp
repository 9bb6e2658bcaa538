#include "core/api/audio_base.h"
#include "core/api/video_base.h"
#include "core/media/adapters/audio_base.h"

namespace halvero::api {

std::unique_ptr<AudioBase> createAudioBase() { return media::AudioBase::create(); }
// No video engine is linked in yet: the core runs without video.
std::unique_ptr<VideoBase> createVideoBase() { return nullptr; }

}  // namespace halvero::api
