// The main frame over fakes: creation, event routing, the engine's start with its
// options and codec lists, logout and sign-out, closing, and the shared services.

#include <gtest/gtest.h>

#include "frame_fixture.h"

namespace wrenfoil_test {
namespace {

// A chat window without widgets for the peer's address.
std::unique_ptr<CChatWnd> Chat(const std::string& uri) {
  // The window holds a reference to the current main frame, so a frame must exist before this is
  // called. Null stands in for the surface, which is why the result serves only for finding,
  // counting and dropping windows by peer.
  auto window = std::make_unique<CChatWnd>(*g_pMainFrame, nullptr);
  window->SetPeer(std::make_shared<ContactItemData>(ContactItemData{uri, uri, "Offline", ""}));
  return window;
}

using main_ids::IDC_BTN_STATUSLIST;
using main_ids::IDC_STA_USERNAME;

// Creation and the start of the engine are two separate steps. OnCreate sets up devices, tabs and
// tray and arms a 1000 ms timer, and only the tick of that timer initialises the core.
TEST_F(FrameTest, CreationStartsDevicesTabsTrayAndTheOneSecondStartTimer) {
  MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  EXPECT_EQ(g_pMainFrame, frame.get());
  EXPECT_TRUE(core.Called("deviceInitialize()"));
  EXPECT_EQ(mainSurface.timers.at(IDT_START_ENGINE), 1000);
  EXPECT_TRUE(host.trayShown);
  EXPECT_TRUE(mainSurface.GetCheck(main_ids::IDC_RAD_CONTACTS));
  EXPECT_TRUE(host.contactsSurface.windowShown);
  EXPECT_FALSE(host.callSurface.windowShown);
  // Still zero here, because creation must not touch the engine before the timer has fired.
  EXPECT_EQ(core.CountOf("initialize"), 0);

  // The first tick kills the timer and starts the engine once.
  SignedInAccount();
  // The account is put in place before the tick, since the engine's start reads the user and
  // password from it.
  mainSurface.FireTimer(IDT_START_ENGINE);
  EXPECT_EQ(mainSurface.timers.count(IDT_START_ENGINE), 0u);
  EXPECT_EQ(core.CountOf("initialize"), 1);
}

TEST_F(FrameTest, TabWindowFailuresShowTheirMessage) {
  struct Case {
    // A pointer to member names the flag of the one window that is to fail, so a single loop body
    // can serve all three windows.
    bool FakeFrameHost::*fail;
    const char* message;
  } cases[] = {{&FakeFrameHost::failContacts, "Create contacts window failed!"},
               {&FakeFrameHost::failCallPhones, "Create phone window failed!"},
               {&FakeFrameHost::failHistory, "Create history window failed!"}};
  for (const Case& c : cases) {
    // All three flags go back to false first. Otherwise the failure of the case before would still
    // be set and its message could come up in place of the expected one.
    host.failContacts = host.failCallPhones = host.failHistory = false;
    host.*(c.fail) = true;
    mainSurface.questions.clear();
    MakeFrame();
    EXPECT_FALSE(frame->OnCreate()) << c.message;
    ASSERT_EQ(mainSurface.questions.size(), 1u);
    EXPECT_EQ(mainSurface.questions[0].text, c.message);
    // The frame goes before the next round makes another, so that two frames never share the fakes
    // and the global pointer.
    frame.reset();
  }
}

// Event 1 goes to the contacts and the call window, pager and presence events to the
// contacts window only, everything else to the call window; each record is freed once.
TEST_F(FrameTest, EventsAreRoutedByCodeAndEachRecordIsFreedOnce) {
  SignedInAccount();
  CreatedFrame().StartEngine();
  SIPCallbackEvent* sink = core.lastSink;
  ASSERT_NE(sink, nullptr);
  struct Case {
    int code;
    std::vector<std::string> expected;
  } cases[] = {
      {1, {"contacts:event 1", "call:event 1", "contacts:load groups", "contacts:load contacts", "history:load"}},
      {19, {"contacts:event 19"}}, {20, {"contacts:event 20"}}, {21, {"contacts:event 21"}},
      {26, {"contacts:event 26"}}, {27, {"contacts:event 27"}}, {28, {"contacts:event 28"}},
      {0, {"call:event 0"}},       {2, {"call:event 2"}},       {6, {"call:event 6"}},
      {22, {"call:event 22"}},     {25, {"call:event 25"}},     {999, {"call:event 999"}},
  };
  int destroyed = 0;
  int sent = 0;
  for (const Case& c : cases) {
    // The log is emptied for each event, so the comparison is exact: a record that also reached a
    // second window would show up as an extra entry.
    log.entries.clear();
    Deliver(sink, c.code, &destroyed);
    ++sent;
    EXPECT_EQ(log.entries, c.expected) << "event " << c.code;
    // Both counters run on across the cases. After the third event both must be 3; a record that
    // was kept would leave destroyed at 2, and one destroyed twice would push it to 4.
    EXPECT_EQ(destroyed, sent) << "event " << c.code;
  }
}

TEST_F(FrameTest, RegistrationSuccessSetsAvailableEvenAfterBusy) {
  SignedInAccount();
  CreatedFrame().StartEngine();
  // The answer is queued before the click because the menu opens and returns its choice within the
  // click itself.
  mainSurface.menuAnswers = {menu_ids::ID_STATUS_BUSY};
  mainSurface.Click(IDC_BTN_STATUSLIST);
  EXPECT_EQ(mainSurface.GetText(IDC_BTN_STATUSLIST), "Busy");
  EXPECT_TRUE(log.Has("contacts:status Busy"));

  int destroyed = 0;
  // Busy was chosen before the registration came through. The success event sets the button back
  // to Available, so a status picked while registering does not last.
  Deliver(core.lastSink, SIP_EVENT_REGISTER_SUCCESS, &destroyed);
  EXPECT_EQ(mainSurface.GetText(IDC_BTN_STATUSLIST), "Available");
  EXPECT_TRUE(frame->IsRegistered());
  EXPECT_EQ(mainSurface.GetText(IDC_STA_USERNAME), "alice");
  EXPECT_EQ(frame->callPhonesWnd()->LineText(3, 2), "Logged in");
}

// The registration as the core reports it over time: registered, a refresh that fails,
// the recovery, a refresh that succeeds. The main window shows the state it is in after
// each event, with the registrar's reason while it has failed.
TEST_F(FrameTest, TheWindowShowsRegisteringRegisteredFailedWithItsReasonAndRecovered) {
  SignedInAccount();
  CreatedFrame().StartEngine();
  EXPECT_EQ(mainSurface.GetText(IDC_STA_USERNAME), "Registering...");
  EXPECT_EQ(frame->callPhonesWnd()->LineText(1, 2), "alice: Registering...");

  // Plays the core's part: it allocates the record and hands it over, and the receiving side frees
  // it, so there is no delete here. onEvent only queues the record; without RunAll the window
  // would still show the state before the event.
  const auto deliver = [&](int type, int code, const char* reason) {
    auto* record = new SIPCallbackCommand;
    record->eventType = type;
    record->statusCode = code;
    record->setStatusText(reason);
    core.lastSink->onEvent(record);
    poster.RunAll();
  };
  const struct {
    const char* name;
    int type, code;
    const char* reason;
    bool registered;
    // The same failure is worded differently in the two places. Type 2 with 408 and "Request
    // Timeout" gives "alice: (Login failed) 408 Request Timeout" in the main window, but "Register
    // error: 408 - Request Timeout" in the phone lines.
    const char *statusLine, *row2;
  } steps[] = {
      {"registered", 1, 200, "Register Success", true, "alice", "Logged in"},
      {"refresh timed out", 2, 408, "Request Timeout", false, "alice: (Login failed) 408 Request Timeout",
       "Register error: 408 - Request Timeout"},
      {"refused while failed", 2, 503, "Service Unavailable", false,
       "alice: (Login failed) 503 Service Unavailable", "Register error: 503 - Service Unavailable"},
      {"recovered", 1, 200, "Register Success", true, "alice", "Logged in"},
      {"refreshed", 1, 200, "Register Success", true, "alice", "Logged in"},
      {"refused", 2, 403, "Forbidden", false, "alice: (Login failed) 403 Forbidden", "Register error: 403 - Forbidden"},
  };
  // The steps run on one frame and their order matters: each starts from the state the one before
  // has left. The 503, for example, arrives while the 408 is still shown and must replace it.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    deliver(step.type, step.code, step.reason);
    EXPECT_EQ(frame->IsRegistered(), step.registered);
    EXPECT_EQ(mainSurface.GetText(IDC_STA_USERNAME), step.statusLine);
    // The registration concerns the account and not a single call, so the second row of each phone
    // line has to carry the same text.
    for (int line = 1; line <= CCallPhonesWnd::kLines; ++line)
      EXPECT_EQ(frame->callPhonesWnd()->LineText(line, 2), step.row2) << line;
  }
}

TEST_F(FrameTest, AFailedPostFreesTheRecordAtOnce) {
  SignedInAccount();
  CreatedFrame().StartEngine();
  // With the queue refusing, no later delivery could free the record, so onEvent has to do it
  // itself. The count is therefore checked without running the queue.
  poster.accept = false;
  int destroyed = 0;
  core.lastSink->onEvent(new CountedRecord(6, &destroyed));
  EXPECT_EQ(destroyed, 1);
  core.lastSink->onEvent(nullptr);  // ignored
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(FrameTest, RecordsOfAStoppedEngineAreDroppedNotRoutedToTheNextOne) {
  SignedInAccount();
  CreatedFrame().StartEngine();
  // The sink of the first engine is kept because core.lastSink will point to another one after the
  // second start.
  SIPCallbackEvent* first = core.lastSink;
  int destroyed = 0;
  // Queued before the logout, delivered after it: dropped, still freed.
  first->onEvent(new CountedRecord(SIP_EVENT_INVITE_CLOSED, &destroyed));
  // The logout falls between queuing and delivery. The record then belongs to an engine that has
  // stopped, and routing it would report a closed call to windows that have already been cleared.
  frame->Logout();
  poster.RunAll();
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(log.Has("call:event 8"));

  // Logging out a running engine empties the account, so it has to be filled again before the next
  // start.
  SignedInAccount();
  frame->StartEngine();
  SIPCallbackEvent* second = core.lastSink;
  ASSERT_NE(second, nullptr);
  log.entries.clear();
  Deliver(second, SIP_EVENT_INVITE_RINGING, &destroyed);
  EXPECT_EQ(log.entries, std::vector<std::string>{"call:event 5"});
  // The counter carries on from the dropped record: one freed there and one here make 2.
  EXPECT_EQ(destroyed, 2);
}

TEST_F(FrameTest, StartEngineInitialisesAppliesAndRegistersInOrder) {
  SignedInAccount();
  nextRandom = 4123;  // 4123 % 4000 + 3000
  CreatedFrame().StartEngine();
  // The whole sequence is compared, so an added, missing or moved call fails the test.
  // Initialising comes first, then options, audio codecs, video codecs and image positions, and
  // registration comes last, when the core is fully set up.
  const std::vector<std::string> expected = {
      "deviceGetLocalIP(0,32)",
      "initialize(0,5,\"alice\",\"alice-auth\",\"Wrenfoil v4.0, Build April222009\",\"127.0.0.1\",\"example.org\","
      "\"127.0.0.1\",5060,null,0,\"\",0)",
      "setVideoQuality(4)",
      "enableAEC(1)", "enableAGC(1)", "enableVAD(0)", "enableCNG(0)",
      "setAudioDeviceId(0,0)", "setVideoDeviceId(0)",
      "setAudioRecordPathName(\"\",\"\",1)", "setVideoRecordPathName(\"\",\"\",3)",
      "setVideoResolution(2)",
      "reverseLocalViewVideo(0)", "reverseSendingVideo(0)", "reverseReceivedVideo(0)",
      "enableDTMFOfRFC2833(101)", "disableCallForwarding()", "setDTMFSamples(160)",
      "clearAudioCodec()", "addAudioCodec(101)",
      "clearVideoCodec()", "setVideoImagePos(0,16,31,352,288,0,16,31,352,288)",
      "displayMixVideo(0)",
      "registerServer(90)",
  };
  EXPECT_EQ(core.calls, expected);
  // The fake keeps the drawn port apart from the call text: 4123 % 4000 is 123, and adding 3000
  // gives 3123. The password is likewise checked on its own, in clear, as the core receives it.
  EXPECT_EQ(core.sipPorts, std::vector<int>{3123});
  EXPECT_EQ(core.lastPassword, "secret");
  EXPECT_EQ(core.foreignHandleCalls, 0);
  EXPECT_EQ(mainSurface.GetText(IDC_STA_USERNAME), "Registering...");
  EXPECT_EQ(frame->callPhonesWnd()->LineText(1, 2), "alice: Registering...");
  EXPECT_TRUE(frame->IsCoreInitialized());
}

TEST_F(FrameTest, StartEngineFailuresShowTheirTexts) {
  struct Case {
    const char* name;
    // Breaks one thing for the case. It receives the fixture so that it can reach the fake core.
    std::function<void(FrameTest&)> arrange;
    const char* status;
    const char* row;
    // Tells how far the start got: 0 means it gave up before touching the core, 5 that it tried
    // five ports and then stopped, and 1 that the core came up and the registration was refused
    // afterwards.
    int initializeCalls;
  } cases[] = {
      {"no local address", [](FrameTest& t) { t.core.localIpFound = false; }, "Initialize failed",
       "alice: Initialize failed", 0},
      // A damaged password must not register as an empty one.
      {"damaged password", [](FrameTest&) { g_Account.Password = "not-cipher-text"; }, "Initialize failed",
       "alice: Initialize failed", 0},
      {"core refuses every port", [](FrameTest& t) { t.core.initializeResults = {false, false, false, false, false}; },
       "Initialize failed", "alice: Initialize failed", 5},
      {"registration refused", [](FrameTest& t) { t.core.registerAccepted = false; }, "Register failed",
       "alice: Register to server failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes outlive the frame of each case, so what an earlier case has broken is mended here
    // first.
    core.localIpFound = true;
    core.registerAccepted = true;
    core.initializeResults.clear();
    SignedInAccount();
    // Runs after the account has been filled in, as SignedInAccount would otherwise overwrite the
    // damaged password.
    c.arrange(*this);
    CreatedFrame().StartEngine();
    EXPECT_EQ(mainSurface.GetText(IDC_STA_USERNAME), c.status);
    EXPECT_EQ(frame->callPhonesWnd()->LineText(2, 2), c.row);
    EXPECT_EQ(core.CountOf("initialize"), c.initializeCalls);
    EXPECT_FALSE(frame->IsCoreInitialized());
    // Whatever the step that failed, no live core may be left behind, including the case where it
    // had been initialised.
    EXPECT_EQ(core.coreAlive, false);
    frame.reset();
  }
}

TEST_F(FrameTest, RegistrationRefusedShutsTheCoreDownAgain) {
  SignedInAccount();
  core.registerAccepted = false;
  CreatedFrame().StartEngine();
  // The list begins at the registration, so it shows that shutting down is the very next call and
  // that nothing else is asked of the core after the refusal.
  EXPECT_EQ(core.CallsFrom("registerServer"), (std::vector<std::string>{"registerServer(90)", "unInitialize()"}));
}

TEST_F(FrameTest, AnUnusableSipPortIsDrawnAgain) {
  SignedInAccount();
  // One result per attempt: two ports are refused and the third is taken.
  core.initializeResults = {false, false, true};
  nextRandom = 7;
  CreatedFrame().StartEngine();
  // The fake random source counts up by one per draw, so 7, 8 and 9 become 3007, 3008 and 3009. A
  // new number is drawn for each attempt, and the start registers once, after the port that
  // worked.
  EXPECT_EQ(core.sipPorts, (std::vector<int>{3007, 3008, 3009}));
  EXPECT_TRUE(frame->IsCoreInitialized());
  EXPECT_EQ(core.CountOf("registerServer"), 1);
}

TEST_F(FrameTest, RegistrationIntervalIsTheAccountsOrNinety) {
  // Zero and negative intervals fall back to 90 seconds. Positive ones pass through unchanged,
  // even when shorter than the default, as 45 shows.
  for (const auto& [regVal, expected] : std::vector<std::pair<int, std::string>>{
           {0, "registerServer(90)"}, {-5, "registerServer(90)"}, {3600, "registerServer(3600)"}, {45, "registerServer(45)"}}) {
    SignedInAccount();
    g_Account.RegVal = regVal;
    CreatedFrame().StartEngine();
    EXPECT_TRUE(core.Called(expected)) << regVal;
    frame.reset();
  }
}

// One row per option change: the calls of ApplyOptions that differ from the defaults.
TEST_F(FrameTest, ApplyOptionsPassesEachOption) {
  struct Case {
    const char* name;
    // Changes the options or the account from their defaults. The quality scale runs backwards, so
    // that levels 1, 3 and 5 become 5, 3 and 1, while 0, which is off the scale, gives 2, the same
    // as level 4.
    std::function<void()> change;
    std::vector<std::string> present;
    // Calls that must not appear, for choices that exclude each other: SIP INFO replaces the RFC
    // 2833 call, and a forwarding target replaces the call that disables forwarding.
    std::vector<std::string> absent;
  } cases[] = {
      {"defaults", [] {}, {"setVideoQuality(4)", "enableDTMFOfRFC2833(101)", "disableCallForwarding()"}, {"setSrtp(2)"}},
      {"quality 1", [] { g_Options.VideoImageQualityLevel = 1; }, {"setVideoQuality(5)"}, {}},
      {"quality 3", [] { g_Options.VideoImageQualityLevel = 3; }, {"setVideoQuality(3)"}, {}},
      {"quality 4 as missing", [] { g_Options.VideoImageQualityLevel = 4; }, {"setVideoQuality(2)"}, {}},
      {"quality 5", [] { g_Options.VideoImageQualityLevel = 5; }, {"setVideoQuality(1)"}, {}},
      {"quality 0", [] { g_Options.VideoImageQualityLevel = 0; }, {"setVideoQuality(2)"}, {}},
      {"SIP INFO DTMF", [] { g_Options.DTMFMode = 1; }, {"enableDTMFOfInfo()"}, {"enableDTMFOfRFC2833(101)"}},
      {"RFC 2833 payload", [] { g_Options.DTMFPayload = 96; }, {"enableDTMFOfRFC2833(96)"}, {}},
      {"forward always wins", [] { g_Options.ForwardTo = "sip:a@b"; g_Options.BusyForwardTo = "sip:c@d"; },
       {"enableCallForwarding(0,\"sip:a@b\")"}, {"disableCallForwarding()"}},
      {"forward on busy", [] { g_Options.BusyForwardTo = "sip:c@d"; }, {"enableCallForwarding(1,\"sip:c@d\")"}, {}},
      {"SRTP on", [] { g_Account.Srtp = 1; }, {"setSrtp(2)"}, {}},
      {"devices and switches",
       [] {
         // The input and output devices get different numbers, 2 and 3, so that swapping the two
         // arguments would be noticed.
         g_Options.AudioInputDeviceId = 2; g_Options.AudioOutputDeviceId = 3; g_Options.VideoDeviceId = 1;
         g_Options.AEC = false; g_Options.VAD = true; g_Options.ReverseReceivedVideo = true;
         g_Options.DTMFDuration = 240;
       },
       {"setAudioDeviceId(2,3)", "setVideoDeviceId(1)", "enableAEC(0)", "enableVAD(1)", "reverseReceivedVideo(1)",
        "setDTMFSamples(240)"},
       {}},
      {"record folders", [] { g_Options.ARPath = "/r/"; g_Options.ARName = "AudioRecordFile"; g_Options.VRPath = "/v/"; g_Options.VRName = "V"; },
       {"setAudioRecordPathName(\"/r/\",\"AudioRecordFile\",1)", "setVideoRecordPathName(\"/v/\",\"V\",3)"}, {}},
  };
  CreatedFrame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both globals return to their defaults before each change, so a row shows the effect of its
    // own change alone.
    g_Options = OptionsInfo();
    g_Account = AccountInfo();
    c.change();
    core.calls.clear();
    frame->ApplyOptions();
    for (const auto& call : c.present) EXPECT_TRUE(core.Called(call)) << call;
    for (const auto& call : c.absent) EXPECT_FALSE(core.Called(call)) << call;
    // Most changes alter an argument or swap one call for another, which keeps the count at 16.
    // SRTP is the exception: setSrtp is made only when it is on, and makes 17.
    EXPECT_EQ(core.calls.size(), g_Account.Srtp == 1 ? 17u : 16u);
  }
}

TEST_F(FrameTest, CodecListsKeepTheirOrderSkipUnknownNamesAndEndWithTelephoneEvent) {
  CreatedFrame();
  // "G711 uLaw" gives 0, "g729" gives 18 despite its lower case, "iLBC" 98 and "gsm" 3. "PCMU" and
  // the empty slot add nothing and leave no gap. The closing 101 is not in the list; it is
  // appended for telephone events.
  g_Options.EnableAudioCodec = {"G711 uLaw", "PCMU", "g729", "", "iLBC", "gsm"};
  // "VP8" is skipped, so only 125 and 115 are added, in the order of the list.
  g_Options.EnableVideoCodec = {"H.264", "VP8", "h.263+(1998)"};
  frame->ApplyAudioCodecs();
  frame->ApplyVideoCodecs();
  EXPECT_EQ(core.calls, (std::vector<std::string>{
                            "clearAudioCodec()", "addAudioCodec(0)", "addAudioCodec(18)", "addAudioCodec(98)",
                            "addAudioCodec(3)", "addAudioCodec(101)", "clearVideoCodec()", "addVideoCodec(125)",
                            "addVideoCodec(115)", "setVideoImagePos(0,16,31,352,288,0,16,31,352,288)"}));

  // A second, shorter list shows that the codecs are cleared and set anew: only 4, 8 and the
  // appended 101 remain.
  g_Options.EnableAudioCodec = {"G723.1", "G711 aLaw", "", "", "", ""};
  core.calls.clear();
  frame->ApplyAudioCodecs();
  EXPECT_EQ(core.calls, (std::vector<std::string>{"clearAudioCodec()", "addAudioCodec(4)", "addAudioCodec(8)",
                                                  "addAudioCodec(101)"}));
}

TEST_F(FrameTest, LogoutWhenRegisteredEndsLinesUnregistersAndStops) {
  SignedInAccount();
  CreatedFrame().StartEngine();
  int destroyed = 0;
  Deliver(core.lastSink, SIP_EVENT_REGISTER_SUCCESS, &destroyed);
  frame->AddChatWindow(Chat("sip:bob@example.org"));
  // Both records are emptied so that the comparisons below hold nothing but the work of the
  // logout.
  log.entries.clear();
  core.calls.clear();

  frame->Logout();
  // Unregistering must come first, since it needs a core that is still running.
  EXPECT_EQ(core.calls, (std::vector<std::string>{"unRegisterServer()", "unInitialize()"}));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"contacts:delete all", "contacts:delete empty groups",
                                                   "history:delete all 0", "call:stop local video",
                                                   "call:hang up all"}));
  EXPECT_FALSE(frame->IsRegistered());
  EXPECT_FALSE(frame->IsCoreInitialized());
  EXPECT_EQ(frame->ChatWindowCount(), 0u);
  EXPECT_EQ(mainSurface.GetText(IDC_STA_USERNAME), "Ready: Logout");
  for (int line = 1; line <= 5; ++line)
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(frame->callPhonesWnd()->LineText(line, row), "");
  EXPECT_TRUE(g_Account.UserName.empty());
}

