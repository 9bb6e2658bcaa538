// One account's registration with its registrar: REGISTER with digest
// authentication, refresh before expiry, recovery from transient failures, CRLF
// keep-alive on the registered flow, and removal with Expires 0.
#pragma once

#include <cstdint>
#include <string>

#include "core/sip/libre.h"
#include "core/sip/sip_profile.h"

namespace halvero::sip {

class RegistrationClient {
public:
    // Thread: called on whatever thread runs libre (the stack thread, or a caller
    // holding the core lock and then the stack lock); msg is the response, null when
    // none came (transport error). Must not take the core lock.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onRegistered(RegistrationClient& client, int expiresSec, const sip_msg& msg) = 0;
        virtual void onRegistrationFailed(RegistrationClient& client, int statusCode,
                                          const std::string& reason, const sip_msg* msg) = 0;
        virtual void onUnregistered(RegistrationClient& client, const sip_msg* msg) = 0;
    };

    // Thread: every operation with the stack lock held (libre calls); the stack lock
    // is taken after the core lock, never before.
    RegistrationClient(struct sip* stack, const SipProfile& profile, std::string contactUser,
                       Listener& listener);
    ~RegistrationClient();
    RegistrationClient(const RegistrationClient&) = delete;
    RegistrationClient& operator=(const RegistrationClient&) = delete;

    // Sends the first REGISTER. False when it could not be sent: the listener has
    // then been told (503 and the reason) and a retry is scheduled.
    bool start(int expiresSec);
    // Removes the binding (REGISTER with Expires 0) when one is held and stops
    // refreshing and retrying; false when nothing needed to be sent.
    bool stop();

    // The TCP or TLS connection to peer closed. When it carried the registration (its
    // flow: calls to us arrive over it), the account registers again at once over a
    // new connection, and removes the binding that named the closed one.
    void flowClosed(enum sip_transp transport, const struct sa& peer);

    bool registered() const { return registered_; }
    // True while a REGISTER waits for its final answer.
    bool busy() const { return request_ != nullptr; }
    // True while a retry after a transient failure is pending.
    bool retrying() const { return retrying_; }
    const std::string& callId() const { return callId_; }

    // Keep-alive interval on the registered flow.
    static constexpr uint64_t kKeepAliveMs = 30000;
    // First wait before another try when registering again after a lost flow fails
    // for want of a connection: the registrar may be back in a moment (a restart).
    static constexpr uint64_t kFlowRetryMs = 2000;
    // Answers that end in a retry rather than a final refusal.
    static bool isTransient(int statusCode);

private:
    int send(bool newRequest = true);
    void onResponse(int err, const sip_msg* msg);
    // The removal is over, whatever its answer (null: none came): the binding is gone.
    void finishRemoval(const sip_msg* msg);
    void fail(int statusCode, const std::string& reason, const sip_msg* msg, int retryAfterSec);
    int grantedExpiresSec(const sip_msg& msg) const;
    void startKeepAlive(const sip_msg& msg);

    static int sendHandler(enum sip_transp tp, const struct sa* src, const struct sa* dst,
                           struct mbuf* mb, void* arg);
    static void responseHandler(int err, const sip_msg* msg, void* arg);
    static void refreshTimer(void* arg);
    static void keepAliveTimer(void* arg);

    struct sip* stack_;
    const SipProfile& profile_;
    std::string contactUser_;
    std::string target_;
    Listener& listener_;
    struct sip_dialog* dialog_ = nullptr;
    struct sip_auth* auth_ = nullptr;
    struct sip_request* request_ = nullptr;
    struct sip_loopstate loops_ {};
    struct tmr refresh_ {};
    struct tmr keepAlive_ {};
    struct sa flowPeer_ {};
    enum sip_transp flowTransport_ = SIP_TRANSP_UDP;
    struct sa contactAddress_ {};
    std::string staleContact_;  // a binding of ours to remove with the next REGISTER
    std::string callId_;
    int expiresSec_ = 3600;
    int failures_ = 0;           // consecutive transient failures
    bool challengeAnswered_ = false;
    bool contactFixed_ = false;  // a stream Contact was corrected once this registration
    bool registered_ = false;
    bool removing_ = false;
    bool retrying_ = false;
    bool recoveringFlow_ = false;  // since the flow closed, until registered again
};

}  // namespace halvero::sip
