/*
 * Stands between libre and its TCP and TLS connections, so that SIP messages can be passed,
 * replaced or taken on the way in and rewritten on the way out. hookConnection, which onAccept
 * calls for accepted connections, attaches a TCP helper that feeds receive and send, and a
 * keep-alive entry that tells of the close. The helper's reference count is the state shared with
 * libre: two while it is attached, one once the connection has gone. Closed records stay until
 * hookConnection prunes them or release detaches everything.
 */
#include "core/sip/stream_message_filter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "core/sip/libre_layout.h"
#include "core/sip/stream_framing.h"
#include "core/sip/wire_text.h"

namespace halvero::sip {
namespace {

using libre_layout::ConnectionHead;

// Above TLS (layer 0), so that a TLS connection's bytes arrive decrypted.
constexpr int kHelperLayer = 1;

struct ConnectionQuery {
    struct sip* stack;
    enum sip_transp transport;
    const struct sa* peer;
    void* found;
};

// The hash bucket may hold other peers and transports, so each entry is checked in full. An entry
// with sc set counts as TLS and one without as TCP, since the same peer address could have either.
bool matchConnection(struct le* element, void* arg) {
    auto* query = static_cast<ConnectionQuery*>(arg);
    const auto* connection = static_cast<const ConnectionHead*>(element->data);
    if (!connection || connection->sip != query->stack || !connection->tc ||
        (connection->sc != nullptr) != (query->transport == SIP_TRANSP_TLS) ||
        !sa_cmp(&connection->paddr, query->peer, SA_ALL))
        return false;
    struct sa local;
    if (tcp_conn_local_get(connection->tc, &local) != 0 ||
        !sa_cmp(&local, &connection->laddr, SA_ALL))
        return false;
    query->found = element->data;
    return true;
}

}  // namespace

int sendText(struct sip* stack, void* socket, enum sip_transp transport,
             const struct sa& destination, std::string_view text) {
    struct mbuf* out = mbuf_alloc(text.size());
    if (!out)
        return ENOMEM;
    mbuf_write_mem(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Writing moved pos to the end and sip_send reads from pos on, so without this the buffer
    // would look empty.
    out->pos = 0;
    const int err = sip_send(stack, socket, transport, &destination, out);
    mem_deref(out);
    return err;
}

StreamMessageFilter::~StreamMessageFilter() { release(); }

void StreamMessageFilter::hookListener(void* transport, const struct sa& address) {
    if (!libre_layout::usable())
        return;
    const auto* head = static_cast<const libre_layout::TransportHead*>(transport);
    auto* socket = static_cast<struct tcp_sock*>(head->sock);
    if (!socket)
        return;
    auto* socketHead = reinterpret_cast<libre_layout::TcpSocketHead*>(socket);
    struct sa bound;
    // The handler's argument must still be the transport. This also stops a second hook on the
    // same socket: arg then points to our Listener, and onAccept would be saved as if it were
    // libre's handler.
    if (socketHead->arg != transport || !socketHead->connh ||
        tcp_sock_local_get(socket, &bound) != 0 || !sa_cmp(&bound, &address, SA_ALL))
        return;
    // On the heap, so that the pointer stored in arg below stays valid when the vector grows.
    listeners_.push_back(std::make_unique<Listener>(
        Listener{this, socket, socketHead->connh, socketHead->arg}));
    // Keeps the socket alive until release has written the saved handler back into it.
    mem_ref(socket);
    socketHead->connh = onAccept;
    socketHead->arg = listeners_.back().get();
}

void StreamMessageFilter::onAccept(const struct sa* peer, void* arg) {
    auto* listener = static_cast<Listener*>(arg);
    // libre makes the connection (and starts TLS on it) before anything is read.
    listener->libreHandler(peer, listener->libreArgument);
    const auto* transport = static_cast<const libre_layout::TransportHead*>(listener->libreArgument);
    if (peer)
        listener->owner->hookConnection(transport->tp, *peer);
}

void* StreamMessageFilter::findConnection(enum sip_transp transport,
                                          const struct sa& peer) const {
    if (!libre_layout::usable())
        return nullptr;
    const struct hash* table = reinterpret_cast<const libre_layout::StackHead*>(stack_)->connections;
    if (!table)
        return nullptr;
    ConnectionQuery query{stack_, transport, &peer, nullptr};
    hash_lookup(table, sa_hash(&peer, SA_ALL), matchConnection, &query);
    return query.found;
}

void StreamMessageFilter::hookConnection(enum sip_transp transport, const struct sa& peer) {
    if (transport != SIP_TRANSP_TCP && transport != SIP_TRANSP_TLS)
        return;
    void* libreConnection = findConnection(transport, peer);
    if (!libreConnection)
        return;
    // Must come before the pointer comparison: a new connection may be allocated at the address of
    // a closed one, and the stale record would make it look hooked already.
    pruneClosed();
    for (const auto& connection : connections_) {
        if (connection->libreConnection == libreConnection)
            return;
    }
    struct tcp_conn* tcp = static_cast<ConnectionHead*>(libreConnection)->tc;
    // The helper and the close watch keep raw pointers to this record, so it must not move when
    // the vector does.
    auto connection = std::make_unique<Connection>(
        Connection{this, libreConnection, tcp, transport, peer, nullptr, {}, false});
    if (tcp_register_helper(&connection->helper, tcp, kHelperLayer, onEstablished, onSend,
                            onReceive, connection.get()) != 0)
        return;
    // Now there are two references, the connection's and ours; pruneClosed and release read the
    // count to learn whether libre still has the helper.
    mem_ref(connection->helper);
    watchClose(*connection);
    connections_.push_back(std::move(connection));
}

// Hangs an entry of ours on the connection's keep-alive list, whose handler libre calls with the
// error on closing. If this fails, messages are still filtered but the close goes unreported.
void StreamMessageFilter::watchClose(Connection& connection) {
    if (!libre_layout::usable())
        return;
    auto* watch = static_cast<libre_layout::KeepAliveHead*>(
        mem_zalloc(sizeof(libre_layout::KeepAliveHead), onCloseWatchFreed));
    if (!watch)
        return;
    watch->handler = onClosed;
    watch->arg = &connection;
    auto* head = static_cast<ConnectionHead*>(connection.libreConnection);
    list_append(&head->keepAlives, &watch->le, watch);
    connection.closeWatch = watch;
}

// libre frees the entry when it closes the connection (just before it calls onClosed)
// or when the connection goes without a close; we free it when we let go first.
void StreamMessageFilter::onCloseWatchFreed(void* arg) {
    auto* watch = static_cast<libre_layout::KeepAliveHead*>(arg);
    list_unlink(&watch->le);
    // Keeps closeWatch from dangling, so that unwatchClose cannot free the entry a second time.
    if (watch->arg)
        static_cast<Connection*>(watch->arg)->closeWatch = nullptr;
}

void StreamMessageFilter::unwatchClose(Connection& connection) {
    if (!connection.closeWatch)
        return;
    // Cleared first, because mem_deref runs onCloseWatchFreed at once and a null arg keeps it out
    // of the record.
    connection.closeWatch->arg = nullptr;
    mem_deref(connection.closeWatch);
    connection.closeWatch = nullptr;
}

void StreamMessageFilter::onClosed(int err, void* arg) {
    const auto* connection = static_cast<const Connection*>(arg);
    if (!connection || !connection->owner->closed_)
        return;
    // What is told may send (a BYE, a NOTIFY) and so prune this connection's record.
    const enum sip_transp transport = connection->transport;
    const struct sa peer = connection->peer;
    connection->owner->closed_(transport, peer, err);
}

// A closed connection has dropped its reference to the helper: only ours is left.
void StreamMessageFilter::pruneClosed() {
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& connection) {
        if (mem_nrefs(connection->helper) > 1)
            return false;
        unwatchClose(*connection);
        mem_deref(connection->helper);
        return true;
    });
}

