#pragma once
// The call window under the main frame, over the fake widget surface and the fake core,
// signed in and registered: core events travel the frame's event pump, the clocks are
// the test's, and sounds, history records and core calls are recorded.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/frame_fixture.h"
#include "app/windows/call_phones_wnd.h"

namespace wrenfoil_test {

inline std::set<int> CallWindowIds() {
  std::set<int> ids;
  for (int id = call_ids::IDC_SLDEX_MIC; id <= call_ids::IDC_CHK_MUTESPK; ++id) ids.insert(id);
  return ids;
}

// What an event record carries beyond its code and session id.
struct EventFields {
  std::string remoteParty;
  int statusCode = 0;
  std::string statusText;
  bool earlyMedia = false;
  bool video = false;
  std::string referTarget;
};

class CallWindowTest : public FrameTest {
 public:
  void SetUp() override {
    host.callSurface = FakeWidgetSurface(CallWindowIds());
    host.makeCallPhones = [this](CMainFrame& f) {
      auto window = std::make_unique<CCallPhonesWnd>(
          f, &host.callSurface, CCallPhonesWnd::Clock{[this] { return tickMs; }, [this] { return nowSec; }});
      wnd = window.get();
      return std::unique_ptr<CCallPhonesWnd>(std::move(window));
    };
    SignedInAccount();
    CreatedFrame();
    SignIn();
  }

  // A new engine run that registers.
  void SignIn() {
    frame->StartEngine();
    Event(SIP_EVENT_REGISTER_SUCCESS, 0);
    Forget();
  }
  void Forget() {
    log.entries.clear();
    core.calls.clear();
    host.waves.clear();
  }

  // One core event through the engine's sink and the GUI queue.
  void Event(int type, int sessionId, const EventFields& f = {}) {
    auto* record = new SIPCallbackCommand();
    record->eventType = type;
    record->sessionId = sessionId;
    record->setRemoteParty(f.remoteParty.c_str());
    record->statusCode = f.statusCode;
    record->setStatusText(f.statusText.c_str());
    record->hasEarlyMedia = f.earlyMedia;
    record->hasVideo = f.video;
    record->setReferTarget(f.referTarget.c_str());
    if (core.lastSink) core.lastSink->onEvent(record);
    else delete record;
    poster.RunAll();
  }

  // A call from the peer reaches the window: its session id.
  int Incoming(const std::string& party = "sip:bob@127.0.0.1") {
    const int id = core.Arrive();
    Event(SIP_EVENT_INVITE_INCOMING, id, {party});
    return id;
  }
  // Our call on the displayed line, answered by the peer: its session id.
  int Established(const std::string& number = "1001") {
    Type(number);
    Ui().Click(call_ids::IDC_BTN_DIAL);
    const int id = wnd->LineSession(wnd->CurrentLine()).sessionId;
    core.PeerAnswers(id);
    Event(SIP_EVENT_INVITE_ANSWERED, id);
    return id;
  }

  FakeWidgetSurface& Ui() { return host.callSurface; }
  // A check box clicked by the user: it toggles, then reports.
  void Toggle(int id) {
    Ui().SetCheck(id, !Ui().GetCheck(id));
    Ui().Click(id);
  }
  void Type(const std::string& text) { Ui().SetText(call_ids::IDC_CMB_PHONENUMBER, text); }
  std::string Box() { return Ui().GetText(call_ids::IDC_CMB_PHONENUMBER); }
  std::string Row(int row) { return Ui().GetText(call_ids::IDC_STA_LINE1 + row - 1); }
  const Session& Line(int line) { return wnd->LineSession(line); }
  bool TimerRuns(int id) { return Ui().timers.count(id) != 0; }
  bool Key(int key, bool shift = false, bool keypad = false, bool control = false) {
    return Ui().Key(KeyEvent{key, shift, control, false, keypad, ""});
  }
  // Sound effects played, by name.
  std::vector<std::string> Sounds() const {
    std::vector<std::string> names;
    for (const std::string& path : host.waves) {
      const std::string file = path.substr(path.rfind('/') + 1);
      names.push_back(file.substr(0, file.size() - 4));
    }
    return names;
  }
  // History records handed over: "key|number|type".
  std::vector<std::string> History() const {
    std::vector<std::string> records;
    for (const std::string& e : log.entries)
      if (e.rfind("history:add ", 0) == 0) records.push_back(e.substr(12));
    return records;
  }

  CCallPhonesWnd* wnd = nullptr;
  std::uint32_t tickMs = 5000;
  std::int64_t nowSec = 1700000000;  // 2023-11-14 22:13:20 UTC
};

}  // namespace wrenfoil_test
