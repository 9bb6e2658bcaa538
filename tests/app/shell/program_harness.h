#pragma once
// The real program on an X server of its own (tests run under xvfb-run) with a temporary
// WRENFOIL_HOME: starting it, reading its log, storing an account it signs in with, and
// saving screenshots in the build folder.

#include <gtest/gtest.h>

#include <QColor>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/shell/app_globals.h"
#include "app/shell/crypto.h"
#include "app/shell/wrenfoil_stores.h"
#include "support/temp_dir.h"

namespace wrenfoil_program {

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

  // Waits (at most timeoutMs) until the program has logged text, at or after the log
  // position from (see LogSize).
  bool WaitForLog(const std::string& text, int timeoutMs, std::size_t from = 0) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
      log_ += process_.readAllStandardError().toStdString();
      if (log_.find(text, from) != std::string::npos) return true;
      if (process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(100);
    }
    return false;
  }
  QProcess& process() { return process_; }
  const std::string& log() const { return log_; }
  std::size_t LogSize() {
    log_ += process_.readAllStandardError().toStdString();
    return log_.size();
  }

 private:
  QProcess process_;
  std::string log_;
};

// Saves the screen once a window has been drawn in its middle (at most 20 s later);
// false when none was.
inline bool SaveScreenshot(const std::string& fileName) {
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
  static inline QGuiApplication* app_ = nullptr;
  halvero::test::TempDir home;
};

// The account as a sign-in with "Sign me in automatically" stores it (user alice at a
// registrar on 127.0.0.1:port), under the key file the program will use.
inline void StoreAccount(const std::string& root, int port) {
  setenv("WRENFOIL_HOME", root.c_str(), 1);
  {
    const Crypto crypto;
    WrenfoilStores stores(g_DataDB, g_UsersDB, g_Options, g_Account, root + "/");
    std::filesystem::create_directories(root + "/data");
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
}

}  // namespace wrenfoil_program