// Each listening socket gets its handler back while our reference still holds it, and the records
// go only after libre has stopped pointing to them. A second call finds both lists empty.
void StreamMessageFilter::release() {
    for (auto& listener : listeners_) {
        auto* head = reinterpret_cast<libre_layout::TcpSocketHead*>(listener->socket);
        head->connh = listener->libreHandler;
        head->arg = listener->libreArgument;
        mem_deref(listener->socket);
    }
    listeners_.clear();
    for (auto& connection : connections_) {
        unwatchClose(*connection);
        if (mem_nrefs(connection->helper) > 1) {
            // Still on its connection's list: off it, with the list's reference.
            list_unlink(libre_layout::helperElement(connection->helper));
            mem_deref(connection->helper);
        }
        mem_deref(connection->helper);
    }
    connections_.clear();
}

// False leaves the event to the other helpers and to libre.
bool StreamMessageFilter::onEstablished(int*, bool, void*) { return false; }

bool StreamMessageFilter::onSend(int* err, struct mbuf* mb, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    return err && mb && connection->owner->send(*connection, mb, *err);
}

// Returning false lets libre send its own buffer unchanged; true means the send was dealt with
// here, with err as its result.
bool StreamMessageFilter::send(Connection& connection, struct mbuf* mb, int& err) {
    if (!rewrite_)
        return false;
    // libre hands each message (or a CR LF keep-alive) to the connection whole.
    const std::optional<std::string_view> message = outgoingSipText(mb);
    if (!message)
        return false;
    struct sa local;
    if (tcp_conn_local_get(connection.tcp, &local) != 0)
        return false;
    const std::optional<std::string> rewritten =
        rewriteStreamMessage(*message, [&](std::string_view text) {
            return rewrite_(connection.transport, local, text);
        });
    if (!rewritten)
        return false;
    // libre may still hold its buffer (a queued message): the copy goes on below this
    // helper, to TLS or to the socket.
    struct mbuf* copy = mbufHolding(*rewritten);
    if (!copy) {
        // The sender gets the error and nothing goes out, rather than the text without its
        // rewrite.
        err = ENOMEM;
        return true;
    }
    err = tcp_send_helper(connection.tcp, copy, connection.helper);
    mem_deref(copy);
    return true;
}

