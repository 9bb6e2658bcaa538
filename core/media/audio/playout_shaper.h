#pragma once
// Turns one stream's decoded sound into playback blocks on the playback device's clock.
// The sender's clock and ours differ by a few tenths of a percent, so the sound waiting
// to be played slowly grows or shrinks; it is brought back to its target by taking out
// or repeating one pitch period where the sound matches itself best, joined with a
// crossfade (or anywhere when the sound is quiet), never by cutting a packet out of
// continuous sound. A block that finds its packet a moment late gets whole periods of
// the sound just played, so the packet follows them seamlessly; when nothing comes, the
// last period is repeated, fading, and the sound that comes back is crossfaded in.

#include <cstdint>
#include <vector>

namespace OrvaLib {

// Thread: owned by one jitter-buffer channel and used only through it (under the
// mixer's lock); never allocates once its buffers have grown to the stream's sizes.
class CPlayoutShaper {
public:
  // kShrinkFast: a backlog of several packets (a burst after a stall) goes within about a
  // second, up to a packet per block, joined with a crossfade whatever the match.
  enum class Adjust { kNone, kShrink, kShrinkFast, kStretch };

  explicit CPlayoutShaper(int sampleRateHz);

  // Decoded sound not yet played.
  int HeldSamples() const { return heldSamples_; }
  void Append(const uint8_t* pcm, int samples);

  // What the next block should do, from the levels noted after recent blocks (queued
  // and held sound, in samples) against the target level; kNone until the stream has
  // played for a whole window since it last started or ran dry.
  Adjust Decide(int targetSamples, int packetSamples) const;
  // How much decoded sound a block of blockSamples doing that adjustment can use; a
  // stream short of it plays what it has.
  int SamplesWanted(Adjust adjust, int blockSamples, int packetSamples) const;
  // Plays blockSamples of the held sound (HeldSamples() >= blockSamples), adjusted.
  // Returns the samples taken out (> 0) or put in (< 0).
  int Play(int16_t* out, int blockSamples, Adjust adjust, int packetSamples);
  // When a block finds too little held (a packet a moment late, or our clock running
  // ahead), puts whole periods of the sound just played before it, at full level, if
  // the sound repeats itself (or is quiet); then Play. False when it does not, or when
  // the blocks just before needed the same for 40 ms.
  bool Bridge(int blockSamples);
  // Fills a block when too little is held: what is held, then the last period repeated,
  // fading out. False (nothing changed) once the fade has run out or no sound has been
  // played to repeat: the stream then waits for its cushion.
  bool Conceal(int16_t* out, int blockSamples);
  // The stream went quiet (ran dry for good, or was held): the next sound fades in.
  void Interrupt();
  // After every block: the level it left, in samples.
  void NoteLevel(int levelSamples);

private:
  struct Match {
    int lagSamples = 0;
    double similarity = 0.0;
  };

  // The lag at which the stretch from `at` matches the one a lag later (or, looking
  // back, the one a lag earlier) best.
  Match BestLag(const int16_t* at, bool lookBack) const;
  bool IsQuiet(const int16_t* at, int samples) const;
  // One period taken out at held position `at`: the samples removed, 0 when the sound
  // there allows none now; at least keepSamples stay held.
  int ShrinkAt(int at, double minSimilarity, int keepSamples);
  // The period just played, heard once more before the held sound: the samples put in.
  int StretchAt();
  void Consume(int16_t* out, int samples);
  void Remember(const int16_t* played, int samples);
  void StartConcealment();
  int16_t NextConcealed();
  void ForgetLevels();

  const int minLagSamples_;
  const int maxLagSamples_;
  const int matchSamples_;     // the stretch compared at each lag
  const int fadeSamples_;      // the crossfade into sound that comes back, and the fade-in
  const int concealSamples_;   // how long a concealment fades before the stream waits
  const int bridgeSamples_;    // how long whole periods may stand in for a late packet

  std::vector<int16_t> held_;  // decoded, not yet played; grows to the longest packet
  int heldSamples_ = 0;
  std::vector<int16_t> history_; // the last sound played, oldest first
  int historySamples_ = 0;

  bool concealing_ = false;
  std::vector<int16_t> concealCycle_; // the period being repeated
  int concealLagSamples_ = 0;
  int concealedSamples_ = 0;
  bool fadeIn_ = false;
  bool bridgedNow_ = false;
  int bridgedInARow_ = 0; // samples of the blocks just before that were bridged

  static constexpr int kLevelWindow = 25; // blocks (half a second of 20 ms blocks)
  int levels_[kLevelWindow] = {};
  int levelCount_ = 0;
  int levelNext_ = 0;
};

} // namespace OrvaLib
