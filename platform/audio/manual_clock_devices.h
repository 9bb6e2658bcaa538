#pragma once
// Sound devices for tests, driven by a clock the test advances by hand: every tick makes
// each open device handle exactly one block, on the ticking thread. Two clocks ticked at
// different rates simulate drift between a capture and a playback device.
//
// Thread: tick() may run on any one thread at a time; open/close may come from another
// thread and wait for a tick in progress. open/close must not be called from inside a
// tick (from a sink or source).

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/audio/audio_stream.h"

namespace halvero::audio {

class ManualClockDevice {
 public:
  virtual ~ManualClockDevice() = default;
  virtual void step() = 0;
};

class ManualAudioClock {
 public:
  // Advances every open device by `blocks` blocks.
  void tick(int blocks = 1);
  void attach(ManualClockDevice* device);
  // Returns once no tick is using the device any more.
  void detach(ManualClockDevice* device);
  std::uint64_t ticks() const;
  // Where the devices read the time for their blocks (microseconds): a block is stamped
  // with the time one block before the tick, when its sound began; a playback device's
  // sound is heard latencyUs after that (the test's speaker plays that late). Unset,
  // blocks carry no time and the engine stamps them itself.
  void setTime(std::function<std::int64_t()> nowUs, std::int64_t latencyUs = 0);
  std::function<std::int64_t()> timeSource() const;
  std::int64_t latencyUs() const { return latencyUs_; }

 private:
  mutable std::mutex mutex_;
  std::vector<ManualClockDevice*> devices_;
  std::uint64_t ticks_ = 0;
  std::function<std::int64_t()> nowUs_;  // guarded by mutex_
  std::int64_t latencyUs_ = 0;           // guarded by mutex_
};

// Input for a capture block (fill data with lengthBytes bytes); null means silence.
using BlockGenerator = std::function<void(std::uint8_t* data, int lengthBytes)>;
// Sees each block as it is played.
using BlockObserver = std::function<void(const std::uint8_t* data, int lengthBytes)>;

class ManualClockCapture : public CaptureStream, private ManualClockDevice {
 public:
  explicit ManualClockCapture(ManualAudioClock& clock, BlockGenerator input = nullptr)
      : clock_(clock), input_(std::move(input)) {}
  ~ManualClockCapture() override { close(); }
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            CaptureSink& sink) override;
  void close() override;

 private:
  void step() override;

  ManualAudioClock& clock_;
  BlockGenerator input_;
  CaptureSink* sink_ = nullptr;
  std::vector<std::uint8_t> block_;
  std::int64_t periodUs_ = 0;
};

class ManualClockPlayback : public PlaybackStream, private ManualClockDevice {
 public:
  explicit ManualClockPlayback(ManualAudioClock& clock, BlockObserver output = nullptr)
      : clock_(clock), output_(std::move(output)) {}
  ~ManualClockPlayback() override { close(); }
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            PlaybackSource& source) override;
  void close() override;

 private:
  void step() override;

  ManualAudioClock& clock_;
  BlockObserver output_;
  PlaybackSource* source_ = nullptr;
  std::vector<std::uint8_t> block_;
  std::int64_t periodUs_ = 0;
};

}  // namespace halvero::audio
