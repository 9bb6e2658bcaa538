// The real program on an X server of its own (the test runs under xvfb-run), with a
// temporary WRENFOIL_HOME: a first start writes its skin and Data.db and asks for the
// account; with a stored account it registers at a sipp registrar on 127.0.0.1 and shows
// the registered status; a second start hands its sip: URL to the first and exits.
// Screenshots are saved in the build folder.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <filesystem>

#include "app/shell/app_globals.h"
#include "app/shell/crypto.h"
#include "app/shell/wrenfoil_stores.h"
#include "core/sip/sipp_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class Program {
 public:
  Program(const std::string& home, QStringList arguments = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WRENFOIL_HOME", QString::fromStdString(home + "/root"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/config"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home + "/share"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home + "/run"));
    env.remove("QT_QPA_PLATFORM");
    // Thread-sanitizer builds: races inside Qt's uninstrumented libraries are not ours.
    env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " suppressions=" + WRENFOIL_QT_TSAN_SUPPRESSIONS);
    fs::create_directories(home + "/run");
    fs::permissions(home + "/run", fs::perms::owner_all);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(WRENFOIL_PROGRAM, arguments);
    process_.waitForStarted(10000);
  }
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
      }
    }
  }

  // Waits (at most timeoutMs) until the program has logged text.
  bool WaitForLog(const std::string& text, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
      log_ += process_.readAllStandardError().toStdString();
      if (log_.find(text) != std::string::npos) return true;
      if (process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(100);
    }
    return false;
  }
  QProcess& process() { return process_; }
  const std::string& log() const { return log_; }

 private:
  QProcess process_;
  std::string log_;
};

// Saves the screen once a window has been drawn in its middle (at most 20 s later);
// false when none was.
bool SaveScreenshot(const std::string& fileName) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  QPixmap shot;
  bool drawn = false;
  QDeadlineTimer deadline(20000);
  do {
    shot = screen->grabWindow(0);
    const QImage image = shot.toImage();
    drawn = !image.isNull() && image.pixelColor(image.width() / 2, image.height() / 2) != QColor(Qt::black);
    if (!drawn) QThread::msleep(100);
  } while (!drawn && !deadline.hasExpired());
  const std::string path = std::string(WRENFOIL_ARTIFACTS) + "/" + fileName;
  EXPECT_TRUE(shot.save(QString::fromStdString(path))) << path;
  return drawn;
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "wrenfoil_program_test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
    fs::create_directories(WRENFOIL_ARTIFACTS);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static QGuiApplication* app_;
  halvero::test::TempDir home;
};
QGuiApplication* ProgramTest::app_ = nullptr;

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

  // The account as a sign-in with "Sign me in automatically" stores it, under the key
  // file the program will use.
  const std::string root = home / "root";
  setenv("WRENFOIL_HOME", root.c_str(), 1);
  {
    const Crypto crypto;
    WrenfoilStores stores(g_DataDB, g_UsersDB, g_Options, g_Account, root + "/");
    fs::create_directories(root + "/data");
    ASSERT_TRUE(g_DataDB.Open(stores.DataDatabasePath()));
    ASSERT_TRUE(stores.EnsureOptionsTable());
    g_Account.UserName = "alice";
    ASSERT_TRUE(crypto.Encrypt("alice-secret", g_Account.Password));
    g_Account.ProxyServer = "127.0.0.1";
    g_Account.ProxyPort = port;
    g_Account.RegVal = 300;
    g_Account.AutoSignIn = true;
    g_Account.SIPUri = "sip:alice@127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(stores.SaveAccount());
    g_DataDB.Close();
  }
  unsetenv("WRENFOIL_HOME");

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
