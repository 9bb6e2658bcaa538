#include "core/media/audio/speex_aec.h"

#include <new>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include "core/media/audio/audio_block.h"

namespace OrvaLib {

CSpeexAEC::CSpeexAEC() {
  echo_ = speex_echo_state_init(kEchoFrameSamples, kEchoFilterSamples);
  if (echo_ == nullptr) throw std::bad_alloc();
  int rateHz = kEngineSampleRateHz;
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rateHz);
  MakePreprocessor();
}

CSpeexAEC::~CSpeexAEC() {
  if (preprocess_ != nullptr) speex_preprocess_state_destroy(preprocess_);
  speex_echo_state_destroy(echo_);
}

void CSpeexAEC::MakePreprocessor() {
  SpeexPreprocessState* fresh = speex_preprocess_state_init(kEchoFrameSamples, kEngineSampleRateHz);
  if (fresh == nullptr) throw std::bad_alloc();
  speex_preprocess_ctl(fresh, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
  if (preprocess_ != nullptr) speex_preprocess_state_destroy(preprocess_);
  preprocess_ = fresh;
}

int CSpeexAEC::Process(const int16_t* near, const int16_t* far, int16_t* out, int samples) {
  if (samples != kEchoFrameSamples || near == nullptr || far == nullptr || out == nullptr) return 0;
  speex_echo_cancellation(echo_, near, far, out);
  speex_preprocess_run(preprocess_, out);
  return 1;
}

void CSpeexAEC::Reset() {
  speex_echo_state_reset(echo_);
  // The preprocessor has no reset of its own; its noise and residual-echo estimates
  // belong to the previous call, so it is made afresh. Should that fail, the old one
  // carries on rather than leaving the canceller without one.
  try {
    MakePreprocessor();
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace OrvaLib
