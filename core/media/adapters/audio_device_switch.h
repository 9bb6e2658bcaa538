#pragma once
// Opens and closes the engine's sound devices on a thread of its own. A sound server can
// take seconds to open or to let go of a stream (a write blocked in a stalled server), and
// the calls that want the devices come from the thread that answers SIP: they only say
// whether the devices should be open, and return at once. Wishes are states, not steps:
// an open, close and open that come faster than the devices move end open, with one open.
//
// Thread: want() from any thread; open and close run on the switch's thread, never two at
// once. stop() closes what is open and joins; after it the functions are not called.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace halvero::media {

class AudioDeviceSwitch {
 public:
  ~AudioDeviceSwitch() { stop(); }
  void start(std::function<void()> open, std::function<void()> close);
  void want(bool open);
  void stop();
  // Waits until the devices are as last wished (for tests and shut-down); false when the
  // wait ran out first.
  bool settle(std::chrono::milliseconds timeout);

 private:
  void run();

  std::function<void()> open_, close_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;    // guarded by mutex_
  bool isOpen_ = false;    // guarded by mutex_
  bool busy_ = false;      // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace halvero::media
