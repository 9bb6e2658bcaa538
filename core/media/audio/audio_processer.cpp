#include "core/media/audio/audio_processer.h"

#include <cstring>

#include "core/media/audio/audio_option.h"

namespace OrvaLib {

CAudioProcesser::~CAudioProcesser() {
  CAutoMutex guard(&lock_);
  DestroyAudioCodec(codec_);
  codec_ = nullptr;
}

int CAudioProcesser::SetOption(int option, const int* value) {
  if (option != AUDIO_OPTION_PAYLOAD_TYPE || value == nullptr) return 0;
  // Check, make and swap as one step among setters: otherwise a slower setter's codec
  // could land after a newer one. Made outside lock_: opening a codec can wait on the
  // process-wide codec lock, and the capture thread's Process must not wait for that.
  CAutoMutex setting(&settingLock_);
  {
    CAutoMutex guard(&lock_);
    if (*value == payloadType_) return 1; // keeps the codec and its buffered samples
  }
  IAudioCodec* fresh = CreateAudioCodec(*value);
  IAudioCodec* old = nullptr;
  {
    CAutoMutex guard(&lock_);
    old = codec_;
    codec_ = fresh;
    payloadType_ = *value;
  }
  DestroyAudioCodec(old);
  return 1;
}

int CAudioProcesser::GetOption(int option, int* value) {
  if (option != AUDIO_OPTION_PAYLOAD_TYPE || value == nullptr) return 0;
  CAutoMutex guard(&lock_);
  *value = payloadType_;
  return 1;
}

int CAudioProcesser::Process(const AudioBlock* in, AudioBlock* out) {
  if (in == nullptr || out == nullptr) return 0;
  CAutoMutex guard(&lock_);
  out->sequence = in->sequence;
  out->timeMs = in->timeMs;
  out->timeUs = in->timeUs;
  out->deviceSample = in->deviceSample;
  out->rateHz = in->rateHz;
  out->flag = 0;
  out->payloadType = payloadType_;
  const unsigned inBytes = in->lengthBytes > 0 ? static_cast<unsigned>(in->lengthBytes) : 0;
  const unsigned capacity = out->lengthBytes > 0 ? static_cast<unsigned>(out->lengthBytes) : 0;
  if (codec_ != nullptr) {
    unsigned written = capacity;
    if (!codec_->Encode(in->data, inBytes, out->data, &written)) return 0;
    out->lengthBytes = static_cast<int32_t>(written);
    return 1;
  }
  if (inBytes > capacity || (inBytes > 0 && (in->data == nullptr || out->data == nullptr))) return 0;
  if (inBytes > 0) std::memmove(out->data, in->data, inBytes);
  out->lengthBytes = static_cast<int32_t>(inBytes);
  return 1;
}

} // namespace OrvaLib
