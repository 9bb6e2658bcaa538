// An IPv4 address and UDP port of a session destination or packet sender.
#pragma once

#include <cstdint>

namespace halvero::rtp {

class RTPIPv4Address {
public:
    // ip in host byte order (0x7f000001 is 127.0.0.1); port is the RTP port, the RTCP
    // port is the next one.
    constexpr RTPIPv4Address(std::uint32_t ip = 0, std::uint16_t port = 0) : ip_(ip), port_(port) {}

    constexpr std::uint32_t GetIP() const { return ip_; }
    constexpr std::uint16_t GetPort() const { return port_; }
    constexpr void SetIP(std::uint32_t ip) { ip_ = ip; }
    constexpr void SetPort(std::uint16_t port) { port_ = port; }

    friend constexpr bool operator==(const RTPIPv4Address&, const RTPIPv4Address&) = default;

private:
    std::uint32_t ip_;
    std::uint16_t port_;
};

}  // namespace halvero::rtp
