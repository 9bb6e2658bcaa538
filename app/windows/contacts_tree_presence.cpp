// The contacts tree's side of the core's message and presence events, and the requests
// of other users to see this user's presence.
#include <algorithm>

#include "app/shell/event_record.h"
#include "app/shell/halv_utility.h"
#include "app/shell/main_frame.h"
#include "app/shell/trace.h"
#include "app/stores/app_globals.h"
#include "app/windows/chat_wnd.h"
#include "app/windows/contacts_tree.h"
#include "app/windows/online_request_wnd.h"

namespace {

constexpr char kAvailable[] = "Available";
constexpr char kHelloAgain[] = "Hello.";
constexpr int kTextBytes = 512;
constexpr int kBodyBytes = 4096;

std::string Party(const SIPCallbackCommand& record) {
  char buffer[kTextBytes] = {};
  event_record::getRemoteParty(record, buffer, sizeof buffer);
  return buffer;
}

// The message's target in a pager event (the core names the sender in the remote party).
std::string Target(const SIPCallbackCommand& record) {
  char buffer[kTextBytes] = {};
  event_record::getLocalParty(record, buffer, sizeof buffer);
  return buffer;
}

std::string StatusText(const SIPCallbackCommand& record) {
  char buffer[kTextBytes] = {};
  event_record::getStatusText(record, buffer, sizeof buffer);
  return buffer;
}

// The program's trace names each presence change, as the call window traces its lines.
void TracePresence(const std::string& key, const std::string& status) {
  wrenfoil_trace::Line("presence: %s %s", key.c_str(), status.c_str());
}

}  // namespace

std::string CContactsTree::PartyKey(const std::string& party) {
  std::string key = "sip:" + party;
  // The host part carries a port already when a ':' follows the last ']' of an IPv6 host.
  const auto at = party.find('@');
  const std::string host = at == std::string::npos ? party : party.substr(at + 1);
  const auto bracket = host.rfind(']');
  const bool hasPort = host.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
  if (!hasPort && g_Account.ProxyPort != 5060) key += ":" + std::to_string(g_Account.ProxyPort);
  return key;
}

void CContactsTree::OnCoreEvent(const SIPCallbackCommand& record) {
  switch (event_record::getEventType(record)) {
    case SIP_EVENT_MESSAGE_ARRIVED: OnMessageReceived(record); break;
    case SIP_EVENT_MESSAGE_SEND_FAILURE: OnMessageFailed(record); break;
    case SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST: OnSubscribeRequest(record); break;
    case SIP_EVENT_PRESENCE_ONLINE: OnPresenceOnline(record); break;
    case SIP_EVENT_PRESENCE_OFFLINE: OnPresenceOffline(record); break;
    default: break;
  }
}

void CContactsTree::OnMessageReceived(const SIPCallbackCommand& record) {
  const std::string sender = Party(record);
  std::string body(kBodyBytes, '\0');
  event_record::getMessageBody(record, body.data(), kBodyBytes);
  body.resize(body.find('\0'));
  const std::string key = PartyKey(sender);
  // Anyone may send messages: windows for addresses that are no contacts are capped.
  if (!frame_.FindChatWindow(key) && !FindContactItem(key) &&
      frame_.CountChatWindows([this](const CChatWnd& w) { return !FindContactItem(w.GetPeerUri()); }) >=
          kMaxStrangerChats)
    return;
  CChatWnd* chat = ChatWindowFor(key);
  if (!chat) return;
  chat->Show();
  chat->OnMessageReceived(sender, body);
}

// The failed message's window is its target's: the event's local party, as the core put
// it in the request's To (the address the window sent to, without its scheme). A key that
// the core completed is found again the way a received message's key is formed.
void CContactsTree::OnMessageFailed(const SIPCallbackCommand& record) {
  const std::string target = Target(record);
  if (target.empty()) return;
  CChatWnd* chat = frame_.FindChatWindow("sip:" + target);
  if (!chat) chat = frame_.FindChatWindow(PartyKey(target));
  if (chat) chat->OnSendFailed();
}

void CContactsTree::OnPresenceOnline(const SIPCallbackCommand& record) {
  const std::string key = PartyKey(Party(record));
  const std::string status = StatusText(record);
  const std::string previous = SetContactStatus(key, true, status);
  TracePresence(key, status);
  if (!frame_.presencePopups) return;
  // A change between two online states is not worth a notice.
  if (!IsOffline(status) && !IsOffline(previous)) return;
  frame_.ShowNotice(key + " is " + status + ".");
}

