#pragma once
// The echo stage: pairs each captured block with the sound that was being heard while it
// was captured, and runs the canceller over the pair. Pairing is by time, not by arrival:
// every played block carries the moment its first sample is heard and every captured
// block the moment its first sample was captured (both from the devices' own reports on
// the steady clock), so a device thread that stalls on a busy machine and then hands
// over several blocks at once does not move the echo by whole blocks.
//
// Played blocks go into a history of the last kEchoHistoryBlocks blocks, kept as one
// continuous stream of samples: the played sound is continuous, and the reports, rounded
// to milliseconds and jittering, only place that stream in time. Likewise the captured
// blocks read the history as one continuous stream. Each side's place in time moves only
// by the blocks its device counts as dropped or put in (or, for a device that does not
// count, when its reports jump by kEchoJumpMs or more from one block to the next), and
// both move onto their reports when these drift more than kEchoDriftMs apart on average
// over a few seconds; millisecond
// jitter, the reports' slow settling and steps, and drift both sides share never shift a
// sample under the canceller. Silence put in for a late capture device is not cancelled. A captured block
// taken at time t gets as its reference the history's samples from t + kEchoLeadMs on: the
// canceller models an echo as the reference delayed, so a reference that runs a little
// ahead keeps an echo that the reports place a little early inside its filter. Samples
// the history lacks are silence.

// Blocks of any length are accepted: the canceller runs over whole 160-sample frames
// (the last one padded with silence) and the output has the captured block's length.
// Each captured block is cancelled and delivered through OnAECData on the thread that
// put it, before PutCaptured returns.
//
// Thread: PutCaptured on the capture thread, PutPlayed on the playback thread,
// SetDataHandler and Reset on the owner's thread. One lock (lock_) serialises them; the
// canceller and the handler's OnAECData run under it, so OnAECData must not call back
// into this stage.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/media/audio/audio_echo_cancel.h"
#include "core/media/audio/echo_stage.h"

namespace OrvaLib {

// Played sound kept for captured blocks: 640 ms.
inline constexpr int kEchoHistoryBlocks = 32;
inline constexpr int kEchoLeadMs = 5;
inline constexpr int kEchoJumpMs = 10;
inline constexpr int kEchoDriftMs = 30;
// The blocks over which the drift apart is averaged before it is followed.
inline constexpr int kEchoDriftAverageBlocks = 150;
inline constexpr int kEchoSnapMs = 2;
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
  // Where one side's stream is thought to be in time.
  struct Placement {
    bool known = false;
    int64_t expected = 0;  // captured: the next block's time; played: a sample's time minus its position
    int64_t lastOff = 0;   // how far the last report was from it
    int64_t nextBlock = kDeviceBlockNotCounted;  // the device's count after the last block
    // Whether the count may go back: a played block dropped before it was written moves
    // the writes after it back; a capture device only ever loses blocks.
    bool countGoesBack = true;
  };
  // blockSamples: the reported block's length, the unit of a lost or inserted block;
  // deviceBlock: the block's place in its device's stream (AudioBlock::deviceBlock).
  static void Follow(Placement& stream, int64_t reported, int64_t blockSamples, int64_t deviceBlock);
  // Puts both streams onto their reports once these drifted kEchoDriftMs apart, on
  // average; once per captured block.
  void KeepTogether();
  // The far-end sample at history position `position`; 0 when the history has none.
  int16_t FarSample(int64_t position) const;

  std::mutex lock_;
  CAECDataHandler* handler_ = nullptr;           // guarded by lock_
  std::unique_ptr<IAudioEchoCancel> canceller_;  // used under lock_
  // All guarded by lock_. Positions count samples since the history began; times are in
  // samples of the engine's rate.
  std::vector<int16_t> history_;     // a ring of kEchoHistoryBlocks blocks
  int64_t historyEnd_ = 0;           // position after the newest played sample
  Placement played_;
  Placement captured_{.countGoesBack = false};
  double apartAverage_ = 0;          // the streams' reports apart, averaged [samples]
  std::vector<int16_t> near_, far_, out_;        // guarded by lock_; one block each
  int16_t nearFrame_[kEchoFrameSamples] = {};    // guarded by lock_; padded pieces
  int16_t farFrame_[kEchoFrameSamples] = {};     // guarded by lock_
  int16_t outFrame_[kEchoFrameSamples] = {};     // guarded by lock_
};

}  // namespace OrvaLib
