#pragma once
// A playback stream on its device's clock: the source is asked for each block when the
// device wants it, on the device's own thread, so the device queues no more than its own
// small ahead (the playback backlog is the jitter buffer's business, above the device).
// Nothing is dropped or put in between the source and the device.
//
// The source is told where the sound on entry (the block it filled last time) is heard:
// its place in the device's written samples, silence an underrun played counted in
// them, and its time from the device's latency reports, on a mean line through them
// (device_line.h).
//
// Where no device drives the stream (none opened, lost mid-call until it opens again, or
// stalled: device_keeper.h) a pacer asks the source at the block rate and discards the
// sound, so the channels keep draining; the sound on entry is then marked kSamplePutIn.
//
// Thread: open/close on the owner's thread (they open and close the device and may
// block). The source runs on the device's thread or the pacer's, never both at once;
// close() returns after its last call.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/device_keeper.h"
#include "platform/audio/device_line.h"
#include "platform/audio/device_opening.h"

namespace halvero::audio {

// A device that has not asked for a block for this many blocks' time has stalled: the
// pacer keeps the source going meanwhile, discarding its sound, so the received sound
// does not back up behind a stalled device and is not played late when it goes on.
inline constexpr int kStallBlocks = 5;

class DeviceClockPlayback : public PlaybackStream, private PlaybackSource {
 public:
  // device: the sound device's own stream; null discards what is played. defaultDevice as
  // DeviceClockCapture's.
  explicit DeviceClockPlayback(std::unique_ptr<PlaybackStream> device, TimeSource now = steadyNowUs,
                               std::chrono::milliseconds reopenEvery = kReopenEvery,
                              DefaultDevice defaultDevice = nullptr);
  ~DeviceClockPlayback() override;
  bool open(const std::string& backendId, const AudioStreamFormat& format, PlaybackSource& source) override;
  void close() override;
  std::int64_t latencyUs() const override;
  bool deviceDrives() const { return keeper_.deviceDrives(); }

 private:
  void onPlayback(std::uint8_t* data, int lengthBytes) override;  // the device's thread
  void onPlaybackGap() override;                                   // the device's thread
  void onDeviceLost() override;                                    // the device's thread
  void paced();                                                    // the pacer's thread
  void handOver();                                                 // the pacer's thread

  std::unique_ptr<PlaybackStream> device_;
  const TimeSource now_;
  const DefaultDevice defaultDevice_;
  AudioStreamFormat format_;
  PlaybackSource* source_ = nullptr;
  DeviceLine line_{BlockTimeline::Kind::meanLine};  // whichever drives
  bool written_ = false;                             // whichever drives: the device holds a block of ours
  std::vector<std::uint8_t> discarded_;              // the pacer's
  DeviceKeeper keeper_;
};

}  // namespace halvero::audio
