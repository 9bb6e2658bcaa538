/*
 * Opens the SIP stack's listening sockets on IPv4 local addresses and steers requests out of the
 * address the kernel would route them from. select is the core: it finds or adds the entry for
 * that address and moves its element to the head of libre's transport list, and prepareSend then
 * corrects the Via to match. UDP messages pass through helpers hooked into each socket, which
 * trim, filter or rewrite them before libre or the network sees them; stream transports leave that
 * to StreamMessageFilter. noteWire records the local end of live connections, which prepareSend
 * prefers over a listener's address. addOne hooks a transport only if its filter is already set,
 * so filters come before add.
 */
#include "core/sip/transport_set.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <string_view>

#include "core/sip/datagram_framing.h"
#include "core/sip/libre_layout.h"
#include "core/sip/wire_text.h"
#include "platform/net/local_address_list.h"
#include "platform/net/route_source.h"
#include "platform/net/system_interface_source.h"

namespace halvero::sip {
namespace {

using libre_layout::transportList;
using LibreTransportHead = libre_layout::TransportHead;

std::string text(const struct sa& address) {
    char buffer[64] = "";
    re_snprintf(buffer, sizeof(buffer), "%J", &address);
    return buffer;
}

// Replaces the sent-by of the Via that libre wrote after the request line.
void rewriteVia(struct mbuf* mb, const struct sa& sentBy) {
    // The view starts at the buffer's first byte, not at pos, and aliases it; the new text is
    // therefore fully assembled before the rewind overwrites it.
    const std::string_view written(reinterpret_cast<const char*>(mb->buf), mb->end);
    const size_t via = written.find("\r\nVia: SIP/2.0/");
    if (via == std::string_view::npos)
        return;
    const size_t host = written.find(' ', via + 15);
    const size_t end = host == std::string_view::npos ? host : written.find(';', host);
    if (end == std::string_view::npos)
        return;
    std::string rewritten(written.substr(0, host + 1));
    rewritten += text(sentBy);
    rewritten += written.substr(end);
    mbuf_rewind(mb);
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(rewritten.data()), rewritten.size());
}

}  // namespace

// Works in two passes: every address is parsed and probed first, and only then is any handed to
// libre. An empty address list means all interface addresses plus loopback.
bool TransportSet::add(enum sip_transp transport, int port,
                       const std::vector<std::string>& addresses, const std::string& given) {
    // The port is narrowed to 16 bits below, where 65536 would become 0 and bind to a random port.
    if (port <= 0 || port > 65535)
        return false;
    std::vector<std::string> wanted = addresses;
    if (wanted.empty()) {
        // Interface addresses first: a request whose destination cannot be routed
        // before it leaves goes out on the default route's interface, not loopback.
        net::SystemInterfaceSource interfaces;
        wanted = net::LocalAddressList(interfaces).addresses();
        wanted.push_back("127.0.0.1");
    }
    std::vector<struct sa> locals;
    for (const auto& address : wanted) {
        struct sa local;
        if (sa_set_str(&local, address.c_str(), uint16_t(port)) != 0)
            return false;
        // Binding first tells a taken port apart from libre's own errors and leaves
        // nothing half-added when one address is taken.
        const int probe = socket(AF_INET, transport == SIP_TRANSP_UDP ? SOCK_DGRAM : SOCK_STREAM, 0);
        if (probe < 0)
            return false;
        const bool free = bind(probe, &local.u.sa, local.len) == 0;
        // Closed at once, or libre's own bind to the same address would fail.
        close(probe);
        if (!free)
            return false;
        locals.push_back(local);
    }
    const size_t before = entries_.size();
    for (const auto& local : locals) {
        if (!addOne(transport, local)) {
            // sip_transp_flush drops every transport of the stack, so it is used only when this
            // set held none before the call.
            if (before == 0) {
                unhook();
                sip_transp_flush(stack_);
                entries_.clear();
            }
            return false;
        }
    }
    // The first successful add fixes port_ and given_, which select relies on for every later
    // transport; further calls leave them alone.
    if (port_ == 0) {
        port_ = port;
        firstType_ = transport;
        given_ = given;
    }
    return true;
}

bool TransportSet::addOne(enum sip_transp transport, const struct sa& address) {
    const int err = transport == SIP_TRANSP_TLS ? sip_transp_add(stack_, transport, &address, tls_)
                                                : sip_transp_add(stack_, transport, &address);
    if (err)
        return false;
    // On another libre the transports keep the order they were added in.
    if (!libre_layout::usable() || list_count(transportList(stack_)) != entries_.size() + 1)
        reorderable_ = false;
    entries_.push_back(
        Entry{transport, address, reorderable_ ? list_tail(transportList(stack_)) : nullptr});
    if (transport == SIP_TRANSP_UDP && filter_)
        hookDatagrams(address);
    if (isStream(transport) && streams_) {
        if (void* libre = libreTransport(transport, address))
            streams_->hookListener(libre, address);
    }
    return true;
}

