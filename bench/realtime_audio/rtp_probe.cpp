/*
 * Plays the far RTP end of a call and measures how long tone bursts take to come back as sound. A
 * receiver thread records each parsed packet with its arrival stamp, and the first one's source
 * address becomes the peer that the sender thread waits for. The sender then paces 20 ms PCMU
 * packets to that peer and notes when its bursts began. The threads and the getters share this
 * state under one mutex. Once a run is over, heardBursts finds tone onsets in a recorded stream
 * and burstDelays pairs them with the bursts sent.
 */
#include "rtp_probe.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <ctime>

#include "core/media/audio/codec_g711.h"
#include "support/rtp_endpoint.h"

namespace halvero::bench {

namespace {

using Law = OrvaLib::CCodecG711::Law;

// 160 samples at 8000 Hz last 20 ms, so this and kBlockNs must change together.
constexpr int kBlockSamples = 160;
constexpr std::int64_t kBlockNs = 20'000'000;
constexpr double kBurstAmplitude = 10000;
constexpr int kLoudSample = 4000;
constexpr int kQuietPeak = 1000;
// At 20 ms a packet this asks for 200 ms of quiet before an onset counts, so a dip inside a burst
// does not start a second one.
constexpr int kQuietPacketsBefore = 10;

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The deadline is absolute, so starting again after a signal does not lengthen the sleep.
void sleepUntilMonotonic(std::int64_t ns) {
    timespec at{};
    at.tv_sec = ns / 1'000'000'000;
    at.tv_nsec = ns % 1'000'000'000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// Strength of one frequency in the samples (Goertzel), as an amplitude.
double toneStrength(const std::vector<std::int16_t>& pcm, double frequencyHz) {
    const double w = 2 * M_PI * frequencyHz / 8000.0;
    double s1 = 0, s2 = 0;
    for (std::int16_t v : pcm) {
        const double s = double(v) + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    // The factor 2/N turns the Goertzel magnitude into an amplitude: a sine of amplitude 10000
    // with whole cycles in the window gives about 10000. Rounding can push the power just below
    // zero, hence the clamp before the root.
    return pcm.empty() ? 0 : 2 * std::sqrt(std::max(0.0, power)) / double(pcm.size());
}

}  // namespace

// Wall-clock time, the clock the kernel uses for SO_TIMESTAMPNS stamps, so the two can be
// subtracted.
std::int64_t realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The port is output only: the kernel picks a free one, and it stays 0 on failure, when -1 is
// returned. The caller owns the descriptor.
int boundUdpSocket(const std::string& address, int& port) {
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    socklen_t length = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(at.sin_port);
    return fd;
}

// Takes ownership of fd; the destructor closes it.
RtpProbe::RtpProbe(int fd, bool keepPcm) : fd_(fd), keepPcm_(keepPcm) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    if (fd_ >= 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0) port_ = ntohs(at.sin_port);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // A hundred calls' worth of packets may queue while the thread is off the CPU.
    const int bufferBytes = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    // Started last, when the port is known and the socket options are set, so the loop does not
    // run ahead of them.
    receiver_ = std::thread([this] { receive(); });
}

// The threads must be joined before the close, or they could go on using a descriptor number the
// system has given to something else.
RtpProbe::~RtpProbe() {
    stop();
    if (fd_ >= 0) ::close(fd_);
}

// May wait for the sender's current sleep, up to a packet interval plus jitter. A second call
// finds nothing to join.
void RtpProbe::stop() {
    stop_ = true;
    if (sender_.joinable()) sender_.join();
    if (receiver_.joinable()) receiver_.join();
}

// Start one sender per probe, by this or startSendingSound: assigning to a thread that is still
// joinable ends the program.
void RtpProbe::startSending(int jitterMs) {
    sender_ = std::thread([this, jitterMs] { send(jitterMs, {}); });
}

// The thread's closure owns the sound, so the caller's copy may go. An empty sound sends the tone
// bursts without jitter.
void RtpProbe::startSendingSound(std::vector<std::int16_t> sound) {
    sender_ = std::thread([this, sound = std::move(sound)] { send(0, sound); });
}

std::vector<ReceivedRtp> RtpProbe::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<SentBurst> RtpProbe::bursts() const {
    std::lock_guard lock(mutex_);
    return bursts_;
}

std::int64_t RtpProbe::largestLateNs() const {
    std::lock_guard lock(mutex_);
    return largestLateNs_;
}

void RtpProbe::receive() {
    std::uint8_t buffer[2048];
    while (!stop_) {
        // The sink never sleeps on its socket. A sleeper there is woken from inside each
        // sender's send, and on a virtual machine that wake-up can hold the senders' kernel
        // path for milliseconds, which a far end on another host never does. It looks every
        // millisecond instead: the kernel stamps each packet's arrival, so the stamps are the
        // same, and the 4 MiB buffer holds far more than a millisecond of packets.
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const std::optional<test::RtpDatagram> got = test::receiveRtp(fd_, 0, buffer, sizeof buffer);
        if (!got) continue;
        const sockaddr_in& from = got->from;
        ReceivedRtp packet;
        packet.arrivalNs = got->arrival.count();
        packet.sourceAddress = from.sin_addr.s_addr;
        packet.sourcePort = ntohs(from.sin_port);
        packet.payloadType = got->payloadType;
        packet.sequence = got->sequence;
        packet.timestamp = got->timestamp;
        packet.ssrc = got->ssrc;
        // Payload type 0 is PCMU. For other types pcm stays empty, which heardBursts counts as
        // quiet.
        if (keepPcm_ && packet.payloadType == 0)
            for (std::size_t i = 0; i < got->payloadBytes; ++i)
                packet.pcm.push_back(OrvaLib::CCodecG711::DecodeSample(Law::kMu, got->payload[i]));
        std::lock_guard lock(mutex_);
        // The first source is kept for the whole run; later packets from elsewhere are recorded
        // but do not redirect the sender.
        if (!havePeer_) {
            peer_ = from;
            havePeer_ = true;
        }
        received_.push_back(std::move(packet));
    }
}

void RtpProbe::send(int jitterMs, const std::vector<std::int16_t>& sound) {
    while (!stop_) {
        {
            std::lock_guard lock(mutex_);
            if (havePeer_) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sockaddr_in peer{};
    {
        std::lock_guard lock(mutex_);
        peer = peer_;
    }
    // The fixed seed gives the same lateness sequence on every run, so runs can be compared.
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::int64_t> lateNs(0, std::int64_t(jitterMs) * 1'000'000);
    std::uint8_t packet[12 + kBlockSamples];
    const std::uint32_t ssrc = 0x5eed0000u | std::uint32_t(port_);
    const std::int64_t start = monotonicNs();
    std::int64_t lastSend = start;
    for (std::uint32_t index = 0; !stop_; ++index) {
        const int inPeriod = int(index % kBurstEveryPackets);
        const bool burstStarts = inPeriod == 0 && index > 0;
        const bool loud = inPeriod < kBurstPackets && index > 0;
        const double toneHz = kBurstTonesHz[(index / kBurstEveryPackets) % 4];
        packet[0] = 0x80;
        packet[1] = 0;  // PCMU
        const std::uint16_t sequence = std::uint16_t(index);
        // RTP timestamps count samples: packet 3 carries 480.
        const std::uint32_t timestamp = index * kBlockSamples;
        packet[2] = std::uint8_t(sequence >> 8);
        packet[3] = std::uint8_t(sequence);
        for (int i = 0; i < 4; ++i) {
            packet[4 + i] = std::uint8_t(timestamp >> (24 - 8 * i));
            packet[8 + i] = std::uint8_t(ssrc >> (24 - 8 * i));
        }
        for (int i = 0; i < kBlockSamples; ++i) {
            // Time runs from the start of the period, so the sine continues across packets: the
            // second packet begins at 160 / 8000 = 0.02 s.
            const double t = double(inPeriod * kBlockSamples + i) / 8000.0;
            auto sample = loud ? std::int16_t(kBurstAmplitude * std::sin(2 * M_PI * toneHz * t)) : std::int16_t(0);
            // The sound repeats from its start when it runs out: with 400 samples, packet 2 wraps
            // at its sample 80.
            if (!sound.empty()) sample = sound[(std::size_t(index) * kBlockSamples + std::size_t(i)) % sound.size()];
            packet[12 + i] = OrvaLib::CCodecG711::EncodeSample(Law::kMu, sample);
        }
        // The packet is due once its 20 ms of sound are complete, later by the jitter.
        const std::int64_t due = std::max(lastSend, start + std::int64_t(index + 1) * kBlockNs + lateNs(random));
        // Due times never go backwards, so large jitter delays packets without reordering them. If
        // packet 0 is 50 ms late it leaves at 70 ms, and packet 1, drawn for 50 ms, also leaves at
        // 70. Counting from start keeps lateness from adding up.
        sleepUntilMonotonic(due);
        lastSend = due;
        ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        {
            std::lock_guard lock(mutex_);
            largestLateNs_ = std::max(largestLateNs_, due - (start + std::int64_t(index + 1) * kBlockNs));
        }
        if (burstStarts && sound.empty()) {
            // The burst's sound began 20 ms before the packet that carries it was due
            // without jitter: the delay counts the jitter as the path's. Counted from the
            // packet's own departure instead, it leaves the jitter out.
            const std::int64_t dueUnjittered = start + std::int64_t(index + 1) * kBlockNs;
            // The offset between the clocks moves the monotonic due times onto the scale of the
            // arrival stamps.
            const std::int64_t realMinusMonotonic = realtimeNs() - monotonicNs();
            const std::int64_t sentNs = dueUnjittered + realMinusMonotonic - kBlockNs;
            // For a packet due at 2000 ms and sent 7 ms late, sentNs is 1980 ms and departedNs
            // 1987 ms, before the clock offset.
            const std::int64_t departedNs = due + realMinusMonotonic - kBlockNs;
            std::lock_guard lock(mutex_);
            bursts_.push_back({sentNs, toneHz, departedNs});
        }
    }
}

// Expects one stream's packets in arrival order, with pcm kept. Sequence numbers are not looked
// at, so lost packets simply shorten the sound.
std::vector<HeardBurst> heardBursts(const std::vector<ReceivedRtp>& stream) {
    std::vector<HeardBurst> heard;
    int quietPackets = 0;
    for (std::size_t p = 0; p < stream.size(); ++p) {
        const auto& pcm = stream[p].pcm;
        const auto loudAt = std::find_if(pcm.begin(), pcm.end(), [](std::int16_t v) { return std::abs(int(v)) >= kLoudSample; });
        int peak = 0;
        for (std::int16_t v : pcm) peak = std::max(peak, std::abs(int(v)));
        if (loudAt != pcm.end() && quietPackets >= kQuietPacketsBefore) {
            // The burst's length of sound from the onset, over the packets after it.
            constexpr std::size_t kBurstSamples = RtpProbe::kBurstPackets * kBlockSamples;
            std::vector<std::int16_t> burst(loudAt, pcm.end());
            for (std::size_t q = p + 1; q < stream.size() && burst.size() < kBurstSamples; ++q)
                burst.insert(burst.end(), stream[q].pcm.begin(), stream[q].pcm.end());
            // Cuts off what follows the burst's length; a stream that ends early leaves fewer
            // samples and so a lower kept fraction.
            burst.resize(std::min(burst.size(), kBurstSamples));
            double energy = 0;
            for (std::int16_t v : burst) energy += double(v) * v;
            // A sine's mean square is half its amplitude squared, so a burst heard whole at full
            // level scores about 1 and one with half its sound missing about 0.5.
            const double sentEnergy = double(kBurstSamples) * kBurstAmplitude * kBurstAmplitude / 2;
            // Which tone: the first 20 ms of it.
            const std::vector<std::int16_t> window(burst.begin(), burst.begin() + std::min<std::size_t>(burst.size(), kBlockSamples));
            double best = 0, bestHz = 0;
            for (double hz : RtpProbe::kBurstTonesHz)
                if (const double s = toneStrength(window, hz); s > best) best = s, bestHz = hz;
            // The arrival is taken as the end of the packet's sound. An onset at sample 40 of 160
            // has 120 samples after it, so it is put 15 ms before the arrival.
            const auto before = std::int64_t(pcm.end() - loudAt) * 1'000'000'000 / 8000;
            heard.push_back({stream[p].arrivalNs - before, stream[p].arrivalNs, bestHz, energy / sentEnergy});
        }
        // Updated after the onset test, so the count covers earlier packets only. A peak of
        // kQuietPeak or more resets it, even when too soft for an onset.
        quietPackets = peak < kQuietPeak ? quietPackets + 1 : 0;
    }
    return heard;
}

std::vector<BurstDelay> burstDelays(const std::vector<SentBurst>& sent, const std::vector<HeardBurst>& heard,
                                    std::int64_t largestLateNs) {
    std::vector<BurstDelay> delays;
    for (const HeardBurst& h : heard) {
        const SentBurst* match = nullptr;
        // Relies on sent being in time order: the last match is the latest burst of that tone
        // begun by then. Tones repeat every four bursts, so a delay longer than that would pair
        // with the wrong one.
        for (const SentBurst& s : sent)
            if (s.toneHz == h.toneHz && s.sentNs <= h.heardNs) match = &s;
        if (!match) continue;
        // The sender's packets end on a 20 ms grid through the burst's start.
        const std::int64_t phaseNs = ((h.packetArrivalNs - largestLateNs - match->sentNs) % kBlockNs + kBlockNs) % kBlockNs;
        // floorMs is the smallest delay on the packet's 20 ms phase that still covers the largest
        // lateness. With 30 ms lateness and an arrival 87 ms after the start, the phase is 57 mod
        // 20 = 17 and the floor 47 ms. The second modulo keeps the phase positive when the arrival
        // is earlier than the lateness: -5 becomes 15.
        delays.push_back({.delayMs = double(h.heardNs - match->sentNs) / 1e6,
                          .fromDepartureMs = double(h.heardNs - match->departedNs) / 1e6,
                          .keptFraction = h.keptFraction,
                          .floorMs = double(largestLateNs + phaseNs) / 1e6});
    }
    return delays;
}

}  // namespace halvero::bench
