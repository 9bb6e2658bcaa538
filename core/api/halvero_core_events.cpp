// What the facade does when the agent reports something: builds the host's event
// records. The call events are in halvero_core_call_events.cpp.
#include "core/api/halvero_core.h"

namespace {

// Turns reports from the SIP agent into event records for the host. Each record is created with
// its type, filled in by the handler and then moved into raise, after which the handler no longer
// owns it. The registration handlers also maintain registered_, which decides whether call and
// refer may go through a server. Reports tied to a dialog are translated to the host's session id
// first.
std::unique_ptr<SIPCallbackCommand> record(SIPEventType type) {
    auto made = std::make_unique<SIPCallbackCommand>();
    made->eventType = type;
    return made;
}

}  // namespace

void HalveroCore::onRegisterSuccess(const std::string&, int) {
    // Set before the event is raised, so a host that reacts by placing a call already finds itself
    // registered.
    registered_ = true;
    auto event = record(SIP_EVENT_REGISTER_SUCCESS);
    event->statusCode = 200;
    event->setStatusText("Register Success");
    raise(std::move(event));
    // The message-summary subscription for the own address is requested only after a successful
    // registration, once the event has been raised.
    subscribeMessageSummary(addressOfRecord_);
}

// Only clears the flag; no event goes to the host.
void HalveroCore::onUnregistered(const std::string&) { registered_ = false; }

void HalveroCore::onRegisterFailure(const std::string&, int statusCode, const std::string& reason) {
    // Cleared first, so operations that need registration are already refused when the host learns
    // of the failure.
    registered_ = false;
    auto event = record(SIP_EVENT_REGISTER_FAILURE);
    event->statusCode = statusCode;
    event->setStatusText(reason.c_str());
    raise(std::move(event));
}

void HalveroCore::onPagerSuccess(const std::string& body, const std::string& from,
                                 const std::string& to) {
    auto event = record(SIP_EVENT_MESSAGE_SEND_SUCCESS);
    event->setStatusText("Message Sent Success");
    event->setRemoteParty(from.c_str());
    event->setLocalParty(to.c_str());
    event->setMessageBody(body.c_str());
    raise(std::move(event));
}

void HalveroCore::onPagerFailure(const std::string& body, const std::string& from,
                                 const std::string& to, int statusCode, const std::string& reason) {
    auto event = record(SIP_EVENT_MESSAGE_SEND_FAILURE);
    event->statusCode = statusCode;
    // A reason is used only if it fits with its terminator: the longest accepted is kTextSize - 1
    // characters. An empty or longer one is replaced by the fixed text rather than cut.
    const bool reasonFits = !reason.empty() && reason.size() < SIPCallbackCommand::kTextSize;
    event->setStatusText(reasonFits ? reason.c_str() : "Message Sent Failed");
    event->setRemoteParty(from.c_str());
    event->setLocalParty(to.c_str());
    event->setMessageBody(body.c_str());
    raise(std::move(event));
}

void HalveroCore::onPagerMessage(const std::string& from, const std::string& to,
                                 const std::string& body) {
    // The lowered copy serves only the search; the host receives the body with its original case.
    std::string lowered = body;
    // The cast to unsigned char matters for UTF-8 text: std::tolower is undefined for negative
    // values other than EOF.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A composing indication is no message for the user.
    if (lowered.find("iscomposing") != std::string::npos) return;
    auto event = record(SIP_EVENT_MESSAGE_ARRIVED);
    event->setStatusText("Message Arrived");
    event->setRemoteParty(from.c_str());
    event->setLocalParty(to.c_str());
    event->setMessageBody(body.c_str());
    raise(std::move(event));
}

void HalveroCore::onSipMessage(int dialogKey, const std::string& message) {
    int sessionId = 0;
    int index = -1;
    // A message that belongs to no known line is still reported, with session id 0. The reset
    // guards against whatever the failed lookup left in sessionId.
    if (!findLineByDialog(dialogKey, sessionId, index)) sessionId = 0;
    auto event = record(SIP_EVENT_SIP_MESSAGE_RECEIVED);
    event->sessionId = sessionId;
    event->setSipMessage(message.c_str());
    raise(std::move(event));
}

void HalveroCore::onDtmf(int dialogKey, int tone) {
    int sessionId = 0;
    int index = -1;
    // Unlike onSipMessage, a tone without a line is dropped, since the host could not tie it to a
    // call.
    if (!findLineByDialog(dialogKey, sessionId, index)) return;
    auto event = record(SIP_EVENT_DTMF_RECEIVED);
    event->sessionId = sessionId;
    event->dtmfTone = tone;
    raise(std::move(event));
}

// The unnamed flag is ignored, so the event is raised even when all counts are zero, which lets
// the host clear its indicator.
void HalveroCore::onVoiceMessageWaiting(bool, const std::string& account, int urgentNew,
                                        int urgentOld, int newCount, int oldCount) {
    auto event = record(SIP_EVENT_VOICE_MESSAGE_WAITING);
    event->setMessageAccount(account.c_str());
    event->voiceUrgentNewMessages = urgentNew;
    event->voiceUrgentOldMessages = urgentOld;
    event->voiceNewMessages = newCount;
    event->voiceOldMessages = oldCount;
    raise(std::move(event));
}

void HalveroCore::onFaxMessageWaiting(bool anyFax, const std::string& account, int urgentNew,
                                      int urgentOld, int newCount, int oldCount) {
    // Fax counts are reported only when the flag is set, in contrast to the voice event.
    if (!anyFax) return;
    auto event = record(SIP_EVENT_FAX_MESSAGE_WAITING);
    event->setMessageAccount(account.c_str());
    event->faxUrgentNewMessages = urgentNew;
    event->faxUrgentOldMessages = urgentOld;
    event->faxNewMessages = newCount;
    event->faxOldMessages = oldCount;
    raise(std::move(event));
}

// Hands the request to the host with its subscriptionId, the value that acceptPresenceSubscription
// and rejectPresenceSubscription take to answer it.
void HalveroCore::onPresenceSubscribe(int subscriptionId, const std::string& subscriber,
                                      const std::string& subject) {
    auto event = record(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST);
    event->subscriptionId = subscriptionId;
    event->setRemoteParty(subscriber.c_str());
    // With no subject given, the record keeps the value it was created with.
    if (!subject.empty()) event->setSubject(subject.c_str());
    raise(std::move(event));
}

// The contact's note travels as the status text; the offline event below carries the contact
// alone.
void HalveroCore::onPresenceOnline(const std::string& contact, const std::string& note) {
    auto event = record(SIP_EVENT_PRESENCE_ONLINE);
    event->setRemoteParty(contact.c_str());
    event->setStatusText(note.c_str());
    raise(std::move(event));
}

void HalveroCore::onPresenceOffline(const std::string& contact) {
    auto event = record(SIP_EVENT_PRESENCE_OFFLINE);
    event->setRemoteParty(contact.c_str());
    raise(std::move(event));
}
