// Sound devices for tests whose crystal runs a set fraction fast or slow against the
// steady clock: each runs on a thread of its own that waits for its device's next 20 ms
// block as a blocking read or write on a real card does, one block every
// blockMs / (1 + skew) of steady time on absolute deadlines (so a late wake-up is made
// up, and the long-run rate is the device's). The capture device delivers a signal
// counted in samples of its own rate; the playback device keeps every sample it is given,
// in order, with the time it asked for each block.
//
// Thread: open/close on the owner's thread (close joins the device's thread); the sink
// and source run on the device's thread, which asks for the real-time class where the
// test may (a real card's thread has it). The accessors may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/device_line.h"

namespace halvero::test {

// A thread that runs a step once per block of a skewed device clock.
class SkewedBlockClock {
public:
    // skew: the device's rate over its nominal one, less one (+0.003: 0.3 % fast).
    explicit SkewedBlockClock(double skew) : skew_(skew) {}
    ~SkewedBlockClock() { stop(); }
    SkewedBlockClock(const SkewedBlockClock&) = delete;
    SkewedBlockClock& operator=(const SkewedBlockClock&) = delete;

    // step(block) runs when block `block` (from 0) is due; the first a block after start.
    void start(std::int64_t blockUs, std::function<void(std::uint64_t block)> step);
    void stop();
    double skew() const { return skew_; }

private:
    const double skew_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

class SkewedClockCapture : public audio::CaptureStream {
public:
    using Signal = std::function<std::int16_t(std::uint64_t sample)>;
    SkewedClockCapture(double skew, Signal signal) : clock_(skew), signal_(std::move(signal)) {}
    ~SkewedClockCapture() override { close(); }
    bool open(const std::string& backendId, const audio::AudioStreamFormat& format,
              audio::CaptureSink& sink) override;
    void close() override;
    std::uint64_t blocksDelivered() const;

private:
    SkewedBlockClock clock_;
    const Signal signal_;
    std::vector<std::uint8_t> block_;  // the device thread's
    mutable std::mutex mutex_;
    std::uint64_t delivered_ = 0;      // guarded by mutex_
};

class SkewedClockPlayback : public audio::PlaybackStream {
public:
    // stamp: the clock of the times kept for each block (microseconds).
    explicit SkewedClockPlayback(double skew, audio::TimeSource stamp = audio::steadyNowUs)
        : clock_(skew), stamp_(std::move(stamp)) {}
    ~SkewedClockPlayback() override { close(); }
    bool open(const std::string& backendId, const audio::AudioStreamFormat& format,
              audio::PlaybackSource& source) override;
    void close() override;

    // Every sample played, in order, and when each block of them was asked for.
    std::vector<std::int16_t> samples() const;
    std::vector<std::int64_t> blockTimesUs() const;
    std::size_t blocksPlayed() const;

private:
    SkewedBlockClock clock_;
    const audio::TimeSource stamp_;
    std::vector<std::uint8_t> block_;  // the device thread's
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;      // guarded by mutex_
    std::vector<std::int64_t> blockTimesUs_; // guarded by mutex_
};

}  // namespace halvero::test