void TransportSet::filterStreams(StreamMessageFilter::Filter filter) {
    streams_ = std::make_unique<StreamMessageFilter>(stack_, std::move(filter));
    // Hands over a rewrite that was set earlier; rewriteOutgoing covers the opposite order of
    // calls.
    streams_->rewriteOutgoing(rewrite_);
}

void TransportSet::reportClosedConnections(StreamMessageFilter::Closed closed) {
    // Needs filterStreams first: without a stream filter the handler is dropped.
    if (!streams_)
        return;
    streams_->reportClosed([this, closed = std::move(closed)](enum sip_transp transport,
                                                               const struct sa& peer, int err) {
        // A new connection to the peer has an address of its own.
        connections_.erase({int(transport), text(peer)});
        if (closed)
            closed(transport, peer, err);
    });
}

void TransportSet::rewriteOutgoing(OutgoingRewrite rewrite) {
    rewrite_ = std::move(rewrite);
    if (streams_)
        streams_->rewriteOutgoing(rewrite_);
}

// Finds libre's own record of a transport by reading its private list, which is valid only when
// the known layout applies; otherwise null, and callers then go without a hook. Address and port
// must both match.
void* TransportSet::libreTransport(enum sip_transp transport, const struct sa& address) const {
    if (!libre_layout::usable())
        return nullptr;
    for (struct le* element = list_head(transportList(stack_)); element; element = element->next) {
        auto* head = static_cast<LibreTransportHead*>(element->data);
        if (head && head->sip == stack_ && head->tp == transport && head->sock &&
            sa_cmp(&head->laddr, &address, SA_ALL))
            return head;
    }
    return nullptr;
}

TransportSet::~TransportSet() {
    // Releasing a pending query cancels it, so onLookup cannot run later with a destroyed owner.
    for (auto& lookup : lookups_)
        mem_deref(lookup->query);
    unhook();
}

void TransportSet::hookDatagrams(const struct sa& address) {
    const auto* head = static_cast<const LibreTransportHead*>(libreTransport(SIP_TRANSP_UDP, address));
    if (!head)
        return;
    auto* socket = static_cast<struct udp_sock*>(head->sock);
    struct sa bound;
    // Confirms that the pointer read out of libre's record really is a socket bound to this
    // address before its settings are changed.
    if (udp_local_get(socket, &bound) != 0 || !sa_cmp(&bound, &address, SA_ALL))
        return;
    // libre reads 8 KiB of a datagram by default: a longer request (a large offer) would
    // reach the stack cut short.
    udp_rxsz_set(socket, 65535);
    // Heap allocated because libre keeps the hook's address as the handler argument, and it must
    // not move when hooks_ grows.
    auto hook = std::make_unique<DatagramHook>(DatagramHook{this, socket, nullptr});
    if (udp_register_helper(&hook->helper, socket, 0, onSend, onDatagram, hook.get()) != 0)
        return;
    // This reference keeps the socket alive for the hook until unhook gives it back, even if libre
    // drops the transport first.
    mem_ref(socket);
    hooks_.push_back(std::move(hook));
}

void TransportSet::unhook() {
    if (streams_)
        streams_->release();
    for (auto& hook : hooks_) {
        // The helper goes before its socket, since it is linked into the socket's list, and the
        // hooks are freed last because the helpers point to them.
        mem_deref(hook->helper);
        mem_deref(hook->socket);
    }
    hooks_.clear();
}

// Returning true consumes the datagram, so libre never sees it; false passes it on, possibly
// shortened or replaced.
bool TransportSet::onDatagram(struct sa* source, struct mbuf* mb, void* arg) {
    auto* hook = static_cast<DatagramHook*>(arg);
    if (!hook || !source || !mb)
        return false;
    // Cut before anything, libre included, reads the body.
    mb->end = mb->pos + datagramMessageLength(
                            std::string_view(reinterpret_cast<const char*>(mbuf_buf(mb)),
                                             mbuf_get_left(mb)));
    if (!hook->owner->filter_)
        return false;
    // Viewed anew, since the cut above may have shortened the message.
    const std::string_view datagram(reinterpret_cast<const char*>(mbuf_buf(mb)),
                                    mbuf_get_left(mb));
    if (hook->owner->filter_(hook->socket, *source, datagram))
        return true;
    if (!hook->owner->rewriteIncoming_)
        return false;
    const std::optional<std::string> replacement = hook->owner->rewriteIncoming_(datagram);
    if (!replacement)
        return false;
    // libre decodes the buffer it handed the helpers, from where it starts.
    const size_t start = mb->pos;
    // The write only ever raises end, so it is lowered first: replacing 900 bytes with 700 would
    // otherwise leave 200 bytes of the old message behind.
    mb->end = start;
    if (mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(replacement->data()), replacement->size()) != 0)
        return true;  // no memory for it: dropped, as a datagram lost on the way
    mb->pos = start;
    return false;
}

