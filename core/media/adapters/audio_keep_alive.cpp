/*
 * Runs a send function on a thread that sleeps on a condition variable between passes, so a stop
 * ends the wait early.
 */
#include "core/media/adapters/audio_keep_alive.h"

namespace halvero::media {

void AudioKeepAlive::start(std::chrono::milliseconds interval, std::function<void()> send) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, interval, send = std::move(send)] {
    std::unique_lock wait(mutex_);
    while (!stopping_) {
      wait.unlock();
      send();
      wait.lock();
      wake_.wait_for(wait, interval, [this] { return stopping_; });
    }
  });
}

void AudioKeepAlive::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Moving the handle out lets the join run without the lock, which the loop needs to see
    // stopping_ and end.
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

bool AudioKeepAlive::running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

}  // namespace halvero::media
