// What the facade does when the agent reports a call happening: keeps the lines in step
// with the SIP dialogs, starts and stops media, answers the SIP side where the core
// decides by itself (180, 488, 503, 404, 302, answers to re-offers) and raises the
// call events to the host.
#include <optional>

#include "core/api/halvero_core.h"
#include "core/sip/sdp_description.h"

using halvero::sip::DescriptionFault;
using halvero::sip::DialogSession;
using halvero::sip::SdpDescription;

namespace {

constexpr int kNotAcceptableCode = 488;
constexpr const char* kNotAcceptable = "Not Acceptable Here";

std::optional<SdpDescription> parsed(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return SdpDescription::parse(text);
}

// The Warning (RFC 3261 20.43) that tells the peer why its re-offer was refused.
struct Warning {
    int code;
    const char* text;
};

Warning warningFor(DescriptionFault fault) {
    switch (fault) {
    case DescriptionFault::Address:
        return {301, "Incompatible network address formats"};
    case DescriptionFault::MediaType:
        return {304, "Media type not available"};
    case DescriptionFault::Format:
        return {305, "Incompatible media format"};
    case DescriptionFault::Keys:
        return {399, "No usable SRTP key"};
    default:
        return {399, "Unreadable session description"};
    }
}

// Reads a received description into the line; false when it is unreadable or unusable.
bool readInto(DialogSession& line, const std::string& text) {
    const auto description = parsed(text);
    return description && line.readRemoteSdp(*description);
}

}  // namespace

// ---- helpers shared by the handlers

bool HalveroCore::offerTelephoneEvents() const {
    return dtmfMode_ == halvero::api::DTMF_MODE_RFC2833;
}

HalveroCore::Record HalveroCore::callRecord(int eventType, int sessionId, int index) {
    auto made = std::make_unique<SIPCallbackCommand>();
    made->eventType = eventType;
    made->sessionId = sessionId;
    if (index >= 0) fillCodecFields(*made, index);
    return made;
}

void HalveroCore::fillCodecFields(SIPCallbackCommand& record, int index) {
    const halvero::sip::Sdp& sdp = lines_[index]->sdp();
    record.setAudioCodecName(sdp.currentAudioCodec().name.c_str());
    record.setVideoCodecName(sdp.currentVideoCodec().name.c_str());
    record.hasVideo = sdp.isVideoNegotiated() ? 1 : 0;
}

bool HalveroCore::openMedia(int index) {
    DialogSession& line = *lines_[index];
    const bool audio = line.openAudio();
    const bool video = line.openVideo();
    return audio || video;
}

void HalveroCore::setMediaFlowing(int index, bool audio, bool video, bool on) {
    DialogSession& line = *lines_[index];
    if (audio && audio_ && line.getAudioChannelId() != 0) {
        audio_->setChannelSending(line.getAudioChannelId(), on);
        audio_->setChannelReceiving(line.getAudioChannelId(), on);
    }
    if (video && video_ && line.getVideoChannelId() != 0) {
        video_->setChannelReceiving(line.getVideoChannelId(), on);
        video_->setChannelSending(line.getVideoChannelId(), on);
    }
}

// After a new offer was applied: keeps, reopens or opens the channels it calls for and
// lets them flow unless we hold the call. False when the call is left without media.
bool HalveroCore::restartMediaAfterOffer(int index) {
    DialogSession& line = *lines_[index];
    const bool heldHere = line.isLocalHold();
    if (line.hasAudioChannel()) {
        if (line.hasVideo() && !line.hasVideoChannel()) line.openVideo();
        if (!heldHere) setMediaFlowing(index, true, false, true);
    } else {
        mapLinePorts(index);
        if (line.openAudio()) {
            if (heldHere) setMediaFlowing(index, true, false, false);
            if (line.hasVideo() && !line.hasVideoChannel()) line.openVideo();
        } else if (!line.hasVideo() || (!line.hasVideoChannel() && !line.openVideo())) {
            return false;
        }
    }
    if (line.hasVideoChannel()) setMediaFlowing(index, false, true, !heldHere);
    return true;
}