// False lets libre send the buffer as it is; true means the sending was done here, with its result
// in *err.
bool TransportSet::onSend(int* err, struct sa* destination, struct mbuf* mb, void* arg) {
    auto* hook = static_cast<DatagramHook*>(arg);
    if (!hook || !destination || !mb || !hook->owner->rewrite_)
        return false;
    // STUN and keep-alives pass untouched.
    const std::optional<std::string_view> message = outgoingSipText(mb);
    if (!message)
        return false;
    struct sa local;
    if (udp_local_get(hook->socket, &local) != 0)
        return false;
    const std::optional<std::string> rewritten =
        hook->owner->rewrite_(SIP_TRANSP_UDP, local, *message);
    if (!rewritten)
        return false;
    // The stack keeps its own buffer for retransmissions: the rewritten copy goes
    // out past this helper instead, and each resend is rewritten the same way.
    struct mbuf* copy = mbufHolding(*rewritten);
    if (!copy) {
        *err = ENOMEM;
        return true;
    }
    *err = udp_send_helper(hook->socket, destination, copy, hook->helper);
    mem_deref(copy);
    return true;
}

void* TransportSet::udpSocketTowards(const struct sa& destination) {
    // Runs before the loop because it may open a new transport, whose hook is then found among
    // hooks_. The returned socket is borrowed, not referenced.
    const struct sa local = select(SIP_TRANSP_UDP, destination);
    for (const auto& hook : hooks_) {
        struct sa bound;
        if (udp_local_get(hook->socket, &bound) == 0 && sa_cmp(&bound, &local, SA_ALL))
            return hook->socket;
    }
    return hooks_.empty() ? nullptr : hooks_.front()->socket;
}

void TransportSet::moveToFront(const Entry& entry) {
    if (!reorderable_ || !entry.element)
        return;
    struct list* transports = transportList(stack_);
    void* data = entry.element->data;
    list_unlink(entry.element);
    list_prepend(transports, entry.element, data);
    struct sa now;
    // Asks libre which address it would now use. If it is not the one just moved, list order does
    // not decide the choice, and reordering stops for good.
    if (sip_transp_laddr(stack_, &now, entry.transport, &entry.address) != 0 ||
        !sa_cmp(&now, &entry.address, SA_ALL))
        reorderable_ = false;
}

// Returns the local address to send from and, as a side effect, makes it libre's first choice.
// Whenever no better one can be determined, libre's own choice is returned, which may be unset if
// it has no such transport.
struct sa TransportSet::select(enum sip_transp transport, const struct sa& destination) {
    struct sa current;
    sa_init(&current, AF_INET);
    sip_transp_laddr(stack_, &current, transport, &destination);
    if (sa_af(&destination) != AF_INET)
        return current;
    struct sa wanted;
    // A configured address wins whatever the destination; otherwise the kernel's routing decides.
    if (!given_.empty()) {
        if (sa_set_str(&wanted, given_.c_str(), uint16_t(port_)) != 0)
            return current;
    } else {
        in_addr source{};
        if (!net::sourceAddressTowards(destination.u.in.sin_addr, source))
            return current;
        sa_init(&wanted, AF_INET);
        wanted.u.in.sin_addr = source;
        sa_set_port(&wanted, uint16_t(port_));
    }
    for (const Entry& entry : entries_) {
        // Ports are left out of the comparison: with port_ 5060 and a TLS entry on 5061, the entry
        // still matches and is returned with its own 5061.
        if (entry.transport == transport && sa_cmp(&entry.address, &wanted, SA_ADDR)) {
            moveToFront(entry);
            return entry.address;
        }
    }
    // An address that appeared after start-up (a VPN, say): listen on it too.
    if (!given_.empty() || !addOne(transport, wanted))
        return current;
    moveToFront(entries_.back());
    return wanted;
}

