#pragma once
// A capture stream on its device's clock: each block the device captures goes to the sink
// as the device delivers it, on the device's own thread. A burst after a stall (a server
// that held our stream, a thread kept away) is handed on whole and in order; nothing is
// dropped and nothing put in while the device runs. The backlog drains as the sink takes
// it, never by cutting a block out of the sound.
//
// Each block carries its place (device_line.h): the device's sample count, sound an
// overrun lost counted in it, and the time its first sample was captured. The line is a
// lower envelope of the measured times: a block is read some time after it was captured,
// never before, so a late read does not move it. The device's own report of what it
// still holds is not used: sources such as a sink's monitor report hundreds of
// milliseconds that are not there.
//
// Where no device drives the stream (none opened, or lost mid-call until it opens again:
// device_keeper.h) a pacer hands on silence at the block rate, marked kSamplePutIn, so
// calls keep their timing; its blocks keep the count going.
//
// Thread: open/close on the owner's thread (they open and close the device, so they may
// block: keep them off any thread that must answer quickly). The sink runs on the
// device's thread or the pacer's, never both at once; close() returns after its last call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/device_keeper.h"
#include "platform/audio/device_line.h"
#include "platform/audio/device_opening.h"

namespace halvero::audio {

class DeviceClockCapture : public CaptureStream, private CaptureSink {
 public:
  // device: the sound device's own stream; null runs on silence alone. defaultDevice: the
  // system's default device now; a lost device that was the default gives way to it.
  explicit DeviceClockCapture(std::unique_ptr<CaptureStream> device, TimeSource now = steadyNowUs,
                              std::chrono::milliseconds reopenEvery = kReopenEvery,
                              DefaultDevice defaultDevice = nullptr);
  ~DeviceClockCapture() override;
  // True whenever the format is usable: a device that does not open leaves the stream
  // running on silence (said once in the device log).
  bool open(const std::string& backendId, const AudioStreamFormat& format, CaptureSink& sink) override;
  void close() override;
  std::int64_t latencyUs() const override;
  // Whether the device drives the stream now (false: silence on the steady clock).
  bool deviceDrives() const { return keeper_.deviceDrives(); }

 private:
  void onCaptured(std::uint8_t* data, int lengthBytes) override;  // the device's thread
  void onCaptureLost() override;                                   // the device's thread
  void onDeviceLost() override;                                    // the device's thread
  void paced();                                                    // the pacer's thread

  std::unique_ptr<CaptureStream> device_;
  const TimeSource now_;
  const DefaultDevice defaultDevice_;
  AudioStreamFormat format_;
  CaptureSink* sink_ = nullptr;
  DeviceLine line_{BlockTimeline::Kind::lowerEnvelope};  // whichever drives
  std::vector<std::uint8_t> silence_;                     // the pacer's
  DeviceKeeper keeper_;
};

}  // namespace halvero::audio
