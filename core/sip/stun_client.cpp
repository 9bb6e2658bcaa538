/*
 * Finds the public address and port of local UDP sockets by exchanging STUN binding messages over
 * those same sockets. RTP and RTCP ports are bound in pairs, queryStunMappings sends a request
 * from each socket, and a pair is kept when both its sockets were answered. Sockets are plain
 * descriptors that nothing closes automatically: failed pairs are closed here, and whoever
 * receives a pair must close it. StunServer takes no part in the exchange; it holds the resolved
 * address and the time before which it gives none out.
 */
#include "core/sip/stun_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace halvero::sip {
namespace stun {

namespace {

std::uint16_t read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void write16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// An IPv4 address attribute value: reserved, family, port, address.
std::optional<StunMappedAddress> readAddress(const std::uint8_t* value, std::size_t length,
                                             bool xored) {
    constexpr std::uint8_t kFamilyIPv4 = 0x01;
    // Eight bytes cover all the fields read below. Another address family gives nothing, which
    // leaves room for a later attribute to supply the address.
    if (length < 8 || value[1] != kFamilyIPv4) return std::nullopt;
    std::uint16_t port = read16(value + 2);
    std::uint32_t address = read32(value + 4);
    if (xored) {
        // The port is masked with the cookie's upper half: 5060 (0x13C4) travels as 0x32D6, and
        // 0x32D6 ^ 0x2112 is 0x13C4 again.
        port ^= static_cast<std::uint16_t>(kMagicCookie >> 16);
        address ^= kMagicCookie;
    }
    char text[INET_ADDRSTRLEN] = {};
    // read32 gave host order, while inet_ntop wants network order.
    const in_addr raw{htonl(address)};
    ::inet_ntop(AF_INET, &raw, text, sizeof text);
    return StunMappedAddress{text, port};
}

}  // namespace

TransactionId newTransactionId() {
    // One generator per thread, seeded on its first use, so that callers need no lock.
    static thread_local std::mt19937 generator{std::random_device{}()};
    TransactionId id;
    for (auto& byte : id) byte = static_cast<std::uint8_t>(generator());
    return id;
}

std::vector<std::uint8_t> buildBindingRequest(const TransactionId& id) {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize);
    write16(out, kBindingRequest);
    write16(out, 0);  // no attributes
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(kMagicCookie >> shift));
    out.insert(out.end(), id.begin(), id.end());
    return out;
}

std::optional<StunMappedAddress> parseBindingResponse(const std::uint8_t* data, std::size_t size,
                                                      const TransactionId& id) {
    // Comes first because the header reads below rely on 20 bytes being there.
    if (data == nullptr || size < kHeaderSize) return std::nullopt;
    if (read16(data) != kBindingSuccess) return std::nullopt;
    const std::size_t bodyLength = read16(data + 2);
    // Bytes beyond the declared body are ignored, but a body longer than what arrived is refused,
    // so the walk below stays inside data.
    if (bodyLength % 4 != 0 || kHeaderSize + bodyLength > size) return std::nullopt;
    if (read32(data + 4) != kMagicCookie) return std::nullopt;
    if (!std::equal(id.begin(), id.end(), data + 8)) return std::nullopt;

    std::optional<StunMappedAddress> mapped;
    std::optional<StunMappedAddress> xorMapped;
    const std::uint8_t* attribute = data + kHeaderSize;
    const std::uint8_t* end = attribute + bodyLength;
    while (end - attribute >= 4) {
        const std::uint16_t type = read16(attribute);
        const std::size_t length = read16(attribute + 2);
        // Values are padded to four bytes: a length of 5 takes (5 + 3) & ~3 = 8, and 8 stays 8.
        const std::size_t padded = (length + 3) & ~std::size_t{3};
        // The loop condition leaves at least four bytes, so the subtraction cannot go negative. An
        // attribute running past the body discards the whole response, even when an address was
        // already read.
        if (padded > static_cast<std::size_t>(end - attribute - 4)) return std::nullopt;
        const std::uint8_t* value = attribute + 4;
        if (type == kXorMappedAddress && !xorMapped) xorMapped = readAddress(value, length, true);
        if (type == kMappedAddress && !mapped) mapped = readAddress(value, length, false);
        attribute += 4 + padded;
    }
    // A NAT that rewrites addresses it finds in payloads can alter the plain form, but does not
    // recognise the masked one.
    return xorMapped ? xorMapped : mapped;
}

}  // namespace stun

