// Finds the public address and port of the SIP socket: binding requests from the
// SIP port to the account's STUN server, one try after another, each with a fresh
// transaction id and its own wait. Nothing here blocks: the server's name goes
// through libre's DNS client, requests and answers pass through the SIP socket on
// the stack thread, and the end is reported through a handler.
//
// Thread: every operation and handler with the stack lock held (the handlers on
// the stack thread). done may be called from start() itself, when nothing can be
// sent.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/sip/libre.h"
#include "core/sip/stun_client.h"

namespace halvero::sip {

class PublicAddressDiscovery {
public:
    struct Timing {
        std::chrono::milliseconds tryTimeout{5000};
        int tries = 3;
    };
    // mapped: the public address and port, or nothing when no try was answered.
    using Done = std::function<void(const std::optional<struct sa>& mapped)>;
    // The SIP socket (a udp_sock) that a datagram to server leaves from.
    using SocketTowards = std::function<void*(const struct sa& server)>;

    PublicAddressDiscovery(struct dnsc* dns, SocketTowards socketTowards, Done done,
                           Timing timing);
    ~PublicAddressDiscovery();
    PublicAddressDiscovery(const PublicAddressDiscovery&) = delete;
    PublicAddressDiscovery& operator=(const PublicAddressDiscovery&) = delete;

    // Ends a discovery under way (without done) and starts one.
    void start(const std::string& server, int port);
    void cancel();
    bool running() const { return running_; }

    // A datagram received on a SIP UDP socket: true for any STUN message (SIP has
    // no use for one); an answer counts only from the server's address and port,
    // to the try in progress, with a unicast IPv4 mapping and a port.
    bool takeDatagram(const struct sa& source, std::string_view datagram);

private:
    static void onResolved(int err, const struct dnshdr* header, struct list* answers,
                           struct list* authorities, struct list* additionals, void* arg);
    static void onTryTimeout(void* arg);
    void sendTry();
    void finish(const std::optional<struct sa>& mapped);

    struct dnsc* dns_;
    SocketTowards socketTowards_;
    Done done_;
    Timing timing_;
    bool running_ = false;
    int port_ = 0;
    int triesLeft_ = 0;
    struct sa server_ {};
    void* socket_ = nullptr;
    stun::TransactionId transaction_{};
    struct dns_query* query_ = nullptr;
    struct tmr timer_ {};
};

// The message with every Contact URI that names local ("address:port") naming
// public instead; nothing when there is none to change.
std::optional<std::string> contactWithPublicAddress(std::string_view message,
                                                    std::string_view local,
                                                    std::string_view publicAddress);

}  // namespace halvero::sip
