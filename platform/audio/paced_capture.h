#pragma once
// A capture stream whose blocks leave on the engine's clock, not the device's: the
// device's own thread only puts what it captured into a short ring, and a paced thread
// takes exactly one block from it every block period and hands it on. A device that
// delivers faster than real time (a "null" PCM, a server that stalled and then bursts)
// overflows the ring, whose oldest blocks go; one that delivers slower, or no device at
// all, leaves the ring empty and the block goes out as silence. A backlog that stands
// in the ring for a whole window is trimmed, so a stall adds delay only briefly.
//
// Each block handed on carries the time its first sample was captured (the device's
// blocks, counted as it delivers them, lie on a straight line in time: BlockTimeline) and
// that count, so blocks the ring dropped show as a gap in it; silence put in for a late
// device says so (kSamplePutIn).
//
// Thread: open/close on the owner's thread (they open and close the device, so they may
// block: keep them off any thread that must answer quickly). The sink runs on the paced
// thread; close() returns after its last call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/paced_block_thread.h"
#include "platform/audio/paced_ring.h"

namespace halvero::audio {

// Blocks the capture ring holds; more means the device ran ahead and the oldest go.
inline constexpr int kPacedCaptureRingBlocks = 6;

class PacedCapture : public CaptureStream, private CaptureSink {
 public:
  // device: the sound device's own stream; null runs on silence alone.
  explicit PacedCapture(std::unique_ptr<CaptureStream> device);
  ~PacedCapture() override;
  // True whenever the format is usable: a device that does not open leaves the stream
  // running on silence (said once in the device log).
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            CaptureSink& sink) override;
  void close() override;
  // Whether the device itself opened (false: silence).
  bool deviceOpen() const { return deviceOpen_; }
  // Blocks the ring dropped since open (overflow and trimming).
  std::uint64_t droppedBlocks() const { return ring_.blocks.dropped(); }

 private:
  void onCaptured(std::uint8_t* data, int lengthBytes) override;  // the device's thread
  void onCaptureLost() override;                                   // the device's thread
  void step();                                                   // the paced thread

  std::unique_ptr<CaptureStream> device_;
  bool deviceOpen_ = false;
  CaptureSink* sink_ = nullptr;
  PacedRing ring_{BlockTimeline::Kind::lowerEnvelope};
  std::int64_t deviceBlocks_ = 0;    // the device thread's: blocks it delivered or lost
  bool lost_ = false;                // the device thread's: sound lost since the last block
  std::optional<std::int64_t> lastCapturedUs_;  // the paced thread's: the last block's time
  PacedBlockThread paced_;
};

}  // namespace halvero::audio
