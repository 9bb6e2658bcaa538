/*
 * Levels 16-bit audio in place, one fixed-size frame at a time, through a Speex preprocessor state
 * that lives exactly as long as its object.
 */
#include "core/media/audio/speex_gain_control.h"

#include <new>

#include <speex/speex_preprocess.h>

#include "core/media/audio/audio_block.h"

namespace OrvaLib {

CSpeexGainControl::CSpeexGainControl() {
  state_ = speex_preprocess_state_init(kGainControlFrameSamples, kEngineSampleRateHz);
  if (state_ == nullptr) throw std::bad_alloc();
  // speex_preprocess_ctl reads each value through an untyped pointer, so the switches must be int
  // and the levels float; the compiler would not catch a mismatch.
  int off = 0;
  int on = 1;
  float level = kGainControlLevel;
  float zero = 0.0f;
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &off);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, &on);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB_DECAY, &zero);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB_LEVEL, &zero);
}

CSpeexGainControl::~CSpeexGainControl() { speex_preprocess_state_destroy(state_); }

// No length is passed: samples must hold kGainControlFrameSamples values, the size the state was
// created with.
void CSpeexGainControl::ProcessFrame(int16_t* samples) { speex_preprocess_run(state_, samples); }

GainControlFactory SpeexGainControlFactory() {
  return []() -> std::unique_ptr<IGainControl> { return std::make_unique<CSpeexGainControl>(); };
}

}  // namespace OrvaLib
