#pragma once
// The echo stage: pairs each captured block with the sound that was being heard while it
// was captured, and runs the canceller over the pair. Pairing is by place in the two
// devices' streams, not by arrival: every block carries the steady-clock microsecond of
// its first sample (captured, or heard: the device's reported latency taken into account)
// and, from a device that counts them, the position of that sample in the device's own
// stream. A device thread that stalls on a busy machine and then hands over several blocks
// at once therefore does not move the echo.
//
// Played blocks go into a history of the last kEchoHistoryBlocks blocks, kept as one
// continuous stream of samples: the played sound is continuous, and the times, measured
// and jittering, only place that stream in time. Likewise the captured blocks read the
// history as one continuous stream. Each side's place in time moves only by the samples
// its device counts as lost or played of its own (or, for a device that does not count,
// when its times jump by kEchoJumpMs or more from one block to the next), and both move
// onto their times when these drift more than kEchoDriftMs apart on average over a few
// seconds; jitter, steps, and drift both sides share never shift a sample under the
// canceller. The first times after a stream is placed are the least sure: a device's
// line is still settling (the first played times of a PulseAudio stream were seen 38 ms
// early, and 12 ms off where a device took over from the pacer), and kept as the place
// for the call they put the echo that far off under the filter, or its reference past
// what was played yet. So kEchoSettleBlocks after either stream was placed by its time,
// both move once onto their times as these ran, on average, over the second half of that
// while; where the canceller has found the echo by then, the far sound goes on being read
// from where it was, so that the echo it learnt stays put. After a stall of the played device, whose count goes on through the stall, only
// the played stream moves, by how far its times moved from where they stood before it:
// the captured times may stand a few milliseconds off the captured count all along (under
// kEchoDriftMs, so not followed), and moving that stream onto them too moved the echo as
// far under the filter, which then had to learn it again. Silence put in for a late
// capture device is not cancelled. A captured block taken at time t gets as its reference
// the history's samples from t + kEchoLeadMs on: the canceller models an echo as the
// reference delayed, so a reference that runs a little ahead keeps an echo that the times
// place a little early inside its filter. Samples the history lacks are silence. Times stay 64-bit microseconds until they become
// sample positions: nothing wraps within a process's life.
//
// What the times cannot show is an echo path that drifts (a microphone and a speaker on
// two clocks, or a loopback that resamples): the echo slides through the filter by a
// fraction of a sample per second. EchoDriftFollower reads where the echo sits in the
// filter every half second and works out the rate; the far sound is then read that much
// slower or faster, between samples (a windowed sinc), so that the echo stays put. Where
// the streams are moved onto their reports because their clocks drifted apart, the place
// the far sound is read from is kept: the rate has been following that drift already.
//
// Nor do the times show an echo path whose latency steps (a loopback's queue, a sound
// server's) by a fraction of a sample or a few: the canceller's filter no longer fits,
// and it took one to two seconds to learn the new place. The canceller tells of such a
// move within a frame or two (IAudioEchoCancel::EchoMoved), and the far sound is read
// that much later from then on.
//
// Blocks of any length up to kMaxEchoBlockBytes are accepted: the canceller runs over whole
// 160-sample frames (the last one padded with silence) and the output has the captured
// block's length. Each captured block is cancelled and delivered through OnAECData on the
// thread that put it, before PutCaptured returns.
//
// Thread: PutCaptured on the capture thread (one at a time), PutPlayed on the playback
// thread, SetDataHandler and Reset on the owner's thread. One lock (lock_) serialises the
// placing and the canceller, held for the arithmetic and the cancelling alone; OnAECData
// runs after it is released, so whatever the capture path does next (encoding, a send
// hand-off) never holds up the playback thread's PutPlayed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/media/audio/audio_echo_cancel.h"
#include "core/media/audio/echo_drift_follower.h"
#include "core/media/audio/echo_stage.h"

namespace OrvaLib {

// Played sound kept for captured blocks: 640 ms.
inline constexpr int kEchoHistoryBlocks = 32;
inline constexpr int kEchoLeadMs = 5;
inline constexpr int kEchoJumpMs = 10;
inline constexpr int kEchoDriftMs = 30;
// The blocks over which the drift apart is averaged before it is followed.
inline constexpr int kEchoDriftAverageBlocks = 150;
// Captured blocks after a stream was placed by its time before both go onto their times
// once (1 s: the devices' lines settle within a few hundred milliseconds).
inline constexpr int kEchoSettleBlocks = 50;
// How far a followed drift may read the far sound from its place before it is taken for a
// misreading and dropped (the history reaches back 640 ms).
inline constexpr int kEchoDriftMaxSkewMs = 100;
// A block longer than this is not taken (the engine's blocks are 320 bytes).
inline constexpr int kMaxEchoBlockBytes = 7680;  // 480 ms

class CAudioAEC : public IEchoStage {
public:
  // canceller null: a CSpeexAEC.
  explicit CAudioAEC(std::unique_ptr<IAudioEchoCancel> canceller = nullptr);
  CAudioAEC(const CAudioAEC&) = delete;
  CAudioAEC& operator=(const CAudioAEC&) = delete;

