// Sees every SIP message that arrives over one of the stack's TCP or TLS
// connections (TLS already decrypted) before libre decodes it. libre 1.1.0 closes a
// connection whose message it cannot decode (to it a request of another SIP version
// reads as a malformed response) and offers no hook before that: the filter sits as
// a helper on each connection's TCP socket, frames the stream itself and keeps back
// the messages it takes; libre gets the others whole, in order.
//
// The same helper sees every message the stack writes into a connection (before TLS
// encrypts it): libre's own answers, ACK, BYE and CANCEL included. An outgoing
// rewrite, when set, gives the text to send in its place, as on UDP; what goes out
// is always one message that frames as it did (see rewriteStreamMessage).
//
// A connection closed for whatever reason (by the peer, broken, or by libre itself) is
// reported, once, to whoever asked (see reportClosed): libre tells nothing of it to
// the usage whose requests it carried, and a registration must follow its flow onto a
// new connection, since the server reaches us only through it.
//
// It reaches libre's private listening sockets and connections (see libre_layout.h):
// a listening socket hands each new connection to the filter before its first byte
// is read, and a connection the stack opened is hooked when its first message is
// traced. On a libre whose layouts are off it hooks nothing: libre alone decides.
//
// Thread: every operation on the stack thread or with the stack lock held.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sip/libre.h"

namespace halvero::sip {

namespace libre_layout {
struct KeepAliveHead;
}

// Sends a ready-made message through libre (its trace sees it) on socket: a UDP
// transport's socket or a stream connection of the stack.
int sendText(struct sip* stack, void* socket, enum sip_transp transport,
             const struct sa& destination, std::string_view text);

// The text to send in place of an outgoing message, or nothing to send it as it
// is. transport: the one it leaves on; local: the address of the socket (on TCP and
// TLS the connection's own). Called with the stack lock held.
using OutgoingRewrite = std::function<std::optional<std::string>(
    enum sip_transp transport, const struct sa& local, std::string_view message)>;

class StreamMessageFilter {
public:
    // What becomes of one message: libre gets it as it came (Pass) or text in its place
    // (Replace, one message with the same body); or it is kept from libre (Take) and text,
    // when not empty, is the answer sent back on its connection.
    struct Verdict {
        enum class Action { Pass, Replace, Take };
        Action action = Action::Pass;
        std::string text;
    };
    // source: the peer.
    using Filter = std::function<Verdict(const struct sa& source, std::string_view message)>;
    StreamMessageFilter(struct sip* stack, Filter filter)
        : stack_(stack), filter_(std::move(filter)) {}
    // Rewrites what the stack sends on every connection hooked from now on (and on
    // those hooked already).
    void rewriteOutgoing(OutgoingRewrite rewrite) { rewrite_ = std::move(rewrite); }
    // Told when a hooked connection closes: its transport, its peer and libre's reason
    // (ETIMEDOUT when libre closed it for idling). Called on the stack thread with the
    // stack lock held, inside libre's close.
    using Closed = std::function<void(enum sip_transp transport, const struct sa& peer, int err)>;
    void reportClosed(Closed closed) { closed_ = std::move(closed); }
    // Unhooks every socket and connection: nothing of libre calls into it after.
    ~StreamMessageFilter();
    StreamMessageFilter(const StreamMessageFilter&) = delete;
    StreamMessageFilter& operator=(const StreamMessageFilter&) = delete;

    // Filters every connection the listening socket of a TCP or TLS transport
    // accepts. transport: libre's transport object, already checked by the caller to
    // be of this stack, of a stream type and bound to address.
    void hookListener(void* transport, const struct sa& address);
    // Filters the stack's connection to peer when it is not yet.
    void hookConnection(enum sip_transp transport, const struct sa& peer);
    // Unhooks every socket and connection.
    void release();

private:
    struct Listener {
        StreamMessageFilter* owner;
        struct tcp_sock* socket;
        tcp_conn_h* libreHandler;
        void* libreArgument;
    };
    struct Connection {
        StreamMessageFilter* owner;
        void* libreConnection;  // struct sip_conn
        struct tcp_conn* tcp;   // its TCP connection, only touched from its own helper calls
        enum sip_transp transport;
        struct sa peer;
        struct tcp_helper* helper;  // one reference ours: still attached while it has two
        std::string pending;        // bytes of a message not yet complete
        bool passThrough = false;   // a message that cannot be framed: libre decides
        // Our entry in libre's keep-alive list of the connection; libre owns and frees it.
        libre_layout::KeepAliveHead* closeWatch = nullptr;
    };
    static void onAccept(const struct sa* peer, void* arg);
    static bool onEstablished(int* err, bool active, void* arg);
    static bool onSend(int* err, struct mbuf* mb, void* arg);
    static bool onReceive(int* err, struct mbuf* mb, bool* established, void* arg);
    static void onClosed(int err, void* arg);
    static void onCloseWatchFreed(void* arg);
    void watchClose(Connection& connection);
    static void unwatchClose(Connection& connection);
    void attach(void* libreConnection, enum sip_transp transport, const struct sa& peer);
    void* findConnection(enum sip_transp transport, const struct sa& peer) const;
    void pruneClosed();
    bool receive(Connection& connection, struct mbuf* mb);
    bool send(Connection& connection, struct mbuf* mb, int& err);

    struct sip* stack_;
    Filter filter_;
    OutgoingRewrite rewrite_;
    Closed closed_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace halvero::sip
