#pragma once
// What the manager asks of the echo canceller: captured blocks and played (far-end)
// blocks go in, cancelled captured blocks come out through the data handler.
// The engine uses CAudioAEC (audio_aec.h); CPassThroughEchoStage serves managers built
// without a canceller: each captured block comes straight back out.
//
// Thread: PutCaptured on the capture thread, PutPlayed on the playback thread,
// SetDataHandler and Reset on the owner's thread; an implementation serialises them itself.

#include <atomic>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_data_handlers.h"

namespace OrvaLib {

class IEchoStage {
public:
  virtual ~IEchoStage() = default;
  virtual void SetDataHandler(CAECDataHandler* handler) = 0;
  virtual void PutCaptured(const AudioBlock* block) = 0;
  virtual void PutPlayed(const AudioBlock* block) = 0;
  // Drops every block still waiting and what the canceller learnt, so nothing of one
  // call's sound reaches the next.
  virtual void Reset() = 0;
};

class CPassThroughEchoStage : public IEchoStage {
public:
  void SetDataHandler(CAECDataHandler* handler) override { handler_ = handler; }
  void PutCaptured(const AudioBlock* block) override {
    CAECDataHandler* handler = handler_;
    if (handler != nullptr) {
      AudioBlock copy = *block;
      handler->OnAECData(&copy);
    }
  }
  void PutPlayed(const AudioBlock*) override {}
  void Reset() override {}

private:
  std::atomic<CAECDataHandler*> handler_{nullptr};
};

}  // namespace OrvaLib