std::optional<sockaddr_in> resolveStunServer(const std::string& host, int port) {
    // Checked before the cast to 16 bits below, which would turn 65537 into 1.
    if (host.empty() || port <= 0 || port > 65535) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    sockaddr_in server{};
    // The AF_INET hint makes the result a sockaddr_in, so this size fits. No service was given, so
    // the port is filled in afterwards.
    std::memcpy(&server, found->ai_addr, sizeof server);
    ::freeaddrinfo(found);
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    return server;
}

std::vector<std::optional<StunMappedAddress>> queryStunMappings(const std::vector<int>& sockets,
                                                                const sockaddr_in& server,
                                                                StunTiming timing) {
    using Clock = std::chrono::steady_clock;
    // An empty entry also marks a socket as still waiting, for resending and for polling.
    std::vector<std::optional<StunMappedAddress>> result(sockets.size());
    std::vector<stun::TransactionId> ids(sockets.size());
    std::vector<std::vector<std::uint8_t>> requests(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        // The id is kept across resends, so an answer to any copy of the request counts.
        ids[i] = stun::newTransactionId();
        requests[i] = stun::buildBindingRequest(ids[i]);
    }
    // Send errors are ignored: a failed send is treated like a lost packet and repeated at the
    // next interval.
    auto sendPending = [&] {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (result[i]) continue;
            ::sendto(sockets[i], requests[i].data(), requests[i].size(), 0,
                     reinterpret_cast<const sockaddr*>(&server), sizeof server);
        }
    };

    const auto deadline = Clock::now() + timing.timeout;
    auto nextSend = Clock::now();
    // A zero interval would stay zero when doubled and send on each pass. With the default timing,
    // requests go out at about 0, 250 and 750 ms; the next, at 1750, falls after the 1000 ms
    // deadline.
    auto interval = std::max(timing.retransmit, std::chrono::milliseconds{1});
    for (;;) {
        const auto now = Clock::now();
        if (std::all_of(result.begin(), result.end(), [](const auto& r) { return r.has_value(); }) ||
            now >= deadline)
            break;
        if (now >= nextSend) {
            sendPending();
            nextSend = now + interval;
            interval *= 2;
        }
        std::vector<pollfd> waits;
        // Answered sockets are left out of waits, so its indexes shift: with socket 1 of four
        // done, owners holds 0, 2, 3.
        std::vector<std::size_t> owners;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (result[i]) continue;
            waits.push_back({sockets[i], POLLIN, 0});
            owners.push_back(i);
        }
        const auto wake = std::min(deadline, nextSend);
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
        // The cast drops fractions of a millisecond, so 1 is added to avoid spinning on a zero
        // wait; max holds back a negative value, with which poll would wait for ever. A time-out
        // or interruption returns to the clock check.
        if (::poll(waits.data(), waits.size(), static_cast<int>(std::max<long long>(0, waitMs.count()) + 1)) <= 0)
            continue;
        for (std::size_t w = 0; w < waits.size(); ++w) {
            if ((waits[w].revents & POLLIN) == 0) continue;
            const std::size_t i = owners[w];
            std::uint8_t buffer[1500];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // poll can report a datagram that is gone by the time it is read, so the read must not
            // block.
            const ssize_t received = ::recvfrom(sockets[i], buffer, sizeof buffer, MSG_DONTWAIT,
                                                reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received <= 0) continue;
            // Anyone can send to our port; only the server we asked may answer.
            if (fromLength != sizeof from || from.sin_family != AF_INET ||
                from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port)
                continue;
            // An unusable answer or a foreign id leaves the entry empty, and the socket keeps
            // waiting.
            result[i] = stun::parseBindingResponse(buffer, static_cast<std::size_t>(received), ids[i]);
        }
    }
    return result;
}

