#pragma once
// The Speex echo canceller (100 ms filter at 8000 Hz) followed by a Speex preprocessor
// that is told the echo state, so it also suppresses the residual echo. The canceller's
// own error, before the suppression, tells whether the echo it holds moved (EchoMoved).
//
// Thread: one caller at a time.

#include <cstdint>

#include "core/media/audio/audio_echo_cancel.h"
#include "core/media/audio/echo_step_meter.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace OrvaLib {

inline constexpr int kEchoFilterSamples = 800;  // 100 ms of echo tail at 8000 Hz

class CSpeexAEC : public IAudioEchoCancel {
public:
  // Throws std::bad_alloc when libspeexdsp cannot make its states.
  CSpeexAEC();
  ~CSpeexAEC() override;
  CSpeexAEC(const CSpeexAEC&) = delete;
  CSpeexAEC& operator=(const CSpeexAEC&) = delete;

  int Process(const int16_t* near, const int16_t* far, int16_t* out, int samples) override;
  void Reset() override;
  void Relearn() override;
  bool EchoPeak(double& samplesBehind) override;
  bool EchoMoved(double& samples) override { return step_.Moved(samples); }

private:
  void MakePreprocessor();

  SpeexEchoState_* echo_ = nullptr;
  SpeexPreprocessState_* preprocess_ = nullptr;
  int32_t taps_[kEchoFilterSamples] = {};  // the filter's impulse response, read by EchoPeak
  EchoStepMeter step_{kEchoFilterSamples};
};

}  // namespace OrvaLib
