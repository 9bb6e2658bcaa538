#include "core/api/audio_base.h"
#include "core/api/video_base.h"
#include "core/media/adapters/audio_base.h"
#include "core/media/adapters/video_base.h"

namespace halvero::api {

std::unique_ptr<AudioBase> createAudioBase() { return media::AudioBase::create(); }
std::unique_ptr<VideoBase> createVideoBase() { return media::VideoBase::create(); }

}  // namespace halvero::api
