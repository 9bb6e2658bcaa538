// A socket bound to 127.0.0.1 on a port the system picks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace halvero::test {

// type: SOCK_DGRAM or SOCK_STREAM. Returns the descriptor (-1 on failure) and
// stores the port that was picked.
inline int bindLoopback(int type, int& port) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        port = 0;
        return fd;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace halvero::test
