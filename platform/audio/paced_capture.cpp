#include "platform/audio/paced_capture.h"

#include <cstring>

namespace halvero::audio {

PacedCapture::PacedCapture(std::unique_ptr<CaptureStream> device) : device_(std::move(device)) {}

PacedCapture::~PacedCapture() { close(); }

bool PacedCapture::open(const std::string& backendId, const AudioStreamFormat& format,
                        CaptureSink& sink) {
  close();
  if (!format.valid()) return false;
  ring_.reset(format, kPacedCaptureRingBlocks);
  deviceBlocks_ = 0;
  lost_ = false;
  lastCapturedUs_.reset();
  sink_ = &sink;
  deviceOpen_ = openPacedDevice(device_.get(), backendId, format, static_cast<CaptureSink&>(*this), "capture",
                                "calls send silence");
  paced_.start(format.blockMs, [this] { step(); }, true);
  return true;
}

void PacedCapture::close() {
  paced_.stop();
  if (deviceOpen_) device_->close();
  deviceOpen_ = false;
  sink_ = nullptr;
}

void PacedCapture::onCaptured(std::uint8_t* data, int lengthBytes) {
  if (lengthBytes != static_cast<int>(ring_.current.size())) return;
  // The block ended no later than now. The device's own report of what it still holds is
  // not used: sources such as a sink's monitor report hundreds of milliseconds that are
  // not there, and the lower envelope of the times already takes out a late wake-up.
  // The line runs over the device's own block count, which the ring's drops leave alone.
  const std::int64_t measuredUs = steadyNowUs() - ring_.periodUs;
  if (lost_) {
    // The device lost sound: the blocks it lost are counted, as many as the line says
    // fitted in the time, so the count still says where each block stands in the stream.
    lost_ = false;
    if (const auto expectedUs = ring_.timeline.at(deviceBlocks_)) {
      const std::int64_t lateUs = measuredUs - *expectedUs;
      if (lateUs > ring_.periodUs / 2) deviceBlocks_ += (lateUs + ring_.periodUs / 2) / ring_.periodUs;
    }
  }
  ring_.timeline.observe(deviceBlocks_, measuredUs);
  ring_.blocks.push(data, deviceBlocks_);
  ++deviceBlocks_;
}

void PacedCapture::onCaptureLost() { lost_ = true; }

void PacedCapture::step() {
  ring_.trim();
  BlockPlace place;
  std::optional<std::int64_t> capturedUs;
  std::int64_t deviceBlock = 0;
  if (ring_.blocks.pop(ring_.current.data(), &deviceBlock)) {
    capturedUs = ring_.timeline.at(deviceBlock);
    place.sample = deviceBlock * static_cast<std::int64_t>(ring_.current.size() / 2);
  } else {
    // The device is late or missing: silence keeps the far end's stream going. It is
    // inserted into the stream, so it takes the place right after the block before.
    std::memset(ring_.current.data(), 0, ring_.current.size());
    place.sample = kSamplePutIn;
    if (lastCapturedUs_) capturedUs = *lastCapturedUs_ + ring_.periodUs;
  }
  place.timeUs = capturedUs ? *capturedUs : steadyNowUs() - ring_.periodUs;
  lastCapturedUs_ = place.timeUs;
  sink_->onCapturedAt(ring_.current.data(), static_cast<int>(ring_.current.size()), place);
}

}  // namespace halvero::audio
