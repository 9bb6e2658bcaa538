#pragma once
// The thread and block buffer of one sound device stream: the body loops until
// stopping() turns true; stop() sets it and joins.
//
// Thread: start/stop on the stream owner's thread; stopping() and block() on the body's.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/audio/real_time_guard.h"
#include "platform/audio/real_time_priority.h"

namespace halvero::audio {

class StreamThread {
 public:
  ~StreamThread() { stop(); }
  // realTime: the body asks for the real-time class (real_time_priority.h); only for a
  // body whose every wait is bounded and that never loops without one.
  void start(int blockBytes, std::function<void()> body, bool realTime = false) {
    stop();
    block_.assign(static_cast<size_t>(blockBytes), 0);
    stopping_ = false;
    guard_.reset(std::chrono::steady_clock::now());
    thread_ = std::thread([realTime, body = std::move(body)] {
      if (realTime) askRealTimePriority();
      body();
    });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool stopping() const { return stopping_; }
  std::uint8_t* block() { return block_.data(); }
  int blockBytes() const { return static_cast<int>(block_.size()); }
  // Counts one block of periodUs and waits when a device that neither blocks nor paces
  // has run more than a few blocks ahead of the wall clock (real_time_guard.h). The
  // body's thread only.
  void keepRealTime(std::int64_t periodUs) {
    if (const auto due = guard_.blockDone(std::chrono::steady_clock::now(), periodUs)) {
      std::this_thread::sleep_until(*due);
    }
  }

 private:
  std::vector<std::uint8_t> block_;
  std::atomic<bool> stopping_{false};
  RealTimeGuard guard_;  // the body's
  std::thread thread_;
};

}  // namespace halvero::audio
