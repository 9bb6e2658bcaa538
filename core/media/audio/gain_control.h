#pragma once
// Automatic gain control over captured sound, run in place in frames of 80 samples.
// The engine uses CSpeexGainControl (speex_gain_control.h); CPassThroughGainControl
// serves managers built without one: it leaves the sound unchanged.
//
// Thread: used only under the manager's lock.

#include <cstdint>
#include <functional>
#include <memory>

namespace OrvaLib {

inline constexpr int kGainControlFrameSamples = 80;

class IGainControl {
public:
  virtual ~IGainControl() = default;
  // One frame of kGainControlFrameSamples samples, in place.
  virtual void ProcessFrame(int16_t* samples) = 0;
};

class CPassThroughGainControl : public IGainControl {
public:
  void ProcessFrame(int16_t*) override {}
};

// Makes a fresh gain-control state each time gain control is switched on.
using GainControlFactory = std::function<std::unique_ptr<IGainControl>()>;

}  // namespace OrvaLib
