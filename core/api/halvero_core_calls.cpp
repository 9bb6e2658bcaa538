// The host's call control: placing, answering, rejecting and ending calls, hold and
// resume, re-INVITE, transfer, DTMF, the local conference, forwarding, and the
// instant-message and presence requests. Every operation holds the core lock.
#include <algorithm>
#include <cctype>

#include "core/api/halvero_core.h"

using halvero::sip::DialogSession;

namespace {

// Carries out the host's call, transfer, conference, forwarding, message and presence requests by
// finding the call's line and handing the SIP work to the inherited Core. Operations on one
// existing call mostly begin with lockCall, which takes coreLock_ and looks up the dialog key and
// line for a session id. Addresses typed by the host go through completeTarget before they reach a
// header. lines_, registered_, unansweredIncoming_ and the forwarding settings are shared under
// that lock, which call and answerCall let go only while ports are mapped.
bool containsIgnoringCase(const std::string& text, const std::string& part) {
    const auto found = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return found != text.end();
}

// The keys a DTMF tone may name; nothing else reaches a body or the audio engine.
bool isDtmfTone(char tone) {
    return (tone >= '0' && tone <= '9') || tone == '*' || tone == '#';
}

}  // namespace

// Returns the lock together with the lookup result, so the caller owns coreLock_ until the
// returned object goes out of scope, even when no call was found. The line is left unset before
// initialization or for an unknown session, so callers test the result before using it.
HalveroCore::LockedCall HalveroCore::lockCall(SessionId sessionId) {
    LockedCall locked{std::unique_lock(coreLock_)};
    if (initialized_ && findLineBySession(static_cast<int>(sessionId), locked.dialogKey, locked.index))
        locked.line = lines_[locked.index].get();
    return locked;
}

// Turns what the host typed into a full SIP address, or gives nullopt when that can't be done.
// With withServer false, nothing is filled in: the target must already carry both "sip:" and "@".
std::optional<std::string> HalveroCore::completeTarget(const std::string& target,
                                                       bool withServer) const {
    if (target.empty()) return std::nullopt;
    // A CR or LF would end the header the target is written into and start one of the
    // caller's choosing.
    for (const char ch : target)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return std::nullopt;
    const bool hasScheme = containsIgnoringCase(target, "sip:");
    const bool hasHost = target.find('@') != std::string::npos;
    if (!withServer) {
        if (hasScheme && hasHost) return target;
        return std::nullopt;
    }
    // With sipServer_ "host", port 5080 and no user domain, "100" becomes "sip:100@host:5080".
    // With a user domain "dom" it becomes "sip:100@dom" and the server's port plays no part. A
    // target that already has "@" keeps its host.
    std::string completed = hasScheme ? target : "sip:" + target;
    if (!hasHost) {
        if (!userDomain_.empty()) {
            completed += "@" + userDomain_;
        } else {
            completed += "@" + sipServer_;
            // 5060 is the default SIP port, so it is left out of the address.
            if (sipServerPort_ != 5060) completed += ":" + std::to_string(sipServerPort_);
        }
    }
    return completed;
}

// Returns the new session id, or 0 when the call was not placed. With a server configured the host
// must be registered first; without one, callee must be a complete address.
int HalveroCore::call(const std::string& callee, bool sendSdp) {
    std::unique_lock lock(coreLock_);
    const bool withServer = !sipServer_.empty();
    if (!initialized_ || (withServer && !registered_) || callee.empty()) return 0;
    const auto target = completeTarget(callee, withServer);
    if (!target) return 0;
    // This and the checks above run before takeFreeLine, so a refused call never occupies a line.
    // Only the first line's codec lists are looked at.
    if (lines_[0]->sdp().isAudioCodecListEmpty() && lines_[0]->sdp().isVideoCodecListEmpty()) return 0;
    const int index = takeFreeLine();
    if (index < 0) return 0;
    DialogSession& line = *lines_[index];
    const int sessionId = line.getSessionId();
    std::string offer;
    if (sendSdp) {
        // The taken line is ours while the lock is let go for the STUN wait: no other
        // call takes it, and nothing names it before it has a dialog.
        if (!mapLinePortsUnlocked(lock, index, sessionId)) return 0;
        offer = localOffer(index);
    } else {
        // The call then goes out with an empty offer, and the line remembers that no local offer
        // was sent.
        line.setLocalOfferSent(false);
    }
    const int dialogKey = makeCall(addressOfRecord_, *target, offer);
    // A call the agent could not place must not keep its line.
    if (dialogKey == 0) {
        line.reset();
        return 0;
    }
    // The key is stored before the lock is released, so no other host operation finds the line
    // placed but without its dialog.
    line.setDialogKey(dialogKey);
    return sessionId;
}

