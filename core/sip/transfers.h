// REFERs this agent sends within its calls (RFC 3515), blind or naming a call to be
// replaced (RFC 3891), their acceptance (the 2xx, which libre's subscription takes
// without a word: it is read off the wire trace, like the refusals of re-INVITEs),
// and the progress the transferee reports in message/sipfrag NOTIFYs of the REFER's
// implicit subscription. libre's sipevent socket matches those
// NOTIFYs to our subscription by dialog, event and id; anything else never reaches
// this class (the socket answers it 481), so a forged "200" cannot end a call.
//
// REFERs received within a call: an unfit Refer-To gets 400 before the host hears of
// it; one transfer per call at a time (a second REFER gets 491 until the first one's
// subscription ends); a retransmission that arrives before the host decided is
// dropped (the stack's transaction absorbs the later ones). The host accepts (202,
// then "SIP/2.0 100 Trying") or refuses (487); once accepted, a failure is a
// terminating NOTIFY with a 487 sipfrag, never a response. The new call's provisional
// and final answers go to the referrer as sipfrag NOTIFYs, the final one terminating.
//
// Thread: built, used and destroyed with the stack lock held; libre's handlers run on
// the stack thread with it held and only queue facade events.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/sip/agent.h"
#include "core/sip/libre.h"

namespace halvero::sip {

class UserAgent;
class SipEventSocket;

// A received REFER as the host holds it, then the INVITE made from it.
struct SipRequest {
    int referKey = 0;         // the call that received the REFER
    uint32_t referCseq = 0;
    std::string target;       // the INVITE's request URI
    std::string replaces;     // Replaces value, empty when none
    std::string referredBy;   // "<sip:...>" of the referrer
    std::string offer;        // set when the INVITE is made
    int inviteKey = 0;        // reserved for the INVITE when it is made
};

class Transfers {
public:
    Transfers(UserAgent& agent, SipEventSocket& socket);
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    // REFER within the call of dialogKey with Refer-To referTo ("<sip:...>"); with
    // replacedKey not 0 the Refer-To names that call's dialog in an escaped Replaces
    // header. False (nothing sent) when a call is unknown or not established, or the
    // target does not fit in a header.
    bool refer(int dialogKey, const std::string& referTo, int replacedKey = 0);
    // Every message the stack receives, as its transport saw it: a 2xx to one of our
    // REFERs raises Core::onReferAccepted and its trace, once per REFER.
    void wireReceived(std::string_view packet);

    // A REFER within the established call of dialogKey (its dialog), from libre's
    // session; answers it or reports it to the host.
    void received(int dialogKey, struct sip_dialog* dialog, const sip_msg& msg);
    void accept(int dialogKey);
    void reject(int dialogKey);
    SipRequestRef makeInvite(int dialogKey, const SipRequestRef& refer, const std::string& offer,
                             int& inviteKey);
    void sendInvite(int dialogKey, const SipRequestRef& invite);
    // A response to an INVITE we made; a REFER-made call's goes to its referrer.
    void inviteProgress(int inviteKey, int statusCode, const std::string& reason);
    // The INVITE was given up without a final response (we cancelled it).
    void inviteEnded(int inviteKey);
    // Received transfers not yet followed by an INVITE are dropped (their referrers
    // hear of it); those whose INVITE went out keep reporting it.
    void endAll();

private:
    struct Sent;
    struct Received;

    void responseReceived(const sip_msg& msg);
    Received* receivedFor(int dialogKey);
    Received* receivedByInvite(int inviteKey);
    // The terminating NOTIFY, and the transfer is over.
    void finishReceived(Received& received, int statusCode, const std::string& reason);
    void eraseReceived(Received& received);
    static void onNotifierClose(int err, const sip_msg* msg, void* arg);

    static void onNotify(struct sip* sip, const sip_msg* msg, void* arg);
    static void onClose(int err, const sip_msg* msg, const struct sipevent_substate* substate,
                        void* arg);

    UserAgent& agent_;
    SipEventSocket& socket_;
    std::list<std::unique_ptr<Sent>> sent_;
    std::map<int, std::unique_ptr<Received>> received_;  // by the call that received the REFER
    unsigned reservations_ = 0;
};

// The Replaces header value (Call-ID;to-tag=..;from-tag=..) escaped for a URI header:
// everything but unreserved characters as %XX.
std::string escapeUriHeaderValue(const std::string& value);

}  // namespace halvero::sip
