/*
 * Runs the phone tab: a fixed set of call lines, one of them displayed, joined to the dial pad,
 * the core's call functions and the core's events. User input comes in through OnKey, OnCommand,
 * OnTimer and OnValueChange; core events come in through OnCoreEvent, which finds the line by its
 * session id. Dial or OnIncomingCall claims a free line, AnswerCall or the answered event brings
 * it up, and an ended call normally goes through LineEnded, which writes the history before it
 * resets the line. Row texts are stored per line, while the three row controls show the displayed
 * line's texts unless a waiting call or a conference list covers them. The ring timers are shared
 * by all lines, so the entry points call UpdateRingTimers once the line states are settled.
 */
#include "app/windows/call_phones_wnd.h"

#include <chrono>
#include <ctime>

#include "app/stores/app_globals.h"
#include "app/shell/event_record.h"
#include "app/shell/halv_utility.h"
#include "app/shell/main_frame.h"
#include "app/shell/trace.h"

using namespace call_ids;

namespace {

// Rows are numbered from 1, so row n sits at index n - 1.
constexpr int kRowControls[CCallPhonesWnd::kRows] = {IDC_STA_LINE1, IDC_STA_LINE2, IDC_STA_LINE3};
// The first tone is played where the timer is set; this period and the ringback's below only space
// the repeats.
constexpr int kRingPeriodMs = 5000;
constexpr int kRingbackPeriodMs = 5500;
// The period needs no precision: OnTimer compares the shown seconds with the tick clock, so a late
// tick does not make the call timer run slow.
constexpr int kCallTimerPeriodMs = 1000;
// At most this many lost ticks are caught up at once (the thread is never busy that long).
constexpr int kMaxCatchUpTicks = 3600;
// Runs once after each successful login; until it fires, OnTimer has not set the frame's
// presencePopups flag.
constexpr int kPresencePopupsDelayMs = 10000;
constexpr const char* kTimerZero = "Call timer: 00:00:00";
constexpr const char* kBusyHere = "Busy here";

// The keys PlayKeyTone may send to the other party; the remaining characters it is given are local
// sounds only.
bool IsDtmf(char key) { return (key >= '0' && key <= '9') || key == '*' || key == '#'; }

// The sound effect of a dial-pad character.
std::string SoundOf(char key) {
  // A digit names its own sound, so '7' gives "7"; the letters in the switch below are internal
  // codes for call sounds, not keys the user pressed.
  if (key >= '0' && key <= '9') return std::string(1, key);
  switch (key) {
    case '*': return "x";
    case '#': return "#";
    case 'i': return "ringin";
    case 'v': return "ringing";
    case 't': return "disconnect";
    case 'r': return "r";
    default: return "a";
  }
}

// The dialled party as a row shows it: before its first '@', after its first "sip:".
std::string PartyOf(const std::string& number) {
  // With no '@', find returns npos and substr keeps the whole text. "sip:1001@host" becomes
  // "sip:1001" here and "1001" below.
  std::string party = number.substr(0, number.find('@'));
  const std::size_t scheme = party.find("sip:");
  return scheme == std::string::npos ? party : party.substr(scheme + 4);
}

// Pasted text without control characters (a CR or LF has no place in a number).
std::string WithoutControls(const std::string& text) {
  std::string clean;
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would compare as
  // negative and be dropped.
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) clean += ch;
  return clean;
}

// Reads one text field of an event through the given getter. A getter that reports failure gives
// an empty string, so callers can build their row texts without a check of their own.
std::string TextOf(bool (*getter)(const SIPCallbackCommand&, char*, int), const SIPCallbackCommand& record) {
  char text[SIPCallbackCommand::kTextSize] = {};
  return getter(record, text, sizeof text) ? std::string(text) : std::string();
}

}  // namespace

// Two clocks with separate jobs: the steady tick measures lengths and does not jump when the
// system time is set, the wall clock stamps the history. The tick is cut to 32 bits and wraps
// after about 49.7 days, so ticks may only be subtracted as unsigned values, never compared
// directly.
CCallPhonesWnd::Clock CCallPhonesWnd::SystemClock() {
  return {[] {
            return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
          },
          [] { return static_cast<std::int64_t>(std::time(nullptr)); }};
}

CCallPhonesWnd::CCallPhonesWnd(CMainFrame& frame, WidgetSurface* surface, Clock clock)
    : TabWindow(surface), frame_(frame), clock_(std::move(clock)) {
  // The window also works without a surface: lines and calls are still kept, and for that reason
  // the widget calls in the other methods test ui() first.
  if (!ui()) return;
  ui()->SetListener(this);
  const CoreApi& api = frame_.Api();
  ui()->SetRange(IDC_SLDEX_MIC, 0, kVolumeMax);
  ui()->SetRange(IDC_SLDEX_VOLUME, 0, kVolumeMax);
  if (Device* device = frame_.DeviceHandle()) {
    ui()->SetValue(IDC_SLDEX_MIC, api.deviceGetAudioInputVolume(device, g_Options.AudioInputDeviceId));
    ui()->SetValue(IDC_SLDEX_VOLUME, api.deviceGetAudioOutputVolume(device, g_Options.AudioOutputDeviceId));
  }
  ui()->SetCheck(IDC_CHK_LINE1, true);
  // These act on a call that is up, and there is none yet; UpdateCallButtons enables them later.
  for (int id : {IDC_CHK_HOLD, IDC_CHK_TRANSFER, IDC_CHK_CONFERENCE}) ui()->Enable(id, false);
}

CCallPhonesWnd::~CCallPhonesWnd() {
  // The surface was given this object as its listener, so it must forget it before the object is
  // gone.
  if (ui()) ui()->SetListener(nullptr);
}

bool CCallPhonesWnd::Registered() const { return frame_.IsRegistered(); }
bool CCallPhonesWnd::HasCore() const { return frame_.CoreHandle() != nullptr; }

// ---- Lines and rows

