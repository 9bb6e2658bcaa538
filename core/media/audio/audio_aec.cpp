#include "core/media/audio/audio_aec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/speex_aec.h"

namespace OrvaLib {

namespace {
constexpr int64_t kSamplesPerMs = kEngineSampleRateHz / 1000;

int64_t ToSample(uint32_t timeMs) { return static_cast<int64_t>(timeMs) * kSamplesPerMs; }
}  // namespace

CAudioAEC::CAudioAEC(std::unique_ptr<IAudioEchoCancel> canceller)
    : canceller_(canceller ? std::move(canceller) : std::make_unique<CSpeexAEC>()),
      history_(static_cast<size_t>(kEchoHistoryBlocks * kEchoFrameSamples), 0) {
  near_.reserve(kEchoFrameSamples);
  far_.reserve(kEchoFrameSamples);
  out_.reserve(kEchoFrameSamples);
}

void CAudioAEC::SetDataHandler(CAECDataHandler* handler) {
  std::lock_guard guard(lock_);
  handler_ = handler;
}

void CAudioAEC::Reset() {
  std::lock_guard guard(lock_);
  historyEnd_ = 0;
  played_ = Placement{};
  captured_ = Placement{.countGoesBack = false};
  apartAverage_ = 0;
  canceller_->Reset();
}

// Moves where a stream is thought to be. A device that counts its blocks says exactly
// what the stream did: a gap in the count is blocks dropped (or, on the played side,
// silence the device wrote between two blocks, and a count that goes back is blocks never
// played), and the stream moves by those blocks alone. The times do not move it: their
// line settles, jitters and steps after a stall of the machine, none of which the sound
// did. A count that goes back where it cannot (a capture device), or further than the
// history reaches, is a device started again, placed by its report.
//
// A stream whose blocks are not counted moves only when its reports jump between one
// block and the next by kEchoJumpMs or more (blocks dropped or inserted on that side), and
// then by the jump alone: what the reports had wandered before it is wander still, and
// taking it along would move the echo under the filter by that much at every lost block.
// A jump within kEchoSnapMs of whole blocks is whole blocks (the reports are rounded to
// milliseconds; a ring drops or inserts blocks).
//
// Either way what the reports wander stays in lastOff, which KeepTogether follows where
// the two streams drift apart.
void CAudioAEC::Follow(Placement& stream, int64_t reported, int64_t blockSamples, int64_t deviceBlock) {
  const int64_t off = reported - stream.expected;
  const int64_t counted = stream.nextBlock;
  stream.nextBlock = deviceBlock >= 0 ? deviceBlock + 1 : kDeviceBlockNotCounted;
  const int64_t skipped = deviceBlock - counted;
  if (stream.known && deviceBlock >= 0 && counted >= 0 &&
      (stream.countGoesBack ? skipped > -kEchoHistoryBlocks : skipped >= 0)) {
    const int64_t moved = skipped * blockSamples;
    stream.expected += moved;
    stream.lastOff = off - moved;
    return;
  }
  if (!stream.known || (deviceBlock >= 0 && counted >= 0)) {
    stream.expected = reported;
    stream.known = true;
    stream.lastOff = 0;
    return;
  }
  int64_t change = off - stream.lastOff;
  if (change < kEchoJumpMs * kSamplesPerMs && change > -kEchoJumpMs * kSamplesPerMs) {
    stream.lastOff = off;
    return;
  }
  if (blockSamples > 0) {
    const int64_t half = blockSamples / 2;
    const int64_t blocks = (change >= 0 ? change + half : change - half) / blockSamples;
    const int64_t whole = blocks * blockSamples;
    const int64_t snap = kEchoSnapMs * kSamplesPerMs;
    if (blocks != 0 && whole - change <= snap && change - whole <= snap) change = whole;
  }
  stream.expected += change;
  stream.lastOff = off - change;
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
void CAudioAEC::KeepTogether() {
  if (!captured_.known || !played_.known) return;
  const auto apart = static_cast<double>(captured_.lastOff - played_.lastOff);
  apartAverage_ += (apart - apartAverage_) / kEchoDriftAverageBlocks;
  const double limit = kEchoDriftMs * kSamplesPerMs;
  if (apartAverage_ < limit && apartAverage_ > -limit) return;
  for (Placement* stream : {&captured_, &played_}) {
    stream->expected += stream->lastOff;
    stream->lastOff = 0;
  }
  apartAverage_ = 0;
}

void CAudioAEC::PutPlayed(const AudioBlock* block) {
  if (block == nullptr || block->data == nullptr || block->lengthBytes <= 1 ||
      block->lengthBytes > kMaxEchoBlockBytes) {
    return;
  }
  std::lock_guard guard(lock_);
  const auto samples = static_cast<size_t>(block->lengthBytes / 2);
  Follow(played_, ToSample(block->timeMs) - historyEnd_, static_cast<int64_t>(samples), block->deviceBlock);
  const auto* from = reinterpret_cast<const int16_t*>(block->data);
  for (size_t i = 0; i < samples; ++i) {
    int16_t value;
    std::memcpy(&value, from + i, sizeof value);
    history_[static_cast<size_t>((historyEnd_ + static_cast<int64_t>(i)) % static_cast<int64_t>(history_.size()))] = value;
  }
  historyEnd_ += static_cast<int64_t>(samples);
}

int16_t CAudioAEC::FarSample(int64_t position) const {
  const auto size = static_cast<int64_t>(history_.size());
  if (position < 0 || position >= historyEnd_ || position < historyEnd_ - size) return 0;
  return history_[static_cast<size_t>(position % size)];
}

void CAudioAEC::PutCaptured(const AudioBlock* block) {
  if (block == nullptr || block->data == nullptr || block->lengthBytes <= 1 ||
      block->lengthBytes > kMaxEchoBlockBytes) {
    return;
  }
  std::lock_guard guard(lock_);
  if (block->deviceBlock == kDeviceBlockPutIn) {
    // Silence put in for a late device holds none of the echo: cancelling it would only
    // teach the filter that the echo is gone. It passes as it is and takes no place in
    // the captured stream, which goes on with the device's next block.
    if (handler_ == nullptr) return;
    AudioBlock delivered = *block;
    handler_->OnAECData(&delivered);
    return;
  }
  const auto samples = static_cast<size_t>(block->lengthBytes / 2);
  try {
    near_.resize(samples);
    far_.resize(samples);
    out_.resize(samples);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::memcpy(near_.data(), block->data, samples * 2);

  // The reference runs ahead of the capture by the lead: an echo then sits at least the
  // lead deep in the canceller's filter even when the reports place it a little early.
  Follow(captured_, ToSample(block->timeMs), static_cast<int64_t>(samples), block->deviceBlock);
  KeepTogether();
  const int64_t wanted = captured_.expected + kEchoLeadMs * kSamplesPerMs - played_.expected;
  for (size_t i = 0; i < samples; ++i) far_[i] = played_.known ? FarSample(wanted + static_cast<int64_t>(i)) : 0;
  captured_.expected += static_cast<int64_t>(samples);

  const size_t frames = (samples + kEchoFrameSamples - 1) / kEchoFrameSamples;
  for (size_t frame = 0; frame < frames; ++frame) {
    const size_t from = frame * kEchoFrameSamples;
    const size_t count = std::min(samples - from, static_cast<size_t>(kEchoFrameSamples));
    std::memset(nearFrame_, 0, sizeof nearFrame_);
    std::memset(farFrame_, 0, sizeof farFrame_);
    std::memcpy(nearFrame_, near_.data() + from, count * 2);
    std::memcpy(farFrame_, far_.data() + from, count * 2);
    canceller_->Process(nearFrame_, farFrame_, outFrame_, kEchoFrameSamples);
    std::memcpy(out_.data() + from, outFrame_, count * 2);
  }
  if (handler_ == nullptr) return;
  AudioBlock delivered = *block;
  delivered.data = reinterpret_cast<uint8_t*>(out_.data());
  handler_->OnAECData(&delivered);
}

}  // namespace OrvaLib
