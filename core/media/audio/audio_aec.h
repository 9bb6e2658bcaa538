#pragma once
// The echo stage: pairs each captured block with a played block and runs the canceller
// over the pair. Four entries queue captured (C) and played (P) blocks; once all four
// wait, the oldest is handled: a played block alone only trains the canceller, a captured
// block is cancelled against the oldest played block (silence when none waits) and
// delivered through OnAECData. With C and P alternating, a captured block leaves two
// device blocks after it came in.
//
// Arrival order only holds while both device threads keep their pace. On a busy machine
// one of them stalls and then hands over several blocks at once, and pairing by arrival
// would move the echo by whole blocks each time, so the canceller would keep relearning.
// So the first pairing fixes the distance between the two device counters (P sequence
// minus C sequence), and while both counters run on without a gap every captured block
// is paired with the played block at that distance: played blocks that come early wait
// among kHeldPlayedBlocks entries instead of training alone, a captured block whose
// partner has not come is cancelled against silence, and a played block whose partner
// has gone is dropped. A gap in either counter (a device reopened, a block dropped), or
// an arrival order that stays kDriftBlocks away from the fixed distance for
// kDriftCapturedBlocks captured blocks (devices on different clocks), starts the pairing
// afresh from arrival order.
//
// Blocks of any length are accepted: the canceller runs over whole 160-sample frames
// (the last one padded with silence) and the output has the captured block's length;
// a shorter played block is padded with silence.
//
// Thread: PutCaptured on the capture thread, PutPlayed on the playback thread,
// SetDataHandler and Reset on the owner's thread. One lock (lock_) serialises them; the
// canceller and the handler's OnAECData run under it, on whichever device thread put the
// fourth block, so OnAECData must not call back into this stage.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/media/audio/audio_echo_cancel.h"
#include "core/media/audio/echo_stage.h"

namespace OrvaLib {

inline constexpr int kEchoQueueEntries = 4;
// Played blocks kept for captured blocks that come late: 320 ms of a stalled capture thread.
inline constexpr int kHeldPlayedBlocks = 16;
// How far (in blocks) and for how many captured blocks the arrival order must disagree
// with the fixed distance before the pairing starts afresh.
inline constexpr int kDriftBlocks = 2;
inline constexpr int kDriftCapturedBlocks = 50;  // 1 s
// A block longer than this is not queued (the engine's blocks are 320 bytes).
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
  enum Kind : int { kCaptured = 1, kPlayed = 2 };
  struct Entry {
    AudioBlock block;
    std::vector<uint8_t> buffer;  // only grows
    int kind = 0;
    int32_t arrivalDistance = 0;  // captured: newest P sequence - its sequence when it came
    bool arrivalKnown = false;    // captured: a played block had come before it
  };

  void Put(const AudioBlock* block, Kind kind);
  // Follows both device counters; a gap or a lasting drift ends the fixed distance.
  void Track(const AudioBlock& block, Kind kind);
  void Unalign();
  void Pair();
  void PairByArrival(Entry* oldest);
  void PairByDistance(Entry* oldest);
  void Deliver(Entry* captured, const Entry* played);
  // Cancels near (with far as reference, null = silence) into output_, sized as near.
  bool Cancel(const Entry& nearEntry, const Entry* farEntry);
  void Release(Entry* entry);
  void ReleaseHeld(Entry* entry);

  std::mutex lock_;
  CAECDataHandler* handler_ = nullptr;       // guarded by lock_
  std::unique_ptr<IAudioEchoCancel> canceller_;  // used under lock_
  Entry entries_[kEchoQueueEntries + kHeldPlayedBlocks];  // guarded by lock_
  std::vector<Entry*> pending_;             // guarded by lock_; oldest first
  std::vector<Entry*> held_;                // guarded by lock_; played, oldest first
  // All guarded by lock_. Sequence arithmetic is unsigned so that counters may wrap.
  bool aligned_ = false;
  uint32_t distance_ = 0;                   // P sequence - C sequence of a pair
  bool capturedSeen_ = false, playedSeen_ = false;
  uint32_t lastCaptured_ = 0, lastPlayed_ = 0;
  int32_t arrivalReference_ = 0;            // arrival distance of the block that fixed distance_
  bool arrivalReferenceKnown_ = false;
  int driftingBlocks_ = 0;                  // captured blocks in a row that arrived off the distance
  std::vector<Entry*> free_;                // guarded by lock_
  std::vector<uint8_t> output_;             // guarded by lock_; one cancelled block
  int16_t nearFrame_[kEchoFrameSamples] = {};  // guarded by lock_; padded pieces
  int16_t farFrame_[kEchoFrameSamples] = {};   // guarded by lock_
  int16_t outFrame_[kEchoFrameSamples] = {};   // guarded by lock_
};

}  // namespace OrvaLib
