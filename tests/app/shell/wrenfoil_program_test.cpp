// The real program on an X server of its own (the test runs under xvfb-run), with a
// temporary WRENFOIL_HOME: a first start writes its skin and Data.db and asks for the
// account; with a stored account it registers at a sipp registrar on 127.0.0.1 and shows
// the registered status; a second start hands its sip: URL to the first and exits.
// Screenshots are saved in the build folder.

#include "app/shell/program_harness.h"
#include "core/sip/sipp_process.h"

namespace {

using namespace wrenfoil_program;
namespace fs = std::filesystem;

TEST_F(ProgramTest, AFirstStartWritesItsFilesAndAsksForTheAccount) {
  Program wrenfoil(home.path());
  // The login dialog, in the middle of the screen.
  ASSERT_TRUE(SaveScreenshot("wrenfoil_login_dialog.png")) << wrenfoil.log();
  EXPECT_TRUE(fs::is_regular_file(home / "root/Skins/Wrenfoil/the.ui"));
  EXPECT_TRUE(fs::is_regular_file(home / "root/Skins/Wrenfoil/Main.bmp"));
  EXPECT_TRUE(fs::is_regular_file(home / "root/data/Data.db"));
  EXPECT_TRUE(fs::is_regular_file(home / "share/applications/wrenfoil-sip.desktop"));
  // The login dialog waits for the user.
  EXPECT_EQ(wrenfoil.process().state(), QProcess::Running);
}

TEST_F(ProgramTest, AStoredAccountRegistersAndASecondStartHandsOverItsUrl) {
  const int port = halvero::test::freeUdpPort();
  halvero::test::SippProcess registrar("register_forever.xml", port);

  StoreAccount(home / "root", port);

  Program wrenfoil(home.path());
  ASSERT_TRUE(wrenfoil.WaitForLog("status: Registering...", 20000)) << wrenfoil.log();
  // The call window shows the user name on the status line once registered.
  ASSERT_TRUE(wrenfoil.WaitForLog("status: alice\n", 20000)) << wrenfoil.log() << registrar.output();
  EXPECT_TRUE(SaveScreenshot("wrenfoil_main_window.png"));

  Program second(home.path(), {"sip:bob@127.0.0.1"});
  ASSERT_TRUE(second.process().waitForFinished(15000));
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0);
  EXPECT_TRUE(wrenfoil.WaitForLog("handed over by a second start: sip:bob@127.0.0.1", 10000)) << wrenfoil.log();
  // In sanitizer builds the program reports its findings on the same log.
  EXPECT_EQ(wrenfoil.log().find("Sanitizer"), std::string::npos) << wrenfoil.log();
  EXPECT_EQ(second.process().readAllStandardError().toStdString().find("Sanitizer"), std::string::npos);
}

}  // namespace
