#pragma once
// The scope guard through which every engine object enters its own lock.

#include <mutex>

namespace OrvaLib {

// Engine locks are re-entrant: an engine object may call one of its own locked
// operations while it already holds its lock.
using CriticalSection = std::recursive_mutex;

// Enters the lock at construction and leaves it at destruction; a null lock is allowed
// and does nothing.
class CAutoMutex {
public:
  explicit CAutoMutex(CriticalSection* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->lock();
  }
  virtual ~CAutoMutex() {
    if (lock_ != nullptr) lock_->unlock();
  }
  CAutoMutex(const CAutoMutex&) = delete;
  CAutoMutex& operator=(const CAutoMutex&) = delete;

private:
  CriticalSection* lock_;
};

} // namespace OrvaLib
