#pragma once
// A host callback published as one record (mode or enable flag, user value, function).
// A call holds the slot's lock, so a setter waits for a call in progress to finish:
// once Set returns, the old user value is never passed again.
//
// Thread: Set from the owner's thread, Call from the engine's worker thread (never a
// device thread: a host's callback may take as long as it likes, and Set waits only for
// the worker). The lock is re-entrant, so a host may set a new callback from inside its
// own callback.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace OrvaLib {

// The host's audio stream callback: (user value, 16-bit PCM, length in bytes).
typedef void (*AudioStreamCallback)(void* user, const int16_t* pcm, int lengthBytes);

class CStreamCallbackSlot {
public:
  void Set(int mode, void* user, AudioStreamCallback function) {
    std::lock_guard lock(lock_);
    user_ = user;
    function_ = function;
    mode_ = function != nullptr ? mode : 0;
  }
  // The mode as last set (0 when no function is set); a cheap test before Call.
  int Mode() const { return mode_.load(); }
  // Calls the function when the slot's mode is `mode`.
  void Call(int mode, const uint8_t* data, int lengthBytes) {
    std::lock_guard lock(lock_);
    if (mode_.load() != mode || function_ == nullptr) return;
    function_(user_, reinterpret_cast<const int16_t*>(data), lengthBytes);
  }

private:
  std::recursive_mutex lock_;
  std::atomic<int> mode_{0};
  void* user_ = nullptr;                    // guarded by lock_
  AudioStreamCallback function_ = nullptr;  // guarded by lock_
};

}  // namespace OrvaLib
