/*
 * Works out which host a TLS connection was opened for and ties the certificate check to it.
 * dialledTlsHost() searches the stack's connections for the one using ssl, passes its first queued
 * message to requestNextHop(), and falls back to the peer's address. expectTlsPeer() sets the
 * resulting host on ssl before the handshake, and refuseTlsPeer() makes verification fail when
 * there is none. The search relies on libre's private layouts, so usable() must hold first.
 */
#include "core/sip/tls_peer_identity.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/sip/libre_layout.h"

namespace halvero::sip {
namespace {

using libre_layout::ConnectionHead;

// A maddr parameter overrides the host: sip:a.example;maddr=b.example gives b.example.
std::string hostOf(const struct uri& uri) {
    struct pl maddr;
    if (msg_param_decode(&uri.params, "maddr", &maddr) == 0 && pl_isset(&maddr))
        return std::string(maddr.p, maddr.l);
    return std::string(uri.host.p ? uri.host.p : "", uri.host.l);
}

struct TlsConnectionQuery {
    struct sip* stack;
    const SSL* ssl;
    const ConnectionHead* found;
};

bool matchTlsConnection(struct le* element, void* arg) {
    auto* query = static_cast<TlsConnectionQuery*>(arg);
    const auto* connection = static_cast<const ConnectionHead*>(element->data);
    if (!connection || connection->sip != query->stack || !connection->sc || !connection->tc)
        return false;
    // The layout holds if the peer is the one the TCP connection itself reports; only
    // then is the TLS object it points to read.
    struct sa peer;
    // Evaluation order matters: the cast is reached only after both peer addresses agree.
    if (tcp_conn_peer_get(connection->tc, &peer) != 0 ||
        !sa_cmp(&peer, &connection->paddr, SA_ALL) ||
        reinterpret_cast<const libre_layout::TlsConnectionHead*>(connection->sc)->ssl != query->ssl)
        return false;
    query->found = connection;
    // True ends the walk at the first match.
    return true;
}

// Returning 0 fails verification whatever OpenSSL found.
int refuseEveryCertificate(int, X509_STORE_CTX*) { return 0; }

}  // namespace

std::string requestNextHop(std::string_view message) {
    struct mbuf* copy = mbuf_alloc(message.size() + 1);
    if (!copy)
        return {};
    mbuf_write_mem(copy, reinterpret_cast<const uint8_t*>(message.data()), message.size());
    // Writing moved the position to the end, and decoding starts from it.
    copy->pos = 0;
    struct sip_msg* msg = nullptr;
    std::string host;
    if (sip_msg_decode(&msg, copy) == 0 && msg->req) {
        host = hostOf(msg->uri);
        const struct sip_hdr* route = sip_msg_hdr(msg, SIP_HDR_ROUTE);
        struct sip_addr first;
        // Only a Route with lr replaces the host: <sip:p.example;lr> gives p.example, while
        // without lr the request URI's host stands.
        struct pl end;
        if (route && sip_addr_decode(&first, &route->val) == 0 &&
            msg_param_exists(&first.uri.params, "lr", &end) == 0)
            host = hostOf(first.uri);
    }
    // The parsed fields point into the message, so host had to be copied out before this.
    mem_deref(msg);
    mem_deref(copy);
    return host;
}

std::optional<std::string> dialledTlsHost(struct sip* stack, const SSL* ssl) {
    // Not told on another libre: the caller then refuses the connection.
    if (!libre_layout::usable())
        return std::nullopt;
    const struct hash* table = reinterpret_cast<const libre_layout::StackHead*>(stack)->connections;
    if (!table || !ssl)
        return std::nullopt;
    TlsConnectionQuery query{stack, ssl, nullptr};
    hash_apply(table, matchTlsConnection, &query);
    if (!query.found)
        return std::nullopt;
    const struct le* first = list_head(&query.found->queue);
    const auto* queued =
        first ? static_cast<const libre_layout::QueuedMessageHead*>(first->data) : nullptr;
    if (queued && queued->mb) {
        const struct mbuf* mb = queued->mb;
        std::string host = requestNextHop(std::string_view(
            reinterpret_cast<const char*>(mb->buf + mb->pos), mb->end - mb->pos));
        if (!host.empty())
            return host;
    }
    // An address literal makes expectTlsPeer() compare the certificate's IP entries instead of its
    // names.
    char address[64] = "";
    if (sa_ntop(&query.found->paddr, address, sizeof(address)) != 0)
        return std::nullopt;
    return std::string(address);
}

bool expectTlsPeer(SSL* ssl, const std::string& host) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An empty host must fail here, because OpenSSL takes an empty name as no name check at all.
    // Name and address are separate settings that are both enforced, so earlier values of each are
    // cleared first.
    if (!param || host.empty() ||
        X509_VERIFY_PARAM_set1_host(param, nullptr, 0) != 1 ||
        X509_VERIFY_PARAM_set1_ip(param, nullptr, 0) != 1)
        return false;
    struct sa address;
    if (sa_set_str(&address, host.c_str(), 0) == 0)
        return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    // Server Name Indication carries host names only, never an address (RFC 6066).
    return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
           SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

// SSL_VERIFY_PEER is needed too: without it a client carries on after a failed verification.
void refuseTlsPeer(SSL* ssl) { SSL_set_verify(ssl, SSL_VERIFY_PEER, refuseEveryCertificate); }

}  // namespace halvero::sip
