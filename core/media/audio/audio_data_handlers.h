#pragma once
// The four interfaces through which blocks leave the engine's stages. The engine never
// deletes a handler; whoever registers one keeps it alive while it is registered.

#include <cstdint>

#include "core/media/audio/audio_block.h"

namespace OrvaLib {

// Device side: raw captured PCM. Engine side: one encoded block for the sending channels.
// Thread: called on the capture device's thread; must not block (hand the block to a
// worker and return).
class CAudioCaptureDataHandler {
public:
  virtual ~CAudioCaptureDataHandler() = default;
  virtual void OnCaptureData(AudioBlock* block) = 0;
};

// Device side: a block to be filled. Engine side: told of each played block.
// Thread: called on the playback device's thread; must not block.
class CAudioPlayDataHandler {
public:
  virtual ~CAudioPlayDataHandler() = default;
  virtual void OnPlayData(AudioBlock* block) = 0;
};

// An echo-cancelled captured block.
// Thread: called on the capture device's thread, with no lock of the echo stage held.
class CAECDataHandler {
public:
  virtual ~CAECDataHandler() = default;
  virtual void OnAECData(AudioBlock* block) = 0;
};

// The conference mix for one remote member, already encoded with that member's codec.
// Thread: called on the playback device's thread with the mixer's lock held; it must
// not call the mixer or the manager and must take no lock that a holder of the mixer's
// lock waits for (queue the bytes for the member's sender and return).
class CConfMixDataHandler {
public:
  virtual ~CConfMixDataHandler() = default;
  virtual void OnConfMixData(int channelId, const uint8_t* data, int lengthBytes) = 0;
};

} // namespace OrvaLib
