#pragma once
// One of the host's audio hooks as the engine calls it: through a C callback whose user
// value is this object, which stays the same for the adapter's life. Each call holds a
// reference of its own on the hook it runs, so a hook replaced or cleared meanwhile, by
// another thread or from inside itself, is freed only when its last call has returned,
// and no lock is held while the host's code runs: a hook may call any operation of the
// adapter, and a setter never waits for a hook.
//
// Thread: Set from the adapter's operations (under its engine lock, possibly on the
// engine's worker from inside a hook), Call on the engine's worker thread.

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/api/audio_base.h"

namespace halvero::media {

class HostHook {
public:
  // Installs hook (an empty one clears); true when a hook is set. The one replaced is
  // freed here, outside the lock, or by its last call in progress.
  bool Set(api::AudioBlockHook hook);
  // The engine's AudioStreamCallback: hook is a HostHook.
  static void Call(void* hook, const std::int16_t* pcm, int lengthBytes);

private:
  std::mutex mutex_;  // held only to copy or swap the pointer
  std::shared_ptr<const api::AudioBlockHook> hook_;  // guarded by mutex_
};

}  // namespace halvero::media
