/*
 * Holds one replaceable callback behind a shared pointer: Set swaps the pointer and Call runs its
 * own copy of it.
 */
#include "core/media/adapters/host_hook.h"

#include <utility>

namespace halvero::media {

bool HostHook::Set(api::AudioBlockHook hook) {
  std::shared_ptr<const api::AudioBlockHook> next;
  // An empty function leaves next null, so Call needs one null test and never invokes an empty
  // std::function.
  if (hook) next = std::make_shared<const api::AudioBlockHook>(std::move(hook));
  const bool on = next != nullptr;
  {
    std::lock_guard lock(mutex_);
    hook_.swap(next);
  }
  // What the host's hook held is destroyed here, outside the hook's lock.
  next.reset();
  return on;
}

void HostHook::Call(void* hook, const std::int16_t* pcm, int lengthBytes) {
  auto* self = static_cast<HostHook*>(hook);
  std::shared_ptr<const api::AudioBlockHook> running;
  {
    std::lock_guard lock(self->mutex_);
    running = self->hook_;
  }
  if (running) (*running)(pcm, lengthBytes);
}

}  // namespace halvero::media