bool HalveroCore::takeNewOffer(int index, const std::string& offer) {
    const auto description = parsed(offer);
    return description && lines_[index]->applyOffer(*description) && restartMediaAfterOffer(index);
}

// A re-INVITE refused leaves the session as it was (RFC 3261 14.2): the peer keeps the
// call, so the line does too.
bool HalveroCore::takeReoffer(int index, int dialogKey, const std::string& offer) {
    DialogSession& line = *lines_[index];
    const auto description = parsed(offer);
    if (description && line.applyOffer(*description)) return true;
    const Warning warning = warningFor(description ? line.lastFault() : DescriptionFault::Unreadable);
    refuseReoffer(dialogKey, warning.code, warning.text);
    return false;
}

std::string HalveroCore::localOffer(int index) {
    std::string offer;
    lines_[index]->sdp().createOffer(offer, offerTelephoneEvents());
    return offer;
}

std::string HalveroCore::localAnswer(int index) {
    std::string answer;
    lines_[index]->sdp().createAnswer(answer, offerTelephoneEvents());
    return answer;
}

// Answers a received call: with our answer (and media) when its INVITE carried an offer,
// else with our offer, whose answer comes in the ACK. A call whose media cannot open is
// ended (BYE after the ACK) and the host told with event 8, 488.
void HalveroCore::acceptOnLine(int index, int dialogKey, bool mapPorts) {
    if (mapPorts) mapLinePorts(index);
    if (lines_[index]->isRemoteOfferReceived()) {
        acceptCall(dialogKey, 200, localAnswer(index));
        if (!openMedia(index)) raise(endUnacceptable(index, dialogKey, SIP_EVENT_INVITE_CLOSED, false));
    } else {
        acceptCallWithOffer(dialogKey, 200, localOffer(index));
    }
}

// A call whose description cannot be used ends: the line is reset, the offer (when we
// were answering one) is refused with 488, and the SIP dialog is ended too so that it
// does not outlive its line.
HalveroCore::Record HalveroCore::endUnacceptable(int index, int dialogKey, int eventType,
                                                 bool refuseOffer) {
    const int sessionId = lines_[index]->getSessionId();
    lines_[index]->reset();
    if (refuseOffer) Core::rejectCall(dialogKey, kNotAcceptableCode, kNotAcceptable);
    endSession(dialogKey);
    auto event = callRecord(eventType, sessionId, -1);
    event->statusCode = kNotAcceptableCode;
    event->setStatusText(kNotAcceptable);
    return event;
}

// ---- incoming calls

void HalveroCore::onInviteIncoming(int dialogKey, const std::string& remoteAddress,
                                   const std::string& localAddress, const std::string& offer) {
    const int index = takeFreeLine();
    if (index < 0) {
        Core::rejectCall(dialogKey, 503, "Service Unavailable");
        return;
    }
    DialogSession& line = *lines_[index];
    if (!takeIncomingInvite(index, dialogKey, offer)) return;
    if (forwardIncomingCall(index, dialogKey)) return;
    sendProvisional(dialogKey, 180);
    const int sessionId = line.getSessionId();
    unansweredIncoming_.insert(sessionId);
    auto event = callRecord(SIP_EVENT_INVITE_INCOMING, sessionId, index);
    event->setLocalParty(localAddress.c_str());
    event->setRemoteParty(remoteAddress.c_str());
    raise(std::move(event));
}

bool HalveroCore::takeIncomingInvite(int index, int dialogKey, const std::string& offer) {
    DialogSession& line = *lines_[index];
    line.setDialogKey(dialogKey);
    if (offer.empty()) {
        line.setRemoteOfferReceived(false);
        return true;
    }
    if (readInto(line, offer)) return true;
    line.reset();
    Core::rejectCall(dialogKey, kNotAcceptableCode, kNotAcceptable);
    return false;
}

