// Our own STUN binding client (RFC 5389): asks a STUN server which public address and
// port a local UDP socket is seen from. Used to map a call line's RTP ports and to
// discover the public SIP address.
//
// Thread: stateless; every call blocks its caller for at most the timeout it is given.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvero::sip {

struct StunMappedAddress {
    std::string address;  // dotted IPv4
    int port = 0;
};

namespace stun {

constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::size_t kHeaderSize = 20;

using TransactionId = std::array<std::uint8_t, 12>;

TransactionId newTransactionId();
std::vector<std::uint8_t> buildBindingRequest(const TransactionId& id);
// The IPv4 mapping of a binding success response to transaction id: XOR-MAPPED-ADDRESS
// when present, else MAPPED-ADDRESS. Nothing for anything else, however malformed.
std::optional<StunMappedAddress> parseBindingResponse(const std::uint8_t* data, std::size_t size,
                                                      const TransactionId& id);

}  // namespace stun

struct StunTiming {
    std::chrono::milliseconds timeout{200};     // whole wait for one query
    std::chrono::milliseconds retransmit{100};  // request sent again after this long
};

// Resolves a STUN server's host name or dotted address (IPv4).
std::optional<sockaddr_in> resolveStunServer(const std::string& host, int port);

// Asks the server for the mapping of every socket at once and waits for all answers
// within one timeout. Only an answer from the server's own address and port that
// carries the socket's transaction id counts. result[i] belongs to sockets[i].
std::vector<std::optional<StunMappedAddress>> queryStunMappings(const std::vector<int>& sockets,
                                                                const sockaddr_in& server,
                                                                StunTiming timing);

// A line's RTP socket (on port) and RTCP socket (port + 1), both bound to localAddress
// and both mapped; mapped is the RTP socket's mapping.
struct StunSocketPair {
    int rtpSocket = -1;
    int rtcpSocket = -1;
    StunMappedAddress mapped;
};

// Nothing (and no socket left open) when either port cannot be bound or mapped.
std::optional<StunSocketPair> openStunSocketPair(const sockaddr_in& server,
                                                 const std::string& localAddress, int port,
                                                 StunTiming timing);

}  // namespace halvero::sip