int CCallPhonesWnd::FindLine(int sessionId) const {
  if (sessionId <= 0) return -1;  // 0 is "no call" on every free line
  for (int line = 1; line <= kLines; ++line)
    if (sessions_[line].sessionId == sessionId) return line;
  return -1;
}

int CCallPhonesWnd::FindFreeLine() const {
  for (int line = 1; line <= kLines; ++line)
    if (sessions_[line].IsFree()) return line;
  return -1;
}

// Counts calls that are up and also our own calls still ringing out, because Dial sets active at
// once. A call ringing in does not count until it is answered.
int CCallPhonesWnd::ActiveLineCount() const {
  int count = 0;
  for (int line = 1; line <= kLines; ++line) count += sessions_[line].active ? 1 : 0;
  return count;
}

// Stores the text with the line and puts it on screen only if that line is displayed; a hidden
// line's text appears when SwitchLine reaches it. A line or row out of range is ignored.
void CCallPhonesWnd::SetLineText(int line, int row, const std::string& text) {
  if (line < 1 || line > kLines || row < 1 || row > kRows) return;
  Session& s = sessions_[line];
  (row == 1 ? s.row1Text : row == 2 ? s.row2Text : s.row3Text) = text;
  // The line's status, for the program's trace (the timer stays out of it).
  if (row == 2) wrenfoil_trace::Line("line %d: %s", line, text.c_str());
  if (line == currentLine_) ShowRow(row, text);
}

// Like SetLineText, but a hidden line's text is also painted over the displayed line's row. The
// displayed line's stored text stays untouched, and shownOver_ remembers which line covers it, so
// that LineEnded can bring the original back.
void CCallPhonesWnd::ShowLineText(int line, int row, const std::string& text) {
  if (line < 1 || line > kLines || row < 1 || row > kRows) return;
  SetLineText(line, row, text);
  if (line == currentLine_) return;
  ShowRow(row, text);
  shownOver_ = line;
}

// Repaints the rows from the stored texts, which removes whatever another line or a conference
// list had painted over them.
void CCallPhonesWnd::ShowDisplayedLine() {
  shownOver_ = 0;
  for (int row = 1; row <= kRows; ++row) ShowRow(row, LineText(currentLine_, row));
}

void CCallPhonesWnd::SetAllLinesText(const std::string& text, int row) {
  for (int line = 1; line <= kLines; ++line) SetLineText(line, row, text);
}

void CCallPhonesWnd::SetFreeLinesText(int row, const std::string& text) {
  for (int line = 1; line <= kLines; ++line)
    if (sessions_[line].IsFree()) SetLineText(line, row, text);
}

std::string CCallPhonesWnd::LineText(int line, int row) const {
  if (line < 1 || line > kLines || row < 1 || row > kRows) return {};
  const Session& s = sessions_[line];
  return row == 1 ? s.row1Text : row == 2 ? s.row2Text : s.row3Text;
}

void CCallPhonesWnd::ShowRow(int row, const std::string& text) {
  // The row is not checked here: callers must pass 1 to kRows, since it is used as an index.
  if (ui()) ui()->SetText(kRowControls[row - 1], text);
}

// Derives the buttons from the displayed line's state, so it has to run after that state has
// changed. It also clears the transfer and conference checks, whatever they were.
void CCallPhonesWnd::UpdateCallButtons() {
  if (!ui()) return;
  const Session& s = sessions_[currentLine_];
  ui()->SetCheck(IDC_CHK_TRANSFER, false);
  ui()->SetCheck(IDC_CHK_CONFERENCE, false);
  if (s.active) {
    ui()->Enable(IDC_CHK_HOLD, true);
    ui()->SetCheck(IDC_CHK_HOLD, s.held);
    ui()->Enable(IDC_CHK_TRANSFER, true);
    // A conference needs two calls that are up; the displayed one is counted among them.
    ui()->Enable(IDC_CHK_CONFERENCE, ActiveLineCount() > 1);
  } else {
    ui()->SetCheck(IDC_CHK_HOLD, false);
    for (int id : {IDC_CHK_HOLD, IDC_CHK_TRANSFER, IDC_CHK_CONFERENCE}) ui()->Enable(id, false);
  }
}

// The ring plays while a call rings in and no call is up; the ringback while a call of
// ours rings out without early media. Either stops only when no line needs it any more.
void CCallPhonesWnd::UpdateRingTimers() {
  if (!ui()) return;
  bool ringing = false, ringback = false;
  for (int line = 1; line <= kLines; ++line) {
    ringing = ringing || sessions_[line].incoming;
    ringback = ringback || (sessions_[line].active && sessions_[line].ringback);
  }
  // This method only stops timers; starting them is left to OnIncomingCall and to the ringing
  // event. A call that is up silences the ring even while another line still rings in.
  if (!ringing || ActiveLineCount() > 0) ui()->KillTimer(IDT_INCOMING_RING);
  if (!ringback) ui()->KillTimer(IDT_RINGBACK);
}

void CCallPhonesWnd::StartLineTimer(int line) {
  sessions_[line].timerStartTickMs = clock_.tickMs();
  if (ui()) ui()->SetTimer(IDT_LINE_CALL_TIMER + line, kCallTimerPeriodMs);
}

void CCallPhonesWnd::StopLineTimer(int line) {
  if (ui()) ui()->KillTimer(IDT_LINE_CALL_TIMER + line);
}

// ---- Number box

std::string CCallPhonesWnd::BoxText() const { return ui() ? ui()->GetText(IDC_CMB_PHONENUMBER) : std::string(); }

void CCallPhonesWnd::SetBoxText(const std::string& text) {
  if (ui()) ui()->SetText(IDC_CMB_PHONENUMBER, text);
}