TEST_F(FrameTest, LogoutWhileRegisteringSkipsUnregistration) {
  SignedInAccount();
  CreatedFrame().StartEngine();
  core.calls.clear();
  frame->Logout();
  EXPECT_EQ(core.calls, std::vector<std::string>{"unInitialize()"});
  // The lines go even so: a call may ring in while the registration is not through.
  EXPECT_TRUE(log.Has("call:hang up all"));
  // The account is cleared because the engine was running, whether or not the registrar had
  // answered.
  EXPECT_TRUE(g_Account.UserName.empty());
}

TEST_F(FrameTest, LogoutWithoutEngineClearsViewsAndStateButKeepsTheAccount) {
  SignedInAccount();
  // Without a local address the start fails before the core is initialised, so the logout finds no
  // engine to stop.
  core.localIpFound = false;
  CreatedFrame().StartEngine();
  frame->SetRegistered(true);  // a stale flag is reset all the same
  core.calls.clear();
  frame->Logout();
  EXPECT_TRUE(core.calls.empty());
  EXPECT_TRUE(log.Has("contacts:delete all"));
  EXPECT_FALSE(frame->IsRegistered());
  EXPECT_EQ(mainSurface.GetText(IDC_STA_USERNAME), "Ready: Logout");
  // In contrast to a logout with a running engine, the user name survives here.
  EXPECT_EQ(g_Account.UserName, "alice");
}