  void SetDataHandler(CAECDataHandler* handler) override;
  void PutCaptured(const AudioBlock* block) override;
  void PutPlayed(const AudioBlock* block) override;
  void Reset() override;

private:
  // Where one side's stream is thought to be in time; all in samples of the engine's rate.
  struct Placement {
    bool known = false;
    int64_t expected = 0;  // captured: the next block's time; played: a sample's time minus its position
    int64_t lastOff = 0;   // how far the last time was from it
    int64_t nextSample = kDeviceSampleNotCounted;  // the device's count after the last block
    // Whether the count may go back: a played block dropped before it was written moves
    // the writes after it back; a capture device only ever loses sound.
    bool countGoesBack = true;
  };
  // reported: the block's time; blockSamples: its length; deviceSample: its place in its
  // device's stream (AudioBlock::deviceSample). True when the stream was placed by the
  // time alone (its first block, or a count that starts again or takes over).
  static bool Follow(Placement& stream, int64_t reported, int64_t blockSamples, int64_t deviceSample);
  // Puts both streams onto their reports once these drifted kEchoDriftMs apart, on
  // average (not while a settling runs), and makes a settling's one move when it is done;
  // once per captured block.
  void KeepTogether();
  // Moves the streams by these amounts [samples] (onto their reports, for the whole amount).
  // keepEcho: the far sound goes on being read from where it was (a drift the follower
  // has been following). Answers how far the far sound's place moved under the canceller.
  int64_t MoveOntoReports(double capturedOff, double playedOff, bool keepEcho = false);
  // What a settling moves once it is done: both streams onto their reports (a stream was
  // placed by its time), or only the played one, by how far its reports moved from where
  // they stood before the device stalled (its count went on through the stall).
  enum class SettleMoves { both, played };
  void Settle(SettleMoves moves);
  // The far-end sample at history position `position`; 0 when the history has none.
  int16_t FarSample(int64_t position) const;
  // The far-end sound between two samples of the history.
  int16_t FarBetween(double position) const;
  // Whether the canceller has found the echo, and found it no earlier in its filter than
  // the lead puts an echo the times place right: one sitting earlier may be partly ahead
  // of its reference, where no filter reaches it.
  bool HoldsEcho();
  // Follows an echo the canceller says moved (its path stepped).
  void FollowStep();
  // Reads where the echo sits every kEchoDriftReadSamples captured samples.
  void ReadDrift(int64_t samples);

  std::mutex lock_;
  std::atomic<CAECDataHandler*> handler_{nullptr};
  std::unique_ptr<IAudioEchoCancel> canceller_;  // used under lock_
  // All guarded by lock_. Positions count samples since the history began; times are in
  // samples of the engine's rate.
  std::vector<int16_t> history_;     // a ring of kEchoHistoryBlocks blocks
  int64_t historyEnd_ = 0;           // position after the newest played sample
  Placement played_;
  Placement captured_{.countGoesBack = false};
  double apartAverage_ = 0;          // the streams' times apart, averaged [samples]
  bool playedCovered_ = false;       // the last played block was put in for a stalled device
  int settledBlocks_ = 0;            // captured blocks since a stream was placed by its time
  double capturedOffSum_ = 0;        // over the second half of the settling [samples]
  double playedOffSum_ = 0;
  SettleMoves settleMoves_ = SettleMoves::both;
  // The played reports' offset, averaged while no settling runs, and where it stood when
  // the settling of a played stall began [samples].
  double playedOffAverage_ = 0;
  double playedOffBefore_ = 0;
  EchoDriftFollower drift_;          // guarded by lock_
  double skew_ = 0;                  // how far the far sound is read behind its place [samples]
  int64_t sinceDriftRead_ = 0;       // captured samples since the filter was last read
  int16_t far_[kMaxEchoBlockBytes / 2] = {};     // guarded by lock_; one block
  int16_t nearFrame_[kEchoFrameSamples] = {};    // guarded by lock_; padded pieces
  int16_t farFrame_[kEchoFrameSamples] = {};     // guarded by lock_
  int16_t outFrame_[kEchoFrameSamples] = {};     // guarded by lock_
};

}  // namespace OrvaLib
