// Pieces for tests that carry real audio through the core: tone files, an audio engine
// on paced file/null devices whose played sound the test can read, tone measurement, and
// a sniffer for the RTP that crosses the loopback interface.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/media/audio/audio_manager.h"
#include "support/tone_wav.h"

namespace halvero::test {

// What a playback device played, kept for the test.
class PlayedAudio {
public:
    void add(const std::uint8_t* data, int lengthBytes);
    // The last `samples` samples played (fewer at first).
    std::vector<std::int16_t> last(std::size_t samples) const;
    std::size_t sampleCount() const;
    // Waits (bounded) until the component at frequencyHz in the last 0.5 s of sound is
    // above minimumAmplitude; true when it got there.
    bool waitForTone(double frequencyHz, double minimumAmplitude, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;
};

// The real engine (echo stage, gain control and recorder included) on devices without
// hardware: the capture device plays the WAV file over and over at real-time pace, the
// playback device hands every played block to `played`.
OrvaLib::IAudioManager* makePacedFileEngine(const std::string& wavPath, PlayedAudio* played);

// One RTP packet seen on the loopback interface.
struct SniffedRtp {
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    int payloadType = 0;
    bool marker = false;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::vector<std::uint8_t> payload;
};

// Captures UDP datagrams on "lo" (or another interface of this namespace, such as our
// end of a peer namespace's link) whose destination port lies in [firstPort, lastPort]
// and whose first byte says RTP version 2 (RTCP is left out by its payload types).
// Needs root (a packet socket); ok() is false without it.
class LoopbackRtpSniffer {
public:
    LoopbackRtpSniffer(int firstPort, int lastPort, const std::string& interfaceName = "lo");
    ~LoopbackRtpSniffer();
    bool ok() const { return fd_ >= 0; }
    std::vector<SniffedRtp> packets() const;
    void clear();
    // Waits (bounded) until `predicate` holds for the packets seen so far.
    bool waitFor(const std::function<bool(const std::vector<SniffedRtp>&)>& predicate,
                 std::chrono::milliseconds timeout) const;

private:
    void run();
    int fd_ = -1;
    bool loopback_;
    int firstPort_;
    int lastPort_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<SniffedRtp> packets_;
    std::thread thread_;
};

}  // namespace halvero::test
