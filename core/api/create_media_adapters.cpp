#include "core/api/audio_base.h"
#include "core/api/video_base.h"
#include "core/media/adapters/audio_base.h"
#include "core/media/adapters/video_base.h"
#include "core/sip/sip_log.h"
#include "platform/audio/device_log.h"

namespace halvero::api {

namespace {
void noteDevice(const std::string& text) { sip::SipLog::instance().note(text); }
}  // namespace

std::unique_ptr<AudioBase> createAudioBase() {
  // What the sound layer has to say about the machine's devices goes to the core's log.
  audio::setDeviceLogSink(&noteDevice);
  return media::AudioBase::create();
}
std::unique_ptr<VideoBase> createVideoBase() { return media::VideoBase::create(); }

}  // namespace halvero::api
