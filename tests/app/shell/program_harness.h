#pragma once
// The real program on an X server of its own (tests run under xvfb-run) with a window
// manager (fluxbox) and a temporary WRENFOIL_HOME: starting it, reading its log, finding
// its windows, typing and clicking into them through xdotool as a user would, storing an
// account it signs in with, and saving screenshots under the artifacts folder.

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/stores/app_globals.h"
#include "app/stores/crypto.h"
#include "app/stores/wrenfoil_stores.h"
#include "core/sip/sipp_process.h"
#include "support/temp_dir.h"

namespace wrenfoil_program {

namespace fs = std::filesystem;

// A helper program run to its end (at most timeoutMs); its standard output, or nothing
// when it failed.
inline std::optional<std::string> Run(const QString& program, const QStringList& arguments, int timeoutMs = 10000) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(2000);
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  return process.readAllStandardOutput().toStdString();
}

inline std::optional<std::string> Xdo(const QStringList& arguments, int timeoutMs = 10000) {
  return Run("xdotool", arguments, timeoutMs);
}

inline bool Installed(const char* program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

class Program {
 public:
  // trace: the program writes its trace (status texts, lines' status, presence) on
  // standard error (WRENFOIL_TRACE=1), which WaitForLog reads; off, as by default for a
  // user, it writes none.
  Program(const std::string& home, QStringList arguments = {}, bool trace = true) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (trace) env.insert("WRENFOIL_TRACE", "1");
    else env.remove("WRENFOIL_TRACE");
    env.insert("WRENFOIL_HOME", QString::fromStdString(home + "/root"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/config"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home + "/share"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home + "/run"));
    env.remove("QT_QPA_PLATFORM");
    // Thread-sanitizer builds: races inside Qt's uninstrumented libraries are not ours.
    env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " suppressions=" + WRENFOIL_QT_TSAN_SUPPRESSIONS);
    // Address-sanitizer builds: so are leaks inside the desktop libraries Qt loads.
    env.insert("LSAN_OPTIONS", env.value("LSAN_OPTIONS") + " suppressions=" + WRENFOIL_QT_LSAN_SUPPRESSIONS);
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

  // The program's visible top-level window titled title (any title when empty) that is
  // not one of `besides`, once it is shown and has the focus (at most 20 s); 0 when none
  // came.
  unsigned long WaitForWindow(const std::string& title, const std::vector<unsigned long>& besides = {}) {
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
      const auto active = Xdo({"getactivewindow"}, 2000);
      const auto found = Xdo({"search", "--all", "--onlyvisible", "--pid", QString::number(process_.processId()), "--name",
                              QString::fromStdString(title.empty() ? ".*" : "^" + title + "$")},
                             2000);
      if (active && found) {
        const unsigned long id = std::stoul("0" + *active);
        std::istringstream ids(*found);
        for (unsigned long candidate; ids >> candidate;)
          if (candidate == id && std::find(besides.begin(), besides.end(), id) == besides.end()) return id;
      }
      QThread::msleep(100);
    }
    return 0;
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

// The UDP ports the program's sockets are bound to (its own network namespace's table).
inline std::set<int> UdpPortsOf(qint64 pid) {
  std::set<std::string> inodes;
  const QDir fds(QString("/proc/%1/fd").arg(pid));
  for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
    const std::string target = QFile::symLinkTarget(fds.filePath(fd)).toStdString();
    if (target.rfind("socket:[", 0) != std::string::npos || target.find("socket:[") != std::string::npos)
      inodes.insert(target.substr(target.find('[') + 1, target.find(']') - target.find('[') - 1));
  }
  std::set<int> ports;
  QFile table(QString("/proc/%1/net/udp").arg(pid));
  if (!table.open(QIODevice::ReadOnly)) return ports;
  table.readLine();  // header
  while (!table.atEnd()) {
    const QStringList fields = QString(table.readLine()).simplified().split(' ');
    if (fields.size() < 10 || !inodes.count(fields[9].toStdString())) continue;
    ports.insert(fields[1].section(':', 1).toInt(nullptr, 16));
  }
  return ports;
}

// The program's SIP port: its one UDP port in the range the engine draws from (3000 to
// 6999), once bound (at most timeoutMs); 0 when there is not exactly one.
inline int SipPortOf(qint64 pid, int timeoutMs) {
  std::set<int> ports;
  QDeadlineTimer deadline(timeoutMs);
  do {
    for (int port : UdpPortsOf(pid))
      if (port >= 3000 && port <= 6999) ports.insert(port);
  } while (ports.empty() && !deadline.hasExpired() && (QThread::msleep(50), true));
  return ports.size() == 1 ? *ports.begin() : 0;
}

// Keys to the window that has the focus, as a user types them.
inline void Keys(const QStringList& keys) {
  ASSERT_TRUE(Xdo(QStringList{"key", "--delay", "30"} + keys)) << keys.join(' ').toStdString();
}
inline void Type(const std::string& text) {
  ASSERT_TRUE(Xdo({"type", "--delay", "20", QString::fromStdString(text)})) << text;
}
// A click at x,y of a window (its top-left corner is 0,0).
inline void Click(unsigned long window, int x, int y, int button = 1) {
  ASSERT_TRUE(Xdo({"mousemove", "--window", QString::number(window), QString::number(x), QString::number(y), "click",
                   QString::number(button)}));
}

// A window's picture (window 0: the whole screen) once it has been drawn (something other
// than black in its middle; at most 10 s), saved under the artifacts folder.
inline QImage Screenshot(unsigned long window, const std::string& fileName) {
  QScreen* screen = QGuiApplication::primaryScreen();
  QImage image;
  QDeadlineTimer deadline(10000);
  do {
    // Let the program finish drawing what it has just shown.
    QThread::msleep(300);
    image = screen ? screen->grabWindow(window).toImage() : QImage();
  } while ((image.isNull() || image.pixelColor(image.width() / 2, image.height() / 2) == QColor(Qt::black)) &&
           !deadline.hasExpired());
  const std::string path = std::string(WRENFOIL_ARTIFACTS) + "/" + fileName;
  EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
  return image;
}

// One QGuiApplication (for screenshots) and one window manager for all of a program's
// tests; a temporary home for each. Skips where xdotool or fluxbox is missing.
class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "wrenfoil_program_test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
    fs::create_directories(WRENFOIL_ARTIFACTS);
    // A window manager, as on a desktop: it frames, places and focuses the windows.
    if (Installed("fluxbox")) {
      wmHome_ = new halvero::test::TempDir;
      // No wallpaper: setting one fails under Xvfb, and the message saying so would take
      // the focus at a moment of its own.
      fs::create_directories(*wmHome_ / ".fluxbox");
      std::ofstream(*wmHome_ / ".fluxbox/overlay") << "background: none\n";
      std::ofstream(*wmHome_ / ".fluxbox/init") << "session.styleOverlay: ~/.fluxbox/overlay\n"
                                                   "session.screen0.rootCommand:\n";
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("HOME", QString::fromStdString(wmHome_->path()));
      windowManager_ = new QProcess;
      windowManager_->setProcessEnvironment(env);
      windowManager_->setProcessChannelMode(QProcess::MergedChannels);
      windowManager_->start("fluxbox", {});
      // It is up once the window that names it to clients (_NET_SUPPORTING_WM_CHECK) is.
      QDeadlineTimer deadline(10000);
      while (!deadline.hasExpired()) {
        const auto names = Xdo({"search", "--name", ".*", "getwindowname", "%@"}, 2000);
        if (names && names->find("Fluxbox\n") != std::string::npos) break;
        QThread::msleep(100);
      }
    }
  }
  static void TearDownTestSuite() {
    if (windowManager_) {
      windowManager_->terminate();
      if (!windowManager_->waitForFinished(5000)) windowManager_->kill();
      windowManager_->waitForFinished(5000);
      delete windowManager_;
      windowManager_ = nullptr;
    }
    delete wmHome_;
    wmHome_ = nullptr;
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    if (!Installed("xdotool") || !windowManager_) GTEST_SKIP() << "needs xdotool and fluxbox (scripts/setup)";
  }

  // The account as a sign-in with "Sign me in automatically" stores it (user alice at a
  // registrar at server:port), under the key file the program will use.
  void StoreAccount(const std::string& server, int port, int registerEverySec) {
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
      g_Account.ProxyServer = server;
      g_Account.ProxyPort = port;
      g_Account.RegVal = registerEverySec;
      g_Account.AutoSignIn = true;
      g_Account.SIPUri = "sip:alice@" + server + ":" + std::to_string(port);
      ASSERT_TRUE(stores.SaveAccount());
      g_DataDB.Close();
    }
    unsetenv("WRENFOIL_HOME");
  }
  // Changes the stored options as the options dialog would; after StoreAccount.
  void StoreOptions(const std::function<void(OptionsInfo&)>& change) {
    const std::string root = home / "root";
    setenv("WRENFOIL_HOME", root.c_str(), 1);
    {
      WrenfoilStores stores(g_DataDB, g_UsersDB, g_Options, g_Account, root + "/");
      ASSERT_TRUE(g_DataDB.Open(stores.DataDatabasePath()));
      ASSERT_TRUE(stores.LoadOptions());
      change(g_Options);
      ASSERT_TRUE(stores.SaveOptions(g_Options));
      g_DataDB.Close();
    }
    unsetenv("WRENFOIL_HOME");
  }

  static inline QGuiApplication* app_ = nullptr;
  static inline QProcess* windowManager_ = nullptr;
  static inline halvero::test::TempDir* wmHome_ = nullptr;
  halvero::test::TempDir home;
};

