#pragma once
// A callback and its user value published as one record. A call holds the record's
// lock, so Set waits for a call in progress: once Set returns, the old function and
// user value are never called again. The lock is re-entrant, so a callback may set a
// new record from inside itself.
//
// Thread: Set from any thread, Call from the frame threads.

#include <atomic>
#include <mutex>

template <typename User, typename Function>
class CCallbackRecord {
public:
  void Set(User user, Function function) {
    std::lock_guard guard(lock_);
    user_ = user;
    function_ = function;
    set_ = function != nullptr;
  }
  // A cheap test before Call (the record may change before the call).
  bool IsSet() const { return set_.load(); }
  // Reads the pair under the lock.
  void Get(User* user, Function* function) {
    std::lock_guard guard(lock_);
    *user = user_;
    *function = function_;
  }
  // Calls the function with the user value first; false when none is set.
  template <typename... Args>
  bool Call(Args... args) {
    std::lock_guard guard(lock_);
    if (function_ == nullptr) return false;
    function_(user_, args...);
    return true;
  }

private:
  std::recursive_mutex lock_;
  User user_{};                  // guarded by lock_
  Function function_ = nullptr;  // guarded by lock_
  std::atomic<bool> set_{false};
};
