#pragma once
// The echo stage: pairs each captured block with a played block and runs the canceller
// over the pair. Four entries queue captured (C) and played (P) blocks; once all four
// wait, the oldest is handled: a played block alone only trains the canceller, a captured
// block is cancelled against the oldest played block (silence when none waits) and
// delivered through OnAECData. With C and P alternating, a captured block leaves two
// device blocks after it came in.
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
  };

  void Put(const AudioBlock* block, Kind kind);
  void Pair();
  // Cancels near (with far as reference, null = silence) into output_, sized as near.
  bool Cancel(const Entry& nearEntry, const Entry* farEntry);
  void Release(Entry* entry);

  std::mutex lock_;
  CAECDataHandler* handler_ = nullptr;       // guarded by lock_
  std::unique_ptr<IAudioEchoCancel> canceller_;  // used under lock_
  Entry entries_[kEchoQueueEntries];        // guarded by lock_
  std::vector<Entry*> pending_;             // guarded by lock_; oldest first
  std::vector<Entry*> free_;                // guarded by lock_
  std::vector<uint8_t> output_;             // guarded by lock_; one cancelled block
  int16_t nearFrame_[kEchoFrameSamples] = {};  // guarded by lock_; padded pieces
  int16_t farFrame_[kEchoFrameSamples] = {};   // guarded by lock_
  int16_t outFrame_[kEchoFrameSamples] = {};   // guarded by lock_
};

}  // namespace OrvaLib
