#pragma once
// A host callback published as one record (mode or enable flag, user value, function).
// The lock guards only the record: a call copies it and runs the function with no lock
// held, so the function may call any engine operation (set a new callback, mute) while
// another thread sets a callback, and a setter never waits for a call in progress.
// Once Set returns no new call starts with the old record, but a call that had already
// begun may still be running with the old user value: a user value stays valid until the
// engine is destroyed (the adapter's hooks are objects of its own life for this reason).
//
// Thread: Set from the owner's thread or from inside a callback, Call from the engine's
// worker thread (never a device thread: a host's callback may take as long as it likes).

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
    void* user = nullptr;
    AudioStreamCallback function = nullptr;
    {
      std::lock_guard lock(lock_);
      if (mode_.load() != mode || function_ == nullptr) return;
      user = user_;
      function = function_;
    }
    function(user, reinterpret_cast<const int16_t*>(data), lengthBytes);
  }

private:
  std::mutex lock_;
  std::atomic<int> mode_{0};
  void* user_ = nullptr;                    // guarded by lock_
  AudioStreamCallback function_ = nullptr;  // guarded by lock_
};

}  // namespace OrvaLib
