// An audio channel owner for tests and benchmarks: records what reaches the engine,
// counts the pool buffers that come back, and lets the test wait for either.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/media/rtp/audio_channel_owner.h"

namespace halvero::rtp::test {

// Holds one putReceivedPacket call by value. The recorder fills it by position in braces, so the
// member order must match that call.
struct EnginePacket {
    int channelId = 0;
    int payloadType = 0;
    std::vector<std::uint8_t> payload;
    std::uint16_t sequenceNumber = 0;
    std::string codecName;
};

class RecordingChannelOwner : public AudioChannelOwner {
public:
    void putReceivedPacket(int channelId, int payloadType, const std::uint8_t* payload, std::size_t lengthBytes,
                           std::uint16_t sequenceNumber, const std::string& codecName) override {
        // Runs before the mutex is taken, so a hook may block or call packets() without
        // deadlocking on the recorder's own lock.
        if (onPacket) onPacket();
        std::lock_guard lock(mutex_);
        // The payload bytes are copied here, so a test can read them after this call has returned.
        packets_.push_back({channelId, payloadType, std::vector<std::uint8_t>(payload, payload + lengthBytes),
                            sequenceNumber, codecName});
        changed_.notify_all();
    }
    void returnPacketBuffer(std::uint8_t* buffer) override {
        std::lock_guard lock(mutex_);
        if (!outstanding_.erase(buffer)) ++returnedTwice_;
        delete[] buffer;
        changed_.notify_all();
    }
    int telephoneEventPayload() const override { return telephoneEventPayload_; }

    // A pool buffer with the data and its length in the last 4 bytes.
    std::uint8_t* takeBuffer(const std::vector<std::uint8_t>& data) {
        // The trailing parentheses zero the buffer, so the bytes between the data and the length
        // are 0.
        auto* buffer = new std::uint8_t[PACKET_BUFFER_SIZE]();
        // Callers keep data within kPacketBufferDataBytes, because the length is stored at that
        // offset: 160 bytes of data put the int32 160 there.
        std::memcpy(buffer, data.data(), data.size());
        const auto length = static_cast<std::int32_t>(data.size());
        std::memcpy(buffer + kPacketBufferDataBytes, &length, sizeof length);
        std::lock_guard lock(mutex_);
        outstanding_.insert(buffer);
        return buffer;
    }

    std::vector<EnginePacket> packets() const {
        std::lock_guard lock(mutex_);
        // The copy is made under the lock, so a test can walk it while the receiver thread goes on
        // recording.
        return packets_;
    }
    std::size_t outstandingBuffers() const {
        std::lock_guard lock(mutex_);
        return outstanding_.size();
    }
    int buffersReturnedTwice() const {
        std::lock_guard lock(mutex_);
        return returnedTwice_;
    }
    // True once at least count packets reached the engine.
    bool waitForPackets(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so packets recorded earlier count too. After
        // clear() the count starts again from 0.
        return changed_.wait_for(lock, limit, [&] { return packets_.size() >= count; });
    }
    bool waitForAllBuffers(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // Succeeds at once when no buffer has been taken, so call takeBuffer first.
        return changed_.wait_for(lock, limit, [&] { return outstanding_.empty(); });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        packets_.clear();
    }

    // Read without the lock, so set it before other threads use the owner.
    int telephoneEventPayload_ = 101;
    std::function<void()> onPacket;  // called on the receiver thread before recording

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EnginePacket> packets_;
    std::set<std::uint8_t*> outstanding_;
    int returnedTwice_ = 0;
};

}  // namespace halvero::rtp::test