void CCallPhonesWnd::AppendToNumber(const std::string& text) {
  // After a call has ended its number stays in the box until the next key, which then starts a new
  // number. On a line with a call nothing is cleared, so digits typed during a call are added.
  if (clearOnNextKey_ && Displayed().IsFree()) {
    clearOnNextKey_ = false;
    EraseNumber(true);
  }
  SetBoxText(BoxText() + text);
  // Read back from the box, so the line keeps exactly what the box holds.
  Displayed().number = BoxText();
}

// Removes the last character, or the whole text when all is set. Clearing everything also puts the
// idle texts back on the free lines while registered, which wipes the last call's status from
// them.
void CCallPhonesWnd::EraseNumber(bool all) {
  std::string text = all ? std::string() : BoxText();
  if (!text.empty()) text.pop_back();
  if (all) clearOnNextKey_ = false;  // already empty for the next key
  SetBoxText(text);
  Displayed().number = text;
  if (all && Registered()) {
    SetFreeLinesText(2, "Logged in");
    SetFreeLinesText(3, kTimerZero);
  }
}

// The drop-down lists each number once, in order of first dialling: a number is not
// listed when an item already begins with it (compared without regard to case).
void CCallPhonesWnd::AddDialledNumber(const std::string& number) {
  if (number.empty()) return;
  // Keeps every dialled number, repeats included; only the drop-down below leaves some out.
  dialledNumbers_.push_back(number);
  if (!ui()) return;
  for (int i = 0; i < ui()->ItemCount(IDC_CMB_PHONENUMBER); ++i) {
    const std::string item = ui()->ItemText(IDC_CMB_PHONENUMBER, i);
    // Only an item at least as long as the number can begin with it. With "1001" listed, "100" is
    // not added; with only "100" listed, "1001" is.
    if (item.size() >= number.size() && HalvUtility::CompareNoCase(item.substr(0, number.size()), number) == 0)
      return;
  }
  ui()->AddItem(IDC_CMB_PHONENUMBER, number);
}

// Plays the local sound, and for a digit, '*' or '#' also sends the tone into the displayed line's
// call when one is active. The codes for ringing, hanging up and erasing never reach the other
// party.
void CCallPhonesWnd::PlayKeyTone(char key) {
  frame_.PlaySoundEffect(SoundOf(key));
  const Session& s = sessions_[currentLine_];
  if (IsDtmf(key) && s.active && s.sessionId > 0 && HasCore())
    frame_.Api().sendDTMF(frame_.CoreHandle(), s.sessionId, key);
}

// ---- Keys

bool CCallPhonesWnd::OnKey(const KeyEvent& key) {
  if (key.key == KeyEvent::kEnter) {
    // Enter is taken here wherever the focus is, even if nothing can be dialled, so the box does
    // not get it as well.
    DialEnteredNumber();
    UpdateRingTimers();
    return true;
  }
  const bool used = OnDialPadKey(key);
  UpdateRingTimers();
  return used;
}

// Returns true when the key has been dealt with. False leaves it to the focused control, and that
// is how a plain digit or letter reaches the box just once.
bool CCallPhonesWnd::OnDialPadKey(const KeyEvent& key) {
  const bool boxFocused = ui() && ui()->FocusedControl() == IDC_CMB_PHONENUMBER;
  const int k = key.key;
  // A character typed into the focused box after a call ended empties it first, as a key
  // of the dial pad does, so what the user types next is never cut off half-way.
  const bool typesText = !key.text.empty() && static_cast<unsigned char>(key.text[0]) >= 0x20 && !key.control;
  if (boxFocused && typesText && clearOnNextKey_ && Displayed().IsFree()) {
    clearOnNextKey_ = false;
    EraseNumber(true);
  }
  if (key.shift && k >= '0' && k <= '9') {
    // Indexed by the digit under the shifted key: Shift+2 gives k - '0' = 2 and so '@'. The symbol
    // is added here and the key reported as used, so a focused box does not type it a second time.
    static const char kSymbols[] = ")!@#$%^&*(";  // by digit, '0' first
    const char symbol = kSymbols[k - '0'];
    AppendToNumber(std::string(1, symbol));
    const bool hash = symbol == '!' || symbol == '@' || symbol == '#' || symbol == '(' || symbol == ')';
    PlayKeyTone(hash ? '#' : '*');
    return true;
  }
  if (key.control && k == 'V') {
    // Pasted here even when the box has the focus, so no control character gets in.
    if (ui()) {
      const std::string text = WithoutControls(ui()->ClipboardText());
      if (!text.empty()) AppendToNumber(text);
    }
    return true;
  }
  if (k == KeyEvent::kBackspace) {
    // The focused box deletes at its own cursor; handling the key here too would remove two
    // characters.
    if (boxFocused) return false;
    EraseNumber(false);
    PlayKeyTone('r');
    Displayed().number = BoxText();
    return true;
  }
  if ((k >= '0' && k <= '9') || (k == KeyEvent::kStar && key.keypad)) {
    const char ch = static_cast<char>(k);
    // Played before the focus test, so the tone goes into an active call whether the box or this
    // method adds the character.
    PlayKeyTone(ch);
    if (boxFocused) {
      // The box types the character itself; the line's number follows the box.
      return false;
    }
    AppendToNumber(std::string(1, ch));
    return true;
  }
  if (k >= 'A' && k <= 'Z') {
    PlayKeyTone('a');
    if (boxFocused) return false;
    AppendToNumber(std::string(1, static_cast<char>(k - 'A' + 'a')));
    return true;
  }
  return false;
}

// ---- Dialling

