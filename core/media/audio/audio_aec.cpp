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
  played_ = captured_ = Placement{};
  canceller_->Reset();
}

// Moves where a stream is thought to be only when its reports say the stream itself
// jumped between one block and the next by kEchoJumpMs or more (blocks dropped or inserted
// on that side), and then by the jump alone: what the reports had wandered before it is
// wander still, and taking it along would move the echo under the filter by that much at
// every lost block. A jump within kEchoSnapMs of whole blocks is whole blocks (the reports
// are rounded to milliseconds; a ring drops or inserts blocks). Anything slower stays in
// lastOff: the reports' lines settle, jitter and run at their device's rate, and following
// them sample by sample would move the echo under the filter all the time.
void CAudioAEC::Follow(Placement& stream, int64_t reported, int64_t blockSamples) {
  const int64_t off = reported - stream.expected;
  if (!stream.known) {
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
// the echo truly; once they are kEchoDriftMs apart both streams are put onto their
// reports. Drift the two share (one sound card or one server, a little off the steady
// clock: a fifth of a percent is common) leaves the echo where it is and is not followed;
// followed on each side alone, it moved the echo by kEchoDriftMs every few seconds.
void CAudioAEC::KeepTogether() {
  const int64_t apart = captured_.lastOff - played_.lastOff;
  if (!captured_.known || !played_.known ||
      (apart < kEchoDriftMs * kSamplesPerMs && apart > -kEchoDriftMs * kSamplesPerMs)) {
    return;
  }
  for (Placement* stream : {&captured_, &played_}) {
    stream->expected += stream->lastOff;
    stream->lastOff = 0;
  }
}

void CAudioAEC::PutPlayed(const AudioBlock* block) {
  if (block == nullptr || block->data == nullptr || block->lengthBytes <= 1 ||
      block->lengthBytes > kMaxEchoBlockBytes) {
    return;
  }
  std::lock_guard guard(lock_);
  const auto samples = static_cast<size_t>(block->lengthBytes / 2);
  Follow(played_, ToSample(block->timeMs) - historyEnd_, static_cast<int64_t>(samples));
  KeepTogether();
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
  Follow(captured_, ToSample(block->timeMs), static_cast<int64_t>(samples));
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
