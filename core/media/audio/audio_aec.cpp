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

// Moves where a stream is thought to be to its reports only when they say the stream
// itself jumped: between one block and the next by kEchoJumpMs or more (blocks dropped or
// inserted on that side), or, slowly, by more than kEchoDriftMs in all. The reports' own
// lines settle and jitter by a few milliseconds, which the canceller's filter absorbs;
// following them sample by sample would move the echo under it all the time.
void CAudioAEC::Follow(Placement& stream, int64_t reported) {
  const int64_t off = reported - stream.expected;
  const int64_t change = off - stream.lastOff;
  if (!stream.known || change >= kEchoJumpMs * kSamplesPerMs || change <= -kEchoJumpMs * kSamplesPerMs ||
      off >= kEchoDriftMs * kSamplesPerMs || off <= -kEchoDriftMs * kSamplesPerMs) {
    stream.expected = reported;
    stream.known = true;
    stream.lastOff = 0;
    return;
  }
  stream.lastOff = off;
}

void CAudioAEC::PutPlayed(const AudioBlock* block) {
  if (block == nullptr || block->data == nullptr || block->lengthBytes <= 1 ||
      block->lengthBytes > kMaxEchoBlockBytes) {
    return;
  }
  std::lock_guard guard(lock_);
  Follow(played_, ToSample(block->timeMs) - historyEnd_);
  const auto samples = static_cast<size_t>(block->lengthBytes / 2);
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
  Follow(captured_, ToSample(block->timeMs));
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