TEST_F(FrameTest, SignOutPublishesOfflinePausesLogsOutAndOffersTheLogin) {
  SignedInAccount();
  CreatedFrame().StartEngine();
  int destroyed = 0;
  Deliver(core.lastSink, SIP_EVENT_REGISTER_SUCCESS, &destroyed);
  log.entries.clear();
  // The user signs in again as bob.
  loginScript = [](FakeWidgetSurface& w) {
    w.SetText(login_ids::IDC_CMB_USERNAME, "bob");
    w.SetText(login_ids::IDC_PWD_PASSWORD, "pw");
    w.SetText(login_ids::IDC_EDT_PROXYSERVER, "127.0.0.1");
    w.SetText(login_ids::IDC_EDT_PROXYPORT, "5070");
    w.Click(login_ids::IDC_BTN_LOGIN);
  };
  mainSurface.menuAnswers = {menu_ids::ID_MAIN_SIGNOUT};
  // The click runs the whole chain: publishing, pause, logout, login dialog and new start. The
  // dialog's script and the menu answer therefore have to be in place beforehand.
  mainSurface.Click(main_ids::IDC_BTN_DOWNMENU);

  // Offline has to be published before the logout, while there is still a registered engine to
  // send it.
  EXPECT_EQ(log.entries.front(), "contacts:publish offline");
  EXPECT_EQ(host.pausesMs, std::vector<int>{200});
  // Two starts, alice's and bob's, against one shutdown mean that bob's engine is left running.
  EXPECT_EQ(core.CountOf("initialize"), 2);
  EXPECT_EQ(core.CountOf("unInitialize"), 1);
  EXPECT_EQ(g_Account.UserName, "bob");
  EXPECT_TRUE(core.Called("registerServer(90)"));
  EXPECT_EQ(core.lastPassword, "pw");
}

