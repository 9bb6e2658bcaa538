#include "core/media/audio/audio_aec.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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
  held_.reserve(kHeldPlayedBlocks);
  free_.reserve(std::size(entries_));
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
  Unalign();
  capturedSeen_ = playedSeen_ = false;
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
  Track(entry->block, kind);
  entry->arrivalKnown = kind == kCaptured && playedSeen_;
  entry->arrivalDistance = static_cast<int32_t>(lastPlayed_ - static_cast<uint32_t>(block->sequence));
  pending_.push_back(entry);
  Pair();
}

void CAudioAEC::Track(const AudioBlock& block, Kind kind) {
  const auto sequence = static_cast<uint32_t>(block.sequence);
  bool& seen = kind == kCaptured ? capturedSeen_ : playedSeen_;
  uint32_t& last = kind == kCaptured ? lastCaptured_ : lastPlayed_;
  if (seen && sequence != last + 1) Unalign();
  seen = true;
  last = sequence;
  if (kind != kCaptured || !aligned_ || !playedSeen_) return;
  const auto arrival = static_cast<int32_t>(lastPlayed_ - sequence);
  if (!arrivalReferenceKnown_) {
    arrivalReferenceKnown_ = true;
    arrivalReference_ = arrival;
    return;
  }
  const int32_t off = arrival - arrivalReference_;
  driftingBlocks_ = (off >= kDriftBlocks || off <= -kDriftBlocks) ? driftingBlocks_ + 1 : 0;
  if (driftingBlocks_ >= kDriftCapturedBlocks) Unalign();
}

void CAudioAEC::Unalign() {
  aligned_ = false;
  driftingBlocks_ = 0;
  while (!held_.empty()) ReleaseHeld(held_.front());
}

void CAudioAEC::Pair() {
  if (pending_.size() != kEchoQueueEntries) return;
  Entry* oldest = pending_.front();
  if (aligned_) {
    PairByDistance(oldest);
  } else {
    PairByArrival(oldest);
  }
}

void CAudioAEC::PairByArrival(Entry* oldest) {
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
  // A block counted before a gap in its device's counter cannot fix the distance.
  auto current = [](const Entry* entry, uint32_t last) {
    return last - static_cast<uint32_t>(entry->block.sequence) < static_cast<uint32_t>(kEchoQueueEntries);
  };
  if (played != nullptr && current(oldest, lastCaptured_) && current(played, lastPlayed_)) {
    aligned_ = true;
    distance_ = static_cast<uint32_t>(played->block.sequence) - static_cast<uint32_t>(oldest->block.sequence);
    arrivalReferenceKnown_ = oldest->arrivalKnown;
    arrivalReference_ = oldest->arrivalDistance;
    driftingBlocks_ = 0;
  }
  Deliver(oldest, played);
  Release(oldest);
  if (played != nullptr) Release(played);
}

void CAudioAEC::PairByDistance(Entry* oldest) {
  if (oldest->kind == kPlayed) {
    // The capture thread is behind: keep the block for its partner still to come.
    pending_.erase(pending_.begin());
    if (held_.size() >= static_cast<size_t>(kHeldPlayedBlocks)) ReleaseHeld(held_.front());
    held_.push_back(oldest);
    return;
  }
  const uint32_t wanted = static_cast<uint32_t>(oldest->block.sequence) + distance_;
  // Played blocks before the partner belong to captured blocks already sent.
  auto before = [wanted](const Entry* entry) {
    return static_cast<int32_t>(static_cast<uint32_t>(entry->block.sequence) - wanted) < 0;
  };
  while (!held_.empty() && before(held_.front())) ReleaseHeld(held_.front());
  for (size_t i = 0; i < pending_.size();) {
    if (pending_[i]->kind == kPlayed && before(pending_[i])) {
      Release(pending_[i]);
    } else {
      ++i;
    }
  }
  Entry* played = nullptr;
  if (!held_.empty() && static_cast<uint32_t>(held_.front()->block.sequence) == wanted) {
    played = held_.front();
  } else {
    for (Entry* entry : pending_) {
      if (entry->kind == kPlayed && static_cast<uint32_t>(entry->block.sequence) == wanted) {
        played = entry;
        break;
      }
    }
  }
  Deliver(oldest, played);
  Release(oldest);
  if (played == nullptr) return;
  if (!held_.empty() && held_.front() == played) {
    ReleaseHeld(played);
  } else {
    Release(played);
  }
}

void CAudioAEC::Deliver(Entry* captured, const Entry* played) {
  const bool cancelled = Cancel(*captured, played);
  if (cancelled && handler_ != nullptr) {
    AudioBlock out = captured->block;
    out.data = output_.data();
    handler_->OnAECData(&out);
  }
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

void CAudioAEC::ReleaseHeld(Entry* entry) {
  held_.erase(std::find(held_.begin(), held_.end(), entry));
  free_.push_back(entry);
}

}  // namespace OrvaLib
