#pragma once
// The echo canceller that CAudioAEC drives, behind an interface so that the pairing
// queue can be tested with a fake.
//
// Thread: one caller at a time (CAudioAEC calls it under its queue lock).

#include <cstdint>

namespace OrvaLib {

// The canceller works on 20 ms frames at the engine's rate.
inline constexpr int kEchoFrameSamples = 160;

class IAudioEchoCancel {
public:
  virtual ~IAudioEchoCancel() = default;
  // Removes far's echo from near for one frame; out receives the cleaned frame. Every
  // pointer covers kEchoFrameSamples samples; any other sample count is refused (0).
  virtual int Process(const int16_t* near, const int16_t* far, int16_t* out, int samples) = 0;
  // Forgets everything learnt about the echo path (a new call starts from scratch).
  virtual void Reset() = 0;
  // Forgets the echo path learnt so far and nothing else (what it knows of the room's
  // noise stays): the echo moved under the filter, which learns the new place sooner from
  // nothing than by unlearning the old one. Allocates nothing: it runs on the capture
  // thread.
  virtual void Relearn() {}
  // Where the strongest echo sits in the filter learnt so far, in samples behind the far
  // sound (a fraction between taps); false when no tap stands out enough to say, or the
  // canceller cannot tell.
  virtual bool EchoPeak(double& /*samplesBehind*/) { return false; }
  // Whether an echo the canceller held has just moved, by a fraction of a sample or a
  // few, and by how much (positive: it comes later); the far sound read that much later
  // puts it back where the filter holds it. Asked after each frame; true once per move
  // seen.
  virtual bool EchoMoved(double& /*samples*/) { return false; }
};

}  // namespace OrvaLib
