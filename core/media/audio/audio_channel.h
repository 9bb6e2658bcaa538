#pragma once
// A jitter-buffer channel: one received stream's packets kept in sequence order,
// decoded on demand and handed out one playback block at a time, at the pace of the
// playback device's clock (the difference from the sender's is absorbed by the shaper).

#include <cstdint>
#include <memory>
#include <vector>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_chunk_pool.h"
#include "core/media/audio/audio_codec.h"
#include "core/media/audio/audio_processer.h"
#include "core/media/audio/playout_shaper.h"
#include "core/media/common/monotonic_clock.h"

namespace OrvaLib {

class IAudioChannel {
public:
  virtual ~IAudioChannel() = default;
  // Depth is the cushion a refill waits for, and the level a playing queue is steered to
  // (one packet below it, counted after a read); the result is the pool's resize result.
  virtual int SetJitterBuffer(int depthPackets, int poolSize) = 0;
  virtual int Flush() = 0;
  virtual int SetHold(int hold) = 0;
  virtual int GetHold() = 0;
  // 1 when the packet was taken: queued, or held until the next one confirms that the
  // stream's numbering jumped.
  virtual int PutPacket(const AudioBlock* block) = 0;
  // length when a block of PCM was handed out, 0 when the channel plays nothing now.
  virtual int ReadPCM(uint8_t* out, int lengthBytes) = 0;
  // The PCM last handed out by ReadPCM.
  virtual const uint8_t* GetLastOutput() = 0;
  virtual int GetPayloadType() = 0;
  // Encodes a block with the channel's own codec (conference mixes); 0 for PCM channels.
  virtual int Encode(const AudioBlock* in, AudioBlock* out) = 0;
};

// One payload type's decoder and conference encoder stage. Opening them can wait on the
// process-wide codec lock, so sets are made off the playback path; dropping a set closes both.
struct ChannelCodecs {
  struct CodecDeleter {
    void operator()(IAudioCodec* codec) const { DestroyAudioCodec(codec); }
  };
  ChannelCodecs() = default;
  explicit ChannelCodecs(int payloadType);

  int payloadType = ENGINE_PAYLOAD_PCM;
  std::unique_ptr<IAudioCodec, CodecDeleter> decoder; // null for PCM and unknown types
  std::unique_ptr<CAudioProcesser> encoder;
};

// Thread: every operation comes through the mixer, under the mixer's lock; the channel
// itself is used by one thread at a time. Codecs are never opened or closed on the
// playback path: the set for a new payload type is made by whoever puts the packet (the
// mixer does it before it takes its lock), and sets the channel has finished with wait
// until the putting side drops them.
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
  // Makes the codecs a new payload type needs itself, then queues the packet.
  int PutPacket(const AudioBlock* block) override;
  int ReadPCM(uint8_t* out, int lengthBytes) override;
  const uint8_t* GetLastOutput() override;
  int GetPayloadType() override;
  int Encode(const AudioBlock* in, AudioBlock* out) override;

  // The putting side's half of a payload-type switch, for callers that must not open a
  // codec under their own lock: ask, make the set outside the lock, hand it in, queue.
  // True when this packet switches the stream's payload type (in arrival order) and no
  // unused set for its type is kept.
  bool WantsCodecsFor(const AudioBlock& block) const;
  void AddFreshCodecs(ChannelCodecs codecs);
  // PutPacket without making codecs; a switch that finds none handed in is not decoded.
  int QueuePacket(const AudioBlock* block);
  // Sets the channel no longer uses, for the caller to drop outside its lock.
  std::vector<ChannelCodecs> TakeRetiredCodecs();

private:
  static constexpr int kSlotCount = 10;

  struct Slot {
    int smallestQueue = 0;
    int packetsReceived = 0;
  };

  // Returns false when the packet must be refused before it takes a chunk.
  bool CountPacket(int sequence);
  void TrimIfDeep(uint64_t nowMs);
  // Decodes the first queued chunk behind the sound already held; the bytes added.
  int DecodeOneChunk();
  int DecodeIntoPcmBuffer(const CAudioChunk& chunk);
  // Decodes until the shaper holds `samples`; false when the queue ran out first (or a
  // packet gave nothing).
  bool DecodeUntilHeld(int samples);
  int TargetSamples() const;
  void NoteQueueLength();
  void AdvanceSlot(uint64_t nowMs);
  // Where a new packet goes in the stream's order. kStartRun: it follows the held
  // candidate, and both start a new epoch.
  enum class Placement { kQueue, kHold, kStartRun, kRefuse };
  // Near the current numbering: queued in its epoch unless it is not newer than what
  // has already been played. Far from it: held until the next number confirms a new run,
  // which then plays after what is queued.
  Placement PlacePacket(uint16_t sequence);
  bool IsLate(uint16_t sequence, uint32_t epoch) const;
  // The new run does not wait behind more than a cushion of the numbering it replaces.
  void StartEpoch(uint16_t sequence);
  // A free chunk holding a copy of the block; null when the pool has none even after
  // dropping the oldest quarter of the queue.
  CAudioChunk* CopyIntoChunk(const AudioBlock& block);
  // Swaps in an unused set for the chunk's type; false when none was handed in.
  bool SwitchCodecs(int payloadType);
  void RetireFreshCodecs();

  const IMonotonicClock& clock_;
  ChannelCodecs codecs_; // the current payload type's
  std::vector<uint8_t> pcm_; // one packet's decoded PCM; grows to the longest packet
  CPlayoutShaper shaper_;    // decoded sound not yet handed out, played at our clock's pace
  std::vector<int16_t> block_;
  int packetSamples_;        // of the last packet decoded: the unit of the queue's level
  std::vector<uint8_t> lastOutput_;
  // Unused sets made off the playback path, one for each switch of payload type that arrived.
  std::vector<ChannelCodecs> freshCodecs_;
  std::vector<ChannelCodecs> retiredCodecs_;
  int lastPutPayloadType_;
  int buffering_ = 0;
  int depthPackets_ = kInitialDepthPackets;
  int hold_ = 0;

  bool haveLastSequence_ = false;
  int lastSequence_ = 0;
  Slot slots_[kSlotCount];
  int slotIndex_ = 0;
  uint64_t slotStartMs_ = 0;
  uint64_t lastDepthCheckMs_ = 0;
  int deepChecks_ = 0;
  // A queue that stood deep for half a minute plays at the trimmed level until it next
  // runs dry and refills to its depth.
  bool trimmed_ = false;

  // Stream order: the newest number of the current epoch, the last played, and the packet
  // of another numbering waiting for its successor (owned by the pool, kept off its queue).
  bool haveNewest_ = false;
  uint16_t newestSequence_ = 0;
  uint32_t epoch_ = 0;
  bool havePlayed_ = false;
  uint16_t playedSequence_ = 0;
  uint32_t playedEpoch_ = 0;
  CAudioChunk* candidate_ = nullptr;
};

} // namespace OrvaLib