// The program signed in at a sipp registrar of the test's own; the account is stored in
// SetUp, so a test may store more before it starts the program with Launch.
// A place relative to a window.
struct Point {
  int x, y;
};

class RegisteredProgramTest : public ProgramTest {
 protected:
  static constexpr int kWaitMs = 15000;

  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!Installed("sipp")) GTEST_SKIP() << "sipp is not installed";
    registrar = std::make_unique<halvero::test::SippProcess>("register_forever.xml",
                                                             halvero::test::SippProcess::kAnyPort);
    registrarPort = registrar->port();
    StoreAccount("127.0.0.1", registrarPort, 300);
  }
  void TearDown() override {
    if (wrenfoil) EXPECT_EQ(wrenfoil->log().find("Sanitizer"), std::string::npos) << wrenfoil->log();
  }
  // Starts the program and waits for its sign-in and its main window.
  void Launch() {
    wrenfoil = std::make_unique<Program>(home.path());
    ASSERT_TRUE(wrenfoil->WaitForLog("status: alice\n", 20000)) << wrenfoil->log();
    main = wrenfoil->WaitForWindow("Wrenfoil");
    ASSERT_NE(main, 0u) << wrenfoil->log();
  }
  std::string DataDb() const { return home / "root/data/Data.db"; }
  // A place relative to the main window.
  void Click(Point p, int button = 1) { wrenfoil_program::Click(main, p.x, p.y, button); }
  bool Logged(const std::string& text, std::size_t from) { return wrenfoil->WaitForLog(text, kWaitMs, from); }

  int registrarPort = 0;
  std::unique_ptr<halvero::test::SippProcess> registrar;
  std::unique_ptr<Program> wrenfoil;
  unsigned long main = 0;
};

}  // namespace wrenfoil_program
