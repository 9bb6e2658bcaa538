#pragma once
// A main frame over fakes: the widget surface, the core library, the desktop host and
// the tab windows record what the frame does; the stores work on a temporary root.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/stores/app_globals.h"
#include "app/shell/auto_start.h"
#include "app/stores/crypto.h"
#include "app/shell/frame_host.h"
#include "app/shell/halv_utility.h"
#include "app/stores/last_login_store.h"
#include "app/dialogs/login_dlg.h"
#include "app/shell/main_frame.h"
#include "app/stores/wrenfoil_stores.h"
#include "app/windows/call_phones_wnd.h"
#include "app/windows/chat_wnd.h"
#include "app/windows/contacts_wnd.h"
#include "app/windows/history_wnd.h"
#include "fake_core_api.h"
#include "platform/gui/fake_widget_surface.h"
#include "platform/gui/gui_poster.h"
#include "support/temp_dir.h"

namespace wrenfoil_test {

// Byte i is 0x31 + 7 * i, so the key begins 0x31, 0x38, 0x3F. Being the same on each call, it lets
// a test build a second Crypto that reads what the fixture's one encrypted.
inline Des::Key TestKey() {
  Des::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x31 + 7 * i);
  return key;
}

// What the tab windows were asked, in order: "contacts:event 19", "call:hangup", ...
struct WindowLog {
  std::vector<std::string> entries;
  // Compares whole entries, so "contacts:event 1" does not match "contacts:event 19".
  bool Has(const std::string& e) const {
    for (const auto& x : entries)
      if (x == e) return true;
    return false;
  }
};

// The overrides log and do not call the base class, so the contacts window's own handling does not
// run. The log is held by reference and must outlive the window.
class RecordingContacts : public CContactsWnd {
 public:
  RecordingContacts(WindowLog& log, WidgetSurface* surface) : CContactsWnd(surface), log_(log) {}
  void OnCoreEvent(const SIPCallbackCommand& r) override { log_.entries.push_back("contacts:event " + std::to_string(r.eventType)); }
  void DeleteAllContacts() override { log_.entries.push_back("contacts:delete all"); }
  void DeleteEmptyGroups() override { log_.entries.push_back("contacts:delete empty groups"); }
  void PublishOffline() override { log_.entries.push_back("contacts:publish offline"); }
  void PublishStatus(const std::string& note) override { log_.entries.push_back("contacts:status " + note); }
  void LoadGroups() override { log_.entries.push_back("contacts:load groups"); }
  void LoadContacts() override { log_.entries.push_back("contacts:load contacts"); }

 private:
  WindowLog& log_;
};

// Replaces the actions with log entries but keeps the base class's event handling, so the call
// window's reaction to an event can still be seen.
class RecordingCallPhones : public CCallPhonesWnd {
 public:
  RecordingCallPhones(CMainFrame& frame, WindowLog& log, WidgetSurface* surface)
      : CCallPhonesWnd(frame, surface), log_(log) {}
  void OnCoreEvent(const SIPCallbackCommand& r) override {
    // Logged before the base class handles the event, so actions that handling triggers appear
    // after the event that caused them.
    log_.entries.push_back("call:event " + std::to_string(r.eventType));
    CCallPhonesWnd::OnCoreEvent(r);
  }
  void HangUpAllLines() override { log_.entries.push_back("call:hang up all"); }
  void StartLocalVideo() override { log_.entries.push_back("call:start local video"); }
  void StopLocalVideo() override { log_.entries.push_back("call:stop local video"); }
  void OnBtnDial() override { log_.entries.push_back("call:dial"); }
  void DialEnteredNumber() override { log_.entries.push_back("call:dial entered number"); }
  bool OnDialPadKey(const KeyEvent& key) override {
    log_.entries.push_back("call:key " + key.text);
    // Every key is logged, but only the digits are reported as handled. For any other key the
    // caller gets false and may go on with its own handling.
    return key.key >= '0' && key.key <= '9';
  }

 private:
  WindowLog& log_;
};

class RecordingHistory : public CHistoryWnd {
 public:
  RecordingHistory(WindowLog& log, WidgetSurface* surface) : CHistoryWnd(surface), log_(log) {}
  void DeleteAllRecords(bool fromDatabase) override {
    log_.entries.push_back(std::string("history:delete all ") + (fromDatabase ? "1" : "0"));
  }
  void LoadHistory() override { log_.entries.push_back("history:load"); }
  int AddRecord(const std::string& timeKey, const std::string& number, int callType) override {
    log_.entries.push_back("history:add " + timeKey + "|" + number + "|" + std::to_string(callType));
    // The same result for each record; a test that needs real record ids has to supply its own
    // window through makeHistory.
    return 1;
  }

