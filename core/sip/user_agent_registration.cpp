// Registration of the started account and its message-summary subscription.
#include "core/api/core.h"
#include "core/sip/user_agent.h"

namespace halvero::sip {

void UserAgent::registerAccount(const std::string& aor, int expiresSec) {
    StackCall call(*loop_);
    if (discovery_ && discovery_->running()) {
        // Sent when the public address is known or the discovery gives up.
        waitingRegistrations_[aor] = expiresSec;
        return;
    }
    startRegistration(aor, expiresSec);
}

void UserAgent::startRegistration(const std::string& aor, int expiresSec) {
    auto it = accounts_.find(aor);
    if (it == accounts_.end() || shuttingDown_)
        return;
    Account& account = it->second;
    account.summaryRefused = false;  // a new sign-in asks the notifier again
    if (!account.registration)
        account.registration =
            std::make_unique<RegistrationClient>(stack_, profile_, account.uri.user, *this);
    // A REGISTER that cannot be sent is reported by the client itself (503 and why).
    account.registration->start(expiresSec);
}

void UserAgent::unregisterAccount(const std::string& aor) {
    StackCall call(*loop_);
    waitingRegistrations_.erase(aor);
    auto it = accounts_.find(aor);
    if (it == accounts_.end() || !it->second.registration)
        return;
    if (it->second.summary)
        it->second.summary->stop();
    it->second.registration->stop();
}

void UserAgent::subscribeMessageSummary(const std::string& aor) {
    if (aor.empty())
        return;
    StackCall call(*loop_);
    auto it = accounts_.find(aor);
    if (it == accounts_.end() || shuttingDown_)
        return;
    Account& account = it->second;
    // The facade asks after every successful registration, refreshes included:
    // one subscription per registration is enough, it refreshes itself.
    if ((account.summary && account.summary->alive()) || account.summaryRefused)
        return;
    account.summary = std::make_unique<SummarySubscription>(
        stack_, profile_, aor, account.uri.user, [this, &account](const sip_msg& answer) {
            account.summaryRefused = true;
            trace(answer);
        });
    account.summary->start();
}

UserAgent::Account* UserAgent::accountOf(const RegistrationClient& client) {
    for (auto& [aor, account] : accounts_)
        if (account.registration.get() == &client)
            return &account;
    return nullptr;
}

void UserAgent::onRegistered(RegistrationClient& client, int expiresSec, const sip_msg& msg) {
    Account* account = accountOf(client);
    if (!account)
        return;
    queue([text = account->text, expiresSec](api::Core& core) {
        core.onRegisterSuccess(text, expiresSec);
    });
    trace(msg);
}

void UserAgent::onRegistrationFailed(RegistrationClient& client, int statusCode,
                                     const std::string& reason, const sip_msg* msg) {
    Account* account = accountOf(client);
    if (!account)
        return;
    // The account stays: a later registration of it must work again. Its
    // subscription goes with the registration it belonged to.
    account->summary.reset();
    queue([text = account->text, statusCode, reason](api::Core& core) {
        core.onRegisterFailure(text, statusCode, reason);
    });
    if (msg)
        trace(*msg);
    checkShutdownDone();
}

void UserAgent::onUnregistered(RegistrationClient& client, const sip_msg*) {
    Account* account = accountOf(client);
    if (!account)
        return;
    queue([text = account->text](api::Core& core) { core.onUnregistered(text); });
    checkShutdownDone();
}

}  // namespace halvero::sip
