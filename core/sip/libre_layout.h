// The opening fields of libre 1.1.0's private objects (src/sip/sip.h,
// src/sip/transp.c, src/tcp/tcp.c, src/tls/openssl/tls_tcp.c) that the agent reaches
// past the library's interface: the transport list's order (its only choice of
// transport), a UDP transport's socket, the TCP sockets and connections its SIP
// transports own, the list that hears of a connection's close, and the messages
// waiting on a TLS connection whose handshake starts.
// Whoever reads one checks it against what the public interface reports (the
// stack, the type, the addresses) before trusting it, and reads nothing unless
// usable() holds: on another libre these fields are other fields.
#pragma once

#include "core/sip/libre.h"

namespace halvero::sip::libre_layout {

// True when the running libre is the release these layouts were read from (the one
// the build requires). Decided once, on first use; when false every feature built on
// the layouts is off and the core's log says so. Thread: any.
bool usable();

// For tests: the version string compared in place of the running library's (null:
// the library's own again), decided anew at once.
void fakeRunningVersion(const char* version);

// struct sip: the transport list, then the lists and tables up to the connections.
struct StackHead {
    struct list transports;
    struct list listeners;
    struct list requests;
    struct hash* clientTransactions;
    struct hash* serverTransactions;
    struct hash* mergedTransactions;
    struct hash* connections;  // struct sip_conn, by the peer's address
};

// struct sip_transport.
struct TransportHead {
    struct le le;
    struct sa laddr;
    struct sip* sip;
    struct tls* tls;
    void* sock;  // udp_sock or tcp_sock (listening)
    enum sip_transp tp;
};

// struct sip_conn: one TCP or TLS connection of the stack.
struct ConnectionHead {
    struct le he;
    struct list queue;
    struct list keepAlives;
    struct tmr timer;
    struct tmr keepAliveTimer;
    struct sa laddr;
    struct sa paddr;
    struct tls_conn* sc;  // set on TLS
    struct tcp_conn* tc;
    struct mbuf* mb;
    struct sip* sip;
};

// struct sip_connqent: a message waiting in a connection's queue until it is up.
struct QueuedMessageHead {
    struct le le;
    struct mbuf* mb;
};

// struct tls_conn (the OpenSSL backend): the SSL object of one TLS connection.
struct TlsConnectionHead {
    struct ssl_st* ssl;
};

// struct sip_keepalive (src/sip/sip.h): an entry of a connection's keep-alive list.
// libre tells every entry when it closes the connection, for whatever reason, and frees
// it; an entry of ours there carries no keep-alive timer.
struct KeepAliveHead {
    struct le le;
    void* owner;  // libre's struct sip_keepalive **, cleared by its destructor
    sip_keepalive_h* handler;
    void* arg;
};

// struct tcp_sock: a listening socket and what it calls for each connection.
struct TcpSocketHead {
    int fd;
    int fdc;
    tcp_conn_h* connh;
    void* arg;
};

// struct tcp_helper starts with its element of the connection's helper list.
inline struct le* helperElement(struct tcp_helper* helper) {
    return reinterpret_cast<struct le*>(helper);
}

inline struct list* transportList(struct sip* stack) {
    return &reinterpret_cast<StackHead*>(stack)->transports;
}

}  // namespace halvero::sip::libre_layout
