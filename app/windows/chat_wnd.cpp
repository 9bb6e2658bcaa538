#include "app/windows/chat_wnd.h"

#include <algorithm>

#include "app/shell/halv_utility.h"
#include "app/shell/main_frame.h"
#include "app/stores/app_globals.h"

using namespace chat_ids;

namespace {

constexpr char kBreak[] = "\r\n";
constexpr char kIndent[] = "  ";

// Every line of a message, indented, joined by the transcript's line break; a lone CR or
// LF counts as a break as well, so no line of the text can start at the margin.
std::string MessageLines(const std::string& text) {
  std::string out = kIndent;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += kBreak;
      out += kIndent;
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t CountBreaks(const std::string& text, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t at = text.find(kBreak, from); at != std::string::npos; at = text.find(kBreak, at + 2)) ++n;
  return n;
}

// A body of the form of an HTML span yields its inner text.
std::string StripSpan(std::string body) {
  if (const auto end = body.rfind("</span>"); end != std::string::npos) {
    body.erase(end);
    if (const auto open = body.rfind('>'); open != std::string::npos) body.erase(0, open + 1);
  }
  return body;
}

}  // namespace

CChatWnd::CChatWnd(CMainFrame& frame, std::unique_ptr<WidgetSurface> surface)
    : frame_(frame), surface_(std::move(surface)) {
  if (!surface_) return;
  surface_->SetListener(this);
  surface_->CenterOnScreen();
}

CChatWnd::~CChatWnd() {
  if (!surface_) return;
  surface_->SetListener(nullptr);
  surface_->Close();
}

void CChatWnd::SetPeer(std::shared_ptr<const ContactItemData> peer) {
  if (peer) peer_ = std::move(peer);
}

std::string CChatWnd::GetPeerUri() const { return peer_ ? CMainFrame::ToAnsi(peer_->sipUri) : std::string(); }

void CChatWnd::UpdateTitle() {
  if (!peer_ || !surface_) return;
  std::string title = peer_->name;
  if (title.empty()) {
    const std::string& uri = peer_->sipUri;
    const auto at = uri.find('@');
    if (at != std::string::npos) {
      title = uri.substr(0, at);
      if (const auto scheme = title.find("sip:"); scheme != std::string::npos) title.erase(0, scheme + 4);
    }
  }
  surface_->SetText(IDC_STA_TITLE, title);
}

void CChatWnd::Show() {
  if (!surface_) return;
  surface_->ShowWindow(true);
  surface_->SetFocus(IDC_EDT_SENDMESSAGETEXT);
}

void CChatWnd::Retire() {
  if (surface_) surface_->ShowWindow(false);
}

void CChatWnd::OnMessageReceived(const std::string& sender, const std::string& body) {
  const std::string text = HalvUtility::Utf8ToAnsi(StripSpan(body));
  std::string speaker = sender.substr(0, sender.find('@'));
  if (peer_) {
    const std::string name = CMainFrame::ToAnsi(peer_->name);
    if (!name.empty() && name.find('@') == std::string::npos) speaker = name;
  }
  Append(speaker, false, text);
  UpdateTitle();
  ShowTranscript();
}

void CChatWnd::OnSendFailed() {
  if (!transcript_.empty()) AppendRaw(std::string(kBreak) + kBreak);
  AppendRaw(chat_text::kNotDelivered);
  hasBlock_ = false;
  ShowTranscript();
}

bool CChatWnd::Send() {
  if (!peer_ || !surface_ || !frame_.IsRegistered() || !frame_.IsCoreInitialized()) return false;
  const std::string text = CMainFrame::ToAnsi(surface_->GetText(IDC_EDT_SENDMESSAGETEXT));
  if (text.empty()) return false;
  if (text.size() > kMaxMessageBytes) {
    // The box runs a nested loop: the frame keeps this window alive while it is open.
    ++busy_;
    surface_->MessageBox(chat_text::kTooLong, chat_text::kPagerCaption, kMbOk | kMbIconInformation);
    --busy_;
    return false;
  }
  const std::string to = GetPeerUri();
  const std::string utf8 = HalvUtility::AnsiToUtf8(text);
  // A message the core could not send stays in the box for another try.
  if (!frame_.Api().sendPagerMessage(frame_.CoreHandle(), to.c_str(), utf8.c_str())) return false;
  Append(g_Account.UserName, true, text);
  surface_->SetText(IDC_EDT_SENDMESSAGETEXT, "");
  ShowTranscript();
  return true;
}

void CChatWnd::Append(const std::string& speaker, bool fromMe, const std::string& text) {
  std::string added;
  if (!transcript_.empty() && hasBlock_ && lastFromMe_ == fromMe) {
    added = kBreak;
  } else {
    if (!transcript_.empty()) added = std::string(kBreak) + kBreak;
    added += speaker + chat_text::kSaid + kBreak;
  }
  added += MessageLines(text);
  AppendRaw(added);
  lastFromMe_ = fromMe;
  hasBlock_ = true;
}

void CChatWnd::AppendRaw(const std::string& text) {
  if (transcript_.empty() && !text.empty()) lines_ = 1;
  lines_ += CountBreaks(text);
  transcript_ += text;
  unshown_ += text;
  if (lines_ > kMaxTranscriptLines) TrimTranscript();
}

void CChatWnd::TrimTranscript() {
  // Cut a quarter at once, so appending stays cheap on average.
  std::size_t drop = lines_ - kMaxTranscriptLines * 3 / 4;
  std::size_t cut = 0;
  while (drop-- > 0) cut = transcript_.find(kBreak, cut) + 2;
  // Prefer the start of the next block, so no block loses its header.
  if (const auto block = transcript_.find(std::string(kBreak) + kBreak, cut - 2);
      block != std::string::npos && CountBreaks(transcript_.substr(block + 4)) + 1 > kMaxTranscriptLines / 2)
    cut = block + 4;
  transcript_.erase(0, cut);
  lines_ = transcript_.empty() ? 0 : CountBreaks(transcript_) + 1;
  reshow_ = true;
}

void CChatWnd::ShowTranscript() {
  // Only a cut sets the whole text again; otherwise the control grows by what was added.
  if (surface_) {
    if (reshow_) surface_->SetText(IDC_EDT_RECVMESSAGETEXT, transcript_);
    else surface_->AppendText(IDC_EDT_RECVMESSAGETEXT, unshown_);
  }
  unshown_.clear();
  reshow_ = false;
}

void CChatWnd::OnCommand(int controlId) {
  if (!surface_) return;
  if (controlId == IDC_BTN_MIN) surface_->Minimize();
  if (controlId == IDC_BTN_CLOSE) surface_->ShowWindow(false);
}

bool CChatWnd::OnKey(const KeyEvent& key) {
  if (!surface_ || surface_->FocusedControl() != IDC_EDT_SENDMESSAGETEXT) return false;
  const bool enter = key.key == KeyEvent::kEnter && !key.alt && !key.control;
  const bool altS = key.key == 'S' && key.alt;
  if (!enter && !altS) return false;
  // Consumed either way: the key must not add a line break to the next message.
  Send();
  return true;
}

bool CChatWnd::OnCloseRequest() {
  if (surface_) surface_->ShowWindow(false);
  return false;
}
