// One account's registration with its registrar: REGISTER with digest
// authentication, refresh before expiry, CRLF keep-alive on the registered flow,
// and removal with Expires 0.
#pragma once

#include <cstdint>
#include <string>

#include "core/sip/libre.h"
#include "core/sip/sip_profile.h"

namespace halvero::sip {

class RegistrationClient {
public:
    // Thread: called on whatever thread runs libre (stack thread, or a caller holding
    // the core lock); msg is the response, null when none came (transport error).
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onRegistered(RegistrationClient& client, int expiresSec, const sip_msg& msg) = 0;
        virtual void onRegistrationFailed(RegistrationClient& client, int statusCode,
                                          const std::string& reason, const sip_msg* msg) = 0;
        virtual void onUnregistered(RegistrationClient& client, const sip_msg* msg) = 0;
    };

    // Thread: every operation with the core lock held (libre calls).
    RegistrationClient(struct sip* stack, const SipProfile& profile, std::string contactUser,
                       Listener& listener);
    ~RegistrationClient();
    RegistrationClient(const RegistrationClient&) = delete;
    RegistrationClient& operator=(const RegistrationClient&) = delete;

    // Sends the first REGISTER; false when libre refused to build it.
    bool start(int expiresSec);
    // Removes the binding (REGISTER with Expires 0) when one is held; false when
    // nothing needed to be sent.
    bool stop();

    bool registered() const { return registered_; }
    // True while a REGISTER waits for its final answer.
    bool busy() const { return request_ != nullptr; }
    const std::string& callId() const { return callId_; }

    // Keep-alive interval on the registered flow.
    static constexpr uint64_t kKeepAliveMs = 30000;
    // Seconds before expiry at which a refresh is sent.
    static int refreshLeadSec(int expiresSec);

private:
    bool send();
    void onResponse(int err, const sip_msg* msg);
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
    std::string callId_;
    int expiresSec_ = 3600;
    bool registered_ = false;
    bool removing_ = false;
};

}  // namespace halvero::sip
