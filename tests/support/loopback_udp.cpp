/*
 * Makes IPv4 UDP sockets on the loopback interface and finds free port pairs by trial. The search
 * takes a port from the system, closes that socket, rounds down to even and binds both ports of
 * the pair in turn. Nothing stays reserved on return, so a caller should bind soon.
 */
#include "support/loopback_udp.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>

namespace halvero::test {

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int boundLoopbackSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose; getsockname then writes the chosen port over it in local.
    sockaddr_in local = loopbackAddress(0);
    socklen_t length = sizeof local;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (fd >= 0) ::close(fd);
        port = 0;
        return -1;
    }
    port = ntohs(local.sin_port);
    return fd;
}

int freeEvenUdpPort() {
    for (int tries = 0; tries < 50; ++tries) {
        int picked = 0;
        const int probe = boundLoopbackSocket(picked);
        if (probe >= 0) ::close(probe);
        // Clearing the lowest bit turns 40123 into 40122. A failed probe leaves 0, which the range
        // check rejects at the cost of one try.
        const int port = picked & ~1;
        if (port <= 1024 || port >= 65000) continue;
        int pairFree = 0;
        for (int candidate : {port, port + 1}) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopbackAddress(candidate);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ++pairFree;
            if (fd >= 0) ::close(fd);
        }
        if (pairFree == 2) return port;
    }
    return 0;
}

}  // namespace halvero::test