bool CCallPhonesWnd::Dial(const std::string& number) {
  // A call is placed only on a free line: never over a call ringing in or one that is up.
  if (!Displayed().IsFree()) return false;
  SetBoxText(number);
  Displayed().number = number;
  // Remembered before the call is placed, so a number whose call failed can be dialled again with
  // an empty box.
  lastNumber_ = number;
  AddDialledNumber(number);
  const int id = frame_.Api().call(frame_.CoreHandle(), number.c_str(), true);
  // Ids start at 1, so anything lower is a failure; the line has not been marked yet and stays
  // free.
  if (id < 1) return false;
  SetLineText(currentLine_, 1, PartyOf(number));
  SetLineText(currentLine_, 2, "Calling...");
  Session& s = Displayed();
  s.active = true;
  s.sessionId = id;
  // Only the time of dialling is set here. The start tick follows when the call is answered, so a
  // call that nobody takes has no length and goes into the history as failed.
  s.info.MarkStartTime(clock_.nowSec());
  s.info.callType = SessionInfo::kOutgoing;
  s.info.SetCallerText(g_Account.UserName);
  s.info.SetCalleeText(number);
  UpdateCallButtons();
  return true;
}

void CCallPhonesWnd::DialAndShow(const std::string& number) {
  const bool placed = Dial(number);
  SetLineText(currentLine_, 2, placed ? "Calling..." : "Call failed.");
}

void CCallPhonesWnd::OnBtnDial() {
  if (!Registered()) return;
  std::string number = BoxText();
  if (number.empty()) number = lastNumber_;
  if (Displayed().active) return;
  // The dial button also answers. This comes before the test for an empty number because a ringing
  // call needs no number in the box.
  if (AnswerCall()) return;
  if (number.empty() || !Displayed().IsFree()) return;
  DialAndShow(number);
}

// The Enter key's way to dial. Unlike the dial button it neither answers a ringing call nor
// repeats the last number when the box is empty.
void CCallPhonesWnd::DialEnteredNumber() {
  const std::string number = BoxText();
  if (number.empty() || !Displayed().IsFree() || !HasCore() || !Registered()) return;
  DialAndShow(number);
}

bool CCallPhonesWnd::CallNumber(const std::string& number) {
  if (!Registered()) return false;
  // The tab is shown even if the call is then refused for an empty number or a busy line, so the
  // user sees the line in the way.
  frame_.ShowTab(1);
  if (number.empty() || !Displayed().IsFree()) return false;
  const bool placed = Dial(number);
  SetLineText(currentLine_, 2, placed ? "Calling..." : "Call failed.");
  UpdateRingTimers();
  return placed;
}

// Answers the call ringing on the displayed line. False means there is none, and OnBtnDial then
// goes on to dial; a call waiting on another line needs SwitchLine first.
bool CCallPhonesWnd::AnswerCall() {
  Session& s = Displayed();
  if (!s.incoming || s.sessionId <= 0) return false;
  if (ui()) ui()->KillTimer(IDT_INCOMING_RING);
  s.active = true;
  s.incoming = false;
  frame_.Api().answerCall(frame_.CoreHandle(), s.sessionId);
  // The call's length counts from the answer, not from the first ring.
  s.info.MarkStartTick(clock_.tickMs());
  SetLineText(currentLine_, 2, "Call established");
  StartLineTimer(currentLine_);
  if (ui()) {
    ui()->Enable(IDC_CHK_HOLD, true);
    ui()->SetCheck(IDC_CHK_HOLD, false);
    ui()->Enable(IDC_CHK_TRANSFER, true);
    ui()->SetCheck(IDC_CHK_TRANSFER, false);
  }
  Established(currentLine_);
  return true;
}

// The video coupling of a call that came up on the displayed line.
void CCallPhonesWnd::Established(int line) {
  if (line != currentLine_) return;
  // The local picture gives way to the mixed one while the call is up; LineEnded turns this round
  // again.
  frame_.StopLocalVideo();
  if (HasCore()) frame_.Api().displayMixVideo(frame_.CoreHandle(), true);
  frame_.SetVideoDialCheck(true);
  UpdateCallButtons();
}

// ---- Hanging up

void CCallPhonesWnd::OnBtnHangUp() {
  PlayKeyTone('t');
  // On a free line the hang-up button has no call to end and empties the box instead. After a real
  // hang-up the number is left standing until the next key.
  if (!Displayed().IsFree()) {
    clearOnNextKey_ = true;
    HangUpCurrentLine();
  } else {
    EraseNumber(true);
  }
}

void CCallPhonesWnd::HangUpCurrentLine() {
  Session& s = Displayed();
  const CoreApi& api = frame_.Api();
  // A call not yet answered is refused with SIP status 486, one that is up or ringing out is
  // terminated; the line's incoming flag decides.
  if (s.incoming) {
    s.incoming = false;
    s.active = false;
    if (s.sessionId > 0) api.rejectCall(frame_.CoreHandle(), s.sessionId, 486, kBusyHere);
  } else {
    if (s.sessionId > 0) api.terminateCall(frame_.CoreHandle(), s.sessionId);
    StopLineTimer(currentLine_);
  }
  SetLineText(currentLine_, 2, "Hung up");
  LineEnded(currentLine_);
}

// Frees a line after its call has ended, whichever side ended it. The history record and the
// session id must be taken before Reset wipes them: the record needs the parties and times, the
// conference needs the id.
void CCallPhonesWnd::LineEnded(int line) {
  AddLineToHistory(line);
  const int id = sessions_[line].sessionId;
  sessions_[line].Reset();
  StopLineTimer(line);
  // A call that waited on another line is gone: its texts no longer cover the displayed
  // line's own.
  if (line == shownOver_ && line != currentLine_) ShowDisplayedLine();
  if (line == currentLine_) {
    if (HasCore()) frame_.Api().displayMixVideo(frame_.CoreHandle(), false);
    // Must follow Reset: ViewLocalVideo looks at the displayed line, and with an active video call
    // there it would switch the mixed picture on instead of the local one.
    if (frame_.IsVideoWindowShown()) StartLocalVideo();
    frame_.UncheckSendVideo();
    frame_.SetVideoDialCheck(false);
    UpdateCallButtons();
  } else if (conference_.Size() > 1 && conference_.Contains(id)) {
    // The ended line is still in the conference set here, but it is no longer active, so the list
    // leaves it out.
    ShowConferenceMembers();
  }
  conference_.Remove(id);
  UpdateRingTimers();
}

