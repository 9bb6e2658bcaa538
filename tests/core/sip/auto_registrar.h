// A registrar and voice-mail notifier on its own thread (127.0.0.1, UDP) for tests
// that block in the core: challenges the first REGISTER, grants the rest with a
// chosen expiry, accepts SUBSCRIBE, and sends NOTIFYs into the last subscription
// when asked. Every request it gets is kept for the test to inspect.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.h"

namespace halvero::test {

// Plays the server side of SIP registration and message waiting while the test's own thread is
// blocked. The serve thread does all receiving and sending: each round it sends queued
// notifications, waits briefly for a message, records a request and then answers it. The test
// thread only queues bodies and reads copies of the requests, and both sides meet under mutex_. A
// notification needs an earlier SUBSCRIBE, whose headers supply its dialog and port.
class AutoRegistrar {
public:
    explicit AutoRegistrar(int grantedExpiresSec) : grantedSec_(grantedExpiresSec) {
        // Started in the body, when all members that serve() uses have been built.
        thread_ = std::thread([this] { serve(); });
    }
    ~AutoRegistrar() {
        // The loop sees the flag after at most about one receive wait. The join must come before
        // the members go, since the thread still uses them.
        stop_ = true;
        thread_.join();
    }
    AutoRegistrar(const AutoRegistrar&) = delete;
    AutoRegistrar& operator=(const AutoRegistrar&) = delete;

    int port() const { return peer_.port(); }

    std::vector<std::string> requests(const std::string& method) const {
        // Returns copies, so the caller can go through them while the serve thread adds more. The
        // space after the method keeps a longer method name from matching.
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> found;
        for (const auto& r : requests_)
            if (r.rfind(method + " ", 0) == 0)
                found.push_back(r);
        return found;
    }

    // Sends a message-summary NOTIFY with body into the last subscription.
    void notifySummary(const std::string& body) {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only queues the body; it goes out in a later round of the serve thread, and stays queued
        // while there is no subscription.
        notifications_.push_back(body);
    }

    // Waits (bounded) until cond holds; true when it did.
    bool waitFor(const std::function<bool()>& cond,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the time, so it runs at least once even with a limit of
        // zero. It runs without mutex_ held and may therefore call requests().
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    void serve() {
        while (!stop_) {
            sendNotifications();
            // The short wait lets the loop return to stop_ and to queued notifications when
            // nothing arrives.
            const std::string message = peer_.receive(std::chrono::milliseconds(20));
            // Skips timeouts and responses, such as the agent's answers to a NOTIFY, so requests_
            // holds requests only.
            if (message.empty() || message.rfind("SIP/2.0", 0) == 0)
                continue;
            const int agentPort = sourcePort(message);
            {
                // Recorded before the answer is sent: once the agent has its reply, the test can
                // already find the request.
                std::lock_guard<std::mutex> guard(mutex_);
                requests_.push_back(message);
            }
            if (message.rfind("REGISTER ", 0) == 0) {
                // Any REGISTER without the header is challenged; with it, only its presence counts
                // and the digest is not computed.
                if (headerValue(message, "Authorization").empty()) {
                    peer_.sendTo(agentPort, answer(message, "401 Unauthorized", "reg",
                                                   "WWW-Authenticate: Digest realm=\"127.0.0.1\", "
                                                   "nonce=\"5a1b\", algorithm=MD5\r\n"));
                } else {
                    // Expires 0 removes the binding and is answered with 0 instead of the granted
                    // time.
                    const bool removal = headerValue(message, "Expires") == "0";
                    peer_.sendTo(agentPort,
                                 answer(message, "200 OK", "reg",
                                        "Expires: " + std::to_string(removal ? 0 : grantedSec_) +
                                            "\r\n"));
                }
            } else if (message.rfind("SUBSCRIBE ", 0) == 0) {
                peer_.sendTo(agentPort, answer(message, "200 OK", "mwi",
                                               "Contact: <sip:vmail@127.0.0.1:" +
                                                   std::to_string(port()) +
                                                   ">\r\nExpires: 3600\r\n"));
                // Stored after the 200 OK has gone out, so no NOTIFY of this subscription comes
                // before it. A newer SUBSCRIBE replaces the older one.
                std::lock_guard<std::mutex> guard(mutex_);
                subscription_ = message;
            }
        }
    }

    static int sourcePort(const std::string& request) {
        const std::string via = headerValue(request, "Via");
        const size_t colon = via.find(':', via.find(' '));
        return colon == std::string::npos ? 0 : std::atoi(via.c_str() + colon + 1);
    }

    void sendNotifications() {
        std::vector<std::string> bodies;
        std::string subscribe;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (subscription_.empty())
                return;
            // Empties the queue under the lock, so each body is sent once; the sending itself then
            // needs no lock.
            bodies.swap(notifications_);
            subscribe = subscription_;
        }
        for (const auto& body : bodies) {
            const int agentPort = sourcePort(subscribe);
            const std::string sequence = std::to_string(++notifyCount_);
            // From and To change places against the SUBSCRIBE and the Call-ID stays, so the agent
            // can match the NOTIFY to its subscription. The counter gives each one a new branch
            // and a rising CSeq, starting at 1.
            const std::string notify =
                "NOTIFY sip:alice@127.0.0.1:" + std::to_string(agentPort) + " SIP/2.0\r\n" +
                "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port()) + ";branch=z9hG4bKn" + sequence +
                "\r\n" + "From: " + headerValue(subscribe, "To") +
                ";tag=mwi\r\n" + "To: " + headerValue(subscribe, "From") + "\r\n" +
                "Call-ID: " + headerValue(subscribe, "Call-ID") + "\r\n" +
                "CSeq: " + sequence + " NOTIFY\r\n" +
                "Contact: <sip:vmail@127.0.0.1:" + std::to_string(port()) + ">\r\n" +
                "Event: message-summary\r\nSubscription-State: active;expires=3600\r\n" +
                "Content-Type: application/simple-message-summary\r\n" +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            peer_.sendTo(agentPort, notify);
        }
    }

    RawPeer peer_;
    const int grantedSec_;
    int notifyCount_ = 0;  // serve thread only
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;       // guarded by mutex_
    std::vector<std::string> notifications_;  // guarded by mutex_
    std::string subscription_;                // guarded by mutex_
    // Atomic because the destructor sets it on another thread than the one that reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace halvero::test