bool HalveroCore::answerCall(SessionId sessionId) {
    auto locked = lockCall(sessionId);
    if (!locked) return false;
    // Only a ringing incoming call can be answered; anything else would send a second
    // final response or answer an offer twice. Taking it off the list also keeps a
    // second answer out while the lock is let go for the STUN wait.
    if (unansweredIncoming_.erase(static_cast<int>(sessionId)) == 0) return false;
    // The peer may cancel, or the host reject, meanwhile: then there is nothing to answer.
    if (!mapLinePortsUnlocked(locked.lock, locked.index, static_cast<int>(sessionId)) ||
        locked.line->getDialogKey() != locked.dialogKey)
        return false;
    acceptOnLine(locked.index, locked.dialogKey, false);
    return true;
}

// Declines a call with the given status and reason. An unknown session is ignored.
void HalveroCore::rejectCall(SessionId sessionId, int statusCode, const std::string& reason) {
    auto locked = lockCall(sessionId);
    if (!locked) return;
    unansweredIncoming_.erase(static_cast<int>(sessionId));
    // The line is reset before the rejection is sent; locked.dialogKey is a copy taken in
    // lockCall, so the reset can't lose it.
    locked.line->reset();
    Core::rejectCall(locked.dialogKey, statusCode, reason);
}

// Ends the call and, if its line names a referred call that still has a line, that call too.
void HalveroCore::terminateCall(SessionId sessionId) {
    auto locked = lockCall(sessionId);
    if (!locked) return;
    int referredSessionId = 0;
    int referredIndex = -1;
    // The referred key is read before the line is reset further down, while the line still holds
    // it.
    const int referredKey = locked.line->getReferredCallKey();
    if (findLineByDialog(referredKey, referredSessionId, referredIndex)) {
        lines_[referredIndex]->reset();
        endSession(referredKey);
    }
    unansweredIncoming_.erase(static_cast<int>(sessionId));
    locked.line->reset();
    endSession(locked.dialogKey);
}

bool HalveroCore::hold(SessionId sessionId) {
    auto locked = lockCall(sessionId);
    if (!locked) return false;
    DialogSession& line = *locked.line;
    // Refuses a call without running media and a second hold on top of the first, so one unHold is
    // enough to undo it.
    if (!line.isMediaStarted() || line.isLocalHold()) return false;
    std::string offer;
    line.sdp().createHoldOffer(offer, offerTelephoneEvents());
    // A hold that never left us changes nothing: the call still flows.
    if (!Core::hold(locked.dialogKey, offer)) return false;
    line.setLocalHold(true);
    line.setHoldAnswerState(1);
    setMediaFlowing(locked.index, true, true, false);
    return true;
}

bool HalveroCore::unHold(SessionId sessionId) {
    auto locked = lockCall(sessionId);
    if (!locked) return false;
    DialogSession& line = *locked.line;
    // Only a call held from this side can be resumed; a hold set by the peer is not ours to lift.
    if (!line.isMediaStarted() || !line.isLocalHold()) return false;
    if (!Core::unHold(locked.dialogKey, localAnswer(locked.index))) return false;
    line.setLocalHold(false);
    // If the peer holds the call as well, the local flag is cleared but media is not restarted
    // here.
    if (!line.isRemoteHold()) setMediaFlowing(locked.index, true, true, true);
    return true;
}

