// The settings dialogs in the real program on an X server of its own (under xvfb-run, in
// a network namespace of the test's own), driven through the X server (xdotool) as a user
// would: each opens from the main menu and closes with its own button; a forwarding
// target set in Options reaches the running core, which then redirects a sipp caller
// there with 302. Screenshots are saved in the build folder.

#include <gtest/gtest.h>

#include "app/shell/program_harness.h"
#include "core/sip/sipp_process.h"

namespace {

using namespace wrenfoil_program;
using halvero::test::SippProcess;

constexpr int kWaitMs = 15000;

struct Point {
  int x, y;
};
// The main window's menu button, and the dialogs' controls (each window's own pixels).
constexpr Point kMenuButton{47, 578};
constexpr Point kOptionsForwardBox{24, 478};
constexpr Point kOptionsForwardTarget{340, 478};
constexpr Point kOptionsOk{406, 566};
constexpr Point kAboutOk{306, 214};
constexpr Point kAudioCodecsOk{386, 352};
constexpr Point kVideoCodecsOk{386, 294};
constexpr Point kAudioSetupCancel{364, 376};
constexpr Point kVideoSetupCancel{326, 408};

class DialogsProgram : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!Installed("sipp")) GTEST_SKIP() << "sipp is not installed";
    registrar = std::make_unique<SippProcess>("register_forever.xml", SippProcess::kAnyPort);
    const int registrarPort = registrar->port();
    StoreAccount("127.0.0.1", registrarPort, 300);
    wrenfoil = std::make_unique<Program>(home.path());
    ASSERT_TRUE(wrenfoil->WaitForLog("status: alice\n", 20000)) << wrenfoil->log();
    main = wrenfoil->WaitForWindow("Wrenfoil");
    ASSERT_NE(main, 0u) << wrenfoil->log();
  }
  void TearDown() override {
    if (wrenfoil) {
      EXPECT_EQ(wrenfoil->log().find("Sanitizer"), std::string::npos) << wrenfoil->log();
    }
  }

  // The main menu's row (the first row, "Sign out", is 1; separators are not counted),
  // chosen with the keyboard; the dialog window it opens, titled caption.
  unsigned long OpenFromMenu(int row, const std::string& caption) {
    Click(main, kMenuButton.x, kMenuButton.y);
    QStringList keys;
    for (int i = 0; i < row; ++i) keys << "Down";
    keys << "Return";
    // The menu takes the keys once it is up.
    QThread::msleep(300);
    Keys(keys);
    return wrenfoil->WaitForWindow(caption, {main});
  }
  void Press(unsigned long window, Point p) { Click(window, p.x, p.y); }

  std::unique_ptr<SippProcess> registrar;
  std::unique_ptr<Program> wrenfoil;
  unsigned long main = 0;
};

TEST_F(DialogsProgram, EachDialogOpensFromItsMenuRowAndClosesWithItsButton) {
  const struct {
    int row;
    const char* caption;
    int skinId;
    Point button;
    int result;
    const char* screenshot;
  } dialogs[] = {
      {3, "Audio codecs", 231, kAudioCodecsOk, 1, "dialog_audio_codecs.png"},
      {4, "Video codecs", 250, kVideoCodecsOk, 1, "dialog_video_codecs.png"},
      {5, "Audio setup", 256, kAudioSetupCancel, 2, "dialog_audio_setup.png"},
      {6, "Video setup", 260, kVideoSetupCancel, 2, "dialog_video_setup.png"},
      {12, "About Wrenfoil", 232, kAboutOk, 1, "dialog_about.png"},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.caption);
    const std::size_t mark = wrenfoil->LogSize();
    const unsigned long window = OpenFromMenu(d.row, d.caption);
    ASSERT_NE(window, 0u) << wrenfoil->log();
    Screenshot(window, d.screenshot);
    Press(window, d.button);
    const std::string ended = "dialog " + std::to_string(d.skinId) + " ended with " + std::to_string(d.result);
    ASSERT_TRUE(wrenfoil->WaitForLog(ended, kWaitMs, mark)) << wrenfoil->log();
  }
}

TEST_F(DialogsProgram, AForwardingTargetSetInOptionsRedirectsTheNextCaller) {
  const int sipPort = SipPortOf(wrenfoil->process().processId(), kWaitMs);
  ASSERT_NE(sipPort, 0) << "the program's SIP port";

  const std::size_t mark = wrenfoil->LogSize();
  const unsigned long options = OpenFromMenu(2, "Options");
  ASSERT_NE(options, 0u) << wrenfoil->log();
  Press(options, kOptionsForwardBox);
  Press(options, kOptionsForwardTarget);
  Type("sip:carol@127.0.0.1:5099");
  Screenshot(options, "dialog_options.png");
  Press(options, kOptionsOk);
  ASSERT_TRUE(wrenfoil->WaitForLog("dialog 230 ended with 1", kWaitMs, mark)) << wrenfoil->log();

  SippProcess caller("calls_uac_forwarded.xml", SippProcess::kAnyPort,
                     {"127.0.0.1:" + std::to_string(sipPort)});
  EXPECT_EQ(caller.wait(), 0) << wrenfoil->log() << "\n--- sipp:\n" << caller.output();
}

}  // namespace
