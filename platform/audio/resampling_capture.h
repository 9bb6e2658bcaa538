#pragma once
// A capture stream that opens its device at the device's own rate and converts to the
// engine's format itself (resampler.h), so no sound server converts the microphone with
// a method of its own. The sink gets whole blocks of the engine's format, one per block
// of the device's when the rates divide (48 kHz to 8 kHz: 960 samples in, 160 out);
// every other call of the device is passed on as it comes.
//
// Thread: open/close on the owner's thread; the sink runs on the device's thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/resampler.h"

namespace halvero::audio {

class ResamplingCapture : public CaptureStream, private CaptureSink {
 public:
  // quality: speex's (0-10), for measuring others than ours.
  ResamplingCapture(std::unique_ptr<CaptureStream> device, DeviceRateQuery deviceRate, int quality = kResamplerQuality);
  ~ResamplingCapture() override;
  // A device that refuses its own rate is opened at the engine's, unconverted.
  bool open(const std::string& backendId, const AudioStreamFormat& format, CaptureSink& sink) override;
  void close() override;
  // The device's, plus the converter's delay and what waits here for a whole block.
  std::int64_t latencyUs() const override;
  // The rate the device was opened at [Hz]; 0 when closed.
  int deviceRateHz() const { return deviceRateHz_; }

 private:
  // The device's thread.
  void onCaptured(std::uint8_t* data, int lengthBytes) override;
  void onCapturedAt(std::uint8_t* data, int lengthBytes, const BlockPlace& captured) override;
  void onCaptureLost() override { sink_->onCaptureLost(); }
  void onDeviceLost() override { sink_->onDeviceLost(); }
  void convert(const std::uint8_t* data, int lengthBytes, const BlockPlace* captured);

  std::unique_ptr<CaptureStream> device_;
  DeviceRateQuery deviceRate_;
  int quality_;
  CaptureSink* sink_ = nullptr;
  bool open_ = false;
  int deviceRateHz_ = 0;
  Resampler resampler_;
  std::size_t blockSamples_ = 0;
  std::int64_t blockUs_ = 0;
  // The device's thread's: converted sound short of a whole block, then room to convert
  // one device block into.
  std::vector<std::int16_t> pending_;
  std::size_t pendingSamples_ = 0;
  std::vector<std::int16_t> in_;
  std::int64_t handedOn_ = 0;          // samples handed on since open
  std::int64_t nextDeviceSample_ = 0;  // where the device's next block starts unless it lost sound
  std::int64_t lostSamples_ = 0;       // sound the device lost, in the engine's samples
  std::atomic<std::int64_t> waitingUs_{0};
  std::atomic<bool> converting_{false};  // set before the device opens
};

}  // namespace halvero::audio
