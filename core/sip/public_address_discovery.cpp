/*
 * Learns from a STUN server which public IPv4 address and port a socket is seen under, and
 * rewrites Contact headers with a public address. start() resolves the server if needed, sendTry()
 * sends a request and arms the timer, takeDatagram() picks the answer out of incoming datagrams,
 * and finish() ends the run and hands the result to done_. contactWithPublicAddress() shares none
 * of that state and works on a message's text alone.
 */
#include "core/sip/public_address_discovery.h"

#include <arpa/inet.h>

#include <cctype>
#include <vector>

namespace halvero::sip {
namespace {

// A public address must be one a peer can send to.
bool isUnicast(const struct sa& address) {
    if (sa_af(&address) != AF_INET || sa_port(&address) == 0)
        return false;
    const uint32_t host = ntohl(address.u.in.sin_addr.s_addr);
    return host != 0 && host != 0xffffffffu && (host >> 28) != 0xe;
}

// SIP text fails the first-byte test: "S" is 0x53, and 0x53 & 0xc0 is 0x40. The size is checked
// first because the cookie is read from bytes 4 to 7.
bool looksLikeStun(std::string_view datagram) {
    // RFC 5389 6: the two top bits zero and the magic cookie in place.
    if (datagram.size() < stun::kHeaderSize || (uint8_t(datagram[0]) & 0xc0) != 0)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
    const uint32_t cookie = uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 |
                            uint32_t(bytes[6]) << 8 | uint32_t(bytes[7]);
    return cookie == stun::kMagicCookie;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

PublicAddressDiscovery::PublicAddressDiscovery(struct dnsc* dns, SocketTowards socketTowards,
                                               Done done, Timing timing)
    : dns_(dns), socketTowards_(std::move(socketTowards)), done_(std::move(done)),
      timing_(timing) {
    tmr_init(&timer_);
}

PublicAddressDiscovery::~PublicAddressDiscovery() { cancel(); }

// Can be called at any time, also twice. It ends the run without calling done_, and only forgets
// socket_, as no reference to it is held here.
void PublicAddressDiscovery::cancel() {
    tmr_cancel(&timer_);
    query_ = static_cast<struct dns_query*>(mem_deref(query_));
    running_ = false;
    socket_ = nullptr;
}

void PublicAddressDiscovery::start(const std::string& server, int port) {
    cancel();
    // Checked before the cast to uint16_t below, where 70000 would turn into 4464. Here, and when
    // a lookup cannot be started, done_ runs before start() returns.
    if (server.empty() || port <= 0 || port > 65535) {
        if (done_)
            done_(std::nullopt);
        return;
    }
    running_ = true;
    port_ = port;
    triesLeft_ = timing_.tries;
    if (sa_set_str(&server_, server.c_str(), uint16_t(port)) == 0) {
        sendTry();
        return;
    }
    // A name: looked up without blocking, through the agent's DNS client (which
    // asks the system's resolver, /etc/hosts included).
    if (!dns_ || dnsc_query(&query_, dns_, server.c_str(), DNS_TYPE_A, DNS_CLASS_IN, true,
                            onResolved, this) != 0)
        finish(std::nullopt);
}

void PublicAddressDiscovery::onResolved(int err, const struct dnshdr*, struct list* answers,
                                        struct list*, struct list*, void* arg) {
    auto* self = static_cast<PublicAddressDiscovery*>(arg);
    self->query_ = static_cast<struct dns_query*>(mem_deref(self->query_));
    if (!self->running_)
        return;
    for (struct le* element = err ? nullptr : list_head(answers); element;
         element = element->next) {
        const auto* record = static_cast<const struct dnsrr*>(element->data);
        if (record && record->type == DNS_TYPE_A) {
            sa_set_in(&self->server_, record->rdata.a.addr, uint16_t(self->port_));
            self->sendTry();
            return;
        }
    }
    self->finish(std::nullopt);  // an unknown name: nothing is sent
}

void PublicAddressDiscovery::sendTry() {
    // With tries at 3, three requests go out, and the fourth call, made when the last timeout
    // ends, reports failure.
    if (triesLeft_ <= 0) {
        finish(std::nullopt);
        return;
    }
    --triesLeft_;
    // A new id each time: takeDatagram() matches against the latest one only, so a late answer to
    // an earlier try is not taken.
    transaction_ = stun::newTransactionId();
    socket_ = socketTowards_ ? socketTowards_(server_) : nullptr;
    if (socket_) {
        const std::vector<uint8_t> request = stun::buildBindingRequest(transaction_);
        struct mbuf* mb = mbuf_alloc(request.size());
        if (mb) {
            mbuf_write_mem(mb, request.data(), request.size());
            mb->pos = 0;
            udp_send(static_cast<struct udp_sock*>(socket_), &server_, mb);
            mem_deref(mb);
        }
    }
    // A send that failed waits like a lost request: the next try may get through.
    tmr_start(&timer_, uint64_t(timing_.tryTimeout.count()), onTryTimeout, this);
}

void PublicAddressDiscovery::onTryTimeout(void* arg) {
    static_cast<PublicAddressDiscovery*>(arg)->sendTry();
}

bool PublicAddressDiscovery::takeDatagram(const struct sa& source, std::string_view datagram) {
    if (!looksLikeStun(datagram))
        return false;
    // True means the datagram was STUN and is used up, not that it helped. While query_ is set,
    // server_ is not yet this run's address; later the source must match it in address and port.
    if (!running_ || query_ || !sa_cmp(&source, &server_, SA_ALL))
        return true;
    const auto answer = stun::parseBindingResponse(
        reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), transaction_);
    struct sa mapped;
    // An answer that cannot be used leaves the timer running, so the next try still goes out.
    if (!answer || sa_set_str(&mapped, answer->address.c_str(), uint16_t(answer->port)) != 0 ||
        answer->port <= 0 || answer->port > 65535 || !isUnicast(mapped))
        return true;
    finish(mapped);
    return true;
}

void PublicAddressDiscovery::finish(const std::optional<struct sa>& mapped) {
    // Comes before done_, so that the callback may call start() again without its new run being
    // cancelled here.
    cancel();
    if (done_)
        done_(mapped);
}

std::optional<std::string> contactWithPublicAddress(std::string_view message,
                                                    std::string_view local,
                                                    std::string_view publicAddress) {
    const size_t headerEnd = message.find("\r\n\r\n");
    if (local.empty() || headerEnd == std::string_view::npos)
        return std::nullopt;
    std::string out;
    size_t copied = 0;
    // Begins at the end of the first line, so the request or status line is not touched.
    size_t lineStart = message.find("\r\n");
    while (lineStart != std::string_view::npos && lineStart < headerEnd) {
        lineStart += 2;
        const size_t lineEnd = message.find("\r\n", lineStart);
        const std::string_view line = message.substr(lineStart, lineEnd - lineStart);
        const size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (equalNoCase(name, "Contact") || equalNoCase(name, "m")) {
            // Each URI's host part follows "sip:" or "user@" and ends before a
            // character that could continue a port.
            for (size_t at = line.find(local, colon); at != std::string_view::npos;
                 at = line.find(local, at + local.size())) {
                const char before = at > 0 ? line[at - 1] : ' ';
                const size_t after = at + local.size();
                const bool ends = after == line.size() || !std::isdigit(static_cast<unsigned char>(line[after]));
                if ((before == '@' || before == ':') && ends) {
                    out.append(message.substr(copied, lineStart + at - copied));
                    out.append(publicAddress);
                    copied = lineStart + after;
                }
            }
        }
        lineStart = lineEnd;
    }
    if (copied == 0)
        return std::nullopt;
    // The body goes through unchanged, so its Content-Length stays right.
    out.append(message.substr(copied));
    return out;
}

}  // namespace halvero::sip
