/*
 * Keeps a stream's running sample count and sets each block's measured time against a line; place
 * adds lost sound to the count before it observes the block, so a gap does not bend the line.
 */
#include "platform/audio/device_line.h"

namespace halvero::audio {

std::int64_t samplesLost(std::int64_t lateUs, const AudioStreamFormat& format) {
  // At 8000 Hz with 20 ms blocks, 10,000 us late gives 0 and 30,000 gives 240, rounded to the
  // nearest sample.
  if (lateUs <= format.blockUs() / 2) return 0;
  return (lateUs * format.sampleRateHz + 500000) / 1000000;
}

void DeviceLine::reset(const AudioStreamFormat& format) {
  format_ = format;
  next_ = 0;
  newDevice();
}

void DeviceLine::newDevice() {
  timeline_.reset(format_.blockUs(), format_.blockSamples());
  lost_ = false;
}

BlockPlace DeviceLine::place(std::int64_t measuredUs) {
  if (lost_) {
    lost_ = false;
    if (const auto expectedUs = timeline_.at(next_)) next_ += samplesLost(measuredUs - *expectedUs, format_);
  }
  timeline_.observe(next_, measuredUs);
  const BlockPlace place{timeline_.at(next_).value_or(measuredUs), next_};
  next_ += format_.blockSamples();
  return place;
}

BlockPlace DeviceLine::putIn(std::int64_t timeUs) {
  next_ += format_.blockSamples();
  return BlockPlace{timeUs, kSamplePutIn};
}

}  // namespace halvero::audio
