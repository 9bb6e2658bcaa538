/*
 * One worker thread compares the wished state with the reached one and runs the open or close
 * function until both agree. want, stop and settle share those flags under one mutex, and a single
 * condition variable carries signals both ways. start must come before a wish, because it resets
 * the flags.
 */
#include "core/media/adapters/audio_device_switch.h"

namespace halvero::media {

void AudioDeviceSwitch::start(std::function<void()> open, std::function<void()> close) {
  stop();
  open_ = std::move(open);
  close_ = std::move(close);
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    wanted_ = isOpen_ = busy_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void AudioDeviceSwitch::want(bool open) {
  {
    std::lock_guard lock(mutex_);
    wanted_ = open;
  }
  changed_.notify_all();
}

void AudioDeviceSwitch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool AudioDeviceSwitch::settle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return !busy_ && isOpen_ == wanted_; });
}

void AudioDeviceSwitch::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || wanted_ != isOpen_; });
    // Stopping overrides the wish, so an open device gets one last close before the loop breaks.
    const bool open = stopping_ ? false : wanted_;
    if (open == isOpen_) {
      if (stopping_) break;
      continue;
    }
    busy_ = true;
    lock.unlock();
    if (open) {
      open_();
    } else {
      close_();
    }
    lock.lock();
    isOpen_ = open;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace halvero::media
