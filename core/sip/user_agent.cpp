#include "core/sip/user_agent.h"

#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/api/core.h"
#include "core/sip/invite_sessions.h"
#include "core/sip/legacy_branch.h"
#include "core/sip/libre_layout.h"
#include "core/sip/pager.h"
#include "core/sip/presence.h"
#include "core/sip/sip_event_socket.h"
#include "core/sip/sip_log.h"
#include "core/sip/tls_peer_identity.h"
#include "core/sip/transfers.h"

namespace halvero::sip {
namespace {

// The value of a header in raw message text, by its long or compact name.
std::string rawHeader(std::string_view message, std::string_view name, std::string_view compact) {
    const size_t headerEnd = message.find("\r\n\r\n");
    message = message.substr(0, headerEnd);
    size_t at = 0;
    while ((at = message.find("\r\n", at)) != std::string_view::npos) {
        at += 2;
        const std::string_view line = message.substr(at, message.find("\r\n", at) - at);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view field = line.substr(0, colon);
        while (!field.empty() && field.back() == ' ')
            field.remove_suffix(1);
        if ((field.size() == name.size() && strncasecmp(field.data(), name.data(), name.size()) == 0) ||
            (field.size() == compact.size() &&
             strncasecmp(field.data(), compact.data(), compact.size()) == 0)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return std::string(value);
        }
    }
    return {};
}

}  // namespace

UserAgent::UserAgent(api::Core& core, bool useTls) : core_(core), useTls_(useTls) {
    loop_ = StackLoop::acquire();
    StackCall call(*loop_);
    // Whether libre's private layouts may be read is settled (and logged) before the
    // first transport.
    libre_layout::usable();
    struct sa servers[8];
    uint32_t serverCount = 8;
    char domain[256] = "";
    try {
        resolver_ = std::make_unique<SystemResolver>();
    } catch (const std::exception&) {
        resolver_.reset();
    }
    if (resolver_ && resolver_->running()) {
        // Names from /etc/hosts and NSS as well as DNS: through the system's resolver.
        sa_set_sa(&servers[0], reinterpret_cast<const struct sockaddr*>(&resolver_->address()));
        serverCount = 1;
    } else if (dns_srv_get(domain, sizeof(domain), servers, &serverCount) != 0) {
        serverCount = 0;
    }
    int err = dnsc_alloc(&dns_, nullptr, servers, serverCount);
    if (!err && useTls_) {
        err = tls_alloc(&tls_, TLS_METHOD_SSLV23, nullptr, nullptr);
        if (!err) {
            // The server must prove who it is: the system CA store (SSL_CERT_FILE and
            // SSL_CERT_DIR honoured), TLS 1.2 or later; the host it must prove to be
            // is each connection's own, set as its handshake starts.
            SSL_CTX* context = tls_openssl_context(tls_);
            SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
            SSL_CTX_set_default_verify_paths(context);
            SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
            // libre starts each connection's TLS itself: the checks and the
            // server's name in the ClientHello are set from here.
            SSL_CTX_set_app_data(context, this);
            SSL_CTX_set_info_callback(context, onTlsInfo);
        }
    }
    if (!err)
        err = sip_alloc(&stack_, dns_, 32, 32, 32, nullptr, nullptr, this);
    if (!err) {
        try {
            transports_ = std::make_unique<TransportSet>(stack_, tls_, dns_);
            transports_->filterDatagrams(
                [this](void* socket, const struct sa& source, std::string_view datagram) -> bool {
                    if (discovery_ && discovery_->takeDatagram(source, datagram))
                        return true;
                    const std::optional<std::string> answer = refuseForeignVersion(source, datagram);
                    if (answer && !answer->empty())
                        sendText(stack_, socket, SIP_TRANSP_UDP, source, *answer);
                    return answer.has_value();
                });
            transports_->rewriteIncomingDatagrams(withLegacyBranch);
            transports_->filterStreams(
                [this](const struct sa& source, std::string_view message) {
                    using Verdict = StreamMessageFilter::Verdict;
                    if (auto answer = refuseForeignVersion(source, message))
                        return Verdict{Verdict::Action::Take, std::move(*answer)};
                    // As on UDP; what still cannot be decoded then is answered below.
                    if (auto made = withLegacyBranch(message))
                        return Verdict{Verdict::Action::Replace, std::move(*made)};
                    if (auto answer = refuseUndecodable(source, message))
                        return Verdict{Verdict::Action::Take, std::move(*answer)};
                    return Verdict{};
                });
            transports_->reportClosedConnections(
                [this](enum sip_transp transport, const struct sa& peer, int) {
                    connectionClosed(transport, peer);
                });
            prepareFeatures();
            profile_.transports = transports_.get();
        } catch (const std::exception&) {
            err = ENOMEM;
        }
    }
    if (!err)
        err = sip_listen(&requests_, stack_, true, onRequest, this);
    if (!err) {
        try {
            invites_ = std::make_unique<InviteSessions>(*this);
            eventSocket_ = std::make_unique<SipEventSocket>(stack_);
            pager_ = std::make_unique<Pager>(*this);
            presence_ = std::make_unique<Presence>(*this, *eventSocket_);
            transfers_ = std::make_unique<Transfers>(*this, *eventSocket_);
        } catch (const std::exception&) {
            err = ENOMEM;
        }
    }
    if (err) {
        transfers_.reset();
        presence_.reset();
        pager_.reset();
        eventSocket_.reset();
        invites_.reset();
        mem_deref(requests_);
        if (stack_)
            sip_close(stack_, true);
        mem_deref(stack_);
        mem_deref(tls_);
        mem_deref(dns_);
        throw std::runtime_error("SIP stack could not be built");
    }
    sip_set_trace_handler(stack_, onWire);
}

UserAgent::~UserAgent() {
    {
        StackCall call(*loop_);
        transfers_.reset();
        presence_.reset();
        pager_.reset();
        eventSocket_.reset();
        invites_.reset();
        discovery_.reset();
        // The usages go first: each drops its request in flight, so the forced close
        // that ends the remaining transactions calls back into nothing of ours.
        accounts_.clear();
        requests_ = static_cast<struct sip_lsnr*>(mem_deref(requests_));
        sip_close(stack_, true);
        profile_.transports = nullptr;
        transports_.reset();
        stack_ = static_cast<struct sip*>(mem_deref(stack_));
        tls_ = static_cast<struct tls*>(mem_deref(tls_));
        dns_ = static_cast<struct dnsc*>(mem_deref(dns_));
        events_.clear();
    }
    loop_.reset();  // the last core stops the stack thread
}

std::string UserAgent::getName() { return "UserAgent"; }

void UserAgent::startStackThread() {
    // The process's stack thread already runs (started with the first agent); what
    // remains of starting is leaving the shut-down state.
    dumShutdown_ = false;
}

void UserAgent::queue(std::function<void(api::Core&)> event) {
    events_.push_back(std::move(event));
    core_.wakeCoreThread();
}

void UserAgent::connectionClosed(enum sip_transp transport, const struct sa& peer) {
    if (shuttingDown_)
        return;
    for (auto& [aor, account] : accounts_) {
        if (account.registration)
            account.registration->flowClosed(transport, peer);
    }
}

void UserAgent::process() {
    std::vector<std::function<void(api::Core&)>> ready;
    {
        std::lock_guard<StackLock> guard(StackLoop::lock());
        ready.swap(events_);
    }
    for (auto& event : ready)
        event(core_);
}

void UserAgent::trace(const sip_msg& msg) {
    const char* start = msg.req ? msg.met.p : msg.ver.p;
    const struct mbuf* mb = msg.mb;
    std::string text;
    if (start && mb && start >= reinterpret_cast<const char*>(mb->buf) &&
        start <= reinterpret_cast<const char*>(mb->buf + mb->end)) {
        const char* end = reinterpret_cast<const char*>(mb->buf + mb->end);
        if (pl_isset(&msg.clen)) {
            const char* body = reinterpret_cast<const char*>(mb->buf + mb->pos);
            const size_t bodyLength = pl_u32(&msg.clen);
            if (body >= start && body <= end && size_t(end - body) > bodyLength)
                end = body + bodyLength;
        }
        text.assign(start, end);
    }
    const int key = dialogKeys_.keyFor(std::string(msg.callid.p ? msg.callid.p : "", msg.callid.l));
    queue([key, text = std::move(text)](api::Core& core) { core.onSipMessage(key, text); });
}

void UserAgent::onWire(bool outgoing, enum sip_transp transport, const struct sa* source,
                       const struct sa* destination, const uint8_t* packet, size_t length,
                       void* arg) {
    const std::string_view text(reinterpret_cast<const char*>(packet), length);
    SipLog::instance().message(outgoing, text);
    if (arg && source && destination && static_cast<UserAgent*>(arg)->transports_) {
        auto& self = *static_cast<UserAgent*>(arg);
        self.transports_->noteWire(outgoing, transport, *source, *destination);
    }
    if (!outgoing && arg) {
        auto& self = *static_cast<UserAgent*>(arg);
        InviteSessions::wireReceived(self, text);
        if (self.transfers_) self.transfers_->wireReceived(text);
    }
    // A SUBSCRIBE about to leave is shown to the host like a received message.
    if (outgoing && arg && text.rfind("SUBSCRIBE ", 0) == 0) {
        auto* self = static_cast<UserAgent*>(arg);
        const int key = self->dialogKeys_.keyFor(rawHeader(text, "Call-ID", "i"));
        self->queue([key, message = std::string(text)](api::Core& core) {
            core.onSipMessage(key, message);
        });
    }
}

bool UserAgent::addTransport(enum sip_transp transport, int port, const std::string& address) {
    StackCall call(*loop_);
    std::vector<std::string> addresses;
    if (!address.empty())
        addresses.push_back(address);
    if (!transports_->add(transport, port, addresses, address))
        return false;
    if (localPort_ == 0) {
        localPort_ = port;
        profile_.transport = transport;
    }
    return true;
}

bool UserAgent::addUdpStunTransport(int port, int, const std::string& localAddress) {
    if (!addTransport(SIP_TRANSP_UDP, port, localAddress))
        return false;
    StackCall call(*loop_);
    stunTransport_ = true;  // its sockets are the SIP sockets the discovery sends from
    return true;
}
bool UserAgent::addUdpTransport(int port) { return addTransport(SIP_TRANSP_UDP, port, {}); }
bool UserAgent::addTcpTransport(int port, const std::string& localAddress) {
    return addTransport(SIP_TRANSP_TCP, port, localAddress);
}
bool UserAgent::addTlsTransport(int port, const std::string& localAddress) {
    return tls_ && addTransport(SIP_TRANSP_TLS, port, localAddress);
}

void UserAgent::onTlsInfo(const SSL* constSsl, int where, int) {
    SSL* ssl = const_cast<SSL*>(constSsl);
    // Once, before the first ClientHello: a renegotiation keeps what that checked.
    if (!(where & SSL_CB_HANDSHAKE_START) || SSL_is_server(ssl) || !SSL_in_before(ssl))
        return;
    auto* self = static_cast<UserAgent*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    // Every connection checks the host it was opened for: the outbound proxy or
    // server when the request goes through one, else the host dialled. One context
    // serves every connection, so nothing of this is set on the context itself.
    const std::optional<std::string> host =
        self ? dialledTlsHost(self->stack_, ssl) : std::nullopt;
    if (!host || !expectTlsPeer(ssl, *host))
        refuseTlsPeer(ssl);
}

void UserAgent::startUp(const std::string& aor, const std::string& password,
                        const std::string& authName, const std::string& userDomain,
                        const std::string& sipServer, int sipServerPort,
                        const std::string& userAgent, const std::string& outboundProxy,
                        int outboundProxyPort) {
    StackCall call(*loop_);
    if (!userDomain.empty() && !sipServer.empty()) {
        profile_.outboundProxy = "sip:" + sipServer + ":" + std::to_string(sipServerPort);
    } else if (userDomain.empty() && !outboundProxy.empty()) {
        profile_.outboundProxy = "sip:" + outboundProxy + ":" +
                                 std::to_string(outboundProxyPort == 0 ? 5060 : outboundProxyPort);
    } else {
        profile_.outboundProxy.clear();
    }
    UriParts uri;
    parseUri(aor, uri);
    profile_.aor = aor;
    profile_.realm = uri.host;
    profile_.authUser = authName;
    profile_.password = password;
    profile_.userAgent = userAgent;
    // A second start-up for the same address keeps the account's registration and
    // subscription (they may be waiting for answers) and renews its identity.
    Account& stored = accounts_[aor];
    stored.uri = uri;
    stored.text = accountText(uri);
}

SipProfile UserAgent::profile() const { return profile_; }
int UserAgent::localPort() const { return localPort_; }

void UserAgent::enableLog(int mode) { SipLog::instance().enable(mode); }

void UserAgent::setUserData(const char* data, int length, int value) {
    const int copied = data ? std::clamp(length, 0, kUserDataBytes) : 0;
    if (copied > 0)
        std::memcpy(userData_, data, size_t(copied));
    userDataLength_ = copied;
    userDataValue_ = value;
}

void UserAgent::shutdownDum() {
    StackCall call(*loop_);
    shuttingDown_ = true;
    for (auto& [aor, account] : accounts_) {
        if (account.summary)
            account.summary->stop();
        if (account.registration)
            account.registration->stop();
    }
    checkShutdownDone();
}

void UserAgent::checkShutdownDone() {
    if (!shuttingDown_)
        return;
    for (const auto& [aor, account] : accounts_) {
        if ((account.registration && account.registration->busy()) ||
            (account.summary && account.summary->busy()))
            return;
    }
    dumShutdown_ = true;
}

bool UserAgent::isDumShutdown() {
    if (dumShutdown_)
        return true;
    // Unsubscriptions end without telling the agent; look again at what is in flight.
    std::lock_guard<StackLock> guard(StackLoop::lock());
    checkShutdownDone();
    return dumShutdown_;
}

}  // namespace halvero::sip
