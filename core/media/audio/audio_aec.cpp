#include "core/media/audio/audio_aec.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/speex_aec.h"

namespace OrvaLib {

namespace {
constexpr int64_t kSamplesPerMs = kEngineSampleRateHz / 1000;

int64_t ToSample(uint32_t timeMs) { return static_cast<int64_t>(timeMs) * kSamplesPerMs; }
}  // namespace

CAudioAEC::CAudioAEC(std::unique_ptr<IAudioEchoCancel> canceller)
    : canceller_(canceller ? std::move(canceller) : std::make_unique<CSpeexAEC>()) {
  for (Played& played : history_) played.samples.reserve(kEchoFrameSamples);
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
  for (Played& played : history_) played.used = false;
  ForgetStream();
  canceller_->Reset();
}

void CAudioAEC::ForgetStream() { referenceKnown_ = false; }

void CAudioAEC::PutPlayed(const AudioBlock* block) {
  if (block == nullptr || block->data == nullptr || block->lengthBytes <= 1 ||
      block->lengthBytes > kMaxEchoBlockBytes) {
    return;
  }
  std::lock_guard guard(lock_);
  Played& slot = history_[nextSlot_];
  try {
    slot.samples.resize(static_cast<size_t>(block->lengthBytes / 2));
  } catch (const std::bad_alloc&) {
    // Kept with its old samples it would stand for sound that was never played.
    slot.used = false;
    return;
  }
  std::memcpy(slot.samples.data(), block->data, slot.samples.size() * 2);
  slot.startSample = ToSample(block->timeMs);
  slot.used = true;
  nextSlot_ = (nextSlot_ + 1) % kEchoHistoryBlocks;
}

int16_t CAudioAEC::FarSample(int64_t sample) const {
  // The newest block that covers the sample wins: after a jump in the reports two
  // blocks may claim the same moment, and the later report is the better one.
  for (int i = 1; i <= kEchoHistoryBlocks; ++i) {
    const Played& played = history_[(nextSlot_ - i + kEchoHistoryBlocks) % kEchoHistoryBlocks];
    if (!played.used) continue;
    const int64_t offset = sample - played.startSample;
    if (offset >= 0 && offset < static_cast<int64_t>(played.samples.size())) {
      return played.samples[static_cast<size_t>(offset)];
    }
  }
  return 0;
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
  const int64_t wanted = ToSample(block->timeMs) + kEchoLeadMs * kSamplesPerMs;
  const int64_t slack = kEchoSlackMs * kSamplesPerMs;
  if (!referenceKnown_ || wanted - nextReference_ > slack || nextReference_ - wanted > slack) {
    nextReference_ = wanted;
    referenceKnown_ = true;
  }
  if (false && getenv("AEC_DEBUG")) {
    const Played& last = history_[(nextSlot_ - 1 + kEchoHistoryBlocks) % kEchoHistoryBlocks];
    double best = 0; int bestLag = 0;
    for (int lag = -1600; lag <= 1600; lag += 4) {
      double c = 0, e = 1;
      for (size_t i = 0; i < samples; i += 2) { double f = FarSample(wanted + lag + (int64_t)i); c += f * near_[i]; e += f * f; }
      double score = c * c / e;
      if (score > best) { best = score; bestLag = lag; }
    }
    fprintf(stderr, "bestlag %d samples (%.1f ms)\n", bestLag, bestLag / 8.0);
    fprintf(stderr, "cap t=%u wanted=%lld ref=%lld lastPlayedStart=%lld diffms=%lld\n", block->timeMs, (long long)wanted, (long long)nextReference_, (long long)last.startSample, (long long)((wanted - last.startSample)/8));
  }
  for (size_t i = 0; i < samples; ++i) far_[i] = FarSample(nextReference_ + static_cast<int64_t>(i));
  nextReference_ += static_cast<int64_t>(samples);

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
  if (false && getenv("AEC_DEBUG")) {
    double en = 1, eo = 1, ef = 1;
    for (size_t i = 0; i < samples; ++i) { en += double(near_[i]) * near_[i]; eo += double(out_[i]) * out_[i]; ef += double(far_[i]) * far_[i]; }
    fprintf(stderr, "energy near %.1f out %.1f far %.1f dB\n", 10*log10(en/samples), 10*log10(eo/samples), 10*log10(ef/samples));
  }
  if (handler_ == nullptr) return;
  AudioBlock delivered = *block;
  delivered.data = reinterpret_cast<uint8_t*>(out_.data());
  handler_->OnAECData(&delivered);
}

}  // namespace OrvaLib
