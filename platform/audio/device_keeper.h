#pragma once
// Who drives a device-clock stream (device_clock_capture.h, device_clock_playback.h): its
// device, on the device's own thread and clock, or a pacer on the steady clock where no
// device paces: none opened, or the one that ran failed for good (a server gone, a headset
// unplugged). A device lost mid-call is said once in the device log, the pacer takes over
// within a block, and a keeper thread tries the device again every reopenEvery until it
// opens; the pacer then hands the stream back at one of its block boundaries, so the two
// never call the stream's client at once, and the one handing over has finished its
// block before the other starts. A device that did not open at the start (not plugged in
// yet, or none at all) is tried again the same way.
//
// Thread: open/close on the owner's thread (they open and close the device, so they may
// block). deviceDrives() and deviceLost() on the device's thread. The pacer runs in the
// real-time class and sleeps whenever it has no block to make, a device that sits long in
// one block included; the keeper, which opens and closes devices, does not. The one lock is
// held only to look at or change who drives, never across a device call or a block.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace halvero::audio {

inline constexpr std::chrono::milliseconds kReopenEvery{1000};

class DeviceKeeper {
 public:
  struct Device {
    std::function<bool()> open;    // opens the device; true when it runs
    std::function<void()> close;   // closes it (harmless when closed)
    std::function<void()> paced;   // one block on the steady clock, while no device drives
    std::function<void()> handOver;  // on the pacer's thread, just before the device drives
  };
  // lostText: what the log says once when the device fails mid-call.
  DeviceKeeper(std::chrono::milliseconds reopenEvery, std::string lostText)
      : reopenEvery_(reopenEvery), lostText_(std::move(lostText)) {}
  ~DeviceKeeper() { close(); }

  // Opens the device; a device that does not open leaves the stream paced (notOpenText
  // said once in the device log) and is tried again as a lost one is.
  void open(std::int64_t blockUs, Device device, const std::string& notOpenText);
  // Stops the keeper, closes the device and stops the pacer; after it neither calls.
  void close();
  bool deviceDrives() const { return driver_.load() == Driver::device; }
  // The device's thread ends after this.
  void deviceLost();

  // Playback: a device that drives the stream but has not asked for a block for `limit`
  // (a server that holds our stream, as a null sink does for its first two seconds) is
  // covered by the pacer until it asks again: the source keeps draining what is received
  // at the block rate, the sound going nowhere, as it would for a lost device. Before
  // open.
  void coverStalls(std::chrono::microseconds limit) { stallLimit_ = limit; }
  // Around each block the device asks for, on the device's thread, when stalls are
  // covered: true when the device drives (then leaveDeviceBlock after it), false when
  // the block is to be silence (no device drives, or the pacer is in the middle of a
  // block of the device's stall; it hands the stream back after that block).
  bool enterDeviceBlock();
  void leaveDeviceBlock();

 private:
  enum class Driver { device, pacer, handingOver };
  void pace();
  void keep();

  const std::chrono::milliseconds reopenEvery_;
  const std::string lostText_;
  Device device_;
  std::int64_t blockUs_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<Driver> driver_{Driver::pacer};  // changed under mutex_
  bool lost_ = false;                           // guarded by mutex_
  bool notOpened_ = false;                      // guarded by mutex_: lost_ for one never opened
  bool stopping_ = false;                       // guarded by mutex_
  std::chrono::microseconds stallLimit_{0};     // the owner's, before the threads
  // All guarded by mutex_: the device is in a block; the pacer covers its stall; the
  // pacer is in a block; the device asked to have the stream back; its last request.
  bool inDevice_ = false;
  bool stalled_ = false;
  bool stepping_ = false;
  bool wantBack_ = false;
  bool pacerAwaitsLeave_ = false;  // the pacer sleeps until the device's long block ends
  std::chrono::steady_clock::time_point lastAsked_;  // or the end of a block past the limit
  bool running_ = false;                        // the owner's
  std::thread pacer_;
  std::thread keeper_;
};

}  // namespace halvero::audio
