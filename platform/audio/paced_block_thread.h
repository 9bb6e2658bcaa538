#pragma once
// A thread that runs a step once per block period on the steady clock, for the devices
// that have no sound hardware to pace them (file source, null sink).
//
// Thread: start/stop on the owner's thread; the step runs on the paced thread. stop()
// returns after the last step has returned.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace halvero::audio {

class PacedBlockThread {
 public:
  ~PacedBlockThread() { stop(); }
  // realTime: the thread asks for the real-time class (real_time_priority.h).
  void start(int periodMs, std::function<void()> step, bool realTime = false);
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace halvero::audio