bool HalveroCore::forwardIncomingCall(int index, int dialogKey) {
    if (forwardTargets_.empty()) return false;
    bool otherLineBusy = false;
    for (int i = 0; i < lineCount_; ++i) {
        if (i != index && lines_[i]->isInUse()) otherLineBusy = true;
    }
    if (forwardMode_ != 0 && !(forwardMode_ == 1 && otherLineBusy)) return false;
    auto event = callRecord(SIP_EVENT_INVITE_FORWARDED, 0, -1);
    event->setForwardTarget(forwardTargets_.front().c_str());
    lines_[index]->reset();
    std::vector<std::string> contacts;
    for (const std::string& target : forwardTargets_) contacts.push_back("<" + target + ">");
    redirectCall(dialogKey, contacts);
    raise(std::move(event));
    return true;
}

void HalveroCore::onReplacingInviteIncoming(int dialogKey, int replacedDialogKey,
                                            const std::string&, const std::string&,
                                            const std::string& offer) {
    const int index = takeFreeLine();
    if (index < 0) {
        Core::rejectCall(dialogKey, 503, "Service Unavailable");
        return;
    }
    DialogSession& line = *lines_[index];
    int replacedSessionId = 0;
    int replacedIndex = -1;
    if (!findLineByDialog(replacedDialogKey, replacedSessionId, replacedIndex)) {
        line.reset();
        Core::rejectCall(dialogKey, 404, "Not Found");
        return;
    }
    if (!takeIncomingInvite(index, dialogKey, offer)) return;
    sendProvisional(dialogKey, 180);
    // For the host the call goes on under its session id.
    line.setSessionId(replacedSessionId);
    unansweredIncoming_.erase(replacedSessionId);
    lines_[replacedIndex]->reset();
}

void HalveroCore::onReplacingInviteAnswer(int dialogKey) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) {
        Core::rejectCall(dialogKey, 404, "Not Found");
        return;
    }
    acceptOnLine(index, dialogKey);
}

// ---- outgoing calls

void HalveroCore::onInviteTrying(int dialogKey, const std::string& remoteAddress,
                                 const std::string& localAddress, int) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    if (lines_[index]->getReferringCallKey() != -1) return;
    auto event = callRecord(SIP_EVENT_INVITE_TRYING, sessionId, -1);
    event->setRemoteParty(remoteAddress.c_str());
    event->setLocalParty(localAddress.c_str());
    raise(std::move(event));
}

void HalveroCore::onInviteRinging(int dialogKey, const std::string& description) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    DialogSession& line = *lines_[index];
    if (line.hasAudioChannel()) return;
    const bool early = !description.empty();
    bool good = true;
    if (early) {
        const bool read = readInto(line, description);
        good = read && openMedia(index);
    }
    if (!good) {
        line.reset();
        Core::rejectCall(dialogKey, kNotAcceptableCode, kNotAcceptable);
        auto event = callRecord(SIP_EVENT_INVITE_FAILURE, sessionId, -1);
        event->statusCode = kNotAcceptableCode;
        event->setStatusText(kNotAcceptable);
        raise(std::move(event));
        return;
    }
    int referringSessionId = 0;
    int referringIndex = -1;
    const bool transfer = findLineByDialog(line.getReferringCallKey(), referringSessionId, referringIndex);
    auto event = callRecord(transfer ? SIP_EVENT_TRANSFER_RINGING : SIP_EVENT_INVITE_RINGING,
                            transfer ? referringSessionId : sessionId, -1);
    event->hasEarlyMedia = early ? 1 : 0;
    if (early) {
        fillCodecFields(*event, index);
        event->hasVideo = line.hasVideoChannel() ? 1 : 0;
    }
    raise(std::move(event));
}

