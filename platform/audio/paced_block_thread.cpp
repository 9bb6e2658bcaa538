#include "platform/audio/paced_block_thread.h"

#include "platform/audio/real_time_priority.h"

namespace halvero::audio {

void PacedBlockThread::start(int periodMs, std::function<void()> step, bool realTime) {
  stop();
  stopping_ = false;
  thread_ = std::thread([this, periodMs, realTime, step = std::move(step)] {
    if (realTime) askRealTimePriority();
    const auto period = std::chrono::milliseconds(periodMs);
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
      lock.unlock();
      step();
      lock.lock();
      // Fixed steps keep the long-run rate exact; after a long stall start afresh rather
      // than deliver a burst.
      next += period;
      if (std::chrono::steady_clock::now() - next > 10 * period) next = std::chrono::steady_clock::now() + period;
    }
  });
}

void PacedBlockThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace halvero::audio
