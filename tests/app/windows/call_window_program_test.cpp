// The call window in the real program on an X server of its own (under xvfb-run, in a
// network namespace of the test's own), driven by clicks and keys through the X server
// (xdotool): calls out to sipp callees that are busy, ring until we hang up, or answer;
// calls in from a sipp caller answered with the dial button or refused by do not
// disturb; a call to baresip on a host of its own, with the program's sound on
// PulseAudio, whose recording carries our tone and whose DTMF events are the dial pad's
// keys, and a second call arriving through the registrar while that call talks (shown on
// the displayed line; refused by do not disturb). Screenshots are saved in the build
// folder.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <string_view>

#include "app/shell/program_harness.h"
#include "app/shell/remote_registrar.h"
#include "core/sip/sipp_process.h"
#include "support/pulse_test_server.h"
#include "tests/core/media/adapters/baresip_peer.h"

namespace {

using namespace wrenfoil_program;
using halvero::test::SippProcess;
using namespace std::chrono_literals;

constexpr int kWaitMs = 15000;

// Places on the skin, relative to the main window: the call tab's button, and the call
// window's own controls (the call window sits at the main window's task area, 8,140).
struct Point {
  int x, y;
};
constexpr Point kCallTab{160, 117};
constexpr Point kTaskArea{8, 140};
constexpr Point kNumberBox{116, 117};
constexpr Point kDialButton{255, 154};
constexpr Point kHangUpButton{255, 192};
constexpr Point kDndBox{110, 309};
// The call window's three rows and its line selectors (the skin's places in the call
// window), as parts of a picture of the main window.
const QRect kRow1(16, 24, 272, 22), kRow2(16, 50, 272, 22), kLineSelectors(8, 2, 286, 18);
QImage Part(const QImage& mainWindow, const QRect& inCallWindow) {
  return mainWindow.copy(inCallWindow.translated(kTaskArea.x, kTaskArea.y));
}
// The dial pad's key of a character of "123456789*0#": three columns 66 px apart, rows
// 38 px apart, the "1" at 46,154.
Point DialPadKey(char key) {
  const auto at = static_cast<int>(std::string_view("123456789*0#").find(key));
  return {46 + at % 3 * 66, 154 + at / 3 * 38};
}

// The program signed in and showing its call window; the helpers press its controls.
class CallWindowTest : public ProgramTest {
 protected:
  // Stores the account (alice at a registrar at server:port), starts the program, waits
  // until it is registered and opens the call tab.
  void SignIn(const std::string& server, int port, bool echoCanceller = true) {
    StoreAccount(server, port, 300);
    if (!echoCanceller) StoreOptions([](OptionsInfo& options) { options.AEC = false; });
    wrenfoil = std::make_unique<Program>(home.path());
    ASSERT_TRUE(wrenfoil->WaitForLog("status: alice\n", 20000)) << wrenfoil->log();
    main = wrenfoil->WaitForWindow("Wrenfoil");
    ASSERT_NE(main, 0u) << wrenfoil->log();
    Click(kCallTab, false);
  }
  void TearDown() override {
    if (wrenfoil) {
      EXPECT_EQ(wrenfoil->log().find("Sanitizer"), std::string::npos) << wrenfoil->log();
    }
  }

  void Click(Point p, bool inCallWindow = true) {
    wrenfoil_program::Click(main, p.x + (inCallWindow ? kTaskArea.x : 0), p.y + (inCallWindow ? kTaskArea.y : 0));
  }
  // Typed into the emptied number box (the hang-up button empties it while the line is
  // idle), then Enter.
  void TypeNumberAndEnter(const std::string& number) {
    Click(kHangUpButton);
    Click(kNumberBox);
    Type(number);
    Keys({"Return"});
  }
  // Pasted into the emptied number box, then Enter, as a user dials an address copied from
  // elsewhere: one key instead of a key tone per character (on a sound server each tone
  // holds the window up to a few hundred ms, so a typed address could outlast the test's
  // waits). The clipboard is this process's: it answers the program's request for it
  // while waiting (at most kWaitMs) until the program is calling.
  void PasteNumberAndEnter(const std::string& number) {
    Click(kHangUpButton);
    Click(kNumberBox);
    const std::size_t mark = wrenfoil->LogSize();
    QGuiApplication::clipboard()->setText(QString::fromStdString(number));
    QProcess keys;
    keys.start("xdotool", {"key", "--delay", "30", "ctrl+v", "Return"});
    QDeadlineTimer deadline(kWaitMs);
    while (!wrenfoil->WaitForLog("line 1: Calling...", 20, mark) && !deadline.hasExpired())
      QCoreApplication::processEvents();
    keys.waitForFinished(2000);
  }
  bool Logged(const std::string& text, std::size_t from) { return wrenfoil->WaitForLog(text, kWaitMs, from); }