TEST_F(FrameTest, SignOutStaysSignedOutWhenTheLoginIsCancelled) {
  SignedInAccount();
  CreatedFrame().StartEngine();
  loginScript = [](FakeWidgetSurface& w) { w.Click(login_ids::IDC_BTN_CANCEL); };
  frame->OnSignOut();
  EXPECT_EQ(mainSurface.GetText(IDC_BTN_STATUSLIST), "Sign out");
  EXPECT_EQ(core.CountOf("initialize"), 1);
  EXPECT_FALSE(frame->IsCoreInitialized());
}

TEST_F(FrameTest, ExitStopsEverythingRemovesTheTrayAndCloses) {
  SignedInAccount();
  CreatedFrame().StartEngine();
  core.calls.clear();
  frame->OnExit();
  // The engine stops before the devices it uses are released. There is no unregistering, because
  // no registration had been confirmed.
  EXPECT_EQ(core.calls, (std::vector<std::string>{"unInitialize()", "deviceUnInitialize()"}));
  EXPECT_FALSE(g_DataDB.IsOpen());
  EXPECT_FALSE(host.trayShown);
  EXPECT_TRUE(mainSurface.closed);
  EXPECT_EQ(host.quitCalls, 1);
  EXPECT_TRUE(frame->exiting());
}