void CCallPhonesWnd::HangUpAllLines() {
  const CoreApi& api = frame_.Api();
  for (int line = 1; line <= kLines; ++line) {
    Session& s = sessions_[line];
    if (s.IsFree()) continue;
    // Without a core there is nobody to tell, but the lines are still recorded and freed.
    if (HasCore() && s.sessionId > 0) {
      if (s.active) api.terminateCall(frame_.CoreHandle(), s.sessionId);
      else api.rejectCall(frame_.CoreHandle(), s.sessionId, 486, kBusyHere);
    }
    AddLineToHistory(line);
    s.Reset();
  }
  shownOver_ = 0;
  // Nothing of the ended lines may go on: the next core numbers its calls from 1 again.
  if (ui()) {
    for (int timer : {IDT_INCOMING_RING, IDT_RINGBACK}) ui()->KillTimer(timer);
    for (int line = 1; line <= kLines; ++line) StopLineTimer(line);
    ui()->SetCheck(IDC_CHK_HOLD, false);
  }
  conference_.Clear();
  UpdateCallButtons();
}

// ---- History

void CCallPhonesWnd::AddLineToHistory(int line) {
  if (line < 1 || line > kLines) return;
  SessionInfo& info = sessions_[line].info;
  // The end is marked on both clocks, the tick for the length and the wall time for the date. The
  // caller must not have reset the line yet.
  info.MarkEndTick(clock_.tickMs());
  info.MarkEndTime(clock_.nowSec());
  const std::string duration = info.GetDurationText();
  const bool incoming = info.callType == SessionInfo::kIncoming;
  // A local copy, so the correction for calls without length does not change the session's own
  // type, which also decides below which party is recorded.
  int type = info.callType;
  // A call that never came up, or lasted under a second, counts as missed or failed.
  if (duration == "00:00:00") type = incoming ? SessionInfo::kMissedIncoming : SessionInfo::kFailedOutgoing;
  std::string number = incoming ? info.GetCallerText() : info.GetCalleeText();
  const std::string key = info.FormatTime(true) + "    " + duration;
  // Our own server's users are kept by their user part alone.
  const std::string& server = g_Account.ProxyServer;
  // With an empty server name the search text would be a bare "@" and would match parties of every
  // server, so the search is skipped. A number on our server such as "sip:1001@" plus the server
  // name is stored as "1001"; one on another server is stored whole.
  const std::size_t at = server.empty() ? std::string::npos : number.find("@" + server);
  if (at != std::string::npos) {
    number = number.substr(0, at);
    const std::size_t scheme = number.find("sip:");
    if (scheme != std::string::npos) number = number.substr(scheme + 4);
  }
  frame_.AddHistoryRecord(key, number, type);
}

// ---- Hold, transfer, conference

void CCallPhonesWnd::OnHold(bool checked) {
  Session& s = Displayed();
  if (s.active && s.sessionId > 0) {
    if (checked && !s.held) {
      // The flag follows the core's answer and not the click: a refused hold leaves it false, and
      // a refused resume below leaves it true.
      s.held = frame_.Api().hold(frame_.CoreHandle(), s.sessionId);
      if (s.held) SetLineText(currentLine_, 2, "Call on hold");
    } else if (!checked && s.held) {
      s.held = !frame_.Api().unHold(frame_.CoreHandle(), s.sessionId);
      if (!s.held) SetLineText(currentLine_, 2, "Call established");
    }
  }
  // The box shows what the core did.
  if (ui()) ui()->SetCheck(IDC_CHK_HOLD, s.active && s.held);
}

void CCallPhonesWnd::OnTransfer(bool checked) {
  Session& s = Displayed();
  // A transfer takes two clicks on one check box: checking it holds the call and empties the box
  // for the target, unchecking it sends the call to the number typed meanwhile.
  if (!Registered() || !s.active || s.sessionId <= 0) {
    if (ui()) ui()->SetCheck(IDC_CHK_TRANSFER, false);
    return;
  }
  const CoreApi& api = frame_.Api();
  if (checked) {
    // Kept apart from the user's own hold, so that giving up the transfer resumes only a call that
    // the transfer itself had held.
    if (!s.held && !s.heldByTransfer) s.heldByTransfer = api.hold(frame_.CoreHandle(), s.sessionId);
    EraseNumber(true);
    SetLineText(currentLine_, 2, "Please enter number and click refer button again.");
    return;
  }
  const std::string target = BoxText();
  auto resume = [&] {
    if (s.heldByTransfer) api.unHold(frame_.CoreHandle(), s.sessionId);
    s.heldByTransfer = false;
  };
  // Unchecking with an empty box cancels the transfer.
  if (target.empty()) {
    resume();
    return;
  }
  // When the core accepts the request the call is not resumed here. The later transfer events
  // decide: failure resumes it, success frees the line.
  if (!api.refer(frame_.CoreHandle(), s.sessionId, target.c_str())) {
    SetLineText(currentLine_, 2, "Transfer the call is failed.");
    resume();
    if (ui()) ui()->SetCheck(IDC_CHK_TRANSFER, false);
  }
}

