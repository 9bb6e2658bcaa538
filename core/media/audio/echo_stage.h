#pragma once
// What the manager asks of the echo canceller: captured blocks and played (far-end)
// blocks go in, cancelled captured blocks come out through the data handler.
// CPassThroughEchoStage stands in until the canceller is built: each captured block comes
// straight back out, played blocks are not needed.
//
// Thread: PutCaptured on the capture thread, PutPlayed on the playback thread,
// SetDataHandler on the owner's thread; an implementation serialises them itself.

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

private:
  std::atomic<CAECDataHandler*> handler_{nullptr};
};

}  // namespace OrvaLib
