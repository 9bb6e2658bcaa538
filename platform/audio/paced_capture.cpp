#include "platform/audio/paced_capture.h"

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

PacedCapture::PacedCapture(std::unique_ptr<CaptureStream> device) : device_(std::move(device)) {}

PacedCapture::~PacedCapture() { close(); }

bool PacedCapture::open(const std::string& backendId, const AudioStreamFormat& format,
                        CaptureSink& sink) {
  close();
  if (!format.valid()) return false;
  periodUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  ring_.reset(format.blockBytes(), kPacedCaptureRingBlocks);
  timeline_.reset(periodUs_);
  trimmer_.reset();
  block_.assign(static_cast<size_t>(format.blockBytes()), 0);
  deviceBlocks_ = 0;
  sink_ = &sink;
  deviceOpen_ = device_ && !backendId.empty() && device_->open(backendId, format, *this);
  if (!deviceOpen_) {
    logDeviceOnce(backendId.empty() ? "audio: no usable capture device; calls send silence"
                                    : "audio: capture device \"" + backendId +
                                          "\" does not open; calls send silence");
  }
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
  if (lengthBytes != static_cast<int>(block_.size())) return;
  // The block ended no later than now. The device's own report of what it still holds is
  // not used: sources such as a sink's monitor report hundreds of milliseconds that are
  // not there, and the lower envelope of the times already takes out a late wake-up.
  // The line runs over the device's own block count, which the ring's drops leave alone.
  timeline_.observe(deviceBlocks_, steadyNowUs() - periodUs_);
  ring_.push(data, deviceBlocks_);
  ++deviceBlocks_;
}

void PacedCapture::step() {
  const int trim = trimmer_.excess(ring_.fill());
  ring_.dropOldest(trim);
  std::int64_t deviceBlock = 0;
  std::optional<std::int64_t> capturedUs;
  if (ring_.pop(block_.data(), &deviceBlock)) {
    capturedUs = timeline_.at(deviceBlock);
  } else {
    // The device is late or missing: silence keeps the far end's stream going.
    std::memset(block_.data(), 0, block_.size());
  }
  if (!capturedUs) capturedUs = steadyNowUs() - periodUs_;
  sink_->onCapturedAt(block_.data(), static_cast<int>(block_.size()), *capturedUs);
}

}  // namespace halvero::audio
