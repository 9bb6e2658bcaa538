// The user agent's calls on libre's sipsess: placing, answering, rejecting, redirecting,
// re-offering and ending INVITE sessions, and telling the facade what happens to them.
//
// Thread: the operations are called by the user agent under the facade's core lock and
// take the stack lock themselves; libre's handlers run on the stack thread with the stack
// lock held and only queue facade events. An offer that libre wants answered inside its
// handler (a re-INVITE, or an offer in the 200 to an INVITE without one) is the one
// exception: the handler queues the offer, releases the stack lock and waits until the
// facade's answer (or refusal) arrives through acceptReoffer, provideAnswer, provideOffer,
// rejectCall or endSession. The facade has kOfferAnswerLimit to take the offer up; one it
// has not taken up by then is refused with 488 and never reaches it, and one it has taken
// up is answered with whatever it decides, however long that takes, so a peer's offer
// gets one final answer and the host's events agree with it. A refusal the facade
// explains (refuseReoffer) carries its reason in a Warning header, which the outgoing
// rewrite adds to the 488 that libre writes. Retransmissions of an answered re-INVITE are
// absorbed (a refusal is sent again, a 2xx is left to libre's own retransmission). A re-INVITE of ours refused with a final error libre does not retry
// is reported through onOfferRejected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sip/libre.h"

namespace halvero::sip {

class UserAgent;

class InviteSessions {
public:
    // How long a handler waits for the facade to take an offer up before refusing it.
    static constexpr std::chrono::milliseconds kOfferAnswerLimit{2000};

    // Starts listening for INVITEs on the agent's stack; call with the stack lock held.
    explicit InviteSessions(UserAgent& agent);
    // Ends every call; call with the stack lock held.
    ~InviteSessions();
    InviteSessions(const InviteSessions&) = delete;
    InviteSessions& operator=(const InviteSessions&) = delete;

    // extraHeaders: whole header lines added to the INVITE; reservedKey: a key held
    // for this call (a REFER-made one) instead of a new one. 0 when nothing went out.
    int makeCall(const std::string& from, const std::string& target, const std::string& offer,
                 const std::string& extraHeaders = {}, int reservedKey = 0);
    void endSession(int dialogKey);
    void endAllSessions();
    bool reoffer(int dialogKey, const std::string& offer);
    void sendProvisional(int dialogKey, int statusCode);
    // Final 2xx of a received call with the answer or, for an INVITE without an
    // offer, with our offer.
    void accept(int dialogKey, int statusCode, const std::string& description);
    void rejectCall(int dialogKey, int statusCode, const std::string& reason);
    // Refuses the re-offer the facade was asked about, with a Warning of that code and
    // text on the 488 (and on its retransmissions); the call goes on.
    void refuseReoffer(int dialogKey, int warningCode, const std::string& warningText);
    void redirectCall(int dialogKey, const std::vector<std::string>& contacts);
    // Settles an offer that a handler waits on; for provideOffer a new re-INVITE when
    // no offer waits.
    void provideAnswer(int dialogKey, const std::string& answer);
    void provideOffer(int dialogKey, const std::string& offer);
    void requestOffer(int dialogKey);
    // An INFO with the body within the call's dialog; false (nothing sent) when the call
    // is unknown or not connected.
    bool sendInfo(int dialogKey, const std::string& contentType, const std::string& body);
    // True when a live call has this Call-ID.
    bool hasCall(const std::string& callId) const;
    // The dialog of an established call, for another usage's request within it (a
    // REFER); null when the call is unknown or not established.
    struct DialogIdentity {
        struct sip_dialog* dialog = nullptr;
        std::string callId;
        std::string localTag;
        std::string remoteTag;
        std::string contactUser;  // our Contact's user part, or a whole URI over TCP/TLS
    };
    DialogIdentity dialogOf(int dialogKey);

    // Every message the stack receives, as its transport saw it; on the stack thread with
    // the stack lock held. Picks out the refusals of our own re-INVITEs.
    static void wireReceived(UserAgent& agent, std::string_view packet);
    // The message about to leave with the Warning of a refused re-offer added, when it
    // is that refusal (libre writes the 488 itself); warnAgent names us in it (host:port).
    // Nothing for any other message. On the stack thread with the stack lock held.
    std::optional<std::string> warnRefusal(std::string_view message, const std::string& warnAgent) const;

private:
    struct Call;
    // Waiting: queued for the facade; Claimed: the facade is deciding.
    enum class Offer { None, Waiting, Claimed, Answered, Refused };

    Call* callOf(int dialogKey);
    Call& addCall(const std::string& callId, const std::string& remoteTag, bool outgoing);
    // Forgets the call; its session is released now or, inside a handler, just after.
    void finish(Call& call);
    void releaseSession(Call& call);
    void endCall(Call& call);
    void settle(Call& call, Offer outcome, const std::string& description);
    int awaitAnswer(Call& call, struct mbuf** descp);
    static bool awaitingAnswer(const Call& call);
    // Runs report (a facade event about offer number serial of the call) only when the
    // offer still waits, and refuses it afterwards if the facade left it unanswered.
    // On the core thread, without the stack lock.
    void deliverOffer(int dialogKey, unsigned serial, const std::function<void()>& report);
    Call* findCall(int dialogKey, unsigned serial);
    void responseReceived(const sip_msg& msg);
    static bool onRetransmission(const sip_msg* msg, void* arg);
    bool acceptWith(Call& call, int statusCode, const char* reason, const std::string& description);
    int replacedKey(const sip_msg& msg) const;

    static void onConnect(const sip_msg* msg, void* arg);
    static int onOffer(struct mbuf** descp, const sip_msg* msg, void* arg);
    static int onAnswer(const sip_msg* msg, void* arg);
    static void onProgress(const sip_msg* msg, void* arg);
    static void onEstablished(const sip_msg* msg, void* arg);
    static void onInfo(struct sip* sip, const sip_msg* msg, void* arg);
    static void onRefer(struct sip* sip, const sip_msg* msg, void* arg);
    static void onClose(int err, const sip_msg* msg, void* arg);
    static void onReleaseTimer(void* arg);

    UserAgent& agent_;
    struct sipsess_sock* sock_ = nullptr;
    struct sip_lsnr* retransmissions_ = nullptr;  // ahead of sipsess's own listener
    // All below guarded by the stack lock.
    std::map<int, std::unique_ptr<Call>> calls_;
    // Calls whose handlers may still be named by libre (a timer, a session that is
    // closing); kept until the agent goes.
    std::vector<std::unique_ptr<Call>> ended_;
    std::condition_variable_any offerSettled_;
    int offersWaiting_ = 0;
    bool closing_ = false;
};

}  // namespace halvero::sip