void HalveroCore::onInviteFailure(int dialogKey, int statusCode, const std::string& reason) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    int referringSessionId = 0;
    int referringIndex = -1;
    Record event;
    if (findLineByDialog(lines_[index]->getReferringCallKey(), referringSessionId, referringIndex)) {
        lines_[referringIndex]->setReferredCallKey(-1);
        event = callRecord(SIP_EVENT_TRANSFER_CALL_FAILURE, referringSessionId, -1);
    } else {
        event = callRecord(SIP_EVENT_INVITE_FAILURE, sessionId, -1);
    }
    event->statusCode = statusCode;
    event->setStatusText(reason.c_str());
    lines_[index]->reset();
    raise(std::move(event));
}

void HalveroCore::onInviteTimeout(int dialogKey) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    lines_[index]->reset();
    auto event = callRecord(SIP_EVENT_INVITE_FAILURE, sessionId, -1);
    event->statusCode = 408;
    event->setStatusText("Time out");
    raise(std::move(event));
}

void HalveroCore::onInviteAnswered(int dialogKey, int, const std::string& answer) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    DialogSession& line = *lines_[index];

    // A call made from a received REFER takes over the referring call's line.
    int referringSessionId = 0;
    int referringIndex = -1;
    const bool transfer = findLineByDialog(line.getReferringCallKey(), referringSessionId, referringIndex);
    if (transfer) {
        line.setReferringCallKey(-1);
        line.setSessionId(referringSessionId);
        sessionId = referringSessionId;
        lines_[referringIndex]->reset();
    }

    if (!line.isRemoteOfferReceived()) {
        if (auto event = onAnswerInAck(index, dialogKey, sessionId, answer)) raise(std::move(event));
        return;
    }
    if (line.isLocalHold() && line.getHoldAnswerState() == 1) {
        line.setHoldAnswerState(2);
        return;
    }
    const auto description = parsed(answer);
    if (!description || !line.applyAnswer(*description)) {
        raise(endUnacceptable(index, dialogKey, SIP_EVENT_INVITE_FAILURE, false));
        return;
    }
    if (!line.hasAudioChannel()) {
        if (!line.openAudio() &&
            (!line.hasVideo() || (!line.hasVideoChannel() && !line.openVideo()))) {
            raise(endUnacceptable(index, dialogKey, SIP_EVENT_INVITE_FAILURE, false));
            return;
        }
    }
    const bool videoOpened =
        line.hasAudioChannel() && line.hasVideo() && !line.hasVideoChannel() && line.openVideo();
    if (!line.isLocalHold() && line.getHoldAnswerState() == 2) {
        line.setHoldAnswerState(0);
        // The unhold switched the call's channels back on before this answer; a video
        // channel that the answer's new keys opened starts with sending off and would
        // leave our picture stopped after the resume.
        if (videoOpened && !line.isRemoteHold()) setMediaFlowing(index, false, true, true);
        return;
    }
    unansweredIncoming_.erase(sessionId);
    auto event = callRecord(transfer ? SIP_EVENT_TRANSFER_ANSWERED : SIP_EVENT_INVITE_ANSWERED,
                            sessionId, index);
    event->statusCode = 200;
    event->setStatusText("Call established");
    raise(std::move(event));
}

// The ACK answers the offer we sent in our 200 to an offerless INVITE.
HalveroCore::Record HalveroCore::onAnswerInAck(int index, int dialogKey, int sessionId,
                                               const std::string& answer) {
    DialogSession& line = *lines_[index];
    line.countOffer();
    line.setRemoteOfferReceived(true);
    if (readInto(line, answer) && openMedia(index)) return nullptr;
    auto event = endUnacceptable(index, dialogKey, SIP_EVENT_INVITE_CLOSED, false);
    event->sessionId = sessionId;
    return event;
}

// ---- re-offers

