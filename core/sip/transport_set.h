// The agent's SIP transports and the choice of local address for each request.
//
// libre 1.1.0 sends every request through the first transport of its type and puts
// that transport's address in the Via and the Contact, whatever the destination.
// This set keeps one transport per local address and, just before a request is
// written, moves the one whose address routes towards the destination to the
// front (adding it when the address is new), corrects the Via the request already
// carries and names the address for its Contact. On TCP and TLS the Contact carries
// the connection's own address once it is known (learned from the wire trace), and
// every message that arrives over a connection passes a filter before libre.
// Every message that leaves, on any transport, passes one outgoing rewrite.
// libre resolves a next hop given by name only after the INVITE's Via and Contact
// are fixed: for such a name the set asks the same resolver first, so that its
// answer (the resolver answers in the order asked) moves the right transport to
// the front before libre's own answer arrives.
// All of this reaches libre's private structures: on a libre whose layouts are off
// (libre_layout.h) no hook is made, the transports keep the order they were added in,
// and every message passes between the wire and libre as it is.
//
// Thread: every operation with the stack lock held (libre calls); it is taken after
// the core lock, never before.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/sip/libre.h"
#include "core/sip/stream_message_filter.h"

namespace halvero::sip {

inline bool isStream(enum sip_transp transport) {
    return transport == SIP_TRANSP_TCP || transport == SIP_TRANSP_TLS;
}

class TransportSet {
public:
    // dns: the stack's resolver client, for next hops given by name (may be null).
    TransportSet(struct sip* stack, struct tls* tls, struct dnsc* dns = nullptr)
        : stack_(stack), tls_(tls), dns_(dns) {}
    ~TransportSet();
    TransportSet(const TransportSet&) = delete;
    TransportSet& operator=(const TransportSet&) = delete;

    // Sees every datagram of the UDP transports, cut at the end of its Content-Length
    // (see datagramMessageLength), before libre decodes it (libre drops what it
    // cannot decode without a trace); returns true for one it dealt
    // with, which libre then never sees. socket: the transport's udp_sock, for an
    // answer through sip_send. Set it before the first transport is added; called
    // on the stack thread.
    using DatagramFilter = std::function<bool(void* socket, const struct sa& source,
                                              std::string_view datagram)>;
    void filterDatagrams(DatagramFilter filter) { filter_ = std::move(filter); }
    // Gives, for a datagram the filter let through, the text libre decodes in its
    // place, or nothing to leave it as it is; on the stack thread.
    using IncomingRewrite = std::function<std::optional<std::string>(std::string_view datagram)>;
    void rewriteIncomingDatagrams(IncomingRewrite rewrite) { rewriteIncoming_ = std::move(rewrite); }
    // Sees every SIP message that leaves through a transport, UDP, TCP or TLS
    // (retransmissions, ACK, BYE, CANCEL and libre's own answers included), and
    // gives the text to send in its place, or nothing to send it as it is; on TCP
    // and TLS only a text that frames as the message did goes out. Set it before
    // the first transport is added; called with the stack lock held.
    void rewriteOutgoing(OutgoingRewrite rewrite);
    // Sees every message that arrives over a TCP or TLS connection before libre
    // decodes it (see StreamMessageFilter). Set it before the first transport is
    // added; called on the stack thread.
    void filterStreams(StreamMessageFilter::Filter filter);
    // Told when a TCP or TLS connection closes (see StreamMessageFilter::reportClosed);
    // set after filterStreams, before the first transport is added.
    void reportClosedConnections(StreamMessageFilter::Closed closed);
    // The socket of the UDP transport a datagram to destination leaves from (the
    // one select() makes current), for sending through it; null when none.
    void* udpSocketTowards(const struct sa& destination);

    // Adds a transport of the type on port for each address (an empty list: the
    // machine's usable addresses and loopback). False, with nothing added, when a
    // port is taken or libre refuses. given: the address the host chose, always
    // preferred to the routed one.
    bool add(enum sip_transp transport, int port, const std::vector<std::string>& addresses,
             const std::string& given);

    // Makes the transport of the address that routes towards destination the one
    // libre uses next, adding it when missing; returns the address (with the
    // transport's port) a request to destination leaves from.
    struct sa select(enum sip_transp transport, const struct sa& destination);
    // select() for a next hop given as host text. A name selects what last went to
    // it and is looked up (without waiting): the answer selects its address.
    void selectForHost(enum sip_transp transport, const std::string& host);

    // For libre's send handlers: fixes the Via already written into mb for the
    // request leaving towards destination and returns the Contact address.
    // nextHopHost (the route's or request URI's host) is remembered for
    // selectForHost.
    struct sa prepareSend(enum sip_transp transport, const struct sa& libreSource,
                          const struct sa& destination, struct mbuf* mb,
                          const std::string& nextHopHost);

    // Wire trace of a stream message: remembers each connection's own address.
    void noteWire(bool outgoing, enum sip_transp transport, const struct sa& source,
                  const struct sa& destination);
    // The local address of the connection to peer, or an unset sa.
    struct sa connectionAddress(enum sip_transp transport, const struct sa& peer) const;
    // The local address of the connection to where the last request for the next
    // hop host went (see prepareSend), or an unset sa.
    struct sa connectionTowards(enum sip_transp transport, const std::string& host) const;

    int port() const { return port_; }
    enum sip_transp firstType() const { return firstType_; }
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        enum sip_transp transport;
        struct sa address;
        struct le* element;  // libre's list element of this transport
    };
    // A receive helper on one UDP transport's socket. Both are held so that the
    // helper leaves the socket's list before the socket can go.
    struct DatagramHook {
        TransportSet* owner;
        struct udp_sock* socket;
        struct udp_helper* helper;
    };
    // A name looked up for selectForHost; libre clears query when it answers.
    struct Lookup {
        TransportSet* owner;
        enum sip_transp transport;
        std::string host;
        struct dns_query* query;
    };
    void forget(const Lookup* lookup);
    static void onLookup(int err, const struct dnshdr* header, struct list* answers,
                         struct list* authorities, struct list* additional, void* arg);
    bool addOne(enum sip_transp transport, const struct sa& address);
    // libre's object of the transport of this type bound to address, or null.
    void* libreTransport(enum sip_transp transport, const struct sa& address) const;
    void moveToFront(const Entry& entry);
    void hookDatagrams(const struct sa& address);
    void unhook();  // every datagram and stream hook
    static bool onDatagram(struct sa* source, struct mbuf* mb, void* arg);
    static bool onSend(int* err, struct sa* destination, struct mbuf* mb, void* arg);

    static constexpr size_t kRememberedConnections = 256;

    struct sip* stack_;
    struct tls* tls_;
    struct dnsc* dns_;
    int port_ = 0;
    enum sip_transp firstType_ = SIP_TRANSP_UDP;
    std::string given_;
    bool reorderable_ = true;
    std::vector<Entry> entries_;
    std::map<std::string, struct sa> lastByHost_;  // next-hop name -> last address
    std::map<std::tuple<int, std::string>, struct sa> connections_;  // (type, peer) -> local
    DatagramFilter filter_;
    IncomingRewrite rewriteIncoming_;
    OutgoingRewrite rewrite_;
    std::vector<std::unique_ptr<DatagramHook>> hooks_;
    std::unique_ptr<StreamMessageFilter> streams_;
    std::vector<std::unique_ptr<Lookup>> lookups_;
    static constexpr size_t kPendingLookups = 32;
};

}  // namespace halvero::sip
