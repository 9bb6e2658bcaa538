#include "platform/audio/paced_playback.h"

#include <chrono>
#include <cstring>

#include "platform/audio/device_log.h"

namespace halvero::audio {

namespace {
std::int64_t steadyNowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

PacedPlayback::PacedPlayback(std::unique_ptr<PlaybackStream> device) : device_(std::move(device)) {}

PacedPlayback::~PacedPlayback() { close(); }

bool PacedPlayback::open(const std::string& backendId, const AudioStreamFormat& format,
                         PlaybackSource& source) {
  close();
  if (!format.valid()) return false;
  periodUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  ring_.reset(format.blockBytes(), kPacedPlaybackRingBlocks);
  timeline_.reset(periodUs_);
  trimmer_.reset();
  block_.assign(static_cast<size_t>(format.blockBytes()), 0);
  index_ = 0;
  writes_ = 0;
  writeLead_ = kNoWriteYet;
  source_ = &source;
  deviceOpen_ = device_ && !backendId.empty() && device_->open(backendId, format, *this);
  if (!deviceOpen_) {
    logDeviceOnce(backendId.empty() ? "audio: no usable playback device; received sound is discarded"
                                    : "audio: playback device \"" + backendId +
                                          "\" does not open; received sound is discarded");
  }
  paced_.start(format.blockMs, [this] { step(); }, true);
  return true;
}

void PacedPlayback::close() {
  paced_.stop();
  if (deviceOpen_) device_->close();
  deviceOpen_ = false;
  source_ = nullptr;
}

void PacedPlayback::step() {
  const int trim = trimmer_.excess(ring_.fill());
  ring_.dropOldest(trim);
  // On entry the block holds what was filled one period ago; its time comes from the
  // device's reports on the blocks written so far.
  std::optional<std::int64_t> heard;
  const std::int64_t writeLead = writeLead_.load();
  if (index_ > 0 && writeLead != kNoWriteYet) {
    // The device plays the ring in order: a block is written as many writes after the
    // one it took last as it was filled after it.
    heard = timeline_.at(index_ - 1 + writeLead);
  }
  source_->onPlaybackAt(block_.data(), static_cast<int>(block_.size()), heard ? *heard : 0);
  ring_.push(block_.data(), index_);
  ++index_;
}

void PacedPlayback::onPlayback(std::uint8_t* data, int lengthBytes) {
  if (lengthBytes != static_cast<int>(block_.size())) {
    std::memset(data, 0, static_cast<size_t>(lengthBytes));
    return;
  }
  // Called right after the device took the block given last time: what it has queued
  // now ends with that block, so the block's first sample is heard one period before.
  // The line runs over the device's own write count, silence included: the ring's
  // drops and the device's underruns leave it straight.
  if (writes_ > 0) timeline_.observe(writes_ - 1, steadyNowUs() + device_->latencyUs() - periodUs_);
  std::int64_t index = -1;
  if (ring_.pop(data, &index)) {
    writeLead_ = writes_ - index;
  } else {
    std::memset(data, 0, static_cast<size_t>(lengthBytes));
  }
  ++writes_;
}

}  // namespace halvero::audio