TEST_F(FrameTest, ClosingHidesToTheTrayOrMinimisesWithoutOne) {
  CreatedFrame();
  mainSurface.windowShown = true;
  // False refuses the close: the window is only hidden and the program runs on in the tray.
  EXPECT_FALSE(mainSurface.RequestClose());
  EXPECT_FALSE(mainSurface.windowShown);
  mainSurface.Click(main_ids::IDC_BTN_CLOSE);
  EXPECT_FALSE(mainSurface.closed);
  frame.reset();

  // Set before the second frame is created, because the tray icon is shown during creation.
  host.trayAvailable = false;
  CreatedFrame();
  mainSurface.windowShown = true;
  EXPECT_FALSE(mainSurface.RequestClose());
  EXPECT_TRUE(mainSurface.minimized);
  // Without a tray icon a hidden window could not be brought back, so it is minimised and stays
  // shown.
  EXPECT_TRUE(mainSurface.windowShown);

  // The tray's double click brings the window back.
  frame->OnTrayActivated(true);
  EXPECT_EQ(mainSurface.frontCount, 1);
}

TEST_F(FrameTest, MenusOfferTheirItemsAndActOnTheChoice) {
  CreatedFrame();
  // One answer for each of the three ways to open the menu. The 0 stands for a menu closed without
  // a choice, which is why only two addresses are opened below.
  mainSurface.menuAnswers = {0, menu_ids::ID_MAIN_HELP, menu_ids::ID_MAIN_FEEDBACK};
  mainSurface.RightClick();
  mainSurface.Click(main_ids::IDC_BTN_DOWNMENU);
  frame->OnTrayActivated(false);
  ASSERT_EQ(mainSurface.menus.size(), 3u);
  const std::vector<MenuItem>& items = mainSurface.menus[0];
  ASSERT_EQ(items.size(), 18u);
  EXPECT_EQ(items.front().text, "Sign out");
  EXPECT_EQ(items.back().text, "&Exit");
  EXPECT_EQ(items.back().command, menu_ids::ID_MAIN_EXIT);
  ASSERT_EQ(host.urls.size(), 2u);
  EXPECT_EQ(host.urls[1].rfind("mailto:", 0), 0u);

  // The status menu sets the button and publishes the note.
  const struct {
    int command;
    const char* text;
  } statuses[] = {{menu_ids::ID_STATUS_AVAILABLE, "Available"}, {menu_ids::ID_STATUS_AWAY, "Away"},
                  {menu_ids::ID_STATUS_BRB, "Be right back"}, {menu_ids::ID_STATUS_INCALL, "In call"}};
  for (const auto& s : statuses) {
    mainSurface.menuAnswers = {s.command};
    mainSurface.Click(IDC_BTN_STATUSLIST);
    EXPECT_EQ(mainSurface.GetText(IDC_BTN_STATUSLIST), s.text);
    EXPECT_TRUE(log.Has(std::string("contacts:status ") + s.text));
  }
}

