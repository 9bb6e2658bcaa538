// Instant messages (SIP MESSAGE, RFC 3428) as a usage of their own on libre: one
// request per message, answered challenges with the account's credentials, and the
// final answer reported to the facade; received MESSAGEs answered statefully, so a
// retransmission is answered again by the stack and reported to nobody.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "core/sip/libre.h"

namespace halvero::sip {

class UserAgent;

class Pager {
public:
    // Largest message text the facade's event record carries (its NUL aside); a
    // longer received one is refused with 413 rather than delivered cut or empty.
    static constexpr std::size_t kMaxReceivedChars = 4095;

    // Thread: every operation with the stack lock held; handlers run on the stack
    // thread and only queue facade events through the agent.
    explicit Pager(UserAgent& agent);
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    // One MESSAGE with text as text/plain;charset=UTF-8 towards target ("sip:bob@host");
    // false when target is no address, holds CR, LF or NUL, text is over 64 KiB, or
    // the request could not be made.
    bool send(const std::string& target, const std::string& text);
    // A received MESSAGE; always answered.
    void receive(const sip_msg& msg);

private:
    struct Outgoing;
    bool request(Outgoing& message);
    void finish(Outgoing& message);
    static int sendHandler(enum sip_transp tp, const struct sa* src, const struct sa* dst,
                           struct mbuf* mb, void* arg);
    static void responseHandler(int err, const sip_msg* msg, void* arg);

    UserAgent& agent_;
    std::list<std::unique_ptr<Outgoing>> outgoing_;
    // Answered messages, freed at the next send: libre may still be inside their
    // response handler when they finish.
    std::list<std::unique_ptr<Outgoing>> finished_;
};

}  // namespace halvero::sip
