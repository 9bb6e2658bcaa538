/*
 * Acts as the far end of an RTP call on one UDP socket, with a thread that receives and a thread
 * that sends. The receiver keeps the packets and notes where the first came from; the sender waits
 * for that address, then sends it a mu-law packet every 20 ms. mutex_ guards the packets,
 * counters, source and send times they share, and changed_ announces new packets and the stop.
 * stop() joins both threads before the destructor closes the socket they use.
 */
#include "support/rtp_endpoint.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace halvero::test {

namespace {

// Beyond this many packets they are only counted: a flooding sender must not exhaust the
// test's memory (a packet with its sound takes about 600 bytes, one without about 60).
constexpr std::size_t kMaxKeptHeaders = 1500000;
// At one packet every 20 ms this holds 4000 seconds, a little over an hour of a single stream.
constexpr std::size_t kMaxKeptSounds = 200000;
// 160 samples at 8000 Hz last 20 ms, so this and the interval below must change together.
constexpr int kSamplesPerPacket = 160;
constexpr auto kPacketInterval = std::chrono::milliseconds(20);

}  // namespace

std::uint8_t muLawEncode(std::int16_t sample) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    // Held as an int, so that -32768 can be negated without overflow.
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    if (value < 0) value = -value;
    if (value > kClip) value = kClip;
    // The clip keeps the sum at 32767 or less. The bias keeps it at 132 or more, so bit 7 or a
    // higher one is set and the search below finds an exponent.
    value += kBias;
    int exponent = 7;
    // The highest set bit picks the exponent. Sample 1000 becomes 1132, whose top bit is 0x400:
    // exponent 3, mantissa (1132 >> 6) & 15 = 1, and the inverted 0x31 is code 0xCE.
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (value >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | exponent << 4 | mantissa));
}

std::int16_t muLawDecode(std::uint8_t code) {
    code = static_cast<std::uint8_t>(~code);
    const int exponent = (code >> 4) & 0x07;
    // Reverses the encoder with its rounding loss: 0xCE inverts to 0x31, (8 + 132) << 3 is 1120,
    // and less the bias that is 988 for the original 1000.
    const int magnitude = (((code & 0x0F) << 3) + 0x84) << exponent;
    return static_cast<std::int16_t>((code & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

// Reads the real-time clock, the one the kernel's receive stamps use, so send and arrival times
// can be subtracted.
WallTime wallNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Takes over fd, which the destructor closes. The socket should already be bound, since port_ is
// read from it here.
RtpEndpoint::RtpEndpoint(int fd, bool keepSound) : fd_(fd), keepSound_(keepSound) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Room for a flood's burst while the receiver thread is not scheduled.
    const int bytes = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) port_ = ntohs(bound.sin_port);
    // Started last, once the socket options and port_ are set.
    receiver_ = std::thread([this] { receive(); });
}

RtpEndpoint::~RtpEndpoint() {
    stop();
    if (fd_ >= 0) ::close(fd_);
}

void RtpEndpoint::stop() {
    {
        // Under the lock, so a sender about to wait for its first destination sees it.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // The joinable checks allow repeated calls and an endpoint that never sent. The receiver
    // notices the stop when its 50 ms poll returns.
    if (sender_.joinable()) sender_.join();
    if (receiver_.joinable()) receiver_.join();
}

// The payload in the result points into buffer, so it is good only until the buffer is used again.
// A timeout, an error and a packet that is not RTP all give nullopt.
std::optional<RtpDatagram> receiveRtp(int fd, int waitMs, std::uint8_t* buffer, std::size_t size) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, waitMs) <= 0) return std::nullopt;
    RtpDatagram packet;
    alignas(cmsghdr) char control[256];
    iovec part{buffer, size};
    msghdr message{};
    message.msg_name = &packet.from;
    message.msg_namelen = sizeof packet.from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // A datagram can be dropped after poll reported it; without MSG_DONTWAIT this call could then
    // block past waitMs.
    const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
    // RTP version 2 with a full header; RTCP (payload types 200-204 with the marker bit's
    // position) is left out.
    if (got < 12 || (buffer[0] >> 6) != 2 || (buffer[1] >= 200 && buffer[1] <= 204)) return std::nullopt;
    // Stands in when the kernel attached no stamp. The kernel's, when present, excludes the time
    // this thread waited to be scheduled.
    packet.arrival = wallNow();
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(item), sizeof stamp);
            packet.arrival = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
        }
    }
    packet.payloadType = buffer[1] & 0x7F;
    packet.sequence = static_cast<std::uint16_t>(buffer[2] << 8 | buffer[3]);
    // The casts come before the shifts because a byte promotes to int, where << 24 could reach the
    // sign bit.
    packet.timestamp = static_cast<std::uint32_t>(buffer[4]) << 24 | static_cast<std::uint32_t>(buffer[5]) << 16 |
                       static_cast<std::uint32_t>(buffer[6]) << 8 | buffer[7];
    packet.ssrc = static_cast<std::uint32_t>(buffer[8]) << 24 | static_cast<std::uint32_t>(buffer[9]) << 16 |
                  static_cast<std::uint32_t>(buffer[10]) << 8 | buffer[11];
    // The low four bits count the contributing sources, four bytes each: a first byte of 0x82
    // gives a 20-byte header.
    const std::size_t header = 12 + 4 * static_cast<std::size_t>(buffer[0] & 0x0F);
    if (static_cast<std::size_t>(got) > header) {
        packet.payload = buffer + header;
        packet.payloadBytes = static_cast<std::size_t>(got) - header;
    }
    return packet;
}