void HalveroCore::onReoffer(int dialogKey, int statusCode, const std::string& offer) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    DialogSession& line = *lines_[index];
    const auto description = parsed(offer);
    Record event;
    // Peers hold with the old 0.0.0.0 address or with a send-only (inactive) stream.
    if (description && DialogSession::isHoldDescription(*description)) {
        event = onRemoteHold(index, dialogKey);
    } else if (line.isRemoteHold()) {
        event = onRemoteUnhold(index, dialogKey, offer);
    } else {
        line.countOffer();
        if (line.getOfferCount() == 1 && !line.isLocalOfferSent()) {
            line.setLocalOfferSent(true);
            event = onLateOffer(index, dialogKey, offer);
        } else if (statusCode == 200) {
            event = onOfferInResponse(index, dialogKey, offer);
        } else if (line.hasAudioChannel() || line.hasVideoChannel()) {
            event = onMediaChange(index, dialogKey, offer);
        }
    }
    if (event) raise(std::move(event));
}

HalveroCore::Record HalveroCore::onRemoteHold(int index, int dialogKey) {
    DialogSession& line = *lines_[index];
    line.setRemoteHold(true);
    setMediaFlowing(index, true, true, false);
    acceptReoffer(dialogKey, 200, localAnswer(index));
    return callRecord(SIP_EVENT_REMOTE_HOLD, line.getSessionId(), -1);
}

// A refused resume leaves the call held by the peer.
HalveroCore::Record HalveroCore::onRemoteUnhold(int index, int dialogKey, const std::string& offer) {
    DialogSession& line = *lines_[index];
    if (!takeReoffer(index, dialogKey, offer)) return nullptr;
    line.setRemoteHold(false);
    if (!restartMediaAfterOffer(index)) return endUnacceptable(index, dialogKey, SIP_EVENT_INVITE_CLOSED, true);
    acceptReoffer(dialogKey, 200, localAnswer(index));
    return callRecord(SIP_EVENT_REMOTE_UNHOLD, line.getSessionId(), -1);
}

HalveroCore::Record HalveroCore::onMediaChange(int index, int dialogKey, const std::string& offer) {
    if (!takeReoffer(index, dialogKey, offer)) return nullptr;
    if (!restartMediaAfterOffer(index)) return endUnacceptable(index, dialogKey, SIP_EVENT_INVITE_CLOSED, true);
    acceptReoffer(dialogKey, 200, localAnswer(index));
    return callRecord(SIP_EVENT_INVITE_UPDATED, lines_[index]->getSessionId(), index);
}

// An offer in the 200 to a re-INVITE of ours that carried none. A failure ends the call
// instead of putting our own offer where the answer belongs.
HalveroCore::Record HalveroCore::onOfferInResponse(int index, int dialogKey, const std::string& offer) {
    if (!takeNewOffer(index, offer)) return endUnacceptable(index, dialogKey, SIP_EVENT_INVITE_FAILURE, false);
    provideAnswer(dialogKey, localAnswer(index));
    return callRecord(SIP_EVENT_INVITE_ANSWERED, lines_[index]->getSessionId(), index);
}

// The first offer of a call whose INVITE carried none, in the 200; the ACK answers it.
HalveroCore::Record HalveroCore::onLateOffer(int index, int dialogKey, const std::string& offer) {
    DialogSession& line = *lines_[index];
    bool good = readInto(line, offer);
    if (good) {
        mapLinePorts(index);
        good = openMedia(index);
    }
    if (!good) return endUnacceptable(index, dialogKey, SIP_EVENT_INVITE_FAILURE, false);
    provideAnswer(dialogKey, localAnswer(index));
    auto event = callRecord(SIP_EVENT_INVITE_ANSWERED, line.getSessionId(), index);
    event->statusCode = 200;
    event->setStatusText("Call Established");
    return event;
}

void HalveroCore::onOfferRequired(int dialogKey) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    if (lines_[index]->isMediaStarted()) provideOffer(dialogKey, localOffer(index));
}

