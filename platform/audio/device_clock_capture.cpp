/*
 * Passes blocks to the sink from whichever thread drives, each with its place on line_: onCaptured
 * on the device's thread, paced on the pacer's. open sets the format, line, silence and sink
 * before the keeper starts either thread, and close ends both before it clears the sink, so the
 * callbacks use these members without a lock.
 */
#include "platform/audio/device_clock_capture.h"

#include <algorithm>


namespace halvero::audio {

DeviceClockCapture::DeviceClockCapture(std::unique_ptr<CaptureStream> device, TimeSource now,
                                       std::chrono::milliseconds reopenEvery, DefaultDevice defaultDevice)
    : device_(std::move(device)),
      now_(std::move(now)),
      defaultDevice_(std::move(defaultDevice)),
      keeper_(reopenEvery, "audio: the capture device was lost; calls send silence until it is back") {}

DeviceClockCapture::~DeviceClockCapture() { close(); }

bool DeviceClockCapture::open(const std::string& backendId, const AudioStreamFormat& format, CaptureSink& sink) {
  close();
  if (!format.valid()) return false;
  format_ = format;
  line_.reset(format);
  silence_.assign(static_cast<std::size_t>(format.blockBytes()), 0);
  sink_ = &sink;
  keeper_.open(format.blockUs(),
               deviceOpening(device_.get(), backendId, format, static_cast<CaptureSink&>(*this),
                             [this] { paced(); }, [this] { line_.newDevice(); }, defaultDevice_),
               notOpenText(backendId, "capture", "calls send silence"));
  return true;
}

void DeviceClockCapture::close() {
  keeper_.close();
  sink_ = nullptr;
}

std::int64_t DeviceClockCapture::latencyUs() const {
  return device_ && keeper_.deviceDrives() ? device_->latencyUs() : 0;
}

void DeviceClockCapture::onCaptured(std::uint8_t* data, int lengthBytes) {
  // A block that comes while the pacer drives is dropped, or two threads could call the sink; one
  // of another size would put the count out, as place() moves it by a whole block.
  if (!keeper_.deviceDrives() || lengthBytes != format_.blockBytes()) return;
  // The block ended no later than now.
  const BlockPlace place = line_.place(now_() - format_.blockUs());
  sink_->onCapturedAt(data, lengthBytes, place);
}

void DeviceClockCapture::onCaptureLost() {
  if (keeper_.deviceDrives()) line_.soundLost();
}

void DeviceClockCapture::onDeviceLost() { keeper_.deviceLost(); }

void DeviceClockCapture::paced() {
  std::fill(silence_.begin(), silence_.end(), std::uint8_t{0});
  // With the clock at 1,000,000 us and 20 ms blocks, the silence is timed from 980,000.
  const BlockPlace place = line_.putIn(now_() - format_.blockUs());
  sink_->onCapturedAt(silence_.data(), static_cast<int>(silence_.size()), place);
}

}  // namespace halvero::audio
