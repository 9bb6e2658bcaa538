#include "core/media/audio/speex_aec.h"

#include <cstdlib>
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
  step_.Add(near, out);
  speex_preprocess_run(preprocess_, out);
  return 1;
}

// The filter's taps stand for the echo path's impulse response. A peak counts when it
// holds 3% of the response's energy: a filter that has learnt an echo holds a third or
// more in its peak (and a filter that learnt a voice's few harmonics spreads the rest
// over taps no sound excites), one still learning a drifting echo 5-15%, and noise
// spreads over all 800 taps. The fraction comes from a parabola through the peak and its
// neighbours; it errs by a steady bias for a given fraction, which a drift measured from
// one reading to the next does not carry.
bool CSpeexAEC::EchoPeak(double& samplesBehind) {
  int size = 0;
  speex_echo_ctl(echo_, SPEEX_ECHO_GET_IMPULSE_RESPONSE_SIZE, &size);
  if (size != kEchoFilterSamples) return false;
  speex_echo_ctl(echo_, SPEEX_ECHO_GET_IMPULSE_RESPONSE, taps_);
  int peak = 0;
  double energy = 0;
  for (int i = 0; i < size; ++i) {
    const double tap = taps_[i];
    energy += tap * tap;
    if (std::abs(taps_[i]) > std::abs(taps_[peak])) peak = i;
  }
  const double top = taps_[peak];
  if (energy <= 0 || top * top < 0.03 * energy || peak == 0 || peak == size - 1) return false;
  const double before = taps_[peak - 1] / top, after = taps_[peak + 1] / top;
  const double curve = before - 2 + after;
  samplesBehind = peak + (curve < 0 ? 0.5 * (before - after) / curve : 0);
  step_.EchoAt(samplesBehind);
  return true;
}

void CSpeexAEC::Relearn() {
  speex_echo_state_reset(echo_);
  step_.Reset();
}

void CSpeexAEC::Reset() {
  speex_echo_state_reset(echo_);
  step_.Reset();
  // The preprocessor has no reset of its own; its noise and residual-echo estimates
  // belong to the previous call, so it is made afresh. Should that fail, the old one
  // carries on rather than leaving the canceller without one.
  try {
    MakePreprocessor();
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace OrvaLib
