// The account's message-summary subscription (RFC 3842): SUBSCRIBE with digest
// authentication, refresh before expiry, and a new subscription after the
// notifier ends one, no sooner than its Retry-After or a doubling back-off.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/sip/libre.h"
#include "core/sip/sip_profile.h"

namespace halvero::sip {

class SummarySubscription {
public:
    // Thread: every operation with the stack lock held (libre calls), taken after
    // the core lock, never before. refused is
    // called with the final answer when the notifier turns the subscription down.
    SummarySubscription(struct sip* stack, const SipProfile& profile, std::string target,
                        std::string contactUser, std::function<void(const sip_msg&)> refused);
    ~SummarySubscription();
    SummarySubscription(const SummarySubscription&) = delete;
    SummarySubscription& operator=(const SummarySubscription&) = delete;

    bool start();
    // Sends SUBSCRIBE with Expires 0 when the subscription is established.
    void stop();

    // True when the NOTIFY belongs to this subscription; updates the dialog and,
    // when the notifier ended the subscription, schedules the next one.
    bool handleNotify(const sip_msg& notify);

    // False once the notifier refused the subscription for good (4xx to 6xx).
    bool alive() const { return alive_; }
    bool busy() const { return request_ != nullptr; }

    static constexpr int kExpiresSec = 3600;
    // Wait before the next subscription: Retry-After when the notifier gave one,
    // else the back-off that doubles with every consecutive failure.
    static uint64_t retryDelayMs(int retryAfterSec, int failures);

private:
    bool newDialog();
    bool send(int expiresSec, bool newRequest = true);
    void onResponse(int err, const sip_msg* msg);
    void scheduleRetry(int retryAfterSec);

    static int sendHandler(enum sip_transp tp, const struct sa* src, const struct sa* dst,
                           struct mbuf* mb, void* arg);
    static void responseHandler(int err, const sip_msg* msg, void* arg);
    static void refreshTimer(void* arg);
    static void retryTimer(void* arg);

    struct sip* stack_;
    const SipProfile& profile_;
    std::string target_;
    std::string contactUser_;
    std::function<void(const sip_msg&)> refused_;
    struct sip_dialog* dialog_ = nullptr;
    struct sip_auth* auth_ = nullptr;
    struct sip_request* request_ = nullptr;
    struct sip_loopstate loops_ {};
    struct tmr timer_ {};
    int failures_ = 0;
    int lastExpiresSec_ = kExpiresSec;
    bool challengeAnswered_ = false;
    bool alive_ = true;
    bool stopping_ = false;
};

}  // namespace halvero::sip
