#pragma once
// The audio keep-alive thread: while a channel is not sending (on hold) the peer still
// gets a small packet now and then, so NAT bindings and the peer's media time-outs stay
// alive. The first pass sends at once, then one pass per interval.
//
// Thread: start/stop on the owner's thread; the send function runs on the keep-alive
// thread. stop() joins; the destructor stops.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace halvero::media {

class AudioKeepAlive {
 public:
  ~AudioKeepAlive() { stop(); }
  // Starts once; later calls do nothing while it runs.
  void start(std::chrono::milliseconds interval, std::function<void()> send);
  void stop();
  bool running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace halvero::media
