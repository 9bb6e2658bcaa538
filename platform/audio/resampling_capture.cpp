/*
 * Stands between a device and the engine's sink: each device block is resampled, appended to what
 * was left over and cut into whole engine blocks, the remainder staying for the next call. The
 * time and sample position passed on are recomputed to allow for the filter's delay, the leftover
 * and sound the device lost. Buffers and counters are set up before the device opens, because its
 * thread then uses them without a lock. When no conversion is in use, the device calls the
 * engine's sink directly and convert() is bypassed.
 */
#include "platform/audio/resampling_capture.h"

#include <algorithm>
#include <cstring>

namespace halvero::audio {

ResamplingCapture::ResamplingCapture(std::unique_ptr<CaptureStream> device, DeviceRateQuery deviceRate, int quality)
    : device_(std::move(device)), deviceRate_(std::move(deviceRate)), quality_(quality) {}

ResamplingCapture::~ResamplingCapture() { close(); }

bool ResamplingCapture::open(const std::string& backendId, const AudioStreamFormat& format, CaptureSink& sink) {
  close();
  if (!format.valid()) return false;
  sink_ = &sink;
  blockSamples_ = static_cast<std::size_t>(format.blockBytes() / 2);
  blockUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  // Fresh for every open: the conversion, and so the echo path through it, is the same in
  // every call.
  deviceRateHz_ = openAtDeviceRate(*device_, backendId, format, deviceRate_, quality_, resampler_,
                                   static_cast<CaptureSink&>(*this), sink, [&](const AudioStreamFormat& device) {
                                     const auto deviceSamples = static_cast<std::size_t>(device.blockBytes() / 2);
                                     in_.assign(deviceSamples, 0);
                                     // Room for a leftover shorter than one engine block plus the
                                     // largest conversion. From 48 to 8 kHz with 20 ms blocks: 160
                                     // + (960 / 6 + 2) = 322 samples.
                                     pending_.assign(blockSamples_ + resampler_.outputFor(deviceSamples), 0);
                                     pendingSamples_ = 0;
                                     handedOn_ = nextDeviceSample_ = lostSamples_ = 0;
                                     waitingUs_ = resampler_.delayUs();
                                     converting_ = true;
                                   });
  open_ = deviceRateHz_ != 0;
  // After a fallback to the engine's rate the resampler is inactive, which clears the flag prepare
  // had set, so latencyUs() adds no conversion delay.
  converting_ = resampler_.active() && open_;
  if (!open_) sink_ = nullptr;
  return open_;
}

void ResamplingCapture::close() {
  // The device closes before sink_ is cleared, since its callbacks go through that pointer.
  if (open_) device_->close();
  open_ = false;
  converting_ = false;
  deviceRateHz_ = 0;
  sink_ = nullptr;
}

std::int64_t ResamplingCapture::latencyUs() const {
  // Asked on the device's thread too, from its first block on, before open() returns.
  return device_->latencyUs() + (converting_ ? waitingUs_.load() : 0);
}

void ResamplingCapture::onCaptured(std::uint8_t* data, int lengthBytes) { convert(data, lengthBytes, nullptr); }

void ResamplingCapture::onCapturedAt(std::uint8_t* data, int lengthBytes, const BlockPlace& captured) {
  convert(data, lengthBytes, &captured);
}

void ResamplingCapture::convert(const std::uint8_t* data, int lengthBytes, const BlockPlace* captured) {
  // Bounded by one device block, which pending_ is sized for; a negative length counts as empty.
  const std::size_t samples = std::min(in_.size(), static_cast<std::size_t>(std::max(lengthBytes, 0)) / 2);
  std::memcpy(in_.data(), data, samples * 2);
  // What waits from before stood ahead of this block's first sample, and the filter
  // delays everything it gives.
  const std::int64_t aheadUs =
      resampler_.delayUs() + static_cast<std::int64_t>(pendingSamples_) * 1000000 / resampler_.toHz();
  BlockPlace place;
  bool counted = false;
  if (captured != nullptr) {
    // With 80 samples waiting at 8 kHz (10 ms) and a 5 ms filter delay, the first block out is
    // stamped 15 ms before this one. A time of 0 is left alone as not known.
    if (captured->timeUs != 0) place.timeUs = captured->timeUs - aheadUs;
    // A block expected at 1920 that arrives at 2880 adds 960 lost device samples, 160 at 48 to 8
    // kHz. A position behind the expected one adds nothing.
    if (const std::int64_t at = sampleOf(*captured); at >= 0) {
      // Sound the device lost is counted here as well, in the engine's samples.
      lostSamples_ += std::max<std::int64_t>(0, at - nextDeviceSample_) * resampler_.toHz() / resampler_.fromHz();
      nextDeviceSample_ = at + static_cast<std::int64_t>(samples);
      counted = true;
    }
  }
  pendingSamples_ += resampler_.convert(in_.data(), samples, pending_.data() + pendingSamples_,
                                        pending_.size() - pendingSamples_);
  std::size_t offset = 0;
  while (pendingSamples_ - offset >= blockSamples_) {
    auto* block = reinterpret_cast<std::uint8_t*>(pending_.data() + offset);
    const int bytes = static_cast<int>(blockSamples_ * 2);
    if (captured != nullptr) {
      if (counted) place.sample = handedOn_ + lostSamples_;
      sink_->onCapturedAt(block, bytes, place);
      // Further blocks from the same call start one engine block later each.
      if (place.timeUs != 0) place.timeUs += blockUs_;
    } else {
      sink_->onCaptured(block, bytes);
    }
    offset += blockSamples_;
    handedOn_ += static_cast<std::int64_t>(blockSamples_);
  }
  // Moves the leftover to the front, so pendingSamples_ is both its length and the next write
  // position; memmove because the ranges may overlap.
  std::memmove(pending_.data(), pending_.data() + offset, (pendingSamples_ - offset) * 2);
  pendingSamples_ -= offset;
  // Published through an atomic because latencyUs() may be asked on another thread, while
  // pendingSamples_ belongs to the device's.
  waitingUs_ = resampler_.delayUs() + static_cast<std::int64_t>(pendingSamples_) * 1000000 / resampler_.toHz();
}

}  // namespace halvero::audio
