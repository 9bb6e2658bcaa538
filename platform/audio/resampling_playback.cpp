#include "platform/audio/resampling_playback.h"

#include <algorithm>
#include <cstring>

namespace halvero::audio {

ResamplingPlayback::ResamplingPlayback(std::unique_ptr<PlaybackStream> device, DeviceRateQuery deviceRate, int quality)
    : device_(std::move(device)), deviceRate_(std::move(deviceRate)), quality_(quality) {}

ResamplingPlayback::~ResamplingPlayback() { close(); }

bool ResamplingPlayback::open(const std::string& backendId, const AudioStreamFormat& format,
                              PlaybackSource& source) {
  close();
  if (!format.valid()) return false;
  source_ = &source;
  blockUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  // Fresh for every open: the conversion, and so the echo path through it, is the same in
  // every call.
  deviceRateHz_ = openAtDeviceRate(*device_, backendId, format, deviceRate_, quality_, resampler_,
                                   static_cast<PlaybackSource&>(*this), source, [&](const AudioStreamFormat& device) {
                                     const auto engineSamples = static_cast<std::size_t>(format.blockBytes() / 2);
                                     engine_.assign(engineSamples, 0);
                                     pending_.assign(static_cast<std::size_t>(device.blockBytes() / 2) +
                                                         resampler_.outputFor(engineSamples),
                                                     0);
                                     pendingSamples_ = 0;
                                     produced_ = consumed_ = lastEngineStart_ = lastDeviceStart_ = 0;
                                     asked_ = nextDeviceSample_ = silentSamples_ = 0;
                                     waitingUs_ = resampler_.delayUs();
                                     converting_ = true;
                                   });
  open_ = deviceRateHz_ != 0;
  converting_ = resampler_.active() && open_;
  if (!open_) source_ = nullptr;
  return open_;
}

void ResamplingPlayback::close() {
  if (open_) device_->close();
  open_ = false;
  converting_ = false;
  deviceRateHz_ = 0;
  source_ = nullptr;
}

std::int64_t ResamplingPlayback::latencyUs() const {
  // Asked on the device's thread too, from its first block on, before open() returns.
  return device_->latencyUs() + (converting_ ? waitingUs_.load() : 0);
}

void ResamplingPlayback::fill(std::uint8_t* data, int lengthBytes, const BlockPlace* heard) {
  const std::size_t wanted = std::min(pending_.size(), static_cast<std::size_t>(std::max(lengthBytes, 0)) / 2);
  const int deviceHz = resampler_.toHz();
  const auto engineBlock = static_cast<std::int64_t>(engine_.size());
  // The engine's block on entry began (lastEngineStart_ - lastDeviceStart_) samples after
  // the device's block on entry, and the filter delays it further.
  BlockPlace place;
  bool counted = false;
  if (heard != nullptr) {
    // Silence the device played of its own stands for as much of the engine's sound.
    const std::int64_t at = sampleOf(*heard);
    counted = at >= 0;
    if (counted) {
      silentSamples_ += std::max<std::int64_t>(0, at - nextDeviceSample_) * resampler_.fromHz() / deviceHz;
      nextDeviceSample_ = at + static_cast<std::int64_t>(wanted);
    }
    if (asked_ > 0 && heard->timeUs != 0)
      place.timeUs =
          heard->timeUs + (lastEngineStart_ - lastDeviceStart_) * 1000000 / deviceHz + resampler_.delayUs();
    if (asked_ > 0 && counted) place.sample = asked_ - engineBlock + silentSamples_;
  }
  while (pendingSamples_ < wanted) {
    // Asked now, the source reads the latency of the block it filled last: the device's,
    // then what waits here before it, then the filter's delay.
    waitingUs_ = resampler_.delayUs() + static_cast<std::int64_t>(pendingSamples_) * 1000000 / deviceHz;
    auto* block = reinterpret_cast<std::uint8_t*>(engine_.data());
    const int bytes = static_cast<int>(engine_.size() * 2);
    if (heard != nullptr) {
      source_->onPlaybackAt(block, bytes, place);
      if (place.timeUs != 0) place.timeUs += blockUs_;
      if (counted) place.sample = asked_ + silentSamples_;
    } else {
      source_->onPlayback(block, bytes);
    }
    asked_ += engineBlock;
    lastEngineStart_ = produced_;
    const std::size_t given = resampler_.convert(engine_.data(), engine_.size(), pending_.data() + pendingSamples_,
                                                 pending_.size() - pendingSamples_);
    pendingSamples_ += given;
    produced_ += static_cast<std::int64_t>(given);
  }
  std::memcpy(data, pending_.data(), wanted * 2);
  std::memset(data + wanted * 2, 0, static_cast<std::size_t>(std::max(lengthBytes, 0)) - wanted * 2);
  std::memmove(pending_.data(), pending_.data() + wanted, (pendingSamples_ - wanted) * 2);
  pendingSamples_ -= wanted;
  lastDeviceStart_ = consumed_;
  consumed_ += static_cast<std::int64_t>(wanted);
  waitingUs_ = resampler_.delayUs() + static_cast<std::int64_t>(pendingSamples_) * 1000000 / deviceHz;
}

}  // namespace halvero::audio