void CCallPhonesWnd::OnConference(bool checked) {
  int ids[kLines] = {};
  int active = 0;
  for (int line = 1; line <= kLines; ++line) {
    if (sessions_[line].active && sessions_[line].sessionId > 0) {
      ids[line - 1] = sessions_[line].sessionId;
      ++active;
    }
  }
  const CoreApi& api = frame_.Api();
  HalveroCore* core = frame_.CoreHandle();
  if (checked) {
    if (active >= 2 && api.startConference(core, ids[0], ids[1], ids[2], ids[3], ids[4], 0, 0, 0)) {
      conference_.Clear();
      for (int id : ids) conference_.Add(id);
    } else if (ui()) {
      ui()->SetCheck(IDC_CHK_CONFERENCE, false);
    }
    ShowConferenceMembers();
    return;
  }
  if (active >= 2) api.stopConference(core, ids[0], ids[1], ids[2], ids[3], ids[4], 0, 0, 0);
  // Once the conference is over, every call in it that is not held yet is put on hold, the
  // displayed one included, so no two go on talking at once; the user then resumes the one he
  // wants.
  for (int line = 1; line <= kLines; ++line) {
    Session& s = sessions_[line];
    if (s.active && s.sessionId > 0 && !s.held) s.held = api.hold(core, s.sessionId);
  }
  if (Displayed().active && ui()) {
    ui()->Enable(IDC_CHK_HOLD, true);
    ui()->SetCheck(IDC_CHK_HOLD, Displayed().held);
  }
  if (Displayed().held) SetLineText(currentLine_, 2, "Call on hold");
  conference_.Clear();
}

// Paints a list such as "Conference: 1, 3" over row 2. It uses ShowRow, so the line's stored
// status is kept and returns with the next ShowDisplayedLine.
void CCallPhonesWnd::ShowConferenceMembers() {
  std::string text = "Conference: ";
  bool first = true;
  for (int line = 1; line <= kLines; ++line) {
    const Session& s = sessions_[line];
    if (!s.active || !conference_.Contains(s.sessionId)) continue;
    text += (first ? "" : ", ") + std::to_string(line);
    first = false;
  }
  ShowRow(2, text);
}

// ---- Line switching

void CCallPhonesWnd::SwitchLine(int line) {
  if (line < 1 || line > kLines) return;
  // A click on the current line's box has just unchecked it, so it is checked again; together the
  // line boxes behave like radio buttons.
  if (line == currentLine_) {
    if (ui()) ui()->SetCheck(IDC_CHK_LINE1 + line - 1, true);
    return;
  }
  if (ui()) {
    ui()->SetCheck(IDC_CHK_LINE1 + currentLine_ - 1, false);
    ui()->SetCheck(IDC_CHK_LINE1 + line - 1, true);
  }
  Session& old = Displayed();
  // The box still holds the old line's number, so it has to be saved before the box is filled for
  // the new line.
  old.number = BoxText();
  currentLine_ = line;
  Session& now = Displayed();
  SetBoxText(now.number);
  ShowDisplayedLine();

  const CoreApi& api = frame_.Api();
  HalveroCore* core = frame_.CoreHandle();
  // Conference members keep talking when the user looks at another line, so only a call outside a
  // conference is held.
  const bool oldInConference = conference_.Size() > 1 && conference_.Contains(old.sessionId);
  if (old.active && old.sessionId > 0 && !oldInConference) {
    if (old.heldByTransfer) {
      // A transfer left half-way: the call stays held, now as the line's own hold.
      old.heldByTransfer = false;
      old.held = true;
    } else if (!old.held) {
      old.held = api.hold(core, old.sessionId);
      // Refused before media: held as soon as it is answered.
      old.holdPending = !old.held && !old.info.IsEstablished();
    }
  }
  // Coming back before the answer cancels the waiting hold; otherwise the call would be held as
  // soon as it came up.
  now.holdPending = false;
  // Returning to a line resumes its call, even one the user had held by hand, because both kinds
  // of hold share this flag. A refused resume leaves it held.
  if (now.active && now.held && now.sessionId > 0) now.held = !api.unHold(core, now.sessionId);
  UpdateCallButtons();
  if (conference_.Size() > 1 && conference_.Contains(now.sessionId)) ShowConferenceMembers();
}

// ---- Core events