// Sends a fresh offer within an existing call. It is refused while either side holds the call.
bool HalveroCore::updateInvite(SessionId sessionId) {
    auto locked = lockCall(sessionId);
    if (!locked) return false;
    DialogSession& line = *locked.line;
    if (line.isLocalHold() || line.isRemoteHold()) return false;
    std::string offer;
    line.sdp().createReoffer(offer, offerTelephoneEvents());
    // Core::hold serves here only to carry the new offer: the line's hold flag and the media flow
    // are left as they are.
    return Core::hold(locked.dialogKey, offer);
}

// Blind transfer: asks the peer of this session to call referTo. The target follows the same rules
// as in call, and media must already have started on the session.
bool HalveroCore::refer(SessionId sessionId, const std::string& referTo) {
    std::lock_guard lock(coreLock_);
    if (!initialized_ || referTo.empty()) return false;
    const bool withServer = !sipServer_.empty();
    if (withServer && !registered_) return false;
    const auto target = completeTarget(referTo, withServer);
    int dialogKey = -1;
    int index = -1;
    if (!target || !findLineBySession(static_cast<int>(sessionId), dialogKey, index)) return false;
    if (!lines_[index]->isMediaStarted()) return false;
    // The angle brackets keep any parameters in the address part of the URI rather than of the
    // header.
    return Core::refer(dialogKey, "<" + *target + ">");
}

// Transfers one call into another: both sessions must map to dialogs, and both keys go to Core.
// The second lookup overwrites index, which is fine because only the keys are used.
bool HalveroCore::attendedRefer(SessionId sessionId, SessionId replaceSessionId,
                                const std::string& referTo) {
    std::lock_guard lock(coreLock_);
    if (!initialized_ || referTo.empty()) return false;
    const bool withServer = !sipServer_.empty();
    if (withServer && !registered_) return false;
    const auto target = completeTarget(referTo, withServer);
    int dialogKey = -1;
    int replaceDialogKey = -1;
    int index = -1;
    if (!target || !findLineBySession(static_cast<int>(sessionId), dialogKey, index) ||
        !findLineBySession(static_cast<int>(replaceSessionId), replaceDialogKey, index))
        return false;
    return Core::attendedRefer(dialogKey, replaceDialogKey, "<" + *target + ">");
}

void HalveroCore::sendDTMF(SessionId sessionId, char tone) {
    auto locked = lockCall(sessionId);
    if (!locked || !isDtmfTone(tone)) return;
    // In INFO mode the tone travels as a SIP request instead of through the audio engine. Tone 5
    // with dtmfSamples_ at 160 gives the lines "Signal=5" and "Duration=160".
    if (dtmfMode_ == halvero::api::DTMF_MODE_INFO) {
        const std::string body = std::string("Signal=") + tone + "\r\n" +
                                 "Duration=" + std::to_string(dtmfSamples_) + "\r\n";
        sendInfo(locked.dialogKey, {"application", "dtmf-relay", body});
        return;
    }
    // Otherwise the audio engine sends the tone on the call's channel with the telephone-event
    // payload type from its SDP. Without an audio engine the tone is dropped silently.
    if (audio_) {
        audio_->sendDTMF(locked.line->sdp().telephoneEventPayloadType(),
                         locked.line->getAudioChannelId(), tone);
    }
}

namespace {

// The audio channel of each place (0 where no call is), and how many places have one.
template <typename FindLine>
int conferenceChannels(const std::vector<int>& sessionIds, FindLine&& channelOf,
                       std::vector<int>& channels) {
    int withChannel = 0;
    channels.assign(sessionIds.size(), 0);
    for (std::size_t i = 0; i < sessionIds.size(); ++i) {
        // An id of 0 or below marks an empty place, which keeps channel 0 so that positions still
        // match the host's list. Ids {3, 0, 7} on channels 5 and 2 give {5, 0, 2} and a count of
        // 2.
        if (sessionIds[i] <= 0) continue;
        channels[i] = channelOf(sessionIds[i]);
        if (channels[i] != 0) ++withChannel;
    }
    return withChannel;
}

}  // namespace

