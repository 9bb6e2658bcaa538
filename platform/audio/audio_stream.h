#pragma once
// The block streams every sound backend offers: a capture stream hands each filled block
// to its sink, a playback stream asks its source to fill each block before it is played.
// Blocks are 16-bit signed little-endian mono PCM.
//
// Thread: open and close are called by one owner thread; the sink and source are called
// on the stream's own thread (or, for the manual-clock devices, on the ticking thread),
// never inside a real-time callback of the sound system. close() returns only after the
// last call into the sink or source has returned, and must not be called from them.

#include <cstdint>
#include <string>

namespace halvero::audio {

struct AudioStreamFormat {
  int sampleRateHz = 8000;
  int blockMs = 20;
  int blockBytes() const { return sampleRateHz / 1000 * 2 * blockMs; }
  bool valid() const { return sampleRateHz >= 1000 && sampleRateHz <= 192000 && blockMs >= 1 && blockMs <= 1000; }
};

// Where a block stands in its device's own stream: the device's block count since open,
// counting the blocks a ring dropped. Sound lost or put in is then an exact number of
// blocks, where the block times (measured, rounded, settling) only approximate it.
inline constexpr std::int64_t kBlockNotCounted = -1;  // the stream does not count its blocks
inline constexpr std::int64_t kBlockPutIn = -2;       // silence put in: none of the device's sound

struct BlockPlace {
  std::int64_t timeUs = 0;  // steady clock, microseconds, of the block's first sample; 0: not known
  std::int64_t deviceBlock = kBlockNotCounted;
};

class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // One captured block; data stays valid only during the call and may be changed in place.
  virtual void onCaptured(std::uint8_t* data, int lengthBytes) = 0;
  // The same, from a stream that knows when the block's first sample was captured.
  virtual void onCapturedAt(std::uint8_t* data, int lengthBytes, const BlockPlace& /*captured*/) {
    onCaptured(data, lengthBytes);
  }
  // The device lost captured sound (an overrun): its next block does not follow the last.
  virtual void onCaptureLost() {}
  // The device failed for good (server gone, device unplugged); the stream's thread ends
  // after this call. Called on the stream's thread.
  virtual void onDeviceLost() {}
};

class PlaybackSource {
 public:
  virtual ~PlaybackSource() = default;
  // Fill the block about to be played. On entry data holds what was played from this
  // buffer last time (silence at first).
  virtual void onPlayback(std::uint8_t* data, int lengthBytes) = 0;
  // The same, from a stream that knows when the sound on entry was heard (its first
  // sample) and which of the device's writes it was.
  virtual void onPlaybackAt(std::uint8_t* data, int lengthBytes, const BlockPlace& /*heard*/) {
    onPlayback(data, lengthBytes);
  }
  // The device ran dry and played silence of its own (an underrun): what it plays next is
  // heard later than the blocks written so far say.
  virtual void onPlaybackGap() {}
  // The device failed for good (server gone, device unplugged); the stream's thread ends
  // after this call. Called on the stream's thread.
  virtual void onDeviceLost() {}
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Closes first when open. False when the device cannot be opened with this format.
  virtual bool open(const std::string& backendId, const AudioStreamFormat& format,
                    CaptureSink& sink) = 0;
  virtual void close() = 0;
  // Sound captured by the device and not yet handed over, in microseconds (0: unknown).
  virtual std::int64_t latencyUs() const { return 0; }
};

class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  virtual bool open(const std::string& backendId, const AudioStreamFormat& format,
                    PlaybackSource& source) = 0;
  virtual void close() = 0;
  // Sound written to the device and not yet heard, in microseconds (0: unknown).
  virtual std::int64_t latencyUs() const { return 0; }
};

}  // namespace halvero::audio