void RtpEndpoint::receive() {
    std::uint8_t buffer[2048];
    while (!stop_) {
        const std::optional<RtpDatagram> got = receiveRtp(fd_, 50, buffer, sizeof buffer);
        if (!got) continue;
        const sockaddr_in& from = got->from;
        ReceivedRtp packet;
        packet.arrival = got->arrival;
        packet.payloadType = got->payloadType;
        packet.sequence = got->sequence;
        packet.timestamp = got->timestamp;
        packet.ssrc = got->ssrc;
        if (keepSound_) {
            // Copied because the next datagram overwrites the buffer. Payload type 0 is also
            // decoded to samples; other types leave pcm empty.
            packet.payload.assign(got->payload, got->payload + got->payloadBytes);
            if (packet.payloadType == 0)
                for (const std::uint8_t code : packet.payload) packet.pcm.push_back(muLawDecode(code));
        }
        {
            std::lock_guard lock(mutex_);
            // The first packet fixes the sender's destination; later ones from elsewhere are still
            // counted and kept.
            if (!haveSource_) {
                source_ = from;
                haveSource_ = true;
            }
            // Counted even when the packet is not kept, which is how keptAll() detects that the
            // cap was reached.
            ++received_;
            lastArrival_ = packet.arrival;
            if (packets_.size() < (keepSound_ ? kMaxKeptSounds : kMaxKeptHeaders)) packets_.push_back(std::move(packet));
        }
        changed_.notify_all();
    }
}

// Call at most once: assigning to a std::thread that is still joinable ends the program. signal
// runs on the sender thread.
void RtpEndpoint::startSending(std::function<std::int16_t(std::uint64_t sample)> signal) {
    sender_ = std::thread([this, signal = std::move(signal)] { send(signal); });
}

void RtpEndpoint::send(std::function<std::int16_t(std::uint64_t sample)> signal) {
    // A far end on a machine of its own is not held up by the load on ours: where the
    // test may, its sender runs ahead of ordinary threads (without the right it just
    // stays an ordinary thread).
    sched_param priority{};
    priority.sched_priority = 10;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
    sockaddr_in destination{};
    {
        std::unique_lock lock(mutex_);
        // Also wakes on stop; the loop below then sends nothing.
        changed_.wait(lock, [this] { return haveSource_ || stop_.load(); });
        destination = source_;
    }
    const std::uint32_t ssrc = 0x5EED0000u ^ static_cast<std::uint32_t>(::getpid());
    std::uint8_t packet[12 + kSamplesPerPacket];
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (std::uint64_t index = 0; !stop_; ++index) {
        // The sequence wraps to 0 after 65535. The timestamp advances by 160 a packet, so index 3
        // carries 480.
        const std::uint16_t sequence = static_cast<std::uint16_t>(index);
        const std::uint32_t timestamp = static_cast<std::uint32_t>(index * kSamplesPerPacket);
        packet[0] = 0x80;
        packet[1] = 0;  // PCMU
        packet[2] = static_cast<std::uint8_t>(sequence >> 8);
        packet[3] = static_cast<std::uint8_t>(sequence);
        for (int i = 0; i < 4; ++i) {
            packet[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
            packet[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
        }
        // signal gets a sample number that runs on across packets: packet 2 asks for 320 to 479.
        for (int i = 0; i < kSamplesPerPacket; ++i)
            packet[12 + i] = muLawEncode(signal(index * kSamplesPerPacket + static_cast<std::uint64_t>(i)));
        const WallTime leaving = wallNow();
        ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
        {
            std::lock_guard lock(mutex_);
            sendTimes_.push_back(leaving);
        }
        // The deadline is absolute, so time spent encoding and sending does not add up into drift,
        // and a late packet is followed sooner by the next.
        deadline.tv_nsec += std::chrono::nanoseconds(kPacketInterval).count();
        // tv_nsec must stay below one second: 990000000 + 20000000 becomes one more second and
        // 10000000.
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_nsec -= 1000000000;
            ++deadline.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    }
}

std::size_t RtpEndpoint::count() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool RtpEndpoint::keptAll() const {
    std::lock_guard lock(mutex_);
    return received_ == packets_.size();
}

std::vector<ReceivedRtp> RtpEndpoint::packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

WallTime RtpEndpoint::lastArrival() const {
    std::lock_guard lock(mutex_);
    return lastArrival_;
}

WallTime RtpEndpoint::firstArrival() const {
    std::lock_guard lock(mutex_);
    return packets_.empty() ? WallTime{} : packets_.front().arrival;
}

std::vector<WallTime> RtpEndpoint::sendTimes() const {
    std::lock_guard lock(mutex_);
    return sendTimes_;
}

// The predicate runs without the lock because it may call count() or packets(), which take it. A
// notification can fall between that check and the wait, so each wait is capped at 50 ms and the
// predicate is tried again.
bool RtpEndpoint::waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (true) {
        lock.unlock();
        if (predicate()) return true;
        lock.lock();
        if (std::chrono::steady_clock::now() >= end) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

}  // namespace halvero::test
