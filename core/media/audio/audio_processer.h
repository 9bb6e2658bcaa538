#pragma once
// The encoder stage: one codec for an outgoing stream, chosen by payload type
// (option AUDIO_OPTION_PAYLOAD_TYPE), that turns PCM blocks into encoded blocks.

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_codec.h"
#include "core/media/common/auto_mutex.h"

namespace OrvaLib {

class IAudioProcesser {
public:
  virtual ~IAudioProcesser() = default;
  virtual int SetOption(int option, const int* value) = 0;
  virtual int GetOption(int option, int* value) = 0;
  // Encodes in's PCM into out (out->lengthBytes is the capacity on entry, the bytes
  // written on return); 0 when the codec fails or the output does not fit.
  virtual int Process(const AudioBlock* in, AudioBlock* out) = 0;
};

// Thread: SetOption and Process may come from different threads; the stage's own lock
// serialises them. Setters also wait for each other across a codec's making, so the
// codec left in place is always the last setter's; Process waits only for the swap.
class CAudioProcesser : public IAudioProcesser {
public:
  CAudioProcesser() = default;
  ~CAudioProcesser() override;
  CAudioProcesser(const CAudioProcesser&) = delete;
  CAudioProcesser& operator=(const CAudioProcesser&) = delete;

  int SetOption(int option, const int* value) override;
  int GetOption(int option, int* value) override;
  int Process(const AudioBlock* in, AudioBlock* out) override;

private:
  CriticalSection settingLock_; // taken before lock_
  CriticalSection lock_;
  int payloadType_ = ENGINE_PAYLOAD_PCM; // guarded by lock_
  IAudioCodec* codec_ = nullptr;         // guarded by lock_
};

} // namespace OrvaLib
