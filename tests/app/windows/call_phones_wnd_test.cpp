// The call window's logic over the fake widget surface and a fake core that models its
// calls: keys, dialling, incoming calls, hold, transfer, conference, timers, history
// hand-off, and the faults the window keeps clear of.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "call_window_fixture.h"

namespace wrenfoil_test {
namespace {

using namespace call_ids;

// History keys are in local time: the expectations are in UTC.
const bool kUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

class CallWindow : public CallWindowTest {};

TEST_F(CallWindow, CreationReadsTheVolumesAndSliderMovesSetThem) {
  EXPECT_EQ(Ui().control(IDC_SLDEX_MIC).maximum, 0xFFFF);
  EXPECT_EQ(Ui().Value(IDC_SLDEX_MIC), 1000);
  EXPECT_EQ(Ui().Value(IDC_SLDEX_VOLUME), 2000);
  EXPECT_TRUE(Ui().GetCheck(IDC_CHK_LINE1));
  for (int id : {IDC_CHK_HOLD, IDC_CHK_TRANSFER, IDC_CHK_CONFERENCE}) EXPECT_FALSE(Ui().control(id).enabled);
  g_Options.AudioInputDeviceId = 3;
  Ui().Slide(IDC_SLDEX_MIC, 40000);
  Ui().Slide(IDC_SLDEX_VOLUME, 70000);  // clamped to the range
  EXPECT_EQ(core.calls, (std::vector<std::string>{"deviceSetAudioInputVolume(3,40000)",
                                                  "deviceSetAudioOutputVolume(0,65535)"}));
}

TEST_F(CallWindow, DialPadKeys) {
  struct Case {
    const char* name;
    KeyEvent key;
    bool boxFocused;
    bool consumed;
    std::string box;    // from "12"
    std::string sound;  // "" for none
  };
  const Case cases[] = {
      {"Shift+2 gives @ with the # sound", {'2', true}, false, true, "12@", "#"},
      {"Shift+2 in the focused box too", {'2', true}, true, true, "12@", "#"},
      {"Shift+0 gives )", {'0', true}, false, true, "12)", "#"},
      {"Shift+5 gives % with the * sound", {'5', true}, false, true, "12%", "x"},
      {"keypad star", {'*', false, false, false, true}, false, true, "12*", "x"},
      {"keypad digit", {'7', false, false, false, true}, false, true, "127", "7"},
      {"digit", {'3'}, false, true, "123", "3"},
      {"digit into the focused box: tone only", {'3'}, true, false, "12", "3"},
      {"letter", {'Q'}, false, true, "12q", "a"},
      {"letter into the focused box", {'Q'}, true, false, "12", "a"},
      {"Backspace", {KeyEvent::kBackspace}, false, true, "1", "r"},
      {"Backspace left to the focused box", {KeyEvent::kBackspace}, true, false, "12", ""},
      {"Escape is not the dial pad's", {KeyEvent::kEscape}, false, false, "12", ""},
      {"star of the main keyboard is not a key of the pad", {'*'}, false, false, "12", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type("12");
    host.waves.clear();
    Ui().focused = c.boxFocused ? IDC_CMB_PHONENUMBER : 0;
    EXPECT_EQ(Ui().Key(c.key), c.consumed);
    EXPECT_EQ(Box(), c.box);
    EXPECT_EQ(Sounds(), c.sound.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sound});
  }
  EXPECT_EQ(core.CountOf("sendDTMF"), 0);  // no call: sounds only
}

TEST_F(CallWindow, PasteDropsControlCharactersAndTheCoreGetsNone) {
  Type("9");
  Ui().clipboard = "sip:bob@host\r\nX-Evil: 1\t";
  Ui().focused = IDC_CMB_PHONENUMBER;
  EXPECT_TRUE(Key('V', false, false, true));
  EXPECT_EQ(Box(), "9sip:bob@hostX-Evil: 1");
  Ui().clipboard.clear();
  EXPECT_TRUE(Key('V', false, false, true));
  EXPECT_EQ(Box(), "9sip:bob@hostX-Evil: 1");
}

TEST_F(CallWindow, KeysDuringACallSendTheirToneAsDtmf) {
  const int id = Established();
  Forget();
  Key('2', true);  // "@" with the '#' sound sends '#'
  Key('5');
  Key('*', false, true);
  Ui().Click(IDC_BTN_NUMSHARP);
  Key('Q');  // letters send nothing
  Ui().focused = IDC_CMB_PHONENUMBER;
  EXPECT_FALSE(Key('9'));  // typed into the box, and still sent
  EXPECT_EQ(core.calls, (std::vector<std::string>{"sendDTMF(" + std::to_string(id) + ",#)",
                                                  "sendDTMF(" + std::to_string(id) + ",5)",
                                                  "sendDTMF(" + std::to_string(id) + ",*)",
                                                  "sendDTMF(" + std::to_string(id) + ",#)",
                                                  "sendDTMF(" + std::to_string(id) + ",9)"}));
}

TEST_F(CallWindow, EnterDialsTheBoxAndTheClearAndHangUpButtonsErase) {
  Type("1001");
  EXPECT_TRUE(Key(KeyEvent::kEnter));
  EXPECT_TRUE(core.Called("call(\"1001\",1)"));
  EXPECT_EQ(Row(1), "1001");
  EXPECT_EQ(Row(2), "Calling...");
  Ui().Click(IDC_BTN_HANGUP);
  EXPECT_EQ(Row(2), "Hung up");
  // The first key after a call ends empties the box first.
  Key('7');
  EXPECT_EQ(Box(), "7");
  Key('8');
  Ui().Click(IDC_BTN_CLEAR);
  EXPECT_EQ(Box(), "7");
  // Typed into the focused box after a call, the first character empties it too (the box
  // then types it), so a later '@' of the dial pad does not wipe what was typed.
  Ui().Click(IDC_BTN_DIAL);
  Ui().Click(IDC_BTN_HANGUP);
  Ui().focused = IDC_CMB_PHONENUMBER;
  EXPECT_FALSE(Ui().Key(KeyEvent{'S', false, false, false, false, "s"}));
  EXPECT_EQ(Box(), "");
  Type("s");
  EXPECT_TRUE(Key('2', true));
  EXPECT_EQ(Box(), "s@");
  Ui().focused = 0;
  Type("7");
  Ui().Click(IDC_BTN_HANGUP);  // idle: empties the box, rows 2 and 3 say so, row 1 stays
  EXPECT_EQ(Box(), "");
  EXPECT_EQ(Row(1), "7");
  EXPECT_EQ(Row(2), "Logged in");
  EXPECT_EQ(Row(3), "Call timer: 00:00:00");
}

TEST_F(CallWindow, DialButton) {
  struct Case {
    const char* name;
    bool registered;
    std::string box;
    std::string last;    // lastNumber before
    bool ringing;        // a call rings on the displayed line
    int callResult;
    std::string placed;  // the core's call, "" for none
    std::string row2;
  };
  const Case cases[] = {
      {"dials the box", true, "1001", "", false, 1, "call(\"1001\",1)", "Calling..."},
      {"empty box redials", true, "", "2002", false, 1, "call(\"2002\",1)", "Calling..."},
      {"empty box, nothing to redial", true, "", "", false, 1, "", "Logged in"},
      {"answers a ringing call instead", true, "1001", "", true, 1, "", "Call established"},
      {"refused by the core", true, "1001", "", false, 0, "call(\"1001\",1)", "Call failed."},
      {"not registered", false, "1001", "", false, 1, "", "Logged in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame.reset();
    log.entries.clear();
    SetUp();
    if (!c.last.empty()) {
      Type(c.last);
      Ui().Click(IDC_BTN_DIAL);
      Ui().Click(IDC_BTN_HANGUP);
      Ui().Click(IDC_BTN_HANGUP);  // idle: empties the box
    }
    int ringingId = c.ringing ? Incoming() : 0;
    frame->SetRegistered(c.registered);
    core.callResult = c.callResult;
    Forget();
    Type(c.box);
    Ui().Click(IDC_BTN_DIAL);
    EXPECT_EQ(core.CountOf("call") ? core.calls.front() : std::string(), c.placed);
    if (c.ringing) EXPECT_TRUE(core.Called("answerCall(" + std::to_string(ringingId) + ")"));
    EXPECT_EQ(Row(2), c.row2);
    if (c.callResult < 1) EXPECT_TRUE(Line(1).IsFree());
  }
}

TEST_F(CallWindow, DropDownListsEachNumberOnceInOrderOfFirstDialling) {
  core.callResult = 0;  // numbers are listed whether or not the call is placed
  for (const char* number : {"1001", "2002", "1001", "100", "SIP:bob@host", "sip:bob"}) {
    Type(number);
    Ui().Click(IDC_BTN_DIAL);
  }
  EXPECT_EQ(Ui().control(IDC_CMB_PHONENUMBER).items, (std::vector<std::string>{"1001", "2002", "SIP:bob@host"}));
  EXPECT_EQ(wnd->DialledNumbers().size(), 6u);
  EXPECT_EQ(wnd->LastNumber(), "sip:bob");
}

TEST_F(CallWindow, DiallingNeverTakesALineThatIsNotFree) {
  const int id = Incoming();
  ASSERT_TRUE(Line(1).incoming);
  Type("1001");
  EXPECT_TRUE(Key(KeyEvent::kEnter));  // Enter on a ringing line places nothing
  EXPECT_FALSE(frame->CallNumber("sip:carol@127.0.0.1"));
  EXPECT_EQ(core.CountOf("call"), 0);
  EXPECT_EQ(Line(1).sessionId, id);
  EXPECT_EQ(Row(2), "Incoming call on line 1: ");
  EXPECT_EQ(Row(1), "sip:bob");
  // From a free line the contacts' number is dialled.
  Ui().Click(IDC_CHK_LINE2);
  EXPECT_TRUE(frame->CallNumber("sip:carol@127.0.0.1"));
  EXPECT_EQ(Row(1), "carol");
  EXPECT_EQ(Line(1).sessionId, id);
}

TEST_F(CallWindow, IncomingCalls) {
  // Auto answer: the call comes up at once on its line, which is shown.
  Ui().SetCheck(IDC_CHK_AA, true);
  Ui().Click(IDC_CHK_LINE3);
  const int first = Incoming("sip:bob@example.org");
  EXPECT_EQ(wnd->CurrentLine(), 1);  // the first free line
  EXPECT_TRUE(Line(1).active);
  EXPECT_TRUE(core.Called("answerCall(" + std::to_string(first) + ")"));
  EXPECT_EQ(Row(2), "Call established");
  EXPECT_TRUE(TimerRuns(IDT_LINE_CALL_TIMER + 1));
  EXPECT_FALSE(TimerRuns(IDT_INCOMING_RING));

  // A second call while one is up rings silently, never auto-answered, on its own line;
  // its rows are shown on the displayed line, which stays displayed and keeps its own.
  host.waves.clear();
  const int second = Incoming("sip:carol@example.org");
  EXPECT_TRUE(Line(2).incoming);
  EXPECT_EQ(Line(2).sessionId, second);
  EXPECT_FALSE(core.Called("answerCall(" + std::to_string(second) + ")"));
  EXPECT_TRUE(Sounds().empty());
  EXPECT_EQ(wnd->CurrentLine(), 1);
  EXPECT_EQ(Row(2), "Incoming call on line 2: ");
  EXPECT_EQ(Row(1), "sip:carol");
  EXPECT_EQ(wnd->LineText(2, 1), "sip:carol");
  EXPECT_EQ(wnd->LineText(1, 2), "Call established");

  // Five busy lines: the next call is refused with 486 and changes no text.
  Incoming();
  Incoming();
  Incoming();
  const std::string row2 = Row(2);
  const int sixth = Incoming();
  EXPECT_TRUE(core.Called("rejectCall(" + std::to_string(sixth) + ",486,\"Busy here\")"));
  EXPECT_EQ(Row(2), row2);
  for (int line = 1; line <= 5; ++line) EXPECT_FALSE(Line(line).IsFree());
}

// A call that waits while line 1 talks is shown there until it ends (the caller gives up)
// or the user switches lines; answered on its own line, each line shows its own rows.
TEST_F(CallWindow, AWaitingCallIsShownOnTheDisplayedLineUntilItEnds) {
  Established("1001");
  wnd->OnTimer(IDT_LINE_CALL_TIMER + 1);
  const int waiting = Incoming("sip:carol@example.org");
  EXPECT_EQ(Row(1), "sip:carol");
  EXPECT_EQ(Row(2), "Incoming call on line 2: ");
  EXPECT_EQ(Row(3), "Call timer: 00:00:01");
  core.PeerEnds(waiting);
  Event(SIP_EVENT_INVITE_CLOSED, waiting);
  EXPECT_EQ(Row(1), "1001");
  EXPECT_EQ(Row(2), "Call established");
  EXPECT_EQ(wnd->LineText(2, 2), "Hang up");

  const int again = Incoming("sip:dave@example.org");
  EXPECT_EQ(Row(2), "Incoming call on line 2: ");
  Ui().Click(IDC_CHK_LINE2);
  Ui().Click(IDC_BTN_DIAL);  // answers the call ringing on the displayed line
  EXPECT_TRUE(core.Called("answerCall(" + std::to_string(again) + ")"));
  EXPECT_EQ(Row(1), "sip:dave");
  EXPECT_EQ(Row(2), "Call established");
  Ui().Click(IDC_CHK_LINE1);
  EXPECT_EQ(Row(1), "1001");
  // Line 2 ends while line 1 is displayed: line 1's rows stay.
  core.PeerEnds(again);
  Event(SIP_EVENT_INVITE_CLOSED, again);
  EXPECT_EQ(Row(1), "1001");
  EXPECT_EQ(Row(2), "Call established");
}

TEST_F(CallWindow, DoNotDisturbTellsItOnTheDisplayedLineAndRecordsAMissedCall) {
  const int up = Established();  // line 1 busy, displayed
  Ui().SetCheck(IDC_CHK_DND, true);
  Forget();
  const int id = Incoming("sip:bob@127.0.0.1");
  EXPECT_TRUE(core.Called("rejectCall(" + std::to_string(id) + ",486,\"Busy here\")"));
  EXPECT_EQ(wnd->CurrentLine(), 1);
  EXPECT_EQ(Row(2), "Rejected call by Do Not Disturb");
  EXPECT_EQ(wnd->LineText(1, 2), "Rejected call by Do Not Disturb");
  EXPECT_EQ(Row(1), "sip:bob");  // who was refused
  EXPECT_EQ(wnd->LineText(2, 2), "Incoming call on line 2: ");
  EXPECT_TRUE(Line(2).IsFree());
  EXPECT_EQ(Line(2).sessionId, 0);
  EXPECT_EQ(History(), std::vector<std::string>{"2023-11-14 22:13:20 PM    00:00:00|bob|3"});
  EXPECT_EQ(Line(1).sessionId, up);
  EXPECT_TRUE(Line(1).active);
}

TEST_F(CallWindow, CallTimerCountsTicksOfItsLineTimer) {
  Established();
  for (int i = 0; i < 61; ++i) Ui().FireTimer(IDT_LINE_CALL_TIMER + 1);
  EXPECT_EQ(Row(3), "Call timer: 00:01:01");
  for (int i = 61; i < 3599; ++i) Ui().FireTimer(IDT_LINE_CALL_TIMER + 1);
  EXPECT_EQ(Row(3), "Call timer: 00:59:59");
  Ui().FireTimer(IDT_LINE_CALL_TIMER + 1);
  EXPECT_EQ(Row(3), "Call timer: 01:00:00");

  Session s;
  for (int i = 0; i < 100 * 3600; ++i) s.TickCallTimer();
  EXPECT_EQ(s.GetRow3Text(), "Call timer: 100:00:00");
}

TEST_F(CallWindow, CallTimerCatchesUpTicksLostWhileTheWindowWasBusy) {
  Established();
  Ui().FireTimer(IDT_LINE_CALL_TIMER + 1);
  EXPECT_EQ(Row(3), "Call timer: 00:00:01");
  tickMs += 5200;  // the thread was busy sending tones: four ticks never fired
  Ui().FireTimer(IDT_LINE_CALL_TIMER + 1);
  EXPECT_EQ(Row(3), "Call timer: 00:00:05");
  Ui().FireTimer(IDT_LINE_CALL_TIMER + 1);
  EXPECT_EQ(Row(3), "Call timer: 00:00:06") << "a tick on time still counts one second";
}

TEST_F(CallWindow, HistoryRecordsTheCallAsItEnded) {
  struct Case {
    const char* name;
    bool incoming;
    std::string party;
    std::uint32_t startTick;     // when established; 0 is a tick like any other
    std::uint32_t talkMs;        // -1: never established
    std::string record;
  };
  constexpr std::uint32_t kNever = ~0u;
  const Case cases[] = {
      {"outgoing, 61 s", false, "1001", 5000, 61000, "2023-11-14 22:13:20 PM    00:01:01|1001|2"},
      {"outgoing at tick 0", false, "1001", 0, 3000, "2023-11-14 22:13:20 PM    00:00:03|1001|2"},
      {"outgoing across the tick's wrap", false, "1001", 0xFFFFF000u, 8192, "2023-11-14 22:13:20 PM    00:00:08|1001|2"},
      {"outgoing within a second", false, "1001", 5000, 400, "2023-11-14 22:13:20 PM    00:00:00|1001|4"},
      {"outgoing never answered", false, "sip:bob@127.0.0.1", 5000, kNever, "2023-11-14 22:13:20 PM    00:00:00|bob|4"},
      {"incoming from our server", true, "sip:bob@127.0.0.1", 5000, 2000, "2023-11-14 22:13:20 PM    00:00:02|bob|1"},
      {"incoming from elsewhere keeps its address", true, "sip:bob@example.org", 5000, kNever,
       "2023-11-14 22:13:20 PM    00:00:00|sip:bob@example.org|3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    tickMs = c.startTick;
    int id;
    if (c.incoming) {
      id = Incoming(c.party);
      if (c.talkMs != kNever) Ui().Click(IDC_BTN_DIAL);
    } else {
      Type(c.party);
      Ui().Click(IDC_BTN_DIAL);
      id = Line(1).sessionId;
      if (c.talkMs != kNever) {
        core.PeerAnswers(id);
        Event(SIP_EVENT_INVITE_ANSWERED, id);
      }
    }
    tickMs += c.talkMs == kNever ? 100000 : c.talkMs;
    Event(SIP_EVENT_INVITE_CLOSED, id);
    EXPECT_EQ(History(), std::vector<std::string>{c.record});
  }
}

TEST_F(CallWindow, HoldFollowsTheCoreAndARefusedEarlyHoldIsAppliedOnAnswer) {
  // A hold refused before media leaves the call unheld.
  Type("1001");
  Ui().Click(IDC_BTN_DIAL);
  const int ringingOut = Line(1).sessionId;
  Ui().Click(IDC_CHK_LINE2);  // switching away: the core cannot hold it yet
  EXPECT_TRUE(core.Called("hold(" + std::to_string(ringingOut) + ")"));
  EXPECT_FALSE(Line(1).held);
  const int other = Established("1002");  // on line 2
  // The first call is answered while line 2 is shown: now it is held.
  core.PeerAnswers(ringingOut);
  Event(SIP_EVENT_INVITE_ANSWERED, ringingOut);
  EXPECT_TRUE(Line(1).held);
  EXPECT_TRUE(core.sessions[ringingOut].held);
  EXPECT_EQ(wnd->CurrentLine(), 2);

  // The hold box follows the core, registered or not.
  frame->SetRegistered(false);
  Toggle(IDC_CHK_HOLD);
  EXPECT_TRUE(Line(2).held);
  EXPECT_EQ(Row(2), "Call on hold");
  EXPECT_TRUE(Ui().GetCheck(IDC_CHK_HOLD));
  Toggle(IDC_CHK_HOLD);
  EXPECT_FALSE(Line(2).held);
  EXPECT_EQ(Row(2), "Call established");
  EXPECT_FALSE(core.sessions[other].held);

  // Switching back resumes line 1 and holds line 2, with no row text copied across.
  const std::string line2Row1 = wnd->LineText(2, 1);
  Ui().Click(IDC_CHK_LINE1);
  EXPECT_FALSE(Line(1).held);
  EXPECT_TRUE(Line(2).held);
  EXPECT_EQ(Row(1), "1001");
  EXPECT_EQ(wnd->LineText(2, 1), line2Row1);
  EXPECT_TRUE(Ui().control(IDC_CHK_HOLD).enabled);
  EXPECT_FALSE(Ui().GetCheck(IDC_CHK_HOLD));
}

TEST_F(CallWindow, HoldBoxWithoutACallDoesNothing) {
  Toggle(IDC_CHK_HOLD);  // disabled: the click does not arrive
  Ui().SetCheck(IDC_CHK_HOLD, true);
  wnd->OnCommand(IDC_CHK_HOLD);
  EXPECT_EQ(core.CountOf("hold"), 0);
  EXPECT_FALSE(Ui().GetCheck(IDC_CHK_HOLD));
}

TEST_F(CallWindow, TransferPaths) {
  struct Case {
    const char* name;
    bool heldBefore;
    std::string target;  // "" abandons
    bool referAccepted;
    int afterEvent;      // 0: none; 16 success, 18 failure
    bool unHeld;         // the transfer resumed the call
    bool lineFree;
    std::string row2;
  };
  const Case cases[] = {
      {"abandoned", false, "", true, 0, true, false, "Please enter number and click refer button again."},
      {"abandoned, held by the user", true, "", true, 0, false, false,
       "Please enter number and click refer button again."},
      {"refused", false, "1003", false, 0, true, false, "Transfer the call is failed."},
      {"refused, held by the user", true, "1003", false, 0, false, false, "Transfer the call is failed."},
      {"target failed", false, "1003", true, 18, true, false, "Transfer: Busy Here"},
      {"target failed, held by the user", true, "1003", true, 18, false, false, "Transfer: Busy Here"},
      {"succeeded", false, "1003", true, 16, false, true, "Transfer: Succeeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.referAccepted = c.referAccepted;
    const int id = Established();
    if (c.heldBefore) Toggle(IDC_CHK_HOLD);
    ASSERT_EQ(Line(1).held, c.heldBefore);
    Forget();
    Toggle(IDC_CHK_TRANSFER);
    EXPECT_EQ(core.CountOf("hold"), c.heldBefore ? 0 : 1);
    EXPECT_EQ(Box(), "");
    Type(c.target);
    Toggle(IDC_CHK_TRANSFER);
    if (c.afterEvent) Event(c.afterEvent, id, {"", 486, "Busy Here"});
    EXPECT_EQ(core.CountOf("unHold"), c.unHeld ? 1 : 0);
    if (!c.lineFree) EXPECT_EQ(core.sessions[id].held, c.heldBefore || !c.unHeld);
    EXPECT_FALSE(Ui().GetCheck(IDC_CHK_TRANSFER));
    EXPECT_EQ(Line(1).IsFree(), c.lineFree);
    EXPECT_EQ(Row(2), c.row2);
    EXPECT_TRUE(History().empty());  // a transferred call leaves no record
    if (!c.lineFree) Ui().Click(IDC_BTN_HANGUP);
    core.sessions.clear();
  }
}

TEST_F(CallWindow, TransferEventsShowTheirProgress) {
  const int id = Established();
  Event(SIP_EVENT_TRANSFER_TRYING, id, {"", 0, "", false, false, "sip:carol@127.0.0.1"});
  EXPECT_EQ(Row(2), "Transfer trying: sip:carol@127.0.0.1");
  Event(SIP_EVENT_TRANSFER_TRYING, id);
  EXPECT_EQ(Row(2), "Transfer: trying...");
  Event(SIP_EVENT_TRANSFER_RINGING, id);
  EXPECT_EQ(Row(2), "Transfer: ringing...");
  for (int i = 0; i < 5; ++i) Ui().FireTimer(IDT_LINE_CALL_TIMER + 1);
  Event(SIP_EVENT_TRANSFER_ANSWERED, id);
  EXPECT_EQ(Row(2), "Transfer: Succeeded");
  Ui().FireTimer(IDT_LINE_CALL_TIMER + 1);
  EXPECT_EQ(Row(3), "Call timer: 00:00:01");  // counted again from zero
  Event(SIP_EVENT_TRANSFER_CALL_FAILURE, id, {"", 480, "Temporarily Unavailable"});
  EXPECT_EQ(Row(2), "Transfer: Temporarily Unavailable");
  Event(SIP_EVENT_REMOTE_HOLD, id);
  EXPECT_EQ(Row(2), "Placed on hold by remote party");
  Event(SIP_EVENT_REMOTE_UNHOLD, id);
  EXPECT_EQ(Row(2), "Call established");
}

TEST_F(CallWindow, ConferenceOfTheActiveLines) {
  const int a = Established("1001");
  // One active line: the box is disabled, and a check that gets through reaches no core.
  EXPECT_FALSE(Ui().control(IDC_CHK_CONFERENCE).enabled);
  Ui().SetCheck(IDC_CHK_CONFERENCE, true);
  wnd->OnCommand(IDC_CHK_CONFERENCE);
  EXPECT_EQ(core.CountOf("startConference"), 0);
  EXPECT_FALSE(Ui().GetCheck(IDC_CHK_CONFERENCE));

  Ui().Click(IDC_CHK_LINE3);
  const int b = Established("1002");
  EXPECT_TRUE(Line(1).held);
  EXPECT_TRUE(Ui().control(IDC_CHK_CONFERENCE).enabled);
  Toggle(IDC_CHK_CONFERENCE);
  EXPECT_TRUE(core.Called("startConference(" + std::to_string(a) + ",0," + std::to_string(b) + ",0,0,0,0,0)"));
  EXPECT_EQ(wnd->GetConference().Members(), (std::vector<int>{a, b}));
  EXPECT_EQ(Row(2), "Conference: 1, 3");
  EXPECT_EQ(wnd->LineText(3, 2), "Call established");  // shown, not stored

  // Members are not held by switching lines.
  Ui().Click(IDC_CHK_LINE1);
  EXPECT_FALSE(Line(3).held);
  EXPECT_EQ(Row(2), "Conference: 1, 3");
  Ui().Click(IDC_CHK_LINE2);
  EXPECT_FALSE(Line(1).held);

  // Ending the conference holds every call, as far as the core holds it.
  Ui().Click(IDC_CHK_LINE1);
  Ui().SetCheck(IDC_CHK_CONFERENCE, false);
  Ui().Click(IDC_CHK_CONFERENCE);
  EXPECT_TRUE(core.Called("stopConference(" + std::to_string(a) + ",0," + std::to_string(b) + ",0,0,0,0,0)"));
  EXPECT_TRUE(Line(1).held && Line(3).held);
  EXPECT_TRUE(core.sessions[a].held && core.sessions[b].held);
  EXPECT_TRUE(Ui().GetCheck(IDC_CHK_HOLD));
  EXPECT_EQ(Row(2), "Call on hold");
  EXPECT_EQ(wnd->GetConference().Size(), 0);
}

TEST_F(CallWindow, AConferenceMemberThatEndsLeavesTheList) {
  const int a = Established("1001");
  Ui().Click(IDC_CHK_LINE2);
  const int b = Established("1002");
  Ui().Click(IDC_CHK_LINE3);
  const int c = Established("1003");
  Toggle(IDC_CHK_CONFERENCE);
  ASSERT_EQ(wnd->GetConference().Size(), 3);
  Event(SIP_EVENT_INVITE_CLOSED, b);
  EXPECT_EQ(wnd->GetConference().Members(), (std::vector<int>{a, c}));
  EXPECT_EQ(Row(2), "Conference: 1, 3");
}

TEST_F(CallWindow, ConferenceRefusedByTheCoreUnchecksTheBox) {
  Type("1001");
  Ui().Click(IDC_BTN_DIAL);  // still ringing out: no media
  Ui().Click(IDC_CHK_LINE2);
  Established("1002");
  Toggle(IDC_CHK_CONFERENCE);
  EXPECT_EQ(core.CountOf("startConference"), 1);
  EXPECT_FALSE(Ui().GetCheck(IDC_CHK_CONFERENCE));
  EXPECT_EQ(wnd->GetConference().Size(), 0);
  EXPECT_EQ(Row(2), "Conference: ");
}

TEST_F(CallWindow, MutesAndRecordingNeedTheCore) {
  Toggle(IDC_CHK_MUTEMIC);
  Toggle(IDC_CHK_MUTESPK);
  Toggle(IDC_CHK_RECORD);
  Toggle(IDC_CHK_RECORD);
  EXPECT_EQ(core.calls, (std::vector<std::string>{"muteMicrophone(1)", "muteSpeaker(1)", "startAudioRecording()",
                                                  "startVideoRecording()", "stopAudioRecording()",
                                                  "stopVideoRecording()"}));
  frame->Logout();
  core.calls.clear();
  Toggle(IDC_CHK_MUTEMIC);
  Toggle(IDC_CHK_RECORD);
  EXPECT_TRUE(core.calls.empty());
}

TEST_F(CallWindow, RingAndRingbackStopOnlyWhenNoLineNeedsThem) {
  // Ringback of two calls ringing out; one fails, the other still rings.
  Type("1001");
  Ui().Click(IDC_BTN_DIAL);
  const int a = Line(1).sessionId;
  Event(SIP_EVENT_INVITE_RINGING, a);
  EXPECT_TRUE(TimerRuns(IDT_RINGBACK));
  Ui().Click(IDC_CHK_LINE2);
  Type("1002");
  Ui().Click(IDC_BTN_DIAL);
  const int b = Line(2).sessionId;
  Event(SIP_EVENT_INVITE_RINGING, b);
  Event(SIP_EVENT_INVITE_FAILURE, a, {"", 486, "Busy Here"});
  EXPECT_EQ(wnd->LineText(1, 2), "Busy Here 486");
  EXPECT_TRUE(TimerRuns(IDT_RINGBACK));
  core.PeerAnswers(b);
  Event(SIP_EVENT_INVITE_ANSWERED, b);
  EXPECT_FALSE(TimerRuns(IDT_RINGBACK));
  Ui().Click(IDC_BTN_HANGUP);

  // Early media plays the peer's own ringback.
  Type("1003");
  Ui().Click(IDC_BTN_DIAL);
  Event(SIP_EVENT_INVITE_RINGING, Line(2).sessionId, {"", 183, "", true});
  EXPECT_FALSE(TimerRuns(IDT_RINGBACK));
  Ui().Click(IDC_BTN_HANGUP);

  // The ring of an incoming call keeps going while the call still rings.
  const int in = Incoming();
  ASSERT_EQ(wnd->CurrentLine(), 2);
  ASSERT_TRUE(Line(1).incoming);  // first free line, not the displayed one: silent
  EXPECT_FALSE(TimerRuns(IDT_INCOMING_RING));
  Ui().Click(IDC_CHK_LINE1);
  Event(SIP_EVENT_INVITE_CLOSED, in);
  const int ringing = Incoming();
  EXPECT_TRUE(TimerRuns(IDT_INCOMING_RING));
  host.waves.clear();
  Ui().FireTimer(IDT_INCOMING_RING);
  EXPECT_EQ(Sounds(), std::vector<std::string>{"ringin"});
  Event(SIP_EVENT_INVITE_CLOSED, 999);  // no line's call
  EXPECT_TRUE(TimerRuns(IDT_INCOMING_RING));
  Ui().Click(IDC_BTN_HANGUP);
  EXPECT_TRUE(core.Called("rejectCall(" + std::to_string(ringing) + ",486,\"Busy here\")"));
  EXPECT_FALSE(TimerRuns(IDT_INCOMING_RING));
}

TEST_F(CallWindow, EventsOfNoLineChangeNothing) {
  const int id = Established();
  for (int i = 0; i < 3; ++i) Ui().FireTimer(IDT_LINE_CALL_TIMER + 1);
  Forget();
  const std::string rows = Row(1) + "|" + Row(2) + "|" + Row(3);
  for (int type : {4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18})
    for (int stale : {0, -1, id + 50}) Event(type, stale, {"", 500, "Server Error"});
  Event(SIP_EVENT_INVITE_INCOMING, 0, {"sip:ghost@127.0.0.1"});
  Event(SIP_EVENT_INVITE_INCOMING, id, {"sip:ghost@127.0.0.1"});  // already on line 1
  EXPECT_EQ(Row(1) + "|" + Row(2) + "|" + Row(3), rows);
  EXPECT_TRUE(Sounds().empty());
  EXPECT_TRUE(core.calls.empty());
  EXPECT_FALSE(wnd->ClearOnNextKey());
  for (int line = 2; line <= 5; ++line) EXPECT_TRUE(Line(line).IsFree());

  // A repeated answer keeps the call's start.
  const std::uint32_t start = Line(1).info.startTick;
  tickMs += 7000;
  Event(SIP_EVENT_INVITE_ANSWERED, id);
  EXPECT_EQ(Line(1).info.startTick, start);
  EXPECT_EQ(Row(3), "Call timer: 00:00:03");
}

TEST_F(CallWindow, RegistrationTextsGoToFreeLinesOnly) {
  Established();
  Event(SIP_EVENT_REGISTER_FAILURE, 0, {"", 408, "Request Timeout"});
  EXPECT_FALSE(frame->IsRegistered());
  EXPECT_EQ(Row(2), "Call established");
  EXPECT_EQ(Row(1), "1001");
  EXPECT_EQ(wnd->LineText(2, 2), "Register error: 408 - Request Timeout");
  Event(SIP_EVENT_REGISTER_SUCCESS, 0);
  EXPECT_EQ(Row(2), "Call established");
  EXPECT_EQ(wnd->LineText(4, 2), "Logged in");
  EXPECT_EQ(wnd->LineText(4, 3), "Call timer: 00:00:00");
  EXPECT_TRUE(TimerRuns(IDT_PRESENCE_POPUPS));
  Ui().FireTimer(IDT_PRESENCE_POPUPS);
  EXPECT_TRUE(frame->presencePopups);
  EXPECT_FALSE(TimerRuns(IDT_PRESENCE_POPUPS));
}

TEST_F(CallWindow, LogoutResetsEveryLineWhetherOrNotRegistered) {
  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "registered" : "registration failed");
    const int a = Established("1001");
    Ui().Click(IDC_CHK_LINE2);
    const int b = Established("1002");
    Toggle(IDC_CHK_CONFERENCE);
    Ui().Click(IDC_CHK_LINE3);
    Type("1003");
    Ui().Click(IDC_BTN_DIAL);
    Event(SIP_EVENT_INVITE_RINGING, Line(3).sessionId);
    const int in = Incoming();
    ASSERT_EQ(wnd->GetConference().Size(), 2);
    if (!registered) Event(SIP_EVENT_REGISTER_FAILURE, 0, {"", 403, "Forbidden"});
    Forget();

    frame->Logout();
    EXPECT_TRUE(core.Called("terminateCall(" + std::to_string(a) + ")"));
    EXPECT_TRUE(core.Called("terminateCall(" + std::to_string(b) + ")"));
    EXPECT_TRUE(core.Called("rejectCall(" + std::to_string(in) + ",486,\"Busy here\")"));
    EXPECT_EQ(History().size(), 4u);
    for (int line = 1; line <= 5; ++line) {
      EXPECT_TRUE(Line(line).IsFree());
      EXPECT_EQ(Line(line).sessionId, 0);
    }
    for (int timer : {IDT_INCOMING_RING, IDT_RINGBACK, 20, 21, 22, 23, 24}) EXPECT_FALSE(TimerRuns(timer));
    EXPECT_EQ(wnd->GetConference().Size(), 0);
    for (int id : {IDC_CHK_HOLD, IDC_CHK_TRANSFER, IDC_CHK_CONFERENCE}) {
      EXPECT_FALSE(Ui().GetCheck(id));
      EXPECT_FALSE(Ui().control(id).enabled);
    }
    // The next core numbers its calls from 1 again; its events find no stale line.
    g_Account = AccountInfo();
    SignedInAccount();
    SignIn();
    Event(SIP_EVENT_INVITE_CLOSED, 1);
    EXPECT_TRUE(History().empty());
    Ui().Click(IDC_CHK_LINE1);
  }
}

TEST(Conference, ListsIdsInTheOrderAdded) {
  Conference c;
  c.Add(0);
  c.Add(-3);
  EXPECT_EQ(c.Size(), 0);
  c.Add(4);
  c.Add(2);
  c.Add(4);
  c.Remove(9);
  EXPECT_EQ(c.Members(), (std::vector<int>{4, 2, 4}));
  c.Remove(4);
  EXPECT_EQ(c.Members(), (std::vector<int>{2, 4}));
  EXPECT_TRUE(c.Contains(4));
  c.Clear();
  EXPECT_FALSE(c.Contains(4));
}

TEST(SessionInfo, DurationAndTimeTexts) {
  SessionInfo info;
  EXPECT_EQ(info.GetDurationText(), "00:00:00");
  info.MarkStartTick(0);  // a tick of 0 still marks an established call
  info.MarkEndTick(100u * 3600 * 1000);
  EXPECT_EQ(info.GetDurationText(), "100:00:00");
  info.MarkStartTick(10);
  info.MarkEndTick(10 + 3723000);
  EXPECT_EQ(info.GetDurationText(), "01:02:03");
  info.MarkEndTime(1700000000 + 12 * 3600);
  EXPECT_EQ(info.FormatTime(false), "2023-11-15 10:13:20 AM");
  info.Reset();
  EXPECT_EQ(info.GetDurationText(), "00:00:00");
  EXPECT_EQ(info.callType, SessionInfo::kOutgoing);
}

}  // namespace
}  // namespace wrenfoil_test

