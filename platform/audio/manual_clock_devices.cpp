/*
 * Drives capture and playback streams from hand-made ticks: tick() calls step() on the attached
 * devices while holding the clock's mutex. open() fills in the stream's fields and attaches last,
 * while close() detaches first, so the mutex keeps a step from meeting a half-prepared stream.
 * Whether setTime() gave a time source decides if a block goes out with its place in time or
 * without.
 */
#include "platform/audio/manual_clock_devices.h"

#include <algorithm>

namespace halvero::audio {

void ManualAudioClock::tick(int blocks) {
  std::lock_guard lock(mutex_);
  // Devices take turns block by block: with A and B attached in that order, tick(2) steps A, B, A,
  // B.
  for (int i = 0; i < blocks; ++i) {
    ++ticks_;
    for (ManualClockDevice* device : devices_) device->step();
  }
}

void ManualAudioClock::attach(ManualClockDevice* device) {
  std::lock_guard lock(mutex_);
  if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) devices_.push_back(device);
}

void ManualAudioClock::detach(ManualClockDevice* device) {
  std::lock_guard lock(mutex_);
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

std::uint64_t ManualAudioClock::ticks() const {
  std::lock_guard lock(mutex_);
  return ticks_;
}

void ManualAudioClock::setTime(std::function<std::int64_t()> nowUs, std::int64_t latencyUs) {
  std::lock_guard lock(mutex_);
  nowUs_ = std::move(nowUs);
  latencyUs_ = latencyUs;
}

// Called from a device's step, under the tick's lock.
std::function<std::int64_t()> ManualAudioClock::timeSource() const { return nowUs_; }

bool ManualClockCapture::open(const std::string&, const AudioStreamFormat& format,
                              CaptureSink& sink) {
  // Detaching first lets a running stream be reopened; a format that is not valid therefore leaves
  // it closed.
  close();
  if (!format.valid()) return false;
  block_.assign(static_cast<size_t>(format.blockBytes()), 0);
  periodUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  sink_ = &sink;
  clock_.attach(this);
  return true;
}

void ManualClockCapture::close() {
  clock_.detach(this);
  sink_ = nullptr;
}

void ManualClockCapture::step() {
  if (input_) {
    input_(block_.data(), static_cast<int>(block_.size()));
  } else {
    std::fill(block_.begin(), block_.end(), 0);
  }
  if (const auto now = clock_.timeSource()) {
    // With 10 ms blocks and a clock at 50000 us, the block is stamped 40000.
    sink_->onCapturedAt(block_.data(), static_cast<int>(block_.size()), BlockPlace{now() - periodUs_});
  } else {
    sink_->onCaptured(block_.data(), static_cast<int>(block_.size()));
  }
}

bool ManualClockPlayback::open(const std::string&, const AudioStreamFormat& format,
                               PlaybackSource& source) {
  close();
  if (!format.valid()) return false;
  // Zeroed because the first step hands this block to the source as the sound before it: silence.
  block_.assign(static_cast<size_t>(format.blockBytes()), 0);
  periodUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  source_ = &source;
  clock_.attach(this);
  return true;
}

void ManualClockPlayback::close() {
  clock_.detach(this);
  source_ = nullptr;
}

void ManualClockPlayback::step() {
  // On entry the block holds the sound of the tick before.
  if (const auto now = clock_.timeSource()) {
    // At 50000 us with 10 ms blocks and 30000 us latency, the sound is heard at 70000.
    source_->onPlaybackAt(block_.data(), static_cast<int>(block_.size()),
                          BlockPlace{now() - periodUs_ + clock_.latencyUs()});
  } else {
    source_->onPlayback(block_.data(), static_cast<int>(block_.size()));
  }
  // Runs after the source's call, so the observer sees what the source left in the block.
  if (output_) output_(block_.data(), static_cast<int>(block_.size()));
}

}  // namespace halvero::audio