TEST_F(FrameTest, TabsShowOneWindowAndCheckOneRadio) {
  CreatedFrame();
  mainSurface.Click(main_ids::IDC_RAD_HISTORY);
  EXPECT_TRUE(host.historySurface.windowShown);
  EXPECT_FALSE(host.contactsSurface.windowShown);
  EXPECT_TRUE(mainSurface.GetCheck(main_ids::IDC_RAD_HISTORY));
  EXPECT_FALSE(mainSurface.GetCheck(main_ids::IDC_RAD_CONTACTS));
  // An index without a tab leaves the current one in place instead of hiding them all.
  frame->ShowTab(7);  // nothing
  EXPECT_TRUE(host.historySurface.windowShown);
}

TEST_F(FrameTest, KeysReachTheDialPadOnlyUnderTheCallTab) {
  CreatedFrame();
  const KeyEvent enter{KeyEvent::kEnter, false, false, false, false, "\r"};
  const KeyEvent five{'5', false, false, false, false, "5"};
  const KeyEvent q{'Q', false, false, false, false, "q"};
  // False means that the key was not used and stays available to the focused widget.
  EXPECT_FALSE(mainSurface.Key(enter));  // contacts tab: Enter does not dial
  EXPECT_FALSE(mainSurface.Key(five));
  EXPECT_TRUE(log.entries.empty());

  mainSurface.Click(main_ids::IDC_RAD_CALLPHONES);
  EXPECT_TRUE(mainSurface.Key(enter));
  EXPECT_TRUE(mainSurface.Key(five));
  // The call window is offered this key too, as the log below shows, but does not use it, so the
  // result is false.
  EXPECT_FALSE(mainSurface.Key(q));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"call:dial entered number", "call:key 5", "call:key q"}));
}