 private:
  WindowLog& log_;
};

class FakeFrameHost : public FrameHost {
 public:
  explicit FakeFrameHost(WindowLog& log) : log_(log) {}
  // Each makes its Create function return null, which lets a test follow the frame's path when one
  // particular window cannot be made.
  bool failContacts = false, failCallPhones = false, failHistory = false;
  bool trayAvailable = true;
  bool trayShown = false;
  int quitCalls = 0;
  std::vector<int> pausesMs;
  std::vector<std::string> urls, waves;
  // The tab windows get bare pointers to these surfaces, so the host must outlive the windows it
  // created.
  FakeWidgetSurface contactsSurface, callSurface{{1046, 1047, 1048}}, historySurface, videoSurface{{1072}};

  // Set: the contacts window the frame gets (the recording stand-in otherwise).
  std::function<std::unique_ptr<CContactsWnd>(CMainFrame&)> makeContacts;
  std::unique_ptr<CContactsWnd> CreateContactsWnd(CMainFrame& frame) override {
    if (failContacts) return nullptr;
    if (makeContacts) return makeContacts(frame);
    return std::make_unique<RecordingContacts>(log_, &contactsSurface);
  }
  // Set: the call window the frame gets (the recording stand-in otherwise).
  std::function<std::unique_ptr<CCallPhonesWnd>(CMainFrame&)> makeCallPhones;
  std::unique_ptr<CCallPhonesWnd> CreateCallPhonesWnd(CMainFrame& frame) override {
    if (failCallPhones) return nullptr;
    if (makeCallPhones) return makeCallPhones(frame);
    return std::make_unique<RecordingCallPhones>(frame, log_, &callSurface);
  }
  // Set: the history window the frame gets (the recording stand-in otherwise).
  std::function<std::unique_ptr<CHistoryWnd>(CMainFrame&)> makeHistory;
  std::unique_ptr<CHistoryWnd> CreateHistoryWnd(CMainFrame& frame) override {
    if (failHistory) return nullptr;
    if (makeHistory) return makeHistory(frame);
    return std::make_unique<RecordingHistory>(log_, &historySurface);
  }
  WidgetSurface* VideoWindow() override { return &videoSurface; }
  // Set: the dialog windows the frame gets (none otherwise).
  std::function<std::unique_ptr<WidgetSurface>(int skinId)> makeDialog;
  std::unique_ptr<WidgetSurface> CreateDialogWindow(int skinId) override {
    return makeDialog ? makeDialog(skinId) : nullptr;
  }
  // Every top-level window made, in order; each is owned by its window, so a pointer here
  // is good only while that window lives. makePopup, when set, makes them.
  std::vector<FakeWidgetSurface*> popups;
  std::vector<std::string> notices;
  void ShowNotice(const std::string& text) override { notices.push_back(text); }
  std::function<std::unique_ptr<FakeWidgetSurface>(int skinWindowId)> makePopup;
  std::unique_ptr<WidgetSurface> CreatePopupWindow(int skinWindowId) override {
    auto window = makePopup ? makePopup(skinWindowId)
                            : std::make_unique<FakeWidgetSurface>(std::set<int>{1001, 1002, 1066, 1068, 1069, 1070,
                                                                               1076, 1077, 1078, 1079});
    // The bare pointer is noted before the return hands the window over, since the caller owns it
    // afterwards.
    popups.push_back(window.get());
    return window;
  }
  // An assignment and not a comparison: the icon counts as shown exactly when the tray is
  // available, and the same value is the result.
  bool AddTrayIcon() override { return trayShown = trayAvailable; }
  void RemoveTrayIcon() override { trayShown = false; }
  void OpenUrl(const std::string& url) override { urls.push_back(url); }
  void PlayWaveFile(const std::string& path) override { waves.push_back(path); }
  void PauseMs(int ms) override { pausesMs.push_back(ms); }
  void Quit() override { ++quitCalls; }

 private:
  WindowLog& log_;
};