// Joins the listed calls in one local conference. At least two must have an audio channel;
// otherwise nothing is started and no call is resumed.
bool HalveroCore::startConference(const std::vector<int>& sessionIds) {
    std::lock_guard lock(coreLock_);
    if (!initialized_) return false;
    std::vector<int> heldSessions;
    std::vector<int> channels;
    const auto channelOf = [&](int sessionId) {
        int dialogKey = -1;
        int index = -1;
        if (!findLineBySession(sessionId, dialogKey, index)) return 0;
        // Held calls are only noted during the lookup, since the conference may still be refused
        // for too few channels.
        if (lines_[index]->isLocalHold()) heldSessions.push_back(sessionId);
        return lines_[index]->getAudioChannelId();
    };
    if (conferenceChannels(sessionIds, channelOf, channels) < 2) return false;
    if (audio_) audio_->startConference(channels);
    // Resumes the held calls once the conference is started. unHold goes through lockCall and
    // takes coreLock_ again on this thread, so this relies on the lock allowing re-entry. A failed
    // resume does not change the result.
    for (const int sessionId : heldSessions) unHold(SessionId{sessionId});
    return true;
}

bool HalveroCore::stopConference(const std::vector<int>& sessionIds) {
    std::lock_guard lock(coreLock_);
    if (!initialized_) return false;
    std::vector<int> channels;
    const auto channelOf = [&](int sessionId) {
        int dialogKey = -1;
        int index = -1;
        return findLineBySession(sessionId, dialogKey, index) ? lines_[index]->getAudioChannelId() : 0;
    };
    // Applies the same minimum of two channels as startConference. Calls resumed at the start are
    // not put back on hold.
    if (conferenceChannels(sessionIds, channelOf, channels) < 2) return false;
    if (audio_) audio_->stopConference(channels);
    return true;
}

// Needs neither initialization nor registration. An unusable target leaves the earlier forwarding
// settings in place.
void HalveroCore::enableCallForwarding(int mode, const std::string& target) {
    std::lock_guard lock(coreLock_);
    const auto completed = completeTarget(target, !sipServer_.empty());
    if (!completed) return;
    forwardTargets_ = {*completed};
    // Only the low byte of mode is kept, so 0x102 is stored as 0x02.
    forwardMode_ = mode & 0xFF;
}

void HalveroCore::disableCallForwarding() {
    std::lock_guard lock(coreLock_);
    forwardTargets_.clear();
    forwardMode_ = 0;
}

bool HalveroCore::sendPagerMessage(const char* to, const char* message) {
    std::lock_guard lock(coreLock_);
    // The null checks must come first, because both pointers are turned into std::string below and
    // building one from null is undefined.
    if (!initialized_ || to == nullptr || message == nullptr) return false;
    // Short names are completed only while registered with a server. Otherwise "100" is refused,
    // while a full address can still be messaged.
    const auto recipient = completeTarget(to, !sipServer_.empty() && registered_);
    if (!recipient) return false;
    return Core::sendPagerMessage(*recipient, message);
}

// Completes the contact by the same rule as sendPagerMessage, so an unregistered host must give a
// full address.
bool HalveroCore::presenceSubscribeContact(const std::string& contact, const std::string& subject) {
    std::lock_guard lock(coreLock_);
    if (!initialized_) return false;
    const auto completed = completeTarget(contact, !sipServer_.empty() && registered_);
    if (!completed) return false;
    return subscribePresence(*completed, subject);
}

bool HalveroCore::presenceOffline(int subscriptionId) {
    std::lock_guard lock(coreLock_);
    // Before initialization the && stops here, so no notification is attempted and the host gets
    // false.
    return initialized_ && notifyPresenceOffline(subscriptionId, "<" + addressOfRecord_ + ">");
}

bool HalveroCore::presenceOnline(int subscriptionId, const std::string& statusText) {
    std::lock_guard lock(coreLock_);
    return initialized_ && notifyPresenceOnline(subscriptionId, "<" + addressOfRecord_ + ">", statusText);
}