TEST_F(FrameTest, VideoButtonsReachTheCallWindowOnlyWhileRegistered) {
  CreatedFrame();
  frame->StartLocalVideo();
  frame->Dial();  // the dial button works regardless
  EXPECT_EQ(log.entries, std::vector<std::string>{"call:dial"});
  // Sets the flag directly; the check for registration needs no running engine.
  frame->SetRegistered(true);
  frame->StartLocalVideo();
  EXPECT_TRUE(log.Has("call:start local video"));

  mainSurface.MoveWindow(500, 80);
  host.videoSurface.SetWindowSize(384, 340);
  mainSurface.Click(main_ids::IDC_BTN_WEBCAM);
  EXPECT_TRUE(frame->IsVideoWindowShown());
  // The video window stands to the left of the main window with their edges touching: 500 - 384
  // puts it at 116, at the same height.
  EXPECT_EQ(host.videoSurface.x, 500 - 384);
  EXPECT_EQ(host.videoSurface.y, 80);
  EXPECT_TRUE(core.Called("setVideoImagePos(0,16,31,352,288,0,16,31,352,288)"));
  frame->SetVideoDialCheck(true);
  EXPECT_TRUE(host.videoSurface.GetCheck(main_ids::IDC_CHK_DIALHANGUP));
}

