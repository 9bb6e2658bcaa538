#pragma once
// A sink and a source for device tests: they count blocks, remember the last block's
// bytes, and notice a call that arrives after the device was closed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio_stream.h"

namespace halvero::test {

class BlockCounter : public audio::CaptureSink, public audio::PlaybackSource {
 public:
  void onCaptured(std::uint8_t* data, int lengthBytes) override { note(data, lengthBytes); }
  void onPlayback(std::uint8_t* data, int lengthBytes) override {
    note(data, lengthBytes);
    for (int i = 0; i < lengthBytes; ++i) data[i] = static_cast<std::uint8_t>(i);
  }

  void onDeviceLost() override { ++lost_; }

  // The device has been closed: any further call is a fault.
  void closed() { closed_ = true; }
  int blocks() const { return blocks_; }
  int lastLength() const { return lastLength_; }
  int devicesLost() const { return lost_; }
  bool calledAfterClose() const { return lateCall_; }
  std::vector<std::uint8_t> last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  std::vector<std::uint8_t> first() const {
    std::lock_guard lock(mutex_);
    return first_;
  }

 private:
  void note(const std::uint8_t* data, int lengthBytes) {
    if (closed_) lateCall_ = true;
    {
      std::lock_guard lock(mutex_);
      last_.assign(data, data + lengthBytes);
      if (first_.empty()) first_ = last_;
    }
    lastLength_ = lengthBytes;
    ++blocks_;
  }

  mutable std::mutex mutex_;
  std::vector<std::uint8_t> last_;
  std::vector<std::uint8_t> first_;
  std::atomic<int> blocks_{0};
  std::atomic<int> lastLength_{0};
  std::atomic<int> lost_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> lateCall_{false};
};

// Polls a condition every few milliseconds up to a bound; true when it came true.
inline bool waitFor(const std::function<bool()>& condition, int boundMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace halvero::test