void CCallPhonesWnd::OnCoreEvent(const SIPCallbackCommand& record) {
  const unsigned code = event_record::getEventType(record);
  // Gives -1 for an id no line has. Registration events and a new incoming call are handled
  // without a line, so the test for it waits until the default branch.
  const int line = FindLine(event_record::getSessionId(record));
  auto row2 = [&](const std::string& text) { SetLineText(line, 2, text); };
  switch (code) {
    case SIP_EVENT_REGISTER_SUCCESS:
      // A repeated success while already registered must not write the login texts or load the
      // account data again.
      if (Registered()) return;
      if (ui()) ui()->SetTimer(IDT_PRESENCE_POPUPS, kPresencePopupsDelayMs);
      frame_.SetRegistered(true);
      frame_.SetStatusText(g_Account.UserName);
      // Registration texts never cover a call's rows.
      SetFreeLinesText(1, "");
      SetFreeLinesText(2, "Logged in");
      SetFreeLinesText(3, kTimerZero);
      frame_.LoadAccountData();
      break;
    case SIP_EVENT_REGISTER_FAILURE:
      frame_.SetRegistered(false);
      frame_.SetStatusText(g_Account.UserName + ": (Login failed)");
      SetFreeLinesText(1, "");
      // For example "Register error: 403 - Forbidden".
      SetFreeLinesText(2, "Register error: " + std::to_string(event_record::getStatusCode(record)) + " - " +
                              TextOf(event_record::getStatusText, record));
      break;
    case SIP_EVENT_INVITE_INCOMING: OnIncomingCall(record); break;
    default:
      // Every other call event belongs to a line's call; one of no line changes nothing.
      if (line < 0) return;
      switch (code) {
        case SIP_EVENT_INVITE_TRYING: row2("Calling..."); break;
        case SIP_EVENT_INVITE_RINGING:
          if (!sessions_[line].active) return;
          clearOnNextKey_ = false;
          // With early media the far end's own tone is heard, so the local ringback is played only
          // without it. If the flag is cleared here, UpdateRingTimers stops the timer at the end.
          if (!event_record::getHasEarlyMedia(record)) {
            sessions_[line].ringback = true;
            PlayKeyTone('v');
            if (ui()) ui()->SetTimer(IDT_RINGBACK, kRingbackPeriodMs);
          } else {
            sessions_[line].ringback = false;
          }
          row2("Ringing...");
          break;
        case SIP_EVENT_INVITE_ANSWERED: {
          Session& s = sessions_[line];
          // Only a call of ours that is still ringing out comes up: a repeated answer
          // keeps the call's start.
          if (!s.active || s.info.IsEstablished()) return;
          s.ringback = false;
          // ViewLocalVideo and StopLocalVideo later use this to tell whether the mixed picture is
          // in play.
          s.hasVideo = event_record::getHasVideo(record) != 0;
          s.info.MarkStartTick(clock_.tickMs());
          row2("Call established");
          frame_.BringToFront();
          frame_.ShowTab(1);
          StartLineTimer(line);
          if (line == currentLine_) {
            Established(line);
          } else if (s.holdPending) {
            // The user switched away while it rang: now that it has media it is held.
            s.holdPending = false;
            s.held = frame_.Api().hold(frame_.CoreHandle(), s.sessionId);
          }
          if (line == currentLine_ && ui()) {
            ui()->Enable(IDC_CHK_HOLD, true);
            ui()->SetCheck(IDC_CHK_HOLD, s.held);
            ui()->Enable(IDC_CHK_TRANSFER, true);
            ui()->SetCheck(IDC_CHK_TRANSFER, false);
          }
          break;
        }
        case SIP_EVENT_INVITE_FAILURE:
        case SIP_EVENT_INVITE_CLOSED:
          // Set whichever line ended; it takes effect only while the displayed line is free, so a
          // number typed during another call is not lost.
          clearOnNextKey_ = true;
          PlayKeyTone('t');
          // A failure shows the text before the code, such as "Busy Here 486".
          row2(code == SIP_EVENT_INVITE_FAILURE ? TextOf(event_record::getStatusText, record) + " " +
                                                      std::to_string(event_record::getStatusCode(record))
                                                : std::string("Hang up"));
          StopLineTimer(line);
          LineEnded(line);
          break;
        case SIP_EVENT_REMOTE_HOLD: row2("Placed on hold by remote party"); break;
        case SIP_EVENT_REMOTE_UNHOLD: row2("Call established"); break;
        case SIP_EVENT_TRANSFER_TRYING: {
          const std::string target = TextOf(event_record::getReferTarget, record);
          row2(target.empty() ? std::string("Transfer: trying...") : "Transfer trying: " + target);
          break;
        }
        case SIP_EVENT_TRANSFER_RINGING: row2("Transfer: ringing..."); break;
        case SIP_EVENT_TRANSFER_ANSWERED:
          if (!sessions_[line].active) return;
          StopLineTimer(line);
          // The shown time has to go back to zero together with the start tick; with the tick
          // alone renewed, the old seconds would already be ahead of the elapsed time.
          sessions_[line].ResetTimer();
          StartLineTimer(line);
          row2("Transfer: Succeeded");
          break;
        case SIP_EVENT_TRANSFER_SUCCESS: {
          // The call now belongs to the transfer target: freed without a history record.
          const int id = sessions_[line].sessionId;
          sessions_[line].Reset();
          StopLineTimer(line);
          conference_.Remove(id);
          row2("Transfer: Succeeded");
          if (line == currentLine_) UpdateCallButtons();
          break;
        }
        case SIP_EVENT_TRANSFER_CALL_FAILURE: row2("Transfer: " + TextOf(event_record::getStatusText, record)); break;
        case SIP_EVENT_TRANSFER_FAILURE: {
          Session& s = sessions_[line];
          row2("Transfer: " + TextOf(event_record::getStatusText, record));
          // Resumed only when the transfer was what held it.
          if (s.heldByTransfer) frame_.Api().unHold(frame_.CoreHandle(), s.sessionId);
          s.heldByTransfer = false;
          break;
        }
        default: break;
      }
      break;
  }
  // Runs after the event has changed the line, so the decision rests on the new state.
  UpdateRingTimers();
}

void CCallPhonesWnd::OnIncomingCall(const SIPCallbackCommand& record) {
  const int id = event_record::getSessionId(record);
  // No call, or one a line has already: nothing to show or answer.
  if (id <= 0 || FindLine(id) >= 0) return;
  clearOnNextKey_ = true;
  const int line = FindFreeLine();
  const CoreApi& api = frame_.Api();
  if (line < 0) {
    // With every line taken the call is refused as busy and leaves no history record, since the
    // record is built from a line.
    api.rejectCall(frame_.CoreHandle(), id, 486, kBusyHere);
    return;
  }
  const std::string party = TextOf(event_record::getRemoteParty, record);
  Session& s = sessions_[line];
  s.info.Reset();
  s.info.MarkStartTime(clock_.nowSec());
  s.info.SetCallerText(party);
  s.info.SetCalleeText(g_Account.UserName);
  s.info.callType = SessionInfo::kIncoming;
  s.hasVideo = event_record::getHasVideo(record) != 0;
  // Shown whichever line is displayed: a call that waits while another line talks rings
  // silently, so these rows are all that tells the user of it.
  ShowLineText(line, 2, "Incoming call on line " + std::to_string(line) + ": ");
  ShowLineText(line, 1, party.substr(0, party.find('@')));

  // The line has been given neither the incoming flag nor the session id yet, so later events of
  // the refused call find no line.
  if (ui() && ui()->GetCheck(IDC_CHK_DND)) {
    api.rejectCall(frame_.CoreHandle(), id, 486, kBusyHere);
    SetLineText(currentLine_, 2, "Rejected call by Do Not Disturb");
    // The call was never answered and so has no length, which files it as a missed call.
    AddLineToHistory(line);
    s.Reset();
    return;
  }
  s.incoming = true;
  s.sessionId = id;
  frame_.BringToFront();
  frame_.ShowTab(1);
  // The new call is only ringing and does not count itself, so this is true only if another line
  // has a call.
  const bool lineUp = ActiveLineCount() > 0;
  if (!lineUp && ui() && ui()->GetCheck(IDC_CHK_AA)) {
    frame_.BringToFront();
    // AnswerCall works on the displayed line only, so the line has to be switched first.
    if (line != currentLine_) SwitchLine(line);
    AnswerCall();
  } else if (line == currentLine_ && !lineUp) {
    PlayKeyTone('i');
    if (ui()) ui()->SetTimer(IDT_INCOMING_RING, kRingPeriodMs);
  }
}

