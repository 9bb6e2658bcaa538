#include "core/media/audio/audio_aec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/speex_aec.h"

namespace OrvaLib {

namespace {
constexpr int64_t kSamplesPerMs = kEngineSampleRateHz / 1000;

// The nearest sample of the engine's rate to a steady-clock microsecond.
int64_t ToSample(int64_t timeUs) { return (timeUs * kEngineSampleRateHz + 500000) / 1000000; }

bool Acceptable(const AudioBlock* block) {
  return block != nullptr && block->data != nullptr && block->lengthBytes > 1 &&
         block->lengthBytes <= kMaxEchoBlockBytes;
}
}  // namespace

CAudioAEC::CAudioAEC(std::unique_ptr<IAudioEchoCancel> canceller)
    : canceller_(canceller ? std::move(canceller) : std::make_unique<CSpeexAEC>()),
      history_(static_cast<size_t>(kEchoHistoryBlocks * kEchoFrameSamples), 0) {}

void CAudioAEC::SetDataHandler(CAECDataHandler* handler) { handler_ = handler; }

void CAudioAEC::Reset() {
  std::lock_guard guard(lock_);
  historyEnd_ = 0;
  played_ = Placement{};
  captured_ = Placement{.countGoesBack = false};
  apartAverage_ = 0;
  settledBlocks_ = 0;
  capturedOffSum_ = playedOffSum_ = 0;
  settleMoves_ = SettleMoves::both;
  playedOffAverage_ = playedOffBefore_ = 0;
  playedCovered_ = false;
  drift_.Reset();
  skew_ = 0;
  sinceDriftRead_ = 0;
  canceller_->Reset();
}

// Moves where a stream is thought to be. A device that counts its samples says exactly
// what the stream did: a gap in the count is sound lost (or, on the played side, silence
// the device played between two blocks, and a count that goes back is sound never
// played), and the stream moves by that many samples alone. The times do not move it:
// they settle, jitter and step after a stall of the machine, none of which the sound did.
// A count that goes back where it cannot (a capture device), or further than the history
// reaches, is a device started again, placed by its time; so is a count that takes over
// from blocks it did not count (the pacer's, before a device drives or while it stalled).
//
// A stream whose samples are not counted moves only when its times jump between one
// block and the next by kEchoJumpMs or more (sound dropped or inserted on that side), and
// then by the jump alone: what the times had wandered before it is wander still, and
// taking it along would move the echo under the filter by that much at every lost block.
//
// Either way what the times wander stays in lastOff, which KeepTogether follows where
// the two streams drift apart.
bool CAudioAEC::Follow(Placement& stream, int64_t reported, int64_t blockSamples, int64_t deviceSample) {
  const int64_t off = reported - stream.expected;
  const int64_t counted = stream.nextSample;
  const bool isCounted = deviceSample >= 0;
  stream.nextSample = isCounted ? deviceSample + blockSamples : kDeviceSampleNotCounted;
  const int64_t skipped = deviceSample - counted;
  const int64_t historySamples = static_cast<int64_t>(kEchoHistoryBlocks) * kEchoFrameSamples;
  if (stream.known && isCounted && counted >= 0 &&
      (stream.countGoesBack ? skipped > -historySamples : skipped >= 0)) {
    stream.expected += skipped;
    stream.lastOff = off - skipped;
    return false;
  }
  if (!stream.known || isCounted) {
    stream.expected = reported;
    stream.known = true;
    stream.lastOff = 0;
    return true;
  }
  const int64_t change = off - stream.lastOff;
  if (change < kEchoJumpMs * kSamplesPerMs && change > -kEchoJumpMs * kSamplesPerMs) {
    stream.lastOff = off;
    return false;
  }
  stream.expected += change;
  stream.lastOff = off - change;
  return false;
}

// The two streams' reports drifting apart (a microphone and a speaker on two clocks) move
// the echo truly; once they are kEchoDriftMs apart on average both streams are put onto
// their reports. Drift the two share (one sound card or one server, a little off the
// steady clock: a fifth of a percent is common) leaves the echo where it is and is not
// followed; followed on each side alone, it moved the echo by kEchoDriftMs every few
// seconds. The average takes out how a report's line errs for a while after a stall of
// the machine (a capture line left 20-27 ms early by a burst of blocks, settling back
// within seconds): followed as it came, that error added to the other side's moved the
// echo by kEchoDriftMs where the sound had not moved. Two clocks drift apart steadily,
// and the average follows them a few seconds late.
//
// A placing by time is taken up again once it has settled: the first times a device gives
// err the most, and an error under kEchoDriftMs would otherwise stay for the call. The
// move is by the average of the second half of the settling, which the jitter of a single
// report does not carry.
void CAudioAEC::KeepTogether() {
  if (!captured_.known || !played_.known) return;
  if (settledBlocks_ < kEchoSettleBlocks) {
    if (++settledBlocks_ > kEchoSettleBlocks / 2) {
      capturedOffSum_ += static_cast<double>(captured_.lastOff);
      playedOffSum_ += static_cast<double>(played_.lastOff);
    }
    if (settledBlocks_ == kEchoSettleBlocks) {
      const double halfBlocks = kEchoSettleBlocks - kEchoSettleBlocks / 2;
      // The canceller has been learning the echo where the first times put it. Where it
      // holds it already, inside its filter, the far sound goes on being read from where
      // it was: the streams' places move, the echo does not. Otherwise the echo moves a
      // few milliseconds under a filter that is learning it, and the filter starts
      // afresh: unlearning the old place took speex 2-4 s, in which a call kept the echo
      // only 15-20 dB down; learning afresh from here delayed the reduction by the second
      // the settling took.
      if (settleMoves_ == SettleMoves::both &&
          MoveOntoReports(capturedOffSum_ / halfBlocks, playedOffSum_ / halfBlocks, HoldsEcho()) != 0)
        canceller_->Relearn();
      else if (settleMoves_ == SettleMoves::played)
        MoveOntoReports(0, playedOffSum_ / halfBlocks - playedOffBefore_);
      playedOffAverage_ = static_cast<double>(played_.lastOff);
    }
  } else {
    playedOffAverage_ += (static_cast<double>(played_.lastOff) - playedOffAverage_) / kEchoSettleBlocks;
  }
  const auto apart = static_cast<double>(captured_.lastOff - played_.lastOff);
  apartAverage_ += (apart - apartAverage_) / kEchoDriftAverageBlocks;
  // While a settling runs, the reports are not yet to be followed: it moves once, when done.
  if (settledBlocks_ < kEchoSettleBlocks) return;
  const double limit = kEchoDriftMs * kSamplesPerMs;
  if (apartAverage_ < limit && apartAverage_ > -limit) return;
  MoveOntoReports(static_cast<double>(captured_.lastOff), static_cast<double>(played_.lastOff), drift_.Following());
}

int64_t CAudioAEC::MoveOntoReports(double capturedOff, double playedOff, bool keepEcho) {
  const std::pair<Placement*, double> moves[] = {{&captured_, capturedOff}, {&played_, playedOff}};
  int64_t readMoves = 0;
  for (const auto& [stream, off] : moves) {
    const auto by = static_cast<int64_t>(std::llround(off));
    stream->expected += by;
    stream->lastOff -= by;
    readMoves += stream == &captured_ ? by : -by;
  }
  if (keepEcho) {
    skew_ += static_cast<double>(readMoves);
    drift_.Shift(static_cast<double>(readMoves));
  } else if (readMoves != 0) {
    drift_.Moved();
  }
  apartAverage_ = 0;
  playedOffAverage_ -= std::llround(playedOff);
  return keepEcho ? 0 : readMoves;
}

bool CAudioAEC::HoldsEcho() {
  double behind = 0;
  return canceller_->EchoPeak(behind) && behind >= kEchoLeadMs * kSamplesPerMs;
}

void CAudioAEC::Settle(SettleMoves moves) {
  // A stream placed by its time, or a played stall's, moves the far sound's place.
  drift_.Moved();
  // A stall while a placing by time settles changes nothing of that settling's moves.
  const bool placingSettles = settleMoves_ == SettleMoves::both && settledBlocks_ < kEchoSettleBlocks;
  if (moves == SettleMoves::played && !placingSettles) {
    // A second stall before the first has settled keeps the place from before the first.
    if (settledBlocks_ >= kEchoSettleBlocks) playedOffBefore_ = playedOffAverage_;
    settleMoves_ = SettleMoves::played;
  } else {
    settleMoves_ = SettleMoves::both;
  }
  settledBlocks_ = 0;
  capturedOffSum_ = playedOffSum_ = 0;
}

void CAudioAEC::PutPlayed(const AudioBlock* block) {
  if (!Acceptable(block)) return;
  std::lock_guard guard(lock_);
  const auto samples = static_cast<int64_t>(block->lengthBytes / 2);
  const auto size = static_cast<int64_t>(history_.size());
  if (block->deviceSample == kDeviceSamplePutIn) {
    // A block the pacer took while the device stalled was never heard: the history gets
    // silence in its place, and the count goes on by it as the device's does. Where the
    // device stood when it asks again is not sure: it played silence for the stall, or
    // (the whole machine paused) nothing was lost and the pacer's blocks were too many.
    // The count is kept as the best guess, and the stream settles by how far its reports
    // moved over the stall. Placed by its time at once instead, it landed tens of
    // milliseconds off: a device's reports are the last thing to settle after a stall.
    for (int64_t i = 0; i < samples; ++i) history_[static_cast<size_t>((historyEnd_ + i) % size)] = 0;
    historyEnd_ += samples;
    if (played_.nextSample >= 0) played_.nextSample += samples;
    playedCovered_ = true;
    return;
  }
  const bool afterStall = std::exchange(playedCovered_, false);
  if (Follow(played_, ToSample(block->timeUs) - historyEnd_, samples, block->deviceSample))
    Settle(SettleMoves::both);
  else if (afterStall)
    Settle(SettleMoves::played);
  for (int64_t i = 0; i < samples; ++i) {
    std::memcpy(&history_[static_cast<size_t>((historyEnd_ + i) % size)], block->data + 2 * i, sizeof(int16_t));
  }
  historyEnd_ += samples;
}

int16_t CAudioAEC::FarSample(int64_t position) const {
  const auto size = static_cast<int64_t>(history_.size());
  if (position < 0 || position >= historyEnd_ || position < historyEnd_ - size) return 0;
  return history_[static_cast<size_t>(position % size)];
}

// A windowed sinc over kHalfTaps samples each side. The window, (1 - (x/h)^2)^2, needs no
// trigonometry per tap, and sin(pi (f - k)) is sin(pi f) with the sign of k's parity: one
// sine per sample. Speech at 8000 Hz lies below 3.6 kHz, where this leaves the
// interpolation's error 50 dB or more under the sound.
int16_t CAudioAEC::FarBetween(double position) const {
  constexpr int kHalfTaps = 24;
  const double whole = std::floor(position);
  const double fraction = position - whole;
  const auto at = static_cast<int64_t>(whole);
  if (fraction == 0) return FarSample(at);
  const double sine = std::sin(std::numbers::pi * fraction);
  double sum = 0;
  for (int k = -kHalfTaps + 1; k <= kHalfTaps; ++k) {
    const double x = fraction - k;
    const double w = 1 - (x / kHalfTaps) * (x / kHalfTaps);
    const double sinc = ((k & 1) != 0 ? -sine : sine) / (std::numbers::pi * x);
    sum += FarSample(at + k) * sinc * w * w;
  }
  return static_cast<int16_t>(std::clamp(std::lround(sum), -32768L, 32767L));
}

// The echo moved (its path stepped): the far sound is read that much later from here on,
// and the drift follower's line moves with it, as for a placing that keeps the echo.
// Taken as drift, a step of 0.8 samples bent the line for seconds.
void CAudioAEC::FollowStep() {
  double moved = 0;
  if (!canceller_->EchoMoved(moved)) return;
  skew_ += moved;
  drift_.Shift(moved);
}

void CAudioAEC::ReadDrift(int64_t samples) {
  sinceDriftRead_ += samples;
  if (sinceDriftRead_ < kEchoDriftReadSamples) return;
  sinceDriftRead_ = 0;
  double behind = 0;
  const bool found = canceller_->EchoPeak(behind);
  drift_.Observe(found, behind, skew_);
  // A rate followed for long enough to read the far sound outside the history is no
  // drift of an echo path; it starts again from the place the times give.
  if (std::abs(skew_) > kEchoDriftMaxSkewMs * kSamplesPerMs) {
    drift_.Reset();
    skew_ = 0;
  }
}

void CAudioAEC::PutCaptured(const AudioBlock* block) {
  if (!Acceptable(block)) return;
  CAECDataHandler* handler = handler_;
  if (block->deviceSample == kDeviceSamplePutIn) {
    // Silence put in for a late device holds none of the echo: cancelling it would only
    // teach the filter that the echo is gone. It passes as it is and takes no place in
    // the captured stream, which goes on with the device's next block.
    if (handler == nullptr) return;
    AudioBlock delivered = *block;
    handler->OnAECData(&delivered);
    return;
  }
  const auto samples = static_cast<size_t>(block->lengthBytes / 2);
  // The cancelled block lives on this thread's stack: it is handed on after the lock is
  // released, while the playback thread may already be placing its next block.
  int16_t out[kMaxEchoBlockBytes / 2];
  {
    std::lock_guard guard(lock_);
    // The reference runs ahead of the capture by the lead: an echo then sits at least the
    // lead deep in the canceller's filter even when the times place it a little early.
    if (Follow(captured_, ToSample(block->timeUs), static_cast<int64_t>(samples), block->deviceSample))
      Settle(SettleMoves::both);
    KeepTogether();
    const int64_t wanted = captured_.expected + kEchoLeadMs * kSamplesPerMs - played_.expected;
    const double rate = drift_.Rate();
    for (size_t i = 0; i < samples; ++i) {
      const auto n = static_cast<int64_t>(i);
      if (!played_.known)
        far_[i] = 0;
      else if (rate == 0 && skew_ == 0)
        far_[i] = FarSample(wanted + n);
      else
        far_[i] = FarBetween(static_cast<double>(wanted + n) - skew_ - rate * static_cast<double>(n));
    }
    skew_ += rate * static_cast<double>(samples);
    captured_.expected += static_cast<int64_t>(samples);

    const size_t frames = (samples + kEchoFrameSamples - 1) / kEchoFrameSamples;
    for (size_t frame = 0; frame < frames; ++frame) {
      const size_t from = frame * kEchoFrameSamples;
      const size_t count = std::min(samples - from, static_cast<size_t>(kEchoFrameSamples));
      std::memset(nearFrame_, 0, sizeof nearFrame_);
      std::memset(farFrame_, 0, sizeof farFrame_);
      std::memcpy(nearFrame_, block->data + from * 2, count * 2);
      std::memcpy(farFrame_, far_ + from, count * 2);
      canceller_->Process(nearFrame_, farFrame_, outFrame_, kEchoFrameSamples);
      std::memcpy(out + from, outFrame_, count * 2);
      FollowStep();
    }
    ReadDrift(static_cast<int64_t>(samples));
  }
  if (handler == nullptr) return;
  AudioBlock delivered = *block;
  delivered.data = reinterpret_cast<uint8_t*>(out);
  handler->OnAECData(&delivered);
}

}  // namespace OrvaLib