namespace {

// Gives -1 on any failure, with no descriptor left open. Callers check the port's range before the
// cast.
int bindUdp(const std::string& localAddress, int port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

namespace {

// Copes with a half-bound pair, and the reset to -1 makes a second call harmless.
void closePair(StunSocketPair& pair) {
    if (pair.rtpSocket >= 0) ::close(pair.rtpSocket);
    if (pair.rtcpSocket >= 0) ::close(pair.rtcpSocket);
    pair.rtpSocket = pair.rtcpSocket = -1;
}

// Binds port and port + 1, stepping up when either is taken; the port tried last.
std::optional<StunSocketPair> bindPair(const std::string& localAddress, int& port) {
    // From 4000 the pairs tried are 4000/4001, 4006/4007 and 4012/4013. port is the caller's
    // variable and so ends on the last one tried.
    for (int attempt = 0; attempt < LinePortMapping::kPortAttempts; ++attempt) {
        if (attempt > 0) port += LinePortMapping::kPortStep;
        // 65535 is refused because the RTCP port, one higher, would not exist.
        if (port <= 0 || port >= 65535) return std::nullopt;
        StunSocketPair pair;
        pair.rtpSocket = bindUdp(localAddress, port);
        pair.rtcpSocket = pair.rtpSocket < 0 ? -1 : bindUdp(localAddress, port + 1);
        if (pair.rtcpSocket >= 0) return pair;
        closePair(pair);
    }
    return std::nullopt;
}

}  // namespace

void LinePortMapping::discard() {
    if (audio) closePair(*audio);
    if (video) closePair(*video);
    audio.reset();
    video.reset();
}

LinePortMapping bindLinePorts(const std::string& localAddress, int audioPort, int videoPort) {
    LinePortMapping mapping;
    mapping.audioPort = audioPort;
    mapping.videoPort = videoPort;
    mapping.audio = bindPair(localAddress, mapping.audioPort);
    if (videoPort != 0) mapping.video = bindPair(localAddress, mapping.videoPort);
    return mapping;
}

LinePortMapping mapLinePorts(const sockaddr_in& server, const std::string& localAddress,
                             int audioPort, int videoPort, StunTiming timing) {
    LinePortMapping mapping = bindLinePorts(localAddress, audioPort, videoPort);

    std::vector<int> sockets;
    // This order fixes the order of the answers, and an unbound pair leaves no gap. The loop below
    // must skip in the same way: if audio was not bound, video's answers are 0 and 1.
    for (auto* pair : {&mapping.audio, &mapping.video}) {
        if (!*pair) continue;
        sockets.push_back((*pair)->rtpSocket);
        sockets.push_back((*pair)->rtcpSocket);
    }
    if (sockets.empty()) return mapping;
    mapping.asked = true;
    const auto answers = queryStunMappings(sockets, server, timing);
    // Counts answers even for a pair given up below, so that a partly answered query is not taken
    // for a silent server.
    mapping.serverAnswered =
        std::any_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
    std::size_t next = 0;
    for (auto* pair : {&mapping.audio, &mapping.video}) {
        if (!*pair) continue;
        const auto& rtp = answers[next];
        const auto& rtcp = answers[next + 1];
        next += 2;
        if (rtp && rtcp) {
            (*pair)->mapped = *rtp;
        } else {
            closePair(**pair);
            pair->reset();
        }
    }
    return mapping;
}

// A look-up still running keeps lookingUp_ set and clears it itself; the raised generation_ makes
// address drop its result.
void StunServer::configure(const std::string& host, int port) {
    std::lock_guard lock(mutex_);
    host_ = host;
    port_ = port;
    resolved_.reset();
    restUntil_ = {};
    ++generation_;
}

std::optional<sockaddr_in> StunServer::address(Clock::time_point now) {
    std::string host;
    int port = 0;
    unsigned generation = 0;
    {
        std::lock_guard lock(mutex_);
        // The rest period is tested before the cached address, so a resolved but silent server is
        // held back too.
        if (host_.empty() || now < restUntil_) return std::nullopt;
        if (resolved_) return resolved_;
        if (lookingUp_) return std::nullopt;
        lookingUp_ = true;
        host = host_;
        port = port_;
        generation = generation_;
    }
    // Name resolution may take the resolver's whole time-out; nobody waits on our mutex
    // meanwhile.
    const auto found = resolveStunServer(host, port);
    std::lock_guard lock(mutex_);
    lookingUp_ = false;
    // The result belongs to the previous server, so it is neither stored nor allowed to start a
    // rest period for the new one.
    if (generation != generation_) return std::nullopt;
    if (!found) {
        restUntil_ = now + kRestAfterFailure;
        return std::nullopt;
    }
    resolved_ = found;
    return resolved_;
}

// resolved_ is kept, so after the rest the server is asked again without another look-up.
void StunServer::reportSilent(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    restUntil_ = now + kRestAfterFailure;
}

// Tries just the given port and the next, without the stepping of bindPair. On success the caller
// owns both sockets.
std::optional<StunSocketPair> openStunSocketPair(const sockaddr_in& server,
                                                 const std::string& localAddress, int port,
                                                 StunTiming timing) {
    if (port <= 0 || port >= 65535) return std::nullopt;
    StunSocketPair pair;
    pair.rtpSocket = bindUdp(localAddress, port);
    pair.rtcpSocket = pair.rtpSocket < 0 ? -1 : bindUdp(localAddress, port + 1);
    if (pair.rtcpSocket >= 0) {
        const auto mappings = queryStunMappings({pair.rtpSocket, pair.rtcpSocket}, server, timing);
        if (mappings[0] && mappings[1]) {
            pair.mapped = *mappings[0];
            return pair;
        }
    }
    closePair(pair);
    return std::nullopt;
}

}  // namespace halvero::sip
