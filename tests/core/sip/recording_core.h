// A Core that records the events the user agent raises, as short text lines, and
// pumps the agent the way the core thread does.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api/core.h"

namespace halvero::test {

// Stands in for the real core under a user agent: the agent's callbacks land here and become lines
// of the form "word key details" in events, which tests then match by prefix. Progress comes from
// the pump functions, which call the agent's process() under the core lock.
class RecordingCore : public api::Core {
public:
    // Takes ownership, so a plain pointer a test got from agent() is good only until the next
    // setAgent or dropAgent.
    void setAgent(std::unique_ptr<sip::Agent> agent) { agent_ = std::move(agent); }
    // The recorded events stay, and pumping still works afterwards: it skips the processing and
    // just tests the condition.
    void dropAgent() { agent_.reset(); }

    // Runs the agent's processing every 10 ms, as the core thread would, until
    // done() holds or the time is up; true when done() held.
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                // The lock covers one round and is released before the sleep, so other threads can
                // get in between rounds. It is recursive, so done() may take it again on this
                // thread.
                std::lock_guard<std::recursive_mutex> guard(coreLock());
                if (agent_)
                    agent_->process();
                // Tested after process(), so events raised in this round already count, and under
                // the same lock.
                if (done())
                    return true;
            }
            // The time is checked last, so even a limit of 0 gives one full round.
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // An event recorded before the call satisfies this after one round. To wait for a second one,
    // use pumpUntil with count(prefix) == 2.
    bool pumpUntilEvent(const std::string& prefix,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return pumpUntil([&] { return has(prefix); }, limit);
    }
    // rfind with position 0 matches only at the start, so "registered" does not find "unregistered
    // ...". A key is not delimited, though: "answered 1" also matches "answered 12".
    bool has(const std::string& prefix) const {
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : events)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

    // Oldest first and never cleared here, so front() is the first event since construction.
    std::vector<std::string> events;
    std::vector<std::string> traces;  // whole messages of onSipMessage
    // 0 until the first incoming call; each later one overwrites it.
    int lastIncomingKey = 0;

    void onRegisterSuccess(const std::string& aor, int expires) override {
        events.push_back("registered " + aor + " " + std::to_string(expires));
    }
    void onUnregistered(const std::string& aor) override { events.push_back("unregistered " + aor); }
    // The reason goes last because it may hold blanks, as in "failed sip:a@b 403 Not Allowed".
    void onRegisterFailure(const std::string& aor, int code, const std::string& reason) override {
        events.push_back("failed " + aor + " " + std::to_string(code) + " " + reason);
    }
    // events gets just the first line, so "trace REGISTER" picks out such requests. Both lists
    // grow together: the nth "trace" line belongs to the nth entry of traces. A message without a
    // line break is recorded whole.
    void onSipMessage(int, const std::string& message) override {
        events.push_back("trace " + message.substr(0, message.find("\r\n")));
        traces.push_back(message);
    }
    // The flag prints as 1 or 0 and the urgent counts come before the plain ones: 2 new and 5 old
    // messages give "voice 1 sip:a@b 0 0 2 5".
    void onVoiceMessageWaiting(bool waiting, const std::string& account, int urgentNew,
                               int urgentOld, int newCount, int oldCount) override {
        events.push_back("voice " + std::to_string(waiting) + " " + account + " " +
                         std::to_string(urgentNew) + " " + std::to_string(urgentOld) + " " +
                         std::to_string(newCount) + " " + std::to_string(oldCount));
    }
    void onFaxMessageWaiting(bool anyFax, const std::string& account, int urgentNew,
                             int urgentOld, int newCount, int oldCount) override {
        events.push_back("fax " + std::to_string(anyFax) + " " + account + " " +
                         std::to_string(urgentNew) + " " + std::to_string(urgentOld) + " " +
                         std::to_string(newCount) + " " + std::to_string(oldCount));
    }

    void onInviteTrying(int, const std::string&, const std::string&, int) override { other(); }
    void onInviteIncoming(int key, const std::string&, const std::string&,
                          const std::string&) override {
        events.push_back("incoming " + std::to_string(key));
        lastIncomingKey = key;
    }
    void onReplacingInviteAnswer(int) override { other(); }
    void onReplacingInviteIncoming(int, int, const std::string&, const std::string&,
                                   const std::string&) override {
        other();
    }
    // Calls say "failure" where registrations say "failed", so the two prefixes stay apart.
    void onInviteFailure(int key, int code, const std::string&) override {
        events.push_back("failure " + std::to_string(key) + " " + std::to_string(code));
    }
    void onInviteRinging(int key, const std::string&) override {
        events.push_back("ringing " + std::to_string(key));
    }
    void onInviteAnswered(int key, int, const std::string&) override {
        events.push_back("answered " + std::to_string(key));
    }
    void onTransferNotify(int, int, const std::string&) override { other(); }
    void onInviteTimeout(int) override { other(); }
    void onInviteClosed(int key, const std::string&) override {
        events.push_back("closed " + std::to_string(key));
    }
    void onReoffer(int, int, const std::string&) override { other(); }
    void onOfferRequired(int) override { other(); }
    void onOfferRejected(int) override { other(); }
    void onReferReceived(int, const sip::SipRequestRef&, const std::string&) override { other(); }
    void onPagerSuccess(const std::string&, const std::string&, const std::string&) override {
        events.push_back("pager sent");
    }
    void onPagerFailure(const std::string&, const std::string&, const std::string&, int code,
                        const std::string&) override {
        events.push_back("pager failed " + std::to_string(code));
    }
    void onPagerMessage(const std::string&, const std::string&, const std::string&) override {
        other();
    }
    void onDtmf(int, int) override { other(); }
    void onPresenceSubscribe(int, const std::string&, const std::string&) override { other(); }
    void onPresenceOnline(const std::string&, const std::string&) override { other(); }
    void onPresenceOffline(const std::string&) override { other(); }

private:
    // Adds a line but fails nothing by itself; a test notices it through count("unexpected") or
    // the order of events. Ordinary callbacks such as onInviteTrying end here too, and the line
    // does not tell which one it was.
    void other() { events.push_back("unexpected"); }
};

}  // namespace halvero::test
