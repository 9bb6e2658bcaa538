#pragma once
// The call window: five call lines, one of them displayed and acted on; the number box
// with its dial pad and keyboard entry; dial, hang-up, hold, transfer, conference, mutes,
// recording, auto answer, do not disturb and the two volume sliders. It turns the user's
// actions into core operations and the call events the main frame routes here into line
// state, row texts, window timers and sounds, and hands every ended call to the history.
//
// Line states (Session flags): free (neither active nor incoming), calling (active, not
// established), ringing in (incoming), established, held.
//
// Thread: GUI thread only: user input, window timers and the routed core events.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <halvero/sip_callback_command.h>

#include "app/windows/conference.h"
#include "app/windows/session.h"
#include "app/windows/tab_window.h"

class CMainFrame;

// Control ids of the call window (the skin's id list).
namespace call_ids {
constexpr int IDW_CALLPHONES = 1015;
constexpr int IDC_SLDEX_MIC = 1016;
constexpr int IDC_SLDEX_VOLUME = 1017;
constexpr int IDC_BTN_DIAL = 1018;
constexpr int IDC_BTN_CLEAR = 1019;
constexpr int IDC_BTN_HANGUP = 1020;
constexpr int IDC_BTN_NUM1 = 1021;  // to IDC_BTN_NUM9 = 1029
constexpr int IDC_BTN_NUMSTAR = 1030;
constexpr int IDC_BTN_NUM0 = 1031;
constexpr int IDC_BTN_NUMSHARP = 1032;
constexpr int IDC_CHK_RECORD = 1033;
constexpr int IDC_CHK_TRANSFER = 1034;
constexpr int IDC_CHK_HOLD = 1035;
constexpr int IDC_CHK_AA = 1036;
constexpr int IDC_CHK_DND = 1037;
constexpr int IDC_CHK_CONFERENCE = 1038;
constexpr int IDC_CHK_MUTEMIC = 1039;
constexpr int IDC_CMB_PHONENUMBER = 1040;
constexpr int IDC_CHK_LINE1 = 1041;
constexpr int IDC_CHK_LINE2 = 1042;
constexpr int IDC_CHK_LINE3 = 1043;
constexpr int IDC_CHK_LINE4 = 1044;
constexpr int IDC_CHK_LINE5 = 1045;
constexpr int IDC_STA_LINE1 = 1046;
constexpr int IDC_STA_LINE2 = 1047;
constexpr int IDC_STA_LINE3 = 1048;
constexpr int IDC_CHK_MUTESPK = 1049;
}  // namespace call_ids

// Window timers of the call window.
constexpr int IDT_INCOMING_RING = 13;
constexpr int IDT_RINGBACK = 14;
constexpr int IDT_LINE_CALL_TIMER = 19;  // + line (20 to 24)
constexpr int IDT_PRESENCE_POPUPS = 41;

class CCallPhonesWnd : public TabWindow, public WidgetListener {
 public:
  static constexpr int kLines = 5;
  static constexpr int kRows = 3;
  static constexpr int kVolumeMax = 0xFFFF;

  // The clocks a call's record is stamped with: a wrapping millisecond tick and the
  // wall-clock time in seconds since 1970 (UTC).
  struct Clock {
    std::function<std::uint32_t()> tickMs;
    std::function<std::int64_t()> nowSec;
  };
  static Clock SystemClock();

  // Creates the window's state on the surface (sliders from the device volumes, line 1
  // selected, call buttons disabled) and listens to it.
  CCallPhonesWnd(CMainFrame& frame, WidgetSurface* surface, Clock clock = SystemClock());
  ~CCallPhonesWnd() override;

  // A routed core event (codes 1 to 8 and 11 to 18; others are ignored). Reads the
  // record, never keeps or frees it.
  virtual void OnCoreEvent(const SIPCallbackCommand& record);

  // Row texts (row 1 to 3) of one line (1 to 5), shown when the line is displayed; of
  // every line (the engine binding's progress texts). With WRENFOIL_TRACE=1 each row 2
  // text goes to the trace as "line N: text".
  virtual void SetLineText(int line, int row, const std::string& text);
  virtual void SetAllLinesText(const std::string& text, int row);
  std::string LineText(int line, int row) const;

  // Ends every line (terminate or reject, history record, line reset) and stops every
  // ring, ringback and call timer, the conference and the call boxes: at sign-out and
  // exit, whether or not the account is registered.
  virtual void HangUpAllLines();
  // Dials a number from the contacts, the history or a sip: hand-off on the displayed
  // line when it is free; false when nothing was placed.
  virtual bool CallNumber(const std::string& number);
  virtual void DialEnteredNumber();
  // Dial-pad keys; true when the key was used (the focused control then never sees it).
  virtual bool OnDialPadKey(const KeyEvent& key);
  virtual void OnBtnDial();
  virtual void OnBtnHangUp();
  virtual bool SendVideo(bool on);
  virtual void StartLocalVideo();
  virtual void StopLocalVideo();
  virtual void ViewLocalVideo(bool on);

  // WidgetListener
  void OnCommand(int controlId) override;
  void OnTimer(int timerId) override;
  bool OnKey(const KeyEvent& key) override;  // Enter dials; the rest is the dial pad's
  void OnValueChange(int controlId) override;

  // State, for the main frame and tests.
  int CurrentLine() const { return currentLine_; }
  const Session& LineSession(int line) const { return sessions_[line]; }
  const Conference& GetConference() const { return conference_; }
  const std::vector<std::string>& DialledNumbers() const { return dialledNumbers_; }
  const std::string& LastNumber() const { return lastNumber_; }
  bool ClearOnNextKey() const { return clearOnNextKey_; }
  // The record of a line's call for the history (a line outside 1 to 5: nothing).
  void AddLineToHistory(int line);

 private:
  WidgetSurface* ui() const { return surface(); }
  bool Registered() const;
  bool HasCore() const;
  Session& Displayed() { return sessions_[currentLine_]; }
  int FindLine(int sessionId) const;
  int FindFreeLine() const;
  int ActiveLineCount() const;
  void ShowRow(int row, const std::string& text);
  // Stores a row of a line and shows it whichever line is displayed (an incoming call's
  // texts); the displayed line's own rows come back when that call ends or at a switch.
  void ShowLineText(int line, int row, const std::string& text);
  void ShowDisplayedLine();
  void SetFreeLinesText(int row, const std::string& text);
  void UpdateCallButtons();
  void UpdateRingTimers();

  void AppendToNumber(const std::string& text);
  void EraseNumber(bool all);
  void AddDialledNumber(const std::string& number);
  std::string BoxText() const;
  void SetBoxText(const std::string& text);
  void PlayKeyTone(char key);

  bool Dial(const std::string& number);
  void DialAndShow(const std::string& number);
  bool AnswerCall();
  void Established(int line);
  void HangUpCurrentLine();
  void LineEnded(int line);
  void OnHold(bool checked);
  void OnTransfer(bool checked);
  void OnConference(bool checked);
  void ShowConferenceMembers();
  void SwitchLine(int line);
  void OnIncomingCall(const SIPCallbackCommand& record);
  void StartLineTimer(int line);
  void StopLineTimer(int line);

  CMainFrame& frame_;
  Clock clock_;
  bool clearOnNextKey_ = false;
  int currentLine_ = 1;
  // The line whose texts the row controls show over the displayed line's (0: none).
  int shownOver_ = 0;
  std::array<Session, kLines + 1> sessions_;  // index 0 unused
  std::vector<std::string> dialledNumbers_;
  std::string lastNumber_;
  Conference conference_;
};