// Runs posted tasks when the test says so, on the test's thread.
class QueuePoster : public GuiPoster {
 public:
  // When false, Post refuses and drops the task, which lets a test play a GUI queue that takes no
  // more work.
  bool accept = true;
  std::deque<std::function<void()>> tasks;
  bool Post(std::function<void()> task) override {
    if (!accept) return false;
    tasks.push_back(std::move(task));
    return true;
  }
  void RunAll() {
    while (!tasks.empty()) {
      // Taken off the queue before it runs, so a task that posts more work or calls RunAll itself
      // does not meet itself again. The loop ends only when the queue is empty, so tasks posted
      // meanwhile run in the same call.
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
};

// A record that counts its own destruction.
class CountedRecord : public SIPCallbackCommand {
 public:
  // The parameter hides the inherited field of the same name, hence this->. The counter is written
  // by the destructor and must outlive the record.
  explicit CountedRecord(int eventType, int* destroyed) : destroyed_(destroyed) { this->eventType = eventType; }
  ~CountedRecord() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

class FrameTest : public ::testing::Test {
 public:
  // Members are built in their order of declaration, not in the order written here: root comes
  // first because the paths derive from it, and log comes before host. The login callbacks capture
  // only this and read loginScript and host when they are called, so host may be declared after
  // login.
  FrameTest()
      : crypto(TestKey()),
        lastLogin(root / "Wrenfoil.conf"),
        autoStart(root / "autostart/wrenfoil.desktop"),
        stores(g_DataDB, g_UsersDB, g_Options, g_Account, root.path() + "/"),
        login{root.path() + "/Users", g_UsersDB, g_Account, lastLogin, autoStart, crypto, "/opt/wrenfoil/wrenfoil",
              [this] {
                auto window = std::make_unique<FakeWidgetSurface>(LoginIds());
                // Copied when the login window is made, so a test has to set loginScript before
                // the dialog opens.
                window->modalScript = loginScript;
                return std::unique_ptr<WidgetSurface>(std::move(window));
              },
              [this](const std::string& url) { host.urls.push_back(url); }},
        host(log),
        mainSurface({1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012}) {
    // Another test in the same process may have left values in these globals. The database has to
    // be open before the options table can be created in it.
    g_Options = OptionsInfo();
    g_Account = AccountInfo();
    g_DataDB.Open(root / "Data.db");
    stores.EnsureOptionsTable();
  }
  ~FrameTest() override {
    // The frame goes first, while the databases it may use are still open. Leaving it to member
    // destruction would be too late, because that runs after this body has closed them.
    frame.reset();
    g_DataDB.Close();
    g_UsersDB.Close();
    g_Account = AccountInfo();
    g_Options = OptionsInfo();
  }

  static std::set<int> LoginIds() {
    return {1000, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1021, 1026, 1027};
  }

  // A complete signed-in account whose password decrypts to "secret".
  void SignedInAccount() {
    g_Account.UserName = "alice";
    g_Account.AuthName = "alice-auth";
    crypto.Encrypt("secret", g_Account.Password);
    g_Account.ProxyServer = "127.0.0.1";
    g_Account.ProxyPort = 5060;
    g_Account.UserDomain = "example.org";
    g_Account.RegVal = 0;
    g_Account.SIPUri = "sip:alice@127.0.0.1:5060";
  }

  // The random source counts 0, 1, 2 and so on, which makes choices based on it repeatable. On a
  // second call the new frame is built while the old one still lives, as the assignment destroys
  // the old one last.
  CMainFrame& MakeFrame() {
    frame = std::make_unique<CMainFrame>(CMainFrame::Services{host, mainSurface, core.api(), poster, stores, login,
                                                              root.path() + "/", [this] { return nextRandom++; }});
    return *frame;
  }

  CMainFrame& CreatedFrame() {
    MakeFrame();
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(frame->OnCreate());
    // Both records are emptied so that a test sees only what happens after creation.
    core.calls.clear();
    log.entries.clear();
    return *frame;
  }

  // An engine run that registers: what a sign-in loads is loaded.
  void SignIn() {
    SignedInAccount();
    frame->StartEngine();
    // Without a sink the engine did not start, and the event below would go through a null
    // pointer. ASSERT leaves only SignIn, so the calling test goes on after such a failure.
    ASSERT_TRUE(core.lastSink);
    auto* record = new SIPCallbackCommand();
    record->eventType = SIP_EVENT_REGISTER_SUCCESS;
    core.lastSink->onEvent(record);
    poster.RunAll();
  }

  // Delivers one event through the engine's current sink and the GUI queue.
  void Deliver(SIPCallbackEvent* sink, int eventType, int* destroyed) {
    // The sink is a parameter, so a test can also pass one it saved from an earlier engine run.
    // The count at destroyed then shows whether the record was freed, and how often.
    sink->onEvent(new CountedRecord(eventType, destroyed));
    poster.RunAll();
  }

  // Declared first and so destroyed last, after everything that works on files below it.
  halvero::test::TempDir root;
  Crypto crypto;
  LastLoginStore lastLogin;
  AutoStart autoStart;
  WrenfoilStores stores;
  std::function<void(FakeWidgetSurface&)> loginScript;
  LoginContext login;
  WindowLog log;
  FakeFrameHost host;
  FakeWidgetSurface mainSurface;
  FakeCoreApi core;
  QueuePoster poster;
  unsigned nextRandom = 0;
  std::unique_ptr<CMainFrame> frame;
};

}  // namespace wrenfoil_test
