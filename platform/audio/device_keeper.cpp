#include "platform/audio/device_keeper.h"

#include "platform/audio/device_log.h"
#include "platform/audio/real_time_priority.h"

namespace halvero::audio {

void DeviceKeeper::open(std::int64_t blockUs, Device device, const std::string& notOpenText) {
  close();
  device_ = std::move(device);
  blockUs_ = blockUs;
  {
    // The device drives from its first block on: its thread starts within open().
    std::lock_guard lock(mutex_);
    driver_ = Driver::device;
    lost_ = notOpened_ = false;
    stopping_ = false;
    inDevice_ = stalled_ = stepping_ = wantBack_ = false;
    lastAsked_ = std::chrono::steady_clock::now();
  }
  if (!device_.open()) {
    logDeviceOnce(notOpenText);
    std::lock_guard lock(mutex_);
    driver_ = Driver::pacer;
    // The keeper tries it again (a headset plugged in after the call began); it was
    // never lost, so that is not said.
    lost_ = notOpened_ = true;
  }
  running_ = true;
  pacer_ = std::thread([this] { pace(); });
  keeper_ = std::thread([this] { keep(); });
}

void DeviceKeeper::close() {
  if (!running_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  keeper_.join();
  device_.close();
  pacer_.join();
  running_ = false;
}

void DeviceKeeper::deviceLost() {
  {
    std::lock_guard lock(mutex_);
    driver_ = Driver::pacer;
    lost_ = true;
    stalled_ = wantBack_ = false;
  }
  wake_.notify_all();
}

bool DeviceKeeper::enterDeviceBlock() {
  std::lock_guard lock(mutex_);
  if (driver_ == Driver::pacer && stalled_) {
    if (stepping_) {
      wantBack_ = true;
      return false;
    }
    driver_ = Driver::device;
    stalled_ = false;
  }
  if (driver_ != Driver::device) return false;
  inDevice_ = true;
  lastAsked_ = std::chrono::steady_clock::now();
  return true;
}

void DeviceKeeper::leaveDeviceBlock() {
  bool pacerWaits = false;
  {
    std::lock_guard lock(mutex_);
    inDevice_ = false;
    pacerWaits = pacerAwaitsLeave_;
    // A block longer than the stall limit was our source's time (or the machine's pause),
    // not the device holding our stream: it has a whole limit from here to ask again.
    if (pacerWaits) lastAsked_ = std::chrono::steady_clock::now();
  }
  if (pacerWaits) wake_.notify_all();
}

void DeviceKeeper::pace() {
  askRealTimePriority();
  const std::chrono::microseconds period(blockUs_);
  std::unique_lock lock(mutex_);
  auto next = std::chrono::steady_clock::now() + period;
  while (!stopping_) {
    if (driver_ == Driver::device) {
      const auto notDevice = [this] { return stopping_ || driver_ != Driver::device; };
      if (stallLimit_.count() == 0) {
        wake_.wait(lock, notDevice);
      } else if (inDevice_ && std::chrono::steady_clock::now() - lastAsked_ >= stallLimit_) {
        // The device is inside a block past the limit: the pacer may not step in while it
        // is (the two never call the source at once), and its deadline has passed, so it
        // sleeps until the block ends rather than spin beside the thread it waits for.
        pacerAwaitsLeave_ = true;
        wake_.wait(lock, [&] { return notDevice() || !inDevice_; });
        pacerAwaitsLeave_ = false;
      } else if (!wake_.wait_until(lock, lastAsked_ + stallLimit_, notDevice) && !inDevice_ &&
                 std::chrono::steady_clock::now() - lastAsked_ >= stallLimit_) {
        driver_ = Driver::pacer;
        stalled_ = true;
        wantBack_ = false;
        // The blocks the device did not ask for in the wait are made up at once, so the
        // source drains at the block rate throughout and no backlog stands behind the stall.
        next = lastAsked_ + period;
        continue;
      }
      // The device's last block came about now; the silence follows it a block later.
      next = std::chrono::steady_clock::now() + period;
      continue;
    }
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
    // Fixed steps keep the long-run rate exact; after a long stall start afresh rather
    // than deliver a burst of silence.
    next += period;
    if (std::chrono::steady_clock::now() - next > 10 * period) next = std::chrono::steady_clock::now() + period;
    // A stalled device that asked again while the pacer waited has the stream already.
    if (driver_ == Driver::device) continue;
    if (driver_ == Driver::handingOver) {
      lock.unlock();
      device_.handOver();
      lock.lock();
      // Lost again while it was handed over: the pacer goes on.
      if (driver_ == Driver::handingOver) {
        driver_ = Driver::device;
        lastAsked_ = std::chrono::steady_clock::now();
      }
      continue;
    }
    stepping_ = true;
    lock.unlock();
    device_.paced();
    lock.lock();
    stepping_ = false;
    if (stalled_ && wantBack_) {
      // The stalled device asked again while this block was made: it has the stream back.
      driver_ = Driver::device;
      stalled_ = wantBack_ = false;
    }
  }
}

void DeviceKeeper::keep() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || lost_; });
    if (stopping_) return;
    lost_ = false;
    const bool ran = !notOpened_;
    notOpened_ = false;
    lock.unlock();
    if (ran) logDeviceOnce(lostText_);
    device_.close();  // joins the device's ended thread
    lock.lock();
    // Tried again until it opens. A device opened but lost before it drives is lost again.
    while (!lost_) {
      if (wake_.wait_for(lock, reopenEvery_, [this] { return stopping_; })) return;
      lock.unlock();
      const bool opened = device_.open();
      lock.lock();
      if (!opened) continue;
      if (!lost_) driver_ = Driver::handingOver;
      break;
    }
  }
}

}  // namespace halvero::audio