// The peer refused a re-offer of ours: the dialog goes on as it was (RFC 3261 14.1), so
// the hold or resume that sent it is undone and the line is kept.
void HalveroCore::onOfferRejected(int dialogKey) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    DialogSession& line = *lines_[index];
    if (!line.isMediaStarted()) {
        raise(endUnacceptable(index, dialogKey, SIP_EVENT_INVITE_FAILURE, false));
        return;
    }
    if (line.isLocalHold() && line.getHoldAnswerState() == 1) {
        line.setLocalHold(false);
        line.setHoldAnswerState(0);
        if (!line.isRemoteHold()) setMediaFlowing(index, true, true, true);
    } else if (!line.isLocalHold() && line.getHoldAnswerState() == 2) {
        line.setLocalHold(true);
        setMediaFlowing(index, true, true, false);
    }
}

void HalveroCore::onInviteClosed(int dialogKey, const std::string& reason) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    lines_[index]->reset();
    unansweredIncoming_.erase(sessionId);
    auto event = callRecord(SIP_EVENT_INVITE_CLOSED, sessionId, -1);
    event->setStatusText(reason.c_str());
    raise(std::move(event));
}

// ---- transfer

void HalveroCore::onReferReceived(int dialogKey, const halvero::api::SipRequestRef& refer,
                                  const std::string& referTo) {
    // Everything that can refuse the REFER is settled before it is accepted: after the
    // 202 the referrer waits for NOTIFYs, not for a response.
    int referringSessionId = 0;
    int referringIndex = -1;
    const bool referringOnLine = findLineByDialog(dialogKey, referringSessionId, referringIndex);
    const int index = referringOnLine ? takeFreeLine() : -1;
    if (index < 0) {
        rejectRefer(dialogKey);
        return;
    }
    acceptRefer(dialogKey);
    DialogSession& line = *lines_[index];
    mapLinePorts(index);
    int inviteKey = -1;
    const auto invite = makeInviteFromRefer(dialogKey, refer, localOffer(index), inviteKey);
    if (!invite) {
        rejectRefer(dialogKey);  // the accepted subscription carries the refusal
        line.reset();
        return;
    }
    line.setDialogKey(inviteKey);
    line.setReferringCallKey(dialogKey);
    lines_[referringIndex]->setReferredCallKey(inviteKey);
    sendReferInvite(dialogKey, invite);
    auto event = callRecord(SIP_EVENT_TRANSFER_TRYING, referringSessionId, -1);
    event->setReferTarget(referTo.c_str());
    raise(std::move(event));
}

// A REFER of ours refused or never answered: the host stops waiting for progress and
// may take the held call back.
void HalveroCore::onReferRejected(int dialogKey, int statusCode) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    auto event = callRecord(SIP_EVENT_TRANSFER_FAILURE, sessionId, -1);
    event->statusCode = statusCode;
    raise(std::move(event));
}

void HalveroCore::onTransferNotify(int dialogKey, int sipfragStatus, const std::string& reason) {
    int sessionId = 0;
    int index = -1;
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    int eventType = 0;  // unknown progress is passed on as such
    if (sipfragStatus == 100) {
        eventType = SIP_EVENT_TRANSFER_TRYING;
    } else if (sipfragStatus == 180 || sipfragStatus == 183) {
        eventType = SIP_EVENT_TRANSFER_RINGING;
    } else if (sipfragStatus == 200) {
        eventType = SIP_EVENT_TRANSFER_SUCCESS;
    } else if (sipfragStatus >= 400 && sipfragStatus <= 700) {
        eventType = SIP_EVENT_TRANSFER_FAILURE;
    }
    auto event = callRecord(eventType, sessionId, -1);
    event->statusCode = sipfragStatus;
    event->setStatusText(reason.c_str());
    if (sipfragStatus == 200) {
        lines_[index]->reset();
        endSession(dialogKey);
    }
    raise(std::move(event));
}
