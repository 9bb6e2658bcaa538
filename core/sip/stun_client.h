// Our own STUN binding client (RFC 5389): asks a STUN server which public address and
// port a local UDP socket is seen from. Used to map a call line's RTP ports and to
// discover the public SIP address.
//
// Thread: the functions are stateless and block their caller for at most the timeout
// they are given; StunServer is safe to share between threads.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

// One query's wait. The request is sent again after retransmit, then after twice that,
// and so on (RFC 5389's doubling), until timeout has passed since the first send.
struct StunTiming {
    std::chrono::milliseconds timeout{1000};
    std::chrono::milliseconds retransmit{250};
};

// Resolves a STUN server's host name or dotted address (IPv4).
std::optional<sockaddr_in> resolveStunServer(const std::string& host, int port);

// Asks the server for the mapping of every socket at once and waits for all answers
// within one timeout (the requests resent on the doubling schedule of timing). Only an answer from the server's own address and port that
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

// The RTP ports of one call line, mapped together: audio and, when videoPort is not 0,
// video. A port pair that cannot be bound is tried again kPortStep higher (at most
// kPortAttempts pairs per medium); then all sockets are mapped by one query, so a
// line's set-up waits at most one timing.timeout for the server.
struct LinePortMapping {
    static constexpr int kPortAttempts = 3;
    static constexpr int kPortStep = 6;

    int audioPort = 0;  // the ports finally tried, mapped or not
    int videoPort = 0;
    std::optional<StunSocketPair> audio;
    std::optional<StunSocketPair> video;
    bool asked = false;           // a query went out (some pair could be bound)
    bool serverAnswered = false;  // any answer at all came back

    // Closes the sockets of a mapping nobody takes.
    void discard();
};

LinePortMapping mapLinePorts(const sockaddr_in& server, const std::string& localAddress,
                             int audioPort, int videoPort, StunTiming timing);

// The same ports bound and stepped the same way, without a server: nothing is mapped and
// asked stays false.
LinePortMapping bindLinePorts(const std::string& localAddress, int audioPort, int videoPort);

// A STUN server as the call lines use it. Its name is looked up when first needed, and
// again no sooner than kRestAfterFailure after a failed look-up; a server that left a
// whole query unanswered is not asked again for kRestAfterFailure, so a blocked or dead
// server costs one wait per rest period instead of one per call.
//
// Thread: any; the look-up runs without the object's mutex (one thread at a time looks
// up; others meanwhile get nothing), so no lock of the caller should be held either.
class StunServer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kRestAfterFailure{5};

    // Forgets what was learnt of the previous server; an empty host means none.
    void configure(const std::string& host, int port);
    // The address to ask now; nothing when there is no server, it is resting, or its
    // name cannot be found (now or by another thread's look-up still under way).
    std::optional<sockaddr_in> address(Clock::time_point now = Clock::now());
    // The server answered none of a query's requests.
    void reportSilent(Clock::time_point now = Clock::now());

private:
    std::mutex mutex_;
    std::string host_;                     // all under mutex_
    int port_ = 0;
    std::optional<sockaddr_in> resolved_;
    Clock::time_point restUntil_{};
    bool lookingUp_ = false;
    unsigned generation_ = 0;              // configure() calls, so a stale look-up is dropped
};

}  // namespace halvero::sip
