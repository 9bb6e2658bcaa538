// The media side of a far end that a test plays itself: a UDP socket (usually made in a
// peer's network namespace) that keeps every RTP packet it receives with the kernel's
// arrival time, and can send a G.711 u-law signal back at the pace of a sound card (one
// 20 ms packet per 20 ms of wall time) to where the received packets come from.
//
// Thread: one receiver thread and at most one sender thread (SCHED_FIFO where the test
// may: a far end is not slowed by the load on our machine), both joined by stop() or the
// destructor; the accessors may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <thread>
#include <vector>

namespace halvero::test {

// G.711 u-law (ITU-T G.711), kept here so the far end does not share the core's codec.
std::uint8_t muLawEncode(std::int16_t sample);
std::int16_t muLawDecode(std::uint8_t code);

// Wall-clock instants (CLOCK_REALTIME, the clock of the kernel's receive stamps).
using WallTime = std::chrono::nanoseconds;
WallTime wallNow();

// One RTP packet read off a socket that has SO_TIMESTAMPNS on: its header, where its
// payload lies in the caller's buffer, and when the kernel received it.
struct RtpDatagram {
    WallTime arrival{};
    sockaddr_in from{};
    int payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t payloadBytes = 0;
};
// Waits up to waitMs for a datagram on fd; nothing when none came or it is not RTP
// (RTCP on the same port included).
std::optional<RtpDatagram> receiveRtp(int fd, int waitMs, std::uint8_t* buffer, std::size_t size);

struct ReceivedRtp {
    WallTime arrival{};  // kernel receive time
    int payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::vector<std::int16_t> pcm;       // the decoded payload of u-law packets, when the endpoint keeps sound
    std::vector<std::uint8_t> payload;   // the payload as received, when the endpoint keeps sound
};

class RtpEndpoint {
public:
    // fd: a bound UDP socket, owned from now on. keepSound: keep every payload, and decode
    // that of u-law packets (payload type 0); headers alone otherwise (a flood stays small).
    RtpEndpoint(int fd, bool keepSound);
    ~RtpEndpoint();
    RtpEndpoint(const RtpEndpoint&) = delete;
    RtpEndpoint& operator=(const RtpEndpoint&) = delete;

    int port() const { return port_; }

    // Packets received, kept or not.
    std::size_t count() const;
    // The packets kept: all of them up to a bound that a flood reaches (1.5 million headers, 200000 with their sound).
    std::vector<ReceivedRtp> packets() const;
    bool keptAll() const;
    // The arrival of the newest packet, kept or not (zero before the first).
    WallTime lastArrival() const;
    WallTime firstArrival() const;
    // Waits until predicate holds (checked after every packet and every 50 ms); false
    // when the limit ran out.
    bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) const;

    // Sends signal(sampleIndex) as u-law RTP, 160 samples a packet, one packet per 20 ms
    // of wall time on absolute deadlines, to the source of the first packet received
    // (it waits for one). sentAt(i) then gives when packet i left.
    void startSending(std::function<std::int16_t(std::uint64_t sample)> signal);
    // Packets sent so far, and the wall time each left.
    std::vector<WallTime> sendTimes() const;
    void stop();

private:
    void receive();
    void send(std::function<std::int16_t(std::uint64_t sample)> signal);

    int fd_;
    int port_ = 0;
    const bool keepSound_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::vector<ReceivedRtp> packets_;     // guarded by mutex_
    std::size_t received_ = 0;             // guarded by mutex_
    WallTime lastArrival_{};               // guarded by mutex_
    bool haveSource_ = false;              // guarded by mutex_
    sockaddr_in source_{};                 // guarded by mutex_
    std::vector<WallTime> sendTimes_;      // guarded by mutex_
    std::thread receiver_;
    std::thread sender_;
};

}  // namespace halvero::test
