// Loopback sockets for RTP tests and benchmarks: a bound RTP/RTCP pair on an even port
// picked at run time, a plain UDP socket standing in for a peer, descriptor checks.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "core/media/rtp/socket_handle.h"

namespace halvero::rtp::test {

inline constexpr std::uint32_t kLoopback = 0x7f000001;

// ip in host byte order; 127.0.0.1 unless a test has an address of its own.
inline SocketHandle bindLoopback(std::uint16_t port, std::uint32_t ip = kLoopback) {
    SocketHandle socket(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) socket.reset();
    return socket;
}

inline std::uint16_t portOf(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

struct SocketPair {
    SocketHandle rtp;
    SocketHandle rtcp;
    std::uint16_t portBase = 0;
};

// An RTP socket on an even port and an RTCP socket on the next one, both on ip.
inline SocketPair bindPair(std::uint32_t ip = kLoopback) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        SocketPair pair;
        pair.rtp = bindLoopback(0, ip);
        const std::uint16_t port = portOf(pair.rtp.get());
        if (port % 2 != 0 || port == 65535) continue;
        pair.rtcp = bindLoopback(static_cast<std::uint16_t>(port + 1), ip);
        if (!pair.rtcp.valid()) continue;
        pair.portBase = port;
        return pair;
    }
    return {};
}

inline bool isOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }

inline void sendTo(int socket, std::uint16_t port, const std::vector<std::uint8_t>& bytes,
                   std::uint32_t ip = kLoopback) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// One datagram, waiting at most timeout; nothing when none came.
inline std::optional<std::vector<std::uint8_t>> receiveFrom(int socket, std::chrono::milliseconds timeout) {
    pollfd descriptor{socket, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(65536);
    const ssize_t n = ::recv(socket, bytes.data(), bytes.size(), 0);
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

// Polls the condition until it holds or the limit passes.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace halvero::rtp::test
