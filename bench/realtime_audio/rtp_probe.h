// The far end's RTP socket in the real-time benchmarks: it sends a paced PCMU stream
// (silence with a short tone burst every second, optionally late by a random jitter; or
// a given sound over and over) towards the address it first hears RTP from, and keeps
// every RTP packet it receives with the kernel's arrival time, so a stalled reading
// thread does not move the figures.
//
// Thread: one owner; the probe runs a receiving thread and, once started, a sending
// thread of its own, both joined by stop() or the destructor.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace halvero::bench {

// Wall-clock nanoseconds, the clock the kernel stamps arrivals with.
std::int64_t realtimeNs();

struct ReceivedRtp {
    std::int64_t arrivalNs = 0;
    std::uint32_t sourceAddress = 0;  // network order
    std::uint16_t sourcePort = 0;
    std::uint32_t ssrc = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    int payloadType = 0;
    std::vector<std::int16_t> pcm;  // decoded (PCMU only, and only when kept)
};

struct SentBurst {
    std::int64_t sentNs = 0;  // when the burst's sound began: its first packet's due time, less 20 ms
    double toneHz = 0;
    std::int64_t departedNs = 0;  // the same from the moment that packet left (after its jitter)
};

class RtpProbe {
public:
    // The tones that tell bursts apart: a burst is matched to the last one sent with the
    // same tone, so delays up to four burst periods are measured unambiguously.
    static constexpr double kBurstTonesHz[4] = {500, 1000, 1500, 2000};
    static constexpr int kBurstPackets = 5;    // 100 ms of tone
    static constexpr int kBurstEveryPackets = 50;  // one a second

    // fd: a bound UDP socket (the probe owns it). keepPcm: decode and keep each received
    // PCMU payload (off for the many-call sinks, where only timing counts).
    RtpProbe(int fd, bool keepPcm);
    ~RtpProbe();
    RtpProbe(const RtpProbe&) = delete;
    RtpProbe& operator=(const RtpProbe&) = delete;

    int port() const { return port_; }

    // Starts sending, 20 ms per packet, once a packet has come in; each packet leaves
    // late by a random 0..jitterMs (the order kept, as a path that queues would).
    void startSending(int jitterMs);
    // Starts sending sound instead of the bursts, over and over, paced the same way.
    void startSendingSound(std::vector<std::int16_t> sound);
    void stop();

    std::vector<ReceivedRtp> received() const;
    std::vector<SentBurst> bursts() const;
    // The most any packet sent so far left after its due time: what a path that keeps
    // every packet must hold for.
    std::int64_t largestLateNs() const;

private:
    void receive();
    void send(int jitterMs, const std::vector<std::int16_t>& sound);

    int fd_ = -1;
    int port_ = 0;
    bool keepPcm_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<ReceivedRtp> received_;  // guarded by mutex_
    std::vector<SentBurst> bursts_;      // guarded by mutex_
    std::int64_t largestLateNs_ = 0;     // guarded by mutex_
    sockaddr_in peer_{};                 // guarded by mutex_
    bool havePeer_ = false;              // guarded by mutex_
    std::thread receiver_;
    std::thread sender_;
};

// One onset of a burst in a received stream: when its first loud sample was heard, and
// which burst tone it carries.
struct HeardBurst {
    std::int64_t heardNs = 0;
    std::int64_t packetArrivalNs = 0;  // of the packet that brings the onset
    double toneHz = 0;
    // The energy of the 100 ms from the onset against the burst's as sent: a path that
    // keeps its delay low by dropping late packets shows here.
    double keptFraction = 0;
};

// The bursts heard in the packets of one sender, in arrival order: a loud packet after
// at least 200 ms of quiet. A packet's last sample counts as heard on its arrival, so the
// onset is the arrival less the sound from the first loud sample to the packet's end.
std::vector<HeardBurst> heardBursts(const std::vector<ReceivedRtp>& stream);

// RTP in to RTP out, one heard burst matched to the last burst sent with the same tone
// (bursts heard before anything of theirs was sent are left out).
struct BurstDelay {
    double delayMs = 0;          // from the burst's sound: the network's jitter counted
    double fromDepartureMs = 0;  // from its packet's departure: the jitter left out
    double keptFraction = 0;
    // The least delay any path that keeps every packet could have had for this burst. The
    // packet out that brings the onset leaves at a fixed phase against the sender's 20 ms
    // packets; the newest sound it can carry ends at the latest packet end that lies at
    // least largestLateNs before it (sound ending any later may be in a packet that has
    // not come yet). So: the lateness, plus that phase past it. It moves from call to call
    // with the phase alone (0-20 ms), and counts nothing the path itself adds.
    double floorMs = 0;
};
std::vector<BurstDelay> burstDelays(const std::vector<SentBurst>& sent, const std::vector<HeardBurst>& heard,
                                    std::int64_t largestLateNs);

// A UDP socket bound to address (dotted quad) on a port the system picks, -1 on failure.
int boundUdpSocket(const std::string& address, int& port);

}  // namespace halvero::bench
