#include "core/media/audio/audio_aec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/speex_aec.h"

namespace OrvaLib {

namespace {
constexpr int kEntryStartBytes = 640;

// Copies up to one frame of samples starting at frame `frame`, padding with silence.
void TakeFrame(const std::vector<uint8_t>* bytes, int lengthBytes, int frame, int16_t* into) {
  std::memset(into, 0, sizeof(int16_t) * kEchoFrameSamples);
  if (bytes == nullptr) return;
  const int fromBytes = frame * kEchoFrameSamples * 2;
  const int count = std::clamp(lengthBytes / 2 * 2 - fromBytes, 0, kEchoFrameSamples * 2);
  if (count > 0) std::memcpy(into, bytes->data() + fromBytes, static_cast<size_t>(count));
}
}  // namespace

CAudioAEC::CAudioAEC(std::unique_ptr<IAudioEchoCancel> canceller)
    : canceller_(canceller ? std::move(canceller) : std::make_unique<CSpeexAEC>()),
      output_(kEntryStartBytes) {
  pending_.reserve(kEchoQueueEntries);
  free_.reserve(kEchoQueueEntries);
  for (Entry& entry : entries_) {
    entry.buffer.resize(kEntryStartBytes);
    free_.push_back(&entry);
  }
}

void CAudioAEC::SetDataHandler(CAECDataHandler* handler) {
  std::lock_guard guard(lock_);
  handler_ = handler;
}

void CAudioAEC::PutCaptured(const AudioBlock* block) { Put(block, kCaptured); }

void CAudioAEC::PutPlayed(const AudioBlock* block) { Put(block, kPlayed); }

void CAudioAEC::Reset() {
  std::lock_guard guard(lock_);
  for (Entry* entry : pending_) free_.push_back(entry);
  pending_.clear();
  canceller_->Reset();
}

void CAudioAEC::Put(const AudioBlock* block, Kind kind) {
  if (block == nullptr || block->data == nullptr || block->lengthBytes <= 0) return;
  std::lock_guard guard(lock_);
  if (free_.empty()) return;
  Entry* entry = free_.back();
  const auto length = static_cast<size_t>(block->lengthBytes);
  if (block->lengthBytes > kMaxEchoBlockBytes) return;
  if (entry->buffer.size() < length) {
    try {
      entry->buffer.resize(length);
    } catch (const std::bad_alloc&) {
      // Queued with its old bytes it would be cancelled and sent as sound of the past.
      return;
    }
  }
  free_.pop_back();
  std::memcpy(entry->buffer.data(), block->data, length);
  entry->block = *block;
  entry->block.data = entry->buffer.data();
  entry->kind = kind;
  pending_.push_back(entry);
  Pair();
}

void CAudioAEC::Pair() {
  if (pending_.size() != kEchoQueueEntries) return;
  Entry* oldest = pending_.front();
  if (oldest->kind == kPlayed) {
    // A played block with nothing captured to clean still teaches the canceller the far end.
    Cancel(Entry{}, oldest);
    Release(oldest);
    return;
  }
  Entry* played = nullptr;
  for (Entry* entry : pending_) {
    if (entry->kind == kPlayed) {
      played = entry;
      break;
    }
  }
  const bool cancelled = Cancel(*oldest, played);
  if (cancelled && handler_ != nullptr) {
    AudioBlock out = oldest->block;
    out.data = output_.data();
    handler_->OnAECData(&out);
  }
  Release(oldest);
  if (played != nullptr) Release(played);
}

bool CAudioAEC::Cancel(const Entry& nearEntry, const Entry* farEntry) {
  const bool hasNear = nearEntry.kind == kCaptured;
  const int nearBytes = hasNear ? nearEntry.block.lengthBytes : 0;
  const int farBytes = farEntry != nullptr ? farEntry->block.lengthBytes : 0;
  const int spanBytes = hasNear ? nearBytes : farBytes;
  if (hasNear && output_.size() < static_cast<size_t>(nearBytes)) {
    try {
      output_.resize(static_cast<size_t>(nearBytes));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  const int frames = (spanBytes / 2 + kEchoFrameSamples - 1) / kEchoFrameSamples;
  for (int frame = 0; frame < frames; ++frame) {
    TakeFrame(hasNear ? &nearEntry.buffer : nullptr, nearBytes, frame, nearFrame_);
    TakeFrame(farEntry != nullptr ? &farEntry->buffer : nullptr, farBytes, frame, farFrame_);
    canceller_->Process(nearFrame_, farFrame_, outFrame_, kEchoFrameSamples);
    if (!hasNear) continue;
    const int fromBytes = frame * kEchoFrameSamples * 2;
    const int count = std::min(nearBytes - fromBytes, kEchoFrameSamples * 2);
    std::memcpy(output_.data() + fromBytes, outFrame_, static_cast<size_t>(count));
  }
  return true;
}

void CAudioAEC::Release(Entry* entry) {
  pending_.erase(std::find(pending_.begin(), pending_.end(), entry));
  free_.push_back(entry);
}

}  // namespace OrvaLib
