#pragma once
// Automatic gain control on a Speex preprocessor set up for gain only: denoise and
// dereverberation off, target level 8000.
//
// Thread: used only under the manager's lock.

#include <memory>

#include "core/media/audio/gain_control.h"

struct SpeexPreprocessState_;

namespace OrvaLib {

inline constexpr float kGainControlLevel = 8000.0f;

class CSpeexGainControl : public IGainControl {
public:
  // Throws std::bad_alloc when libspeexdsp cannot make its state.
  CSpeexGainControl();
  ~CSpeexGainControl() override;
  CSpeexGainControl(const CSpeexGainControl&) = delete;
  CSpeexGainControl& operator=(const CSpeexGainControl&) = delete;

  void ProcessFrame(int16_t* samples) override;

private:
  SpeexPreprocessState_* state_ = nullptr;
};

// The engine's factory: a fresh CSpeexGainControl each time gain control is switched on.
GainControlFactory SpeexGainControlFactory();

}  // namespace OrvaLib