bool StreamMessageFilter::onReceive(int*, struct mbuf* mb, bool*, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    return connection->owner->receive(*connection, mb);
}

// Returns true to hold a chunk back from libre, false to let it read mb. If a 500-byte message
// comes as 300 and 200 bytes, the first call keeps 300 in pending and returns true; the second
// frames all 500 and puts them in mb.
bool StreamMessageFilter::receive(Connection& connection, struct mbuf* mb) {
    if (connection.passThrough)
        return false;
    connection.pending.append(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    std::string forward;  // what libre gets, in the order it came
    size_t taken = 0;
    while (taken < connection.pending.size()) {
        std::string_view rest = std::string_view(connection.pending).substr(taken);
        // Keep-alive line ends between messages go to libre as they are.
        const size_t blanks = std::min(rest.find_first_not_of("\r\n"), rest.size());
        if (blanks > 0) {
            forward.append(rest.substr(0, blanks));
            taken += blanks;
            continue;
        }
        const StreamFrame frame = nextStreamFrame(rest);
        if (frame.kind == StreamFrame::Kind::Incomplete)
            break;
        if (frame.kind == StreamFrame::Kind::Unframable) {
            // libre refuses it as it always did; nothing after it is framed any more.
            connection.passThrough = true;
            forward.append(rest);
            // Empties pending as well, so that later chunks can go straight to libre without
            // overtaking held bytes.
            taken = connection.pending.size();
            break;
        }
        const std::string_view message = rest.substr(0, frame.length);
        const Verdict verdict = filter_(connection.peer, message);
        if (verdict.action == Verdict::Action::Pass) {
            forward.append(message);
        } else if (verdict.action == Verdict::Action::Replace) {
            forward.append(verdict.text);
        } else if (!verdict.text.empty()) {
            // The answer leaves at once, before libre has been given the earlier messages gathered
            // in forward.
            sendText(stack_, connection.libreConnection, connection.transport, connection.peer,
                     verdict.text);
        }
        taken += frame.length;
    }
    connection.pending.erase(0, taken);
    if (forward.empty())
        return true;  // nothing for libre yet
    // libre reads on from this same buffer, so its contents are replaced by what was let through.
    // That can be longer than the chunk that came; the write grows the buffer as needed.
    mbuf_rewind(mb);
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(forward.data()), forward.size());
    mb->pos = 0;
    return false;
}

}  // namespace halvero::sip