  std::unique_ptr<Program> wrenfoil;
  unsigned long main = 0;  // the main window
};

// Against sipp peers on the private network's loopback, a sipp registrar among them.
class CallWindowProgram : public CallWindowTest {
 protected:
  void SetUp() override {
    CallWindowTest::SetUp();
    if (IsSkipped()) return;
    if (!Installed("sipp")) GTEST_SKIP() << "sipp is not installed";
    registrar = std::make_unique<SippProcess>("register_forever.xml", SippProcess::kAnyPort);
    registrarPort = registrar->port();
    SignIn("127.0.0.1", registrarPort);
  }
  std::string Why(SippProcess& peer) { return wrenfoil->log() + "\n--- sipp:\n" + peer.output(); }

  int registrarPort = 0;
  std::unique_ptr<SippProcess> registrar;
};

TEST_F(CallWindowProgram, CallsOutToABusyARingingAndAnAnsweringCallee) {
  {
    SCOPED_TRACE("busy");
    SippProcess callee("calls_uas_busy.xml", SippProcess::kAnyPort);
    const int port = callee.port();
    const std::size_t mark = wrenfoil->LogSize();
    TypeNumberAndEnter("sip:bob@127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(Logged("line 1: Calling...", mark)) << Why(callee);
    ASSERT_TRUE(Logged("line 1: Busy Here 486", mark)) << Why(callee);
    EXPECT_EQ(callee.wait(), 0) << callee.output();
    Screenshot(main, "call_window_busy.png");
  }
  {
    SCOPED_TRACE("never answered, hung up");
    SippProcess callee("calls_uas_ring.xml", SippProcess::kAnyPort);
    const int port = callee.port();
    const std::size_t mark = wrenfoil->LogSize();
    TypeNumberAndEnter("sip:carol@127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(Logged("line 1: Ringing...", mark)) << Why(callee);
    Screenshot(main, "call_window_ringing_out.png");
    Click(kHangUpButton);
    ASSERT_TRUE(Logged("line 1: Hung up", mark)) << Why(callee);
    EXPECT_EQ(callee.wait(), 0) << callee.output();  // it saw our CANCEL
  }
  {
    // The peer answers: the call is established until we hang up with BYE.
    SCOPED_TRACE("answered and hung up");
    SippProcess callee("calls_uas_answer.xml", SippProcess::kAnyPort);
    const int port = callee.port();
    const std::size_t mark = wrenfoil->LogSize();
    TypeNumberAndEnter("sip:dave@127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(Logged("line 1: Call established", mark)) << Why(callee);
    Screenshot(main, "call_window_established.png");
    Click(kHangUpButton);
    ASSERT_TRUE(Logged("line 1: Hung up", mark)) << Why(callee);
    EXPECT_EQ(callee.wait(), 0) << Why(callee);  // 200, our ACK and our BYE
  }
}

TEST_F(CallWindowProgram, CallsInAnsweredByTheDialButtonAndRefusedByDoNotDisturb) {
  const int sipPort = SipPortOf(wrenfoil->process().processId(), kWaitMs);
  ASSERT_NE(sipPort, 0) << "the program's SIP port";
  const std::string us = "127.0.0.1:" + std::to_string(sipPort);
  {
    SCOPED_TRACE("answered");
    const std::size_t mark = wrenfoil->LogSize();
    SippProcess caller("calls_uac_answered.xml", SippProcess::kAnyPort, {us});
    ASSERT_TRUE(Logged("line 1: Incoming call on line 1: ", mark)) << Why(caller);
    Screenshot(main, "call_window_incoming.png");
    Click(kDialButton);
    ASSERT_TRUE(Logged("line 1: Call established", mark)) << Why(caller);
    // The caller hangs up after a moment.
    ASSERT_TRUE(Logged("line 1: Hang up", mark)) << Why(caller);
    EXPECT_EQ(caller.wait(), 0) << Why(caller);
  }
  {
    SCOPED_TRACE("do not disturb");
    Click(kDndBox);
    const std::size_t mark = wrenfoil->LogSize();
    SippProcess caller("calls_uac_rejected.xml", SippProcess::kAnyPort, {us});
    ASSERT_TRUE(Logged("line 1: Rejected call by Do Not Disturb", mark)) << Why(caller);
    EXPECT_EQ(caller.wait(), 0) << Why(caller);  // 486
    Screenshot(main, "call_window_do_not_disturb.png");
  }
}

// Against baresip on a host of its own (a network namespace beside the private network,
// with the kamailio registrar), the program's sound on PulseAudio: a sine source as its
// microphone, a null sink as its speaker.
class CallWindowWithBaresip : public CallWindowTest {
 protected:
  static constexpr double kOurHz = 1000;   // the program's microphone
  static constexpr double kPeerHz = 600;   // baresip's
  static constexpr int kBaresipPort = 5070;

  void SetUp() override {
    CallWindowTest::SetUp();
    if (IsSkipped()) return;
    if (!halvero::test::programExists("baresip") || !Installed("kamailio") || !Installed("pulseaudio") ||
        !Installed("pactl"))
      GTEST_SKIP() << "needs baresip, kamailio, pulseaudio and pactl (scripts/setup)";
    registrar = std::make_unique<RemoteRegistrar>(home / "registrar");
    if (!registrar->up()) GTEST_SKIP() << "no network namespace for the peers (needs root)";
    ASSERT_TRUE(registrar->Start()) << registrar->output();
    // The program's clients find the daemon through PULSE_SERVER, which start() sets for
    // what this process starts next. Its microphone (the engine takes the first source)
    // carries a 1 kHz sine: one played into a null sink of its own, whose monitor is
    // passed on as an ordinary source. (module-sine-source would be shorter, but it posts
    // its sound in 2 s lumps, and a call's capture keeps far less than that.)
    ASSERT_TRUE(pulse.start()) << pulse.error();
    for (const QStringList& module :
         {QStringList{"load-module", "module-null-sink", "sink_name=wrenfoil_tone_sink"},
          QStringList{"load-module", "module-sine", "sink=wrenfoil_tone_sink", "frequency=" + QString::number(kOurHz)},
          QStringList{"load-module", "module-remap-source", "master=wrenfoil_tone_sink.monitor",
                      "source_name=wrenfoil_tone", "channels=1", "channel_map=mono"},
          QStringList{"unload-module", "module-null-source"}})
      ASSERT_TRUE(wrenfoil_program::Run("pactl", module)) << module.join(' ').toStdString();

    halvero::test::BaresipOptions options;
    options.address = registrar->address();
    options.sipPort = kBaresipPort;
    options.rtpFirstPort = 40000;
    options.toneHz = kPeerHz;
    options.toneSeconds = 60;  // it hangs up when its tone file ends
    options.codecs = "PCMA";  // our second choice: the call must follow what was negotiated
    options.netns = registrar->namespaceName();
    bob = std::make_unique<halvero::test::BaresipPeer>(home / "baresip", options);
    ASSERT_TRUE(bob->process().waitForOutput("baresip is ready", 10s)) << bob->process().output();
    // No echo canceller: nothing the program plays reaches its microphone here (its
    // speaker is another sink), so there is no echo to cancel, and on two steady tones the
    // canceller only distorts. Its preprocessor's noise suppression takes a steady tone for
    // noise (about 15 dB off ours even with the far end silent), and under load, in double
    // talk, its adaptive filter drifts: ours fades out and baresip's tone is subtracted in
    // as if it were echo, so what baresip recorded would no longer show what we sent.
    SignIn(registrar->address(), RemoteRegistrar::kPort, false);
  }
  void TearDown() override {
    CallWindowTest::TearDown();
    // The program goes before the sound server it plays to, baresip before its host.
    wrenfoil.reset();
    bob.reset();
  }
  std::string Why() {
    return wrenfoil->log() + "\n--- baresip:\n" + (bob ? bob->process().output() : std::string());
  }
  // The keys baresip reports as RFC 2833 events begun, in the order they came.
  std::string KeysReceived() {
    static const std::regex kEvent("received event: '(.)' \\(end=0\\)");
    const std::string output = bob->process().output();
    std::string keys;
    for (std::sregex_iterator it(output.begin(), output.end(), kEvent), end; it != end; ++it) keys += (*it)[1].str();
    return keys;
  }

  halvero::test::PulseTestServer pulse;
  std::unique_ptr<RemoteRegistrar> registrar;
  std::unique_ptr<halvero::test::BaresipPeer> bob;
};

TEST_F(CallWindowWithBaresip, BaresipRecordsOurToneAndReceivesTheDialPadKeys) {
  const std::size_t mark = wrenfoil->LogSize();
  PasteNumberAndEnter("sip:bob@" + registrar->address() + ":" + std::to_string(kBaresipPort));
  // baresip answers by itself.
  ASSERT_TRUE(Logged("line 1: Call established", mark)) << Why();
  EXPECT_TRUE(bob->process().waitForOutput("Set audio decoder: PCMA", 5s)) << Why();

  // Two seconds of what baresip decoded: our tone (a packet of any other codec would not
  // decode as PCMA), not its own. Its recording is read while it is being written.
  std::vector<std::int16_t> received;
  QDeadlineTimer recorded(kWaitMs);
  while ((received = bob->receivedSound()).size() < 16000 && !recorded.hasExpired()) QThread::msleep(100);
  ASSERT_GE(received.size(), 16000u) << Why();
  // The second second: the first may be the jitter buffer filling.
  const std::vector<std::int16_t> settled(received.begin() + 8000, received.begin() + 16000);
  // Sent as captured, so baresip's tone would show only if its own sound came back.
  EXPECT_GT(halvero::test::toneAmplitude(settled, kOurHz), 500.0) << Why();
  EXPECT_LT(halvero::test::toneAmplitude(settled, kPeerHz), 500.0) << "not baresip's own sound";

  // Keys of the dial pad, clicked during the call, arrive in the order pressed (a key
  // twice in a row is two events).
  const std::string pressed = "19#0*55";
  for (const char key : pressed) Click(DialPadKey(key));
  QDeadlineTimer keyed(kWaitMs);
  while (KeysReceived().size() < pressed.size() && !keyed.hasExpired()) QThread::msleep(100);
  EXPECT_EQ(KeysReceived(), pressed) << Why();
  Screenshot(main, "call_window_baresip.png");

  Click(kHangUpButton);
  ASSERT_TRUE(Logged("line 1: Hung up", mark)) << Why();
  EXPECT_TRUE(bob->process().waitForOutput("terminated", 5s)) << Why();
}

// While line 1 talks to baresip, carol calls alice through the registrar: her call waits
// on line 2 and rings silently, so its rows are shown on line 1, which stays
// displayed and talking; when carol gives up, line 1's own rows come back. With do not
// disturb on, the next call is refused and the refusal is told on line 1.
TEST_F(CallWindowWithBaresip, ACallWaitingWhileLine1TalksIsShownThereAndDoNotDisturbSaysSoThere) {
  const std::size_t mark = wrenfoil->LogSize();
  PasteNumberAndEnter("sip:bob@" + registrar->address() + ":" + std::to_string(kBaresipPort));
  ASSERT_TRUE(Logged("line 1: Call established", mark)) << Why();
  const QImage talking = Screenshot(main, "call_waiting_before.png");
  const halvero::test::SippHost peerHost{registrar->namespaceName(), registrar->address()};
  const std::string server = registrar->address() + ":" + std::to_string(RemoteRegistrar::kPort);
  {
    SCOPED_TRACE("carol's call waits on line 2 and is shown on line 1");
    const std::size_t waiting = wrenfoil->LogSize();
    SippProcess carol("net_call_via_registrar_cancelled.xml", halvero::test::freeUdpPort(), {server}, peerHost);
    ASSERT_TRUE(Logged("line 2: Incoming call on line 2: ", waiting)) << Why() << carol.output();
    const QImage shown = Screenshot(main, "call_waiting_shown.png");
    EXPECT_NE(Part(shown, kRow1), Part(talking, kRow1)) << "the caller, carol, in place of bob";
    EXPECT_NE(Part(shown, kRow2), Part(talking, kRow2)) << "\"Incoming call on line 2: \"";
    EXPECT_EQ(Part(shown, kLineSelectors), Part(talking, kLineSelectors)) << "line 1 stays displayed";
    EXPECT_EQ(carol.wait(), 0) << carol.output() << registrar->output();
    QImage back;
    QDeadlineTimer deadline(kWaitMs);
    do back = Screenshot(main, "call_waiting_given_up.png");
    while ((Part(back, kRow1) != Part(talking, kRow1) || Part(back, kRow2) != Part(talking, kRow2)) &&
           !deadline.hasExpired());
    EXPECT_EQ(Part(back, kRow1), Part(talking, kRow1)) << Why();
    EXPECT_EQ(Part(back, kRow2), Part(talking, kRow2)) << Why();
    // Line 1 was neither switched away from (which holds it) nor changed.
    EXPECT_EQ(wrenfoil->log().find("line 1: ", waiting), std::string::npos) << Why();
  }
  {
    SCOPED_TRACE("do not disturb refuses dave's call and says so on line 1");
    Click(kDndBox);
    const std::size_t refused = wrenfoil->LogSize();
    SippProcess dave("net_call_via_registrar.xml", halvero::test::freeUdpPort(), {server}, peerHost);
    ASSERT_TRUE(Logged("line 1: Rejected call by Do Not Disturb", refused)) << Why() << dave.output();
    EXPECT_EQ(dave.wait(), 0) << dave.output();  // 486
    const QImage told = Screenshot(main, "call_waiting_do_not_disturb.png");
    EXPECT_NE(Part(told, kRow2), Part(talking, kRow2));
    EXPECT_EQ(Part(told, kLineSelectors), Part(talking, kLineSelectors));
    Click(kDndBox);
  }
  Click(kHangUpButton);
  ASSERT_TRUE(Logged("line 1: Hung up", mark)) << Why();
}

}  // namespace
