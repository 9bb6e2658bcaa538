#pragma once
// A playback stream that opens its device at the device's own rate and converts the
// engine's blocks itself (resampler.h), so no sound server converts the speaker's sound
// with a method of its own. The source is asked for whole blocks of the engine's format
// as the device needs them, one per device block when the rates divide; every other call
// of the device is passed on as it comes.
//
// Thread: open/close on the owner's thread; the source runs on the device's thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/resampler.h"

namespace halvero::audio {

class ResamplingPlayback : public PlaybackStream, private PlaybackSource {
 public:
  // quality: speex's (0-10), for measuring others than ours.
  ResamplingPlayback(std::unique_ptr<PlaybackStream> device, DeviceRateQuery deviceRate, int quality = kResamplerQuality);
  ~ResamplingPlayback() override;
  // A device that refuses its own rate is opened at the engine's, unconverted.
  bool open(const std::string& backendId, const AudioStreamFormat& format, PlaybackSource& source) override;
  void close() override;
  // The device's, plus the converter's delay and what waits here for the device.
  std::int64_t latencyUs() const override;
  // The rate the device was opened at [Hz]; 0 when closed.
  int deviceRateHz() const { return deviceRateHz_; }

 private:
  // The device's thread.
  void onPlayback(std::uint8_t* data, int lengthBytes) override { fill(data, lengthBytes, nullptr); }
  void onPlaybackAt(std::uint8_t* data, int lengthBytes, const BlockPlace& heard) override {
    fill(data, lengthBytes, &heard);
  }
  void onPlaybackGap() override { source_->onPlaybackGap(); }
  void onDeviceLost() override { source_->onDeviceLost(); }
  void fill(std::uint8_t* data, int lengthBytes, const BlockPlace* heard);

  std::unique_ptr<PlaybackStream> device_;
  DeviceRateQuery deviceRate_;
  int quality_;
  PlaybackSource* source_ = nullptr;
  bool open_ = false;
  int deviceRateHz_ = 0;
  Resampler resampler_;
  std::int64_t blockUs_ = 0;
  // The device's thread's: the engine's block (on entry what it filled last time), the
  // converted sound the device has not taken yet, and where the last blocks of both
  // sides began in the converted stream [device samples].
  std::vector<std::int16_t> engine_;
  std::vector<std::int16_t> pending_;
  std::size_t pendingSamples_ = 0;
  std::int64_t produced_ = 0;
  std::int64_t consumed_ = 0;
  std::int64_t lastEngineStart_ = 0;
  std::int64_t lastDeviceStart_ = 0;
  std::int64_t asked_ = 0;             // the engine's samples asked for since open
  std::int64_t nextDeviceSample_ = 0;  // where the device's next write starts unless it ran dry
  std::int64_t silentSamples_ = 0;     // silence the device played of its own, in the engine's samples
  std::atomic<std::int64_t> waitingUs_{0};
  std::atomic<bool> converting_{false};  // set before the device opens
};

}  // namespace halvero::audio
