/*
 * Asks the kernel which local IPv4 address it would use towards a destination, by connecting a
 * short-lived datagram socket and reading its name; source is written only when the result is
 * true.
 */
#include "platform/net/route_source.h"

#include <sys/socket.h>
#include <unistd.h>

namespace halvero::net {

bool sourceAddressTowards(const in_addr& destination, in_addr& source) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr = destination;
    peer.sin_port = htons(9);  // any port: connect only asks for the route
    bool found = false;
    if (connect(probe, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        // A name still at INADDR_ANY carries no usable address, so it counts as not found.
        if (getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            local.sin_addr.s_addr != htonl(INADDR_ANY)) {
            source = local.sin_addr;
            found = true;
        }
    }
    close(probe);
    return found;
}

}  // namespace halvero::net
