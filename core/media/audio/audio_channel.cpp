#include "core/media/audio/audio_channel.h"

#include <algorithm>
#include <cstring>

#include "core/media/audio/audio_option.h"

namespace OrvaLib {

namespace {
constexpr int kInitialPcmBytes = 2048;
// The decode buffer grows for long packets up to this size: a 1500-byte packet of the
// codec with the highest expansion (Speex at its lowest rate: 6 bytes -> 320 bytes of PCM).
constexpr size_t kMaxPcmBytes = 256 * 1024;
constexpr uint64_t kSlotMs = 1000;
constexpr uint64_t kDepthCheckMs = 5000;
constexpr int kShallowQueuePackets = 10;
constexpr int kDeepChecksBeforeTrim = 5;
constexpr int kTrimmedQueuePackets = 5;
constexpr int kNoFloor = 65535;
// Counted after a read, a queue at its target holds one packet less than its depth: the
// depth counts the packet a read takes.
constexpr int kTargetBelowDepthPackets = 1;
constexpr int kPacketMs = kEngineBlockMs; // the level's unit until a packet has been decoded

int16_t SerialDistance(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }
} // namespace

ChannelCodecs::ChannelCodecs(int type)
    : payloadType(type), decoder(CreateAudioCodec(type)), encoder(std::make_unique<CAudioProcesser>()) {
  // Opened now rather than at the first conference mix, which runs under the mixer's lock.
  encoder->SetOption(AUDIO_OPTION_PAYLOAD_TYPE, &type);
}

CAudioChannel::CAudioChannel(int payloadType, int sampleRateHz, int poolSize, const IMonotonicClock& clock)
    : CAudioChunkPool(poolSize, 0),
      clock_(clock),
      codecs_(payloadType),
      pcm_(kInitialPcmBytes),
      shaper_(sampleRateHz),
      block_(kInitialPcmBytes / 2),
      packetSamples_(std::max(sampleRateHz * kPacketMs / 1000, 1)),
      lastOutput_(kInitialPcmBytes),
      lastPutPayloadType_(payloadType) {
  slotStartMs_ = clock_.NowMs();
  lastDepthCheckMs_ = slotStartMs_;
}

CAudioChannel::~CAudioChannel() = default;

int CAudioChannel::SetJitterBuffer(int depthPackets, int poolSize) {
  depthPackets_ = depthPackets;
  return Resize(poolSize);
}

int CAudioChannel::Flush() {
  DropOldest(0);
  ReturnFree(candidate_);
  candidate_ = nullptr;
  RetireFreshCodecs();
  return 1;
}

int CAudioChannel::SetHold(int hold) {
  hold_ = hold;
  return 1;
}

int CAudioChannel::GetHold() { return hold_; }

int CAudioChannel::GetPayloadType() { return codecs_.payloadType; }

const uint8_t* CAudioChannel::GetLastOutput() { return lastOutput_.data(); }

int CAudioChannel::PutPacket(const AudioBlock* block) {
  TakeRetiredCodecs(); // dropped here, on the putting side
  if (block != nullptr && WantsCodecsFor(*block)) AddFreshCodecs(ChannelCodecs(block->payloadType));
  return QueuePacket(block);
}

bool CAudioChannel::WantsCodecsFor(const AudioBlock& block) const {
  if (block.lengthBytes <= 0) return false; // an empty packet never switches the decoder
  // Bounded so that a sender flipping payload types cannot pile up codecs.
  if (freshCodecs_.size() >= static_cast<size_t>(MaxCount())) return false;
  const int type = block.payloadType;
  // Every switch in arrival order brings its own set: reordering around a switch (or a
  // switch and back) can make playback meet more than one.
  if (type != lastPutPayloadType_) return true;
  const bool kept = std::any_of(freshCodecs_.begin(), freshCodecs_.end(),
                                [type](const ChannelCodecs& fresh) { return fresh.payloadType == type; });
  return type != codecs_.payloadType && !kept;
}

void CAudioChannel::AddFreshCodecs(ChannelCodecs codecs) { freshCodecs_.push_back(std::move(codecs)); }

std::vector<ChannelCodecs> CAudioChannel::TakeRetiredCodecs() {
  std::vector<ChannelCodecs> retired;
  retired.swap(retiredCodecs_);
  return retired;
}

void CAudioChannel::RetireFreshCodecs() {
  // Nothing queued means no switch is waiting for them.
  for (ChannelCodecs& fresh : freshCodecs_) retiredCodecs_.push_back(std::move(fresh));
  freshCodecs_.clear();
}

bool CAudioChannel::SwitchCodecs(int payloadType) {
  auto fresh = std::find_if(freshCodecs_.begin(), freshCodecs_.end(),
                            [payloadType](const ChannelCodecs& f) { return f.payloadType == payloadType; });
  if (fresh == freshCodecs_.end()) return false;
  retiredCodecs_.push_back(std::move(codecs_));
  codecs_ = std::move(*fresh);
  freshCodecs_.erase(fresh);
  return true;
}

int CAudioChannel::QueuePacket(const AudioBlock* block) {
  if (block == nullptr || block->lengthBytes < 0 || (block->lengthBytes > 0 && block->data == nullptr)) return 0;
  if (block->lengthBytes > 0) lastPutPayloadType_ = block->payloadType;
  if (!CountPacket(block->sequence)) return 0;
  const uint16_t sequence = static_cast<uint16_t>(block->sequence);
  const Placement placement = PlacePacket(sequence);
  if (placement == Placement::kRefuse) return 0;

  CAudioChunk* chunk = CopyIntoChunk(*block);
  if (chunk == nullptr) return 0;
  if (placement == Placement::kHold) {
    ReturnFree(candidate_);
    candidate_ = chunk;
    return 1;
  }
  if (placement == Placement::kStartRun) {
    StartEpoch(sequence);
    candidate_->epoch = epoch_;
    Insert(candidate_);
    candidate_ = nullptr;
  }
  chunk->epoch = epoch_;
  if (!Insert(chunk)) return 0;

  if (buffering_ && QueuedCount() >= depthPackets_) {
    buffering_ = 0;
    trimmed_ = false;
  }
  return 1;
}

CAudioChunk* CAudioChannel::CopyIntoChunk(const AudioBlock& block) {
  CAudioChunk* chunk = TakeFree();
  if (chunk == nullptr) {
    DropOldest(QueuedCount() / 4); // 0 drops the whole queue
    chunk = TakeFree();
    if (chunk == nullptr) return nullptr;
  }
  const size_t length = static_cast<size_t>(block.lengthBytes);
  if (chunk->buffer.size() < length) chunk->buffer.resize(length);
  if (length > 0) std::memcpy(chunk->buffer.data(), block.data, length);
  chunk->block = block;
  chunk->block.data = chunk->buffer.data();
  chunk->lengthBytes = static_cast<int>(length);
  return chunk;
}

CAudioChannel::Placement CAudioChannel::PlacePacket(uint16_t sequence) {
  if (!haveNewest_) {
    haveNewest_ = true;
    newestSequence_ = sequence;
    return Placement::kQueue;
  }
  if (std::abs(SerialDistance(sequence, newestSequence_)) < 2 * MaxCount()) {
    if (IsLate(sequence, epoch_)) return Placement::kRefuse;
    if (SerialDistance(sequence, newestSequence_) > 0) newestSequence_ = sequence;
    return Placement::kQueue;
  }
  // Far from the current numbering: a stream restarted under new numbers, a new
  // sender, or the old numbering coming back after a burst of another. One packet alone
  // may be a stray one; its successor confirms the run (RFC 3550 appendix A.1).
  if (candidate_ != nullptr && static_cast<uint16_t>(candidate_->block.sequence + 1) == sequence) {
    return Placement::kStartRun;
  }
  return Placement::kHold;
}

void CAudioChannel::StartEpoch(uint16_t sequence) {
  ++epoch_;
  newestSequence_ = sequence;
  // Everything queued belongs to the numbering left behind. Played out whole, a backlog
  // of it (a second numbering arriving faster than ours) would delay the new run by as
  // much; what exceeds the depth goes, oldest first.
  const int excess = QueuedCount() - std::max(depthPackets_, 0);
  if (excess > 0) DropOldest(excess);
}

bool CAudioChannel::IsLate(uint16_t sequence, uint32_t epoch) const {
  if (!havePlayed_) return false;
  const int32_t epochDistance = static_cast<int32_t>(epoch - playedEpoch_);
  if (epochDistance != 0) return epochDistance < 0;
  return SerialDistance(sequence, playedSequence_) <= 0;
}

bool CAudioChannel::CountPacket(int sequence) {
  if (haveLastSequence_ && sequence == lastSequence_) return false;
  haveLastSequence_ = true;
  lastSequence_ = sequence;
  ++slots_[slotIndex_].packetsReceived;
  TrimIfDeep(clock_.NowMs());
  return true;
}

void CAudioChannel::TrimIfDeep(uint64_t nowMs) {
  if (nowMs - lastDepthCheckMs_ <= kDepthCheckMs) return;
  int floor = kNoFloor;
  for (const Slot& slot : slots_) {
    if (slot.packetsReceived != 0) floor = std::min(floor, slot.smallestQueue);
  }
  deepChecks_ = floor > kShallowQueuePackets ? deepChecks_ + 1 : 0;
  if (deepChecks_ > kDeepChecksBeforeTrim) {
    const int queued = QueuedCount();
    // At the floor counts as deep: checks run as a packet arrives, when the queue is
    // at its low point, so a steady deep queue sits exactly at its floor. The excess is
    // played out faster, a period at a time, rather than cut out of the sound.
    if (queued >= floor && queued > kTrimmedQueuePackets) trimmed_ = true;
    deepChecks_ = 0;
  }
  lastDepthCheckMs_ = nowMs;
}

int CAudioChannel::ReadPCM(uint8_t* out, int lengthBytes) {
  if (out == nullptr || lengthBytes <= 0) return 0;
  if (hold_) {
    shaper_.Interrupt();
    return 0;
  }
  if (buffering_) return 0;
  const int samples = (lengthBytes + 1) / 2;
  if (block_.size() < static_cast<size_t>(samples)) block_.resize(samples);
  if (DecodeUntilHeld(samples) || shaper_.Bridge(samples)) {
    const CPlayoutShaper::Adjust adjust = shaper_.Decide(TargetSamples(), packetSamples_);
    // Only an adjustment decodes ahead of the block, and only what its search needs.
    if (adjust != CPlayoutShaper::Adjust::kNone) DecodeUntilHeld(shaper_.SamplesWanted(adjust, samples, packetSamples_));
    shaper_.Play(block_.data(), samples, adjust, packetSamples_);
    shaper_.NoteLevel(QueuedCount() * packetSamples_ + shaper_.HeldSamples());
  } else if (!shaper_.Conceal(block_.data(), samples)) {
    // Dry for longer than a concealment lasts: a real stall. What was decoded stays.
    buffering_ = 1;
    shaper_.Interrupt();
    return 0;
  }
  if (lastOutput_.size() < static_cast<size_t>(lengthBytes)) lastOutput_.resize(lengthBytes);
  std::memcpy(out, block_.data(), static_cast<size_t>(lengthBytes));
  std::memcpy(lastOutput_.data(), block_.data(), static_cast<size_t>(lengthBytes));
  AdvanceSlot(clock_.NowMs());
  return lengthBytes;
}

bool CAudioChannel::DecodeUntilHeld(int samples) {
  while (shaper_.HeldSamples() < samples) {
    if (DecodeOneChunk() <= 0) return false;
  }
  return true;
}

int CAudioChannel::TargetSamples() const {
  const int depth = trimmed_ ? std::min(depthPackets_, kTrimmedQueuePackets) : depthPackets_;
  return std::max(depth - kTargetBelowDepthPackets, 0) * packetSamples_;
}

void CAudioChannel::AdvanceSlot(uint64_t nowMs) {
  if (nowMs - slotStartMs_ <= kSlotMs) return;
  slotIndex_ = (slotIndex_ + 1) % kSlotCount;
  slots_[slotIndex_] = Slot{QueuedCount(), 0};
  slotStartMs_ = nowMs;
}

void CAudioChannel::NoteQueueLength() {
  Slot& slot = slots_[slotIndex_];
  slot.smallestQueue = std::min(slot.smallestQueue, QueuedCount());
}

int CAudioChannel::DecodeOneChunk() {
  CAudioChunk* chunk = TakeQueued();
  if (chunk == nullptr) {
    RetireFreshCodecs();
    return 0;
  }
  // Consumed from here on, whatever the decode gives: nothing older may play after it.
  havePlayed_ = true;
  playedSequence_ = static_cast<uint16_t>(chunk->block.sequence);
  playedEpoch_ = chunk->epoch;

  int added = 0;
  // A switch whose codecs were never handed in is not decoded: the bytes are not PCM,
  // and opening a codec here would stall the playback thread.
  if (chunk->lengthBytes > 0 &&
      (chunk->block.payloadType == codecs_.payloadType || SwitchCodecs(chunk->block.payloadType))) {
    added = DecodeIntoPcmBuffer(*chunk);
    if (added >= 2) packetSamples_ = added / 2;
  }
  ReturnFree(chunk);
  NoteQueueLength();
  return added;
}

int CAudioChannel::DecodeIntoPcmBuffer(const CAudioChunk& chunk) {
  const unsigned length = static_cast<unsigned>(chunk.lengthBytes);
  IAudioCodec* decoder = codecs_.decoder.get();
  if (decoder == nullptr) {
    shaper_.Append(chunk.buffer.data(), static_cast<int>(length / 2)); // an odd last byte is no sample
    return static_cast<int>(length);
  }
  // The decoder refuses (0, capacity 0) when the packet's PCM does not fit: grow the
  // buffer and try again rather than lose the packet.
  for (;;) {
    unsigned capacity = static_cast<unsigned>(pcm_.size());
    if (decoder->Decode(chunk.buffer.data(), length, pcm_.data(), &capacity)) {
      shaper_.Append(pcm_.data(), static_cast<int>(capacity / 2));
      return static_cast<int>(capacity);
    }
    if (pcm_.size() >= kMaxPcmBytes) return 0;
    pcm_.resize(std::min(pcm_.size() * 2, kMaxPcmBytes));
  }
}

int CAudioChannel::Encode(const AudioBlock* in, AudioBlock* out) {
  // The stage was set to the channel's payload type when its set was made.
  if (codecs_.payloadType == ENGINE_PAYLOAD_PCM || codecs_.encoder == nullptr) return 0;
  return codecs_.encoder->Process(in, out);
}

} // namespace OrvaLib