// ---- Widgets

void CCallPhonesWnd::OnCommand(int id) {
  const bool checked = ui() && ui()->GetCheck(id);
  if (id >= IDC_CHK_LINE1 && id < IDC_CHK_LINE1 + kLines) {
    SwitchLine(id - IDC_CHK_LINE1 + 1);
  } else if (id >= IDC_BTN_NUM1 && id <= IDC_BTN_NUMSHARP) {
    // The button ids must follow each other in this order. The eleventh button, at offset 10,
    // gives '0', and the tenth gives '*'.
    static const char kPad[] = "123456789*0#";
    const char key = kPad[id - IDC_BTN_NUM1];
    AppendToNumber(std::string(1, key));
    PlayKeyTone(key);
  } else {
    const CoreApi& api = frame_.Api();
    HalveroCore* core = frame_.CoreHandle();
    switch (id) {
      case IDC_BTN_DIAL: OnBtnDial(); break;
      case IDC_BTN_CLEAR:
        EraseNumber(false);
        PlayKeyTone('r');
        break;
      case IDC_BTN_HANGUP: OnBtnHangUp(); break;
      case IDC_CHK_HOLD: OnHold(checked); break;
      case IDC_CHK_TRANSFER: OnTransfer(checked); break;
      case IDC_CHK_CONFERENCE: OnConference(checked); break;
      case IDC_CHK_MUTEMIC:
        if (core) api.muteMicrophone(core, checked);
        break;
      case IDC_CHK_MUTESPK:
        if (core) api.muteSpeaker(core, checked);
        break;
      case IDC_CHK_RECORD:
        if (!core) break;
        // One box drives both recordings, so they start and stop together.
        if (checked) {
          api.startAudioRecording(core);
          api.startVideoRecording(core);
        } else {
          api.stopAudioRecording(core);
          api.stopVideoRecording(core);
        }
        break;
      default: break;
    }
  }
  // Any of the buttons above may have answered, ended or switched a call, so the ring timers are
  // settled once here.
  UpdateRingTimers();
}

void CCallPhonesWnd::OnTimer(int timerId) {
  if (!ui()) return;
  if (timerId == IDT_INCOMING_RING) {
    PlayKeyTone('i');
  } else if (timerId == IDT_RINGBACK) {
    PlayKeyTone('v');
  } else if (timerId > IDT_LINE_CALL_TIMER && timerId <= IDT_LINE_CALL_TIMER + kLines) {
    const int line = timerId - IDT_LINE_CALL_TIMER;
    Session& s = sessions_[line];
    if (!s.active) {
      StopLineTimer(line);  // a free line counts nothing
      return;
    }
    std::string text = s.TickCallTimer();
    // Ticks lost while this thread was busy (a key's tones take about 0.3 s to send) are
    // caught up, so the timer keeps to the call's real length.
    const std::uint32_t elapsedSec = (clock_.tickMs() - s.timerStartTickMs) / 1000;
    // A gap larger than the cap is not lost; the next timer tick goes on catching up.
    for (int caughtUp = 0; caughtUp < kMaxCatchUpTicks && static_cast<std::uint32_t>(s.ShownSeconds()) < elapsedSec;
         ++caughtUp)
      text = s.TickCallTimer();
    SetLineText(line, 3, text);
  } else if (timerId == IDT_PRESENCE_POPUPS) {
    // The surface's timers repeat, so this one is stopped at its first tick.
    ui()->KillTimer(IDT_PRESENCE_POPUPS);
    frame_.presencePopups = true;
  }
}

void CCallPhonesWnd::OnValueChange(int controlId) {
  Device* device = frame_.DeviceHandle();
  // The volume belongs to the device and not to a call, so the sliders work with no call up but
  // need a device.
  if (!device || !ui()) return;
  const CoreApi& api = frame_.Api();
  if (controlId == IDC_SLDEX_MIC)
    api.deviceSetAudioInputVolume(device, g_Options.AudioInputDeviceId, ui()->Value(IDC_SLDEX_MIC));
  else if (controlId == IDC_SLDEX_VOLUME)
    api.deviceSetAudioOutputVolume(device, g_Options.AudioOutputDeviceId, ui()->Value(IDC_SLDEX_VOLUME));
}

// ---- Video

bool CCallPhonesWnd::SendVideo(bool on) {
  const Session& s = sessions_[currentLine_];
  // Video can be sent only into a call on the displayed line; false tells the caller that nothing
  // was switched.
  if (!s.active || s.sessionId <= 0) return false;
  return frame_.Api().sendVideoStream(frame_.CoreHandle(), s.sessionId, on);
}

void CCallPhonesWnd::StartLocalVideo() { ViewLocalVideo(true); }

// Switches one of two pictures: the mixed one during a video call on the displayed line, otherwise
// the local camera alone.
void CCallPhonesWnd::ViewLocalVideo(bool on) {
  if (!HasCore()) return;
  const Session& s = sessions_[currentLine_];
  if (s.active && s.hasVideo) frame_.Api().displayMixVideo(frame_.CoreHandle(), on);
  else frame_.Api().viewLocalVideo(frame_.CoreHandle(), on);
}

// Unlike ViewLocalVideo(false), which switches off just one picture, this turns the local one off
// in either case and the mixed one too during a video call.
void CCallPhonesWnd::StopLocalVideo() {
  if (!HasCore()) return;
  frame_.Api().viewLocalVideo(frame_.CoreHandle(), false);
  const Session& s = sessions_[currentLine_];
  if (s.active && s.hasVideo) frame_.Api().displayMixVideo(frame_.CoreHandle(), false);
}