void CContactsTree::OnPresenceOffline(const SIPCallbackCommand& record) {
  const std::string key = PartyKey(Party(record));
  store_.ClearSubscribeId(key);
  frame_.RemoveChatWindow(key);
  SetContactStatus(key, false, contacts_text::kOffline);
  TracePresence(key, contacts_text::kOffline);
  frame_.ShowNotice(key + " is offline.");
}

void CContactsTree::OnSubscribeRequest(const SIPCallbackCommand& record) {
  HalveroCore* core = frame_.CoreHandle();
  if (!core) return;
  const CoreApi& api = frame_.Api();
  const std::string party = Party(record);
  const std::string key = PartyKey(party);
  const int id = event_record::getSubscriptionId(record);

  long storedId = 0;
  int accepted = 0, subscribed = 1;
  store_.GetSubscriptionState(key, storedId, accepted, subscribed);
  if (accepted == 1) {
    api.presenceAcceptSubscribe(core, id);
    api.presenceOnline(core, id, kAvailable);
    if (subscribed == 1 && storedId == 0) api.presenceSubscribeContact(core, key.c_str(), kHelloAgain);
    store_.SetSubscribeId(key, id);
    return;
  }

  // A retry of a request that waits (or is shown) joins it: the user's answer is given to
  // every id of it, up to kMaxIdsPerRequester; later ones stay unanswered, as below. The
  // ids of an engine that has stopped went with it: the retry's id takes their place.
  auto joins = [&](Request& r) {
    if (r.key != key) return false;
    if (r.engineRun != frame_.ActiveEngineRun()) {
      r.ids = {id};
      r.engineRun = frame_.ActiveEngineRun();
    } else if (r.ids.size() < kMaxIdsPerRequester) {
      r.ids.push_back(id);
    }
    return true;
  };
  if (shownRequest_ && joins(*shownRequest_)) return;
  for (Request& r : requests_)
    if (joins(r)) return;
  // The last requester put to the user asks again: the user was asked already (an allowed
  // one is accepted above). No window and no answer: the request stays unanswered (the core
  // tells the watcher "pending" after a while), until someone else has asked.
  if (key == lastRequester_) return;
  if (requests_.size() >= kMaxPendingRequests) {
    api.presenceRejectSubscribe(core, id);
    return;
  }

  char subject[kTextBytes] = {};
  event_record::getSubject(record, subject, sizeof subject);
  Request request{key, party, subject, {id}, frame_.ActiveEngineRun()};
  if (request.subject.empty()) request.subject = request_text::kDefaultSubject;
  requests_.push_back(std::move(request));
  if (!shownRequest_) RunRequests();
}

void CContactsTree::RunRequests() {
  while (!requests_.empty()) {
    shownRequest_ = std::move(requests_.front());
    requests_.pop_front();
    lastRequester_ = shownRequest_->key;
    std::vector<std::string> groups;
    store_.LoadGroupNames(groups);
    const auto surface = frame_.CreatePopupWindow(request_ids::IDW_ONLINEREQUEST);
    COnlineRequestWnd window(*surface);
    window.SetRequest(shownRequest_->key, shownRequest_->subject);
    const int result = window.DoModal(groups);
    Request request = std::move(*shownRequest_);
    shownRequest_.reset();
    AnswerRequest(request, result == request_ids::kAllow, window.GetGroup());
  }
}

void CContactsTree::AnswerRequest(const Request& request, bool allowed, const std::string& group) {
  HalveroCore* core = frame_.CoreHandle();
  // The subscriptions of an engine that stopped while the user decided are gone with it;
  // their ids may name other subscriptions of the engine running now.
  if (!core || request.engineRun != frame_.ActiveEngineRun()) return;
  const CoreApi& api = frame_.Api();
  if (!allowed) {
    for (int id : request.ids) api.presenceRejectSubscribe(core, id);
    return;
  }
  for (int id : request.ids) {
    api.presenceAcceptSubscribe(core, id);
    api.presenceOnline(core, id, kAvailable);
  }
  api.presenceSubscribeContact(core, request.key.c_str(), kHelloAgain);
  ContactRecord contact;
  contact.sipUri = request.key;
  contact.firstName = request.party.substr(0, request.party.find('@'));
  contact.groupName = group;
  AddContact(contact, "", true, true, request.ids.back());
}
