#pragma once
// A jitter-buffer channel: one received stream's packets kept in sequence order,
// decoded on demand and handed out one playback block at a time.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_chunk_pool.h"
#include "core/media/audio/audio_codec.h"
#include "core/media/audio/audio_processer.h"
#include "core/media/audio/monotonic_clock.h"

namespace OrvaLib {

class IAudioChannel {
public:
  virtual ~IAudioChannel() = default;
  // Depth takes effect at the next refill; the result is the pool's resize result.
  virtual int SetJitterBuffer(int depthPackets, int poolSize) = 0;
  virtual int Flush() = 0;
  virtual int SetHold(int hold) = 0;
  virtual int GetHold() = 0;
  // 1 when the packet was queued.
  virtual int PutPacket(const AudioBlock* block) = 0;
  // length when a block of PCM was handed out, 0 when the channel plays nothing now.
  virtual int ReadPCM(uint8_t* out, int lengthBytes) = 0;
  // The PCM last handed out by ReadPCM.
  virtual const uint8_t* GetLastOutput() = 0;
  virtual int GetPayloadType() = 0;
  // Encodes a block with the channel's own codec (conference mixes); 0 for PCM channels.
  virtual int Encode(const AudioBlock* in, AudioBlock* out) = 0;
};

// Thread: every operation comes through the mixer, under the mixer's lock; the channel
// itself is used by one thread at a time. Decoders are never opened or closed on the
// playback path: a decoder for a new payload type is made by whoever puts the packet
// (the mixer does it before it takes its lock), and decoders the channel has finished
// with wait in a list until the putting side destroys them.
class CAudioChannel : public IAudioChannel, public CAudioChunkPool {
public:
  static constexpr int kInitialDepthPackets = 5;

  // sampleRateHz: the engine's rate (8000); the channel copies and decodes at that rate.
  CAudioChannel(int payloadType, int sampleRateHz, int poolSize,
                const IMonotonicClock& clock = SteadyMonotonicClock());
  ~CAudioChannel() override;

  int SetJitterBuffer(int depthPackets, int poolSize) override;
  int Flush() override;
  int SetHold(int hold) override;
  int GetHold() override;
  // Makes the decoder a new payload type needs itself, then queues the packet.
  int PutPacket(const AudioBlock* block) override;
  int ReadPCM(uint8_t* out, int lengthBytes) override;
  const uint8_t* GetLastOutput() override;
  int GetPayloadType() override;
  int Encode(const AudioBlock* in, AudioBlock* out) override;

  // The putting side's half of a payload-type switch, for callers that must not open a
  // codec under their own lock: ask, make the decoder outside the lock, hand it in, queue.
  // True when this packet switches the stream's payload type (in arrival order) and no
  // unused decoder for its type is kept.
  bool WantsDecoderFor(const AudioBlock& block) const;
  // Takes over a decoder made by CreateAudioCodec(payloadType), null for a type without one.
  void AddFreshDecoder(int payloadType, IAudioCodec* decoder);
  // PutPacket without making a decoder; a switch that finds none handed in is not decoded.
  int QueuePacket(const AudioBlock* block);
  // Decoders the channel no longer uses, for the caller to destroy.
  std::vector<IAudioCodec*> TakeRetiredDecoders();

private:
  static constexpr int kSlotCount = 10;

  struct Slot {
    int smallestQueue = 0;
    int packetsReceived = 0;
  };

  // Returns false when the packet must be refused before it takes a chunk.
  bool CountPacket(int sequence);
  void TrimIfDeep(uint64_t nowMs);
  // Decodes the first queued chunk behind the PCM already held; the bytes added.
  int DecodeOneChunk();
  int DecodeIntoPcmBuffer(const CAudioChunk& chunk);
  void NoteQueueLength();
  void AdvanceSlot(uint64_t nowMs);
  // Places a new packet in the stream's order: false when it is not newer than what has
  // already been played; a jump beyond the order window starts a new epoch, played
  // after everything queued before it.
  bool OrderPacket(uint16_t sequence, uint32_t* epoch);
  bool IsLate(uint16_t sequence, uint32_t epoch) const;
  // Swaps in an unused decoder for the chunk's type; false when none was handed in.
  bool SwitchDecoder(int payloadType);
  void RetireFreshDecoders();

  const IMonotonicClock& clock_;
  int payloadType_;
  std::vector<uint8_t> pcm_; // decoded PCM not yet handed out; grows to the longest packet
  int pcmFillBytes_ = 0;
  std::vector<uint8_t> lastOutput_;
  IAudioCodec* decoder_ = nullptr;
  // Unused decoders made off the playback path, one for each switch of payload type that
  // arrived; the (type, decoder) pairs are taken in order, a null decoder for a type without one.
  std::vector<std::pair<int, IAudioCodec*>> freshDecoders_;
  std::vector<IAudioCodec*> retiredDecoders_;
  int lastPutPayloadType_;
  int buffering_ = 0;
  int depthPackets_ = kInitialDepthPackets;
  int hold_ = 0;
  CAudioProcesser encoder_;

  bool haveLastSequence_ = false;
  int lastSequence_ = 0;
  Slot slots_[kSlotCount];
  int slotIndex_ = 0;
  uint64_t slotStartMs_ = 0;
  uint64_t lastDepthCheckMs_ = 0;
  int deepChecks_ = 0;

  // Stream order: the newest number accepted in the current epoch and the last played.
  bool haveNewest_ = false;
  uint16_t newestSequence_ = 0;
  uint32_t epoch_ = 0;
  bool havePrevious_ = false;
  uint16_t previousNewest_ = 0; // the newest number of the epoch before the current one
  bool havePlayed_ = false;
  uint16_t playedSequence_ = 0;
  uint32_t playedEpoch_ = 0;
};

} // namespace OrvaLib
