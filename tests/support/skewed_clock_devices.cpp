/*
 * Plays the part of sound cards whose clocks run off rate: a SkewedBlockClock thread calls a step
 * for each block, in which capture makes samples and hands them to the sink, and playback asks the
 * source for bytes and keeps them. The sink or source given to open is held by reference and must
 * outlive close, which joins the thread. The mutexes guard only what other threads read; the block
 * buffer belongs to the device thread while it runs.
 */
#include "support/skewed_clock_devices.h"

#include <chrono>
#include <cstring>

#include "platform/audio/real_time_priority.h"

namespace halvero::test {

void SkewedBlockClock::start(std::int64_t blockUs, std::function<void(std::uint64_t)> step) {
    stop();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this, blockUs, step = std::move(step)] {
        audio::askRealTimePriority();
        const auto origin = std::chrono::steady_clock::now();
        // A fast device has a shorter period: 20000 us at skew +0.003 gives about 19940179 ns.
        const double periodNs = double(blockUs) * 1000.0 / (1.0 + skew_);
        std::unique_lock lock(mutex_);
        for (std::uint64_t block = 0;; ++block) {
            // Counted from origin rather than from the last wake-up, so lateness never adds up;
            // overdue blocks run at once, one after another.
            const auto due = origin + std::chrono::nanoseconds(std::int64_t(periodNs * double(block + 1)));
            if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
            // Unlocked during the step, so stop() can set its flag meanwhile and then wait in join
            // for the step to end.
            lock.unlock();
            step(block);
            lock.lock();
        }
    });
}

// Harmless when nothing runs or when called twice. Not to be called from a step, as the thread
// would then join itself.
void SkewedBlockClock::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool SkewedClockCapture::open(const std::string&, const audio::AudioStreamFormat& format, audio::CaptureSink& sink) {
    // The old thread must be gone before block_ is resized. A refused format therefore leaves the
    // device closed.
    close();
    if (!format.valid()) return false;
    block_.assign(static_cast<std::size_t>(format.blockBytes()), 0);
    const auto samples = static_cast<std::uint64_t>(format.blockSamples());
    clock_.start(format.blockUs(), [this, &sink, samples](std::uint64_t block) {
        for (std::uint64_t i = 0; i < samples; ++i) {
            // The index runs on across blocks: with 160 samples a block, block 2 starts at sample
            // 320. It starts again from 0 at each open.
            const std::int16_t value = signal_(block * samples + i);
            std::memcpy(block_.data() + 2 * i, &value, 2);
        }
        sink.onCaptured(block_.data(), static_cast<int>(block_.size()));
        std::lock_guard lock(mutex_);
        ++delivered_;
    });
    return true;
}

void SkewedClockCapture::close() { clock_.stop(); }

std::uint64_t SkewedClockCapture::blocksDelivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

bool SkewedClockPlayback::open(const std::string&, const audio::AudioStreamFormat& format,
                               audio::PlaybackSource& source) {
    close();
    if (!format.valid()) return false;
    block_.assign(static_cast<std::size_t>(format.blockBytes()), 0);
    clock_.start(format.blockUs(), [this, &source](std::uint64_t) {
        // Taken before the source runs, so the time is that of the request, whatever the source
        // takes to fill the block.
        const std::int64_t asked = stamp_();
        source.onPlayback(block_.data(), static_cast<int>(block_.size()));
        std::lock_guard lock(mutex_);
        const std::size_t kept = samples_.size();
        // Two bytes a sample. The samples and their time are added under one lock, so a reader
        // never finds one without the other.
        samples_.resize(kept + block_.size() / 2);
        std::memcpy(samples_.data() + kept, block_.data(), block_.size());
        blockTimesUs_.push_back(asked);
    });
    return true;
}

void SkewedClockPlayback::close() { clock_.stop(); }

std::vector<std::int16_t> SkewedClockPlayback::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::vector<std::int64_t> SkewedClockPlayback::blockTimesUs() const {
    std::lock_guard lock(mutex_);
    return blockTimesUs_;
}

std::size_t SkewedClockPlayback::blocksPlayed() const {
    std::lock_guard lock(mutex_);
    return blockTimesUs_.size();
}

}  // namespace halvero::test
