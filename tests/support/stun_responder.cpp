/*
 * Answers STUN binding requests from one thread that alternates between sending the answers that
 * have come due and polling for the next request. Each request is checked, counted and, unless the
 * mode is Silent, turned into a response that waits in a queue for its delay. The test's thread
 * steers it through atomics only: the mapping, the stop flag and the request count. The sockets
 * stay open until the destructor has joined the thread.
 */
#include "support/stun_responder.h"

#include "support/loopback_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <vector>

namespace halvero::test {

namespace {

// High byte first, the network order STUN uses: 0x2112 goes out as 21 12.
void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xffff);
}

}  // namespace

StunResponder::StunResponder(Mode mode) : mode_(mode) {
    socket_ = boundLoopbackSocket(port_);
    if (socket_ < 0) throw std::runtime_error("STUN responder cannot bind");
    if (mode_ == Mode::OtherSource) {
        int otherPort = 0;
        otherSocket_ = boundLoopbackSocket(otherPort);
        if (otherSocket_ < 0) {
            ::close(socket_);
            // A constructor that throws gets no destructor call, so the first socket is closed by
            // hand above.
            throw std::runtime_error("STUN responder cannot bind");
        }
    }
    // Started last, since serve() reads the sockets from its first pass.
    thread_ = std::thread([this] { serve(); });
}

StunResponder::StunResponder(Mode mode, int socket, int port, std::chrono::milliseconds delay)
    : mode_(mode), delay_(delay), socket_(socket), port_(port) {
    if (socket_ < 0) throw std::runtime_error("STUN responder has no socket");
    thread_ = std::thread([this] { serve(); });
}

StunResponder::~StunResponder() {
    stop_ = true;
    // Joined before the sockets close, so the thread never polls a closed descriptor. It sees
    // stop_ after at most one 20 ms poll.
    thread_.join();
    ::close(socket_);
    if (otherSocket_ >= 0) ::close(otherSocket_);
}

void StunResponder::serve() {
    using Clock = std::chrono::steady_clock;
    constexpr std::uint32_t kCookie = 0x2112A442;
    struct Due {
        Clock::time_point at;
        std::vector<std::uint8_t> response;
        sockaddr_in to;
    };
    std::deque<Due> due;  // in request order, so in order of their times
    while (!stop_) {
        while (!due.empty() && due.front().at <= Clock::now()) {
            const Due& next = due.front();
            ::sendto(otherSocket_ >= 0 ? otherSocket_ : socket_, next.response.data(), next.response.size(), 0,
                     reinterpret_cast<const sockaddr*>(&next.to), sizeof next.to);
            due.pop_front();
        }
        // The longest wait, which bounds how late stop_ is noticed.
        int waitMs = 20;
        if (!due.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().at - Clock::now());
            // The cast cuts off part milliseconds, so one is added: 3.7 ms left waits 4. Without
            // it the last part millisecond would be spent spinning on zero waits.
            waitMs = std::max(0, std::min(waitMs, int(left.count()) + 1));
        }
        pollfd wait{socket_, POLLIN, 0};
        if (::poll(&wait, 1, waitMs) <= 0) continue;
        std::uint8_t request[1500];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t size = ::recvfrom(socket_, request, sizeof request, 0,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A STUN header is 20 bytes and a binding request has type 0x0001; anything else is
        // dropped uncounted.
        if (size < 20 || request[0] != 0x00 || request[1] != 0x01) continue;
        ++requests_;
        if (mode_ == Mode::Silent) continue;

        std::vector<std::uint8_t> response;
        put16(response, 0x0101);
        // The length leaves out the header: one attribute of 4 bytes of type and length plus 8 of
        // value.
        put16(response, 12);
        put32(response, kCookie);
        // Bytes 8 to 19 are the transaction id, by which the client matches an answer to its
        // request.
        response.insert(response.end(), request + 8, request + 20);
        if (mode_ == Mode::WrongTransaction) response[8] ^= 0xff;
        // The address is the switch. setMapping stores the port before it, so a first mapping seen
        // here already has its port.
        const bool fixed = mappedAddress_ != 0;
        const std::uint16_t port = fixed ? mappedPort_.load() : ntohs(from.sin_port);
        const std::uint32_t address = fixed ? mappedAddress_.load() : ntohl(from.sin_addr.s_addr);
        if (mode_ == Mode::MappedOnly) {
            put16(response, 0x0001);
            put16(response, 8);
            put16(response, 0x0001);
            put16(response, port);
            put32(response, address);
        } else {
            put16(response, 0x0020);
            put16(response, 8);
            put16(response, 0x0001);
            put16(response, port ^ (kCookie >> 16));
            put32(response, address ^ kCookie);
        }
        // One delay for all keeps the queue sorted by time, which is why the loop looks only at
        // its front.
        due.push_back({Clock::now() + delay_, std::move(response), from});
    }
}

}  // namespace halvero::test
