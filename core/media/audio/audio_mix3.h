#pragma once
// The engine's receive channels by id and the mixer that fills every playback block;
// in conference mode it also makes each remote member's mix of everyone else.

#include <cstdint>
#include <map>
#include <vector>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_channel.h"
#include "core/media/audio/audio_data_handlers.h"
#include "core/media/common/auto_mutex.h"
#include "core/media/common/monotonic_clock.h"

namespace OrvaLib {

// Thread: Mix runs on the playback device's thread, PutPacket on the RTP receiver
// threads (and, for channel 0, on the capture path), the rest on the owner's thread.
// The mixer's lock serialises them, so a channel is never used by two threads at once.
// Codecs are opened and closed outside the lock: a removed channel is deleted after the
// lock is released, and PutPacket makes a new payload type's decoder before it takes the
// lock and destroys the decoders a channel has finished with after it leaves it.
class CAudioMix3 {
public:
  CAudioMix3();
  explicit CAudioMix3(const IMonotonicClock& clock);
  virtual ~CAudioMix3();
  CAudioMix3(const CAudioMix3&) = delete;
  CAudioMix3& operator=(const CAudioMix3&) = delete;

  // 1; an existing id keeps its channel and queue.
  virtual int AddChannel(int channelId, int payloadType);
  // 1, whether or not the id existed.
  virtual int RemoveChannel(int channelId);
  virtual int HasChannel(int channelId);
  // The channel's result, 0 when the id is absent.
  virtual int SetChannelHold(int channelId, int hold);
  virtual int FlushChannels();
  // Fills lengthBytes of 16-bit PCM at data with the mix; 1.
  virtual int Mix(uint8_t* data, unsigned lengthBytes);
  // 1 when the id is present (whatever the channel did with the packet), 0 otherwise.
  virtual int PutPacket(int channelId, const AudioBlock* block);
  virtual int SetConferenceMode(int on, CConfMixDataHandler* handler);
  // Applies to every channel, and to each channel added later.
  virtual int SetJitterBuffer(int depthPackets, int poolSize);

private:
  // Leaves what the local user hears in memberMix_.
  void MixConference(int samples, int lengthBytes);
  // Grows the buffers to one block of lengthBytes and the flags to the channel count.
  void EnsureCapacity(unsigned lengthBytes);

  struct JitterSettings {
    bool set = false;  // false: the channels keep their depth of construction
    int depthPackets = 0;
    int poolSize = 0;
    bool operator==(const JitterSettings&) const = default;
  };

  const IMonotonicClock& clock_;
  CriticalSection lock_;
  JitterSettings jitter_;                        // guarded by lock_; as last set
  int conference_ = 0;                           // guarded by lock_
  CConfMixDataHandler* handler_ = nullptr;       // guarded by lock_
  std::map<int, CAudioChannel*> channels_;       // guarded by lock_; owned
  // Buffers of one playback block (at least 2048 bytes), grown for longer blocks.
  std::vector<int16_t> scratch_;                 // guarded by lock_
  std::vector<int16_t> memberMix_;               // guarded by lock_
  std::vector<int32_t> sum_;                     // guarded by lock_; 32-bit mix accumulator
  std::vector<uint8_t> encoded_;                 // guarded by lock_
  std::vector<char> hasSound_;                   // guarded by lock_; one flag per channel
};

} // namespace OrvaLib
