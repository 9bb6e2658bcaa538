#pragma once
// The thread and block buffer of one sound device stream: the body loops until
// stopping() turns true; stop() sets it and joins.
//
// Thread: start/stop on the stream owner's thread; stopping() and block() on the body's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace halvero::audio {

class StreamThread {
 public:
  ~StreamThread() { stop(); }
  void start(int blockBytes, std::function<void()> body) {
    stop();
    block_.assign(static_cast<size_t>(blockBytes), 0);
    stopping_ = false;
    thread_ = std::thread(std::move(body));
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool stopping() const { return stopping_; }
  std::uint8_t* block() { return block_.data(); }
  int blockBytes() const { return static_cast<int>(block_.size()); }

 private:
  std::vector<std::uint8_t> block_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace halvero::audio