// Prepares the choice before a request to host is built. A literal address is settled at once; a
// name uses its last known address now, while a lookup refreshes it for later.
void TransportSet::selectForHost(enum sip_transp transport, const std::string& host) {
    struct sa destination;
    if (sa_set_str(&destination, host.c_str(), 0) == 0) {
        select(transport, destination);
        return;
    }
    auto known = lastByHost_.find(host);
    if (known != lastByHost_.end())
        select(transport, known->second);
    // With a configured address the answer could not change the source, so no query is made. The
    // limit bounds queries waiting on a slow server.
    if (!dns_ || host.empty() || !given_.empty() || lookups_.size() >= kPendingLookups)
        return;
    // Stored before the query starts, as libre writes the query pointer into it and passes it back
    // to onLookup.
    lookups_.push_back(std::make_unique<Lookup>(Lookup{this, transport, host, nullptr}));
    Lookup* lookup = lookups_.back().get();
    if (dnsc_query(&lookup->query, dns_, host.c_str(), DNS_TYPE_A, DNS_CLASS_IN, true, onLookup,
                   lookup) != 0)
        forget(lookup);
}

void TransportSet::forget(const Lookup* lookup) {
    for (auto it = lookups_.begin(); it != lookups_.end(); ++it) {
        if (it->get() == lookup) {
            lookups_.erase(it);
            return;
        }
    }
}

void TransportSet::onLookup(int err, const struct dnshdr*, struct list* answers, struct list*,
                            struct list*, void* arg) {
    auto* lookup = static_cast<Lookup*>(arg);
    TransportSet& self = *lookup->owner;
    // On an error or an empty answer the loop is skipped and the lookup is just forgotten;
    // otherwise the first A record is taken, past any CNAME records ahead of it.
    for (struct le* element = answers && !err ? list_head(answers) : nullptr; element;
         element = element->next) {
        const auto* record = static_cast<const struct dnsrr*>(element->data);
        if (!record || record->type != DNS_TYPE_A)
            continue;
        struct sa destination;
        sa_set_in(&destination, record->rdata.a.addr, 0);
        self.lastByHost_[lookup->host] = destination;
        self.select(lookup->transport, destination);
        break;
    }
    // libre has already cleared lookup->query and frees the query itself.
    self.forget(lookup);
}

struct sa TransportSet::prepareSend(enum sip_transp transport, const struct sa& libreSource,
                                    const struct sa& destination, struct mbuf* mb,
                                    const std::string& nextHopHost) {
    if (!nextHopHost.empty())
        lastByHost_[nextHopHost] = destination;
    struct sa local = select(transport, destination);
    if (isStream(transport)) {
        // A request on an open connection leaves from that connection's local end, whose port
        // usually differs from the listener's.
        const struct sa connection = connectionAddress(transport, destination);
        if (sa_isset(&connection, SA_ALL))
            local = connection;
    }
    if (!sa_isset(&local, SA_ADDR))
        local = libreSource;
    if (mb && !sa_cmp(&local, &libreSource, SA_ALL))
        rewriteVia(mb, local);
    return local;
}

void TransportSet::noteWire(bool outgoing, enum sip_transp transport, const struct sa& source,
                            const struct sa& destination) {
    if (!isStream(transport))
        return;
    const struct sa& peer = outgoing ? destination : source;
    const struct sa& local = outgoing ? source : destination;
    // Both ends need an address and a port, or the entry could not be matched or used later.
    if (!sa_isset(&local, SA_ALL) || !sa_isset(&peer, SA_ALL))
        return;
    if (streams_)
        streams_->hookConnection(transport, peer);
    // Losing the map is cheap: prepareSend uses the listener's address until the next message on a
    // connection records it again.
    if (connections_.size() >= kRememberedConnections)
        connections_.clear();  // closed ones are forgotten; this bounds the open ones
    connections_[{int(transport), text(peer)}] = local;
}

// An unknown peer yields an AF_UNSPEC address, which callers detect with sa_isset.
struct sa TransportSet::connectionAddress(enum sip_transp transport, const struct sa& peer) const {
    auto found = connections_.find({int(transport), text(peer)});
    if (found != connections_.end())
        return found->second;
    struct sa none;
    sa_init(&none, AF_UNSPEC);
    return none;
}

// Answers only from what prepareSend or a finished lookup has stored for host; it starts no lookup
// itself.
struct sa TransportSet::connectionTowards(enum sip_transp transport,
                                         const std::string& host) const {
    auto known = lastByHost_.find(host);
    if (known != lastByHost_.end())
        return connectionAddress(transport, known->second);
    struct sa none;
    sa_init(&none, AF_UNSPEC);
    return none;
}

}  // namespace halvero::sip