TEST_F(FrameTest, AvatarPathsMapFaceNumbersAndFallBackToTheDefault) {
  CreatedFrame();
  const std::string dflt = root.path() + "/Skins/Wrenfoil/avatars/face01.bmp";
  const struct {
    const char* in;
    // The folder is kept and the file name is matched without regard to case, then written in
    // lower case. Two-digit faces need their leading zero: face010 is accepted and face10 is not.
    // A name without a folder, a number such as 016 or a bitmap as input gives the default.
    std::string out;
  } cases[] = {{"face03.ico", dflt},
               {"/pics/FACE03.ICO", "/pics/face03.bmp"},
               {"/pics/face010.ico", "/pics/face010.bmp"},
               {"/pics/face10.ico", dflt},
               {"/pics/face016.ico", dflt},
               {"/pics/face01.bmp", dflt}};
  for (const auto& c : cases) EXPECT_EQ(frame->GetAvatarBitmapPath(c.in), c.out) << c.in;
  EXPECT_EQ(frame->GetAvatarIconPath("/p/face015.bmp"), "/p/face015.ico");
}

TEST_F(FrameTest, ChatListFindsAndRemovesByPeerIgnoringCase) {
  CreatedFrame();
  frame->AddChatWindow(Chat("sip:Bob@example.org"));
  frame->AddChatWindow(Chat("sip:carol@example.org"));
  ASSERT_NE(frame->FindChatWindow("SIP:bob@EXAMPLE.org"), nullptr);
  frame->RemoveChatWindow("sip:bob@example.org");
  EXPECT_EQ(frame->FindChatWindow("sip:bob@example.org"), nullptr);
  EXPECT_EQ(frame->ChatWindowCount(), 1u);
  frame->RemoveChatWindow("sip:nobody@x");
  EXPECT_EQ(frame->ChatWindowCount(), 1u);
}

TEST_F(FrameTest, SoundEffectsPlayFilesOfTheSoundFolderOnly) {
  CreatedFrame();
  frame->PlaySoundEffect("ringin");
  frame->PlaySoundEffect("#");
  frame->PlaySoundEffect("");
  // A name holding a path plays nothing, just like the empty one. Accepted names get the sound
  // folder in front and ".wav" behind.
  frame->PlaySoundEffect("../../etc/passwd");
  EXPECT_EQ(host.waves, (std::vector<std::string>{root.path() + "/sound/ringin.wav", root.path() + "/sound/#.wav"}));
}

}  // namespace
}  // namespace wrenfoil_test
