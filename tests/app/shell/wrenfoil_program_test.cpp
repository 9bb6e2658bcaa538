// The real program on an X server of its own (the test runs under xvfb-run) with a window
// manager (fluxbox), a temporary WRENFOIL_HOME, and a kamailio registrar in a network
// namespace of its own: the first start asks for the account, Enter logs in, the dialogs
// and message boxes are readable (each screenshot is checked for text that stands out
// from its background), the data root and its files are the owner's only, a refresh that
// fails shows on the status line until the registrar is back, a second start with a sip:
// link says a copy runs and calls nobody, and without WRENFOIL_TRACE=1 nothing personal
// reaches standard error. Input goes in through xdotool, as a user's keys and clicks
// would. Screenshots are saved under build/artifacts/.

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "app/shell/program_harness.h"
#include "app/shell/remote_registrar.h"
#include "core/sip/sipp_process.h"

namespace {

using namespace wrenfoil_program;

double Luminance(const QColor& c) {
  const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The contrast ratio (as the web's accessibility guidelines define it, 1 to 21) between
// a region's background, its most common colour, and the pixel that stands out most from
// it: the core of the text's strokes. Light text on light grey gives about 1.1.
double TextContrast(const QImage& image, const QRect& region) {
  std::map<QRgb, int> counts;
  const QRect area = region.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  if (counts.empty()) return 0;
  QRgb background = counts.begin()->first;
  for (const auto& [colour, count] : counts)
    if (count > counts[background]) background = colour;
  const double lb = Luminance(QColor(background));
  double best = 1;
  for (const auto& [colour, count] : counts) {
    const double l = Luminance(QColor(colour));
    best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
  }
  return best;
}

// Text of the skin and of the desktop's dialogs must stand out clearly: 4.5 is the
// guidelines' figure for body text.
constexpr double kReadableContrast = 4.5;

// A message box's text: right of its icon (the desktop's 32 px icon with its margins),
// above its buttons.
QRect MessageTextRegion(const QImage& box) {
  constexpr int kIconColumnPx = 52, kButtonRowPx = 50;
  return QRect(kIconColumnPx, 0, box.width() - kIconColumnPx, std::max(1, box.height() - kButtonRowPx));
}

// The local (unix) sockets a process listens on: their paths ("@name" for an abstract one).
std::vector<std::string> ListeningLocalSockets(qint64 pid) {
  std::set<std::string> inodes;
  const QDir fds(QString("/proc/%1/fd").arg(pid));
  for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
    const std::string target = QFile::symLinkTarget(fds.filePath(fd)).toStdString();
    if (target.find("socket:[") != std::string::npos)
      inodes.insert(target.substr(target.find('[') + 1, target.find(']') - target.find('[') - 1));
  }
  std::vector<std::string> listening;
  QFile table(QString("/proc/%1/net/unix").arg(pid));
  if (!table.open(QIODevice::ReadOnly)) return {"(unreadable)"};
  table.readLine();  // header: Num RefCount Protocol Flags Type St Inode Path
  constexpr unsigned kAcceptConnections = 0x10000;
  while (!table.atEnd()) {
    const QStringList fields = QString(table.readLine()).simplified().split(' ');
    if (fields.size() < 7 || !inodes.count(fields[6].toStdString())) continue;
    if (fields[3].toUInt(nullptr, 16) & kAcceptConnections)
      listening.push_back(fields.size() > 7 ? fields[7].toStdString() : std::string("(unnamed)"));
  }
  return listening;
}

unsigned Mode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Places on the main window: the call tab, and the call window's number box and hang-up
// button (the call window sits at the task area 8,140).
constexpr Point kCallTab{160, 117};
constexpr Point kNumberBox{8 + 116, 140 + 117};
constexpr Point kHangUpButton{8 + 255, 140 + 192};

// Where the login dialog's controls are (the skin's places).
const QRect kLoginTitle(72, 14, 250, 20), kUserNameLabel(20, 66, 100, 20), kSipSettingsLabel(20, 290, 300, 20),
    kRegisterEveryLabel(20, 378, 130, 20);
const QPoint kAdvancedButton(65, 253), kRegisterEveryEdit(185, 388), kPortEdit(160, 166);

TEST_F(ProgramTest, ANewUserLogsInWithEnterAndEveryDialogIsReadable) {
  RemoteRegistrar registrar(home / "registrar");
  if (!registrar.up()) GTEST_SKIP() << "no network namespace for the registrar (needs root)";
  ASSERT_TRUE(registrar.Start()) << registrar.output();

  Program wrenfoil(home.path());
  const unsigned long login = wrenfoil.WaitForWindow("Wrenfoil");
  ASSERT_NE(login, 0u) << wrenfoil.log();
  QImage shot = Screenshot(login, "wrenfoil_login_collapsed.png");
  EXPECT_EQ(shot.height(), 283);
  const QImage collapsed = shot;
  for (const QRect& label : {kLoginTitle, kUserNameLabel})
    EXPECT_GE(TextContrast(shot, label), kReadableContrast) << label.y();

  // Enter on the empty form: the message, readable; Enter again closes it.
  Keys({"Return"});
  unsigned long box = wrenfoil.WaitForWindow("Wrenfoil", {login});
  ASSERT_NE(box, 0u);
  shot = Screenshot(box, "wrenfoil_message_incomplete_account.png");
  EXPECT_GE(TextContrast(shot, MessageTextRegion(shot)), kReadableContrast);
  Keys({"Return"});
  ASSERT_EQ(wrenfoil.WaitForWindow("Wrenfoil"), login);

  // The account, typed as a user does; a port out of range first.
  Type("alice");
  Keys({"Tab"});
  Type("alice-secret");
  Keys({"Tab"});
  Type(registrar.address());
  Click(login, kPortEdit.x(), kPortEdit.y());
  Keys({"ctrl+a"});
  Type("70000");
  Keys({"Return"});
  box = wrenfoil.WaitForWindow("Wrenfoil", {login});
  ASSERT_NE(box, 0u);
  shot = Screenshot(box, "wrenfoil_message_port_range.png");
  EXPECT_GE(TextContrast(shot, MessageTextRegion(shot)), kReadableContrast);
  Keys({"Return"});
  ASSERT_EQ(wrenfoil.WaitForWindow("Wrenfoil"), login);
  Click(login, kPortEdit.x(), kPortEdit.y());
  Keys({"ctrl+a"});
  Type(std::to_string(RemoteRegistrar::kPort));

  // The advanced part: its header band stays above the rows, its labels readable.
  Click(login, kAdvancedButton.x(), kAdvancedButton.y());
  QDeadlineTimer grown(5000);
  do shot = Screenshot(login, "wrenfoil_login_expanded.png");
  while (shot.height() != 508 && !grown.hasExpired());
  ASSERT_EQ(shot.height(), 508);
  // The background is not stretched: beside the header and beside the rows it looks as it
  // did collapsed (a stretched header band reached down over the Username row).
  for (const int y : {30, 60, 75, 160, 270})
    EXPECT_EQ(QColor(shot.pixel(5, y)), QColor(collapsed.pixel(5, y))) << "y " << y;
  for (const QRect& label : {kLoginTitle, kUserNameLabel, kSipSettingsLabel, kRegisterEveryLabel})
    EXPECT_GE(TextContrast(shot, label), kReadableContrast) << label.y();
  Click(login, kRegisterEveryEdit.x(), kRegisterEveryEdit.y());
  Type("300");

  // Enter logs in, from whichever field has the focus.
  Keys({"Return"});
  ASSERT_TRUE(wrenfoil.WaitForLog("status: Registering...", 20000)) << wrenfoil.log();
  ASSERT_TRUE(wrenfoil.WaitForLog("status: alice\n", 20000)) << wrenfoil.log() << registrar.output();
  const unsigned long main = wrenfoil.WaitForWindow("Wrenfoil");
  ASSERT_NE(main, 0u);
  shot = Screenshot(main, "wrenfoil_main_window.png");
  EXPECT_GE(TextContrast(shot, QRect(14, 44, 200, 20)), kReadableContrast);  // the status line

  // About, from the main menu (a right click on the window's body): the last item but one.
  Click(main, 200, 80, 3);
  Keys({"Up", "Up", "Return"});
  box = wrenfoil.WaitForWindow("About Wrenfoil");
  ASSERT_NE(box, 0u);
  shot = Screenshot(box, "wrenfoil_about.png");
  // The about dialog's texts, below its picture; Enter does not end it, its OK does.
  EXPECT_GE(TextContrast(shot, QRect(20, 104, 320, 66)), kReadableContrast);
  Click(box, 306, 214);

  // The record-file dialog ("View audio record files", the seventh item): its labels
  // ("File name:", "Files of type:") sit at its lower left.
  ASSERT_EQ(wrenfoil.WaitForWindow("Wrenfoil"), main);
  Click(main, 200, 80, 3);
  Keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
  const unsigned long picker = wrenfoil.WaitForWindow("", {main});
  ASSERT_NE(picker, 0u);
  shot = Screenshot(picker, "wrenfoil_record_files.png");
  EXPECT_GE(TextContrast(shot, QRect(0, shot.height() - 80, 110, 70)), kReadableContrast);
  Keys({"Escape"});
  ASSERT_EQ(wrenfoil.WaitForWindow("Wrenfoil"), main);

  // What the first start and the login wrote is the owner's only.
  const std::string root = home / "root";
  const std::string account = root + "/Users/" + WrenfoilStores::AccountFolderName(
                                                     "sip:alice@" + registrar.address() + ":5060");
  const std::vector<std::string> folders = {root, root + "/data", root + "/Users", account};
  const std::vector<std::string> files = {root + "/data/Data.db", root + "/data/cipher.key", account + "/Users.db",
                                          root + "/Wrenfoil.conf"};
  for (const auto& folder : folders) EXPECT_EQ(Mode(folder), 0700u) << folder;
  for (const auto& file : files) EXPECT_EQ(Mode(file), 0600u) << file;

  // A plain second start says so, readably, and ends.
  {
    Program second(home.path());
    const unsigned long running = second.WaitForWindow("Wrenfoil");
    ASSERT_NE(running, 0u) << second.log();
    shot = Screenshot(running, "wrenfoil_message_already_running.png");
    EXPECT_GE(TextContrast(shot, MessageTextRegion(shot)), kReadableContrast);
    Keys({"Return"});
    ASSERT_TRUE(second.process().waitForFinished(10000));
    EXPECT_EQ(second.process().exitCode(), 0) << second.process().readAllStandardError().toStdString();
  }
  EXPECT_EQ(wrenfoil.log().find("Sanitizer"), std::string::npos) << wrenfoil.log();
  wrenfoil.process().terminate();
  ASSERT_TRUE(wrenfoil.process().waitForFinished(10000));

  // Looser modes (an earlier version, a copy by hand) are tightened by the next start,
  // which asks for the account again ("Sign me in automatically" was off): Escape ends it.
  for (const auto& folder : folders) fs::permissions(folder, fs::perms(0755));
  for (const auto& file : files) fs::permissions(file, fs::perms(0644));
  Program again(home.path());
  ASSERT_NE(again.WaitForWindow("Wrenfoil"), 0u) << again.log();
  for (const auto& folder : folders) EXPECT_EQ(Mode(folder), 0700u) << folder;
  for (const auto& file : files) EXPECT_EQ(Mode(file), 0600u) << file;
  Keys({"Escape"});
  ASSERT_TRUE(again.process().waitForFinished(10000));
  EXPECT_EQ(again.process().exitCode(), 1);
}

// A refresh that the registrar no longer answers (it was stopped) shows on the status
// line with its reason; once the registrar is back, the core's retry registers again and
// the status line says so. libre gives up on an unanswered REGISTER after 32 s and the
// first retry comes 30 s after the failure, so this test is slow.
TEST_F(ProgramTest, AFailedRefreshShowsOnTheStatusLineUntilTheRegistrarIsBack) {
  RemoteRegistrar registrar(home / "registrar");
  if (!registrar.up()) GTEST_SKIP() << "no network namespace for the registrar (needs root)";
  ASSERT_TRUE(registrar.Start()) << registrar.output();
  StoreAccount(registrar.address(), RemoteRegistrar::kPort, 2);

  Program wrenfoil(home.path());
  ASSERT_TRUE(wrenfoil.WaitForLog("status: alice\n", 20000)) << wrenfoil.log() << registrar.output();
  registrar.Stop();
  // An unanswered REGISTER ends after libre's 32 s transaction time-out; the status line
  // names the failure and its reason.
  ASSERT_TRUE(wrenfoil.WaitForLog("status: alice: (Login failed) 408 Request Timeout", 60000))
      << wrenfoil.log() << registrar.output();
  const unsigned long main = wrenfoil.WaitForWindow("Wrenfoil");
  ASSERT_NE(main, 0u);
  QImage shot = Screenshot(main, "wrenfoil_main_window_refresh_failed.png");
  EXPECT_GE(TextContrast(shot, QRect(14, 44, 292, 20)), kReadableContrast);

  // The registrar comes back before the retry (30 s after the failure) is due: the retry
  // is answered and the status line shows the account registered again.
  const std::size_t failed = wrenfoil.LogSize();
  ASSERT_TRUE(registrar.Start()) << registrar.output();
  ASSERT_TRUE(wrenfoil.WaitForLog("status: alice\n", 45000, failed)) << wrenfoil.log() << registrar.output();
  ASSERT_EQ(wrenfoil.WaitForWindow("Wrenfoil"), main);
  shot = Screenshot(main, "wrenfoil_main_window_registered_again.png");
  EXPECT_GE(TextContrast(shot, QRect(14, 44, 200, 20)), kReadableContrast);
  EXPECT_EQ(wrenfoil.log().find("Sanitizer"), std::string::npos) << wrenfoil.log();
}

// Where a sip: link leads: the desktop entry registered as the sip: handler starts the
// program with the URL. A second start with one meets the single-instance test and goes no
// further: the already-running message, exit code 0, and no call from the
// running copy, which would otherwise call any address a page chose. The callee is
// reachable: typed into the call window, the same address is called.
TEST_F(ProgramTest, ASecondStartWithASipLinkSaysItRunsAlreadyAndCallsNobody) {
  if (!Installed("sipp")) GTEST_SKIP() << "sipp is not installed";
  RemoteRegistrar registrar(home / "registrar");
  if (!registrar.up()) GTEST_SKIP() << "no network namespace for the registrar (needs root)";
  ASSERT_TRUE(registrar.Start()) << registrar.output();
  StoreAccount(registrar.address(), RemoteRegistrar::kPort, 300);

  Program wrenfoil(home.path());
  ASSERT_TRUE(wrenfoil.WaitForLog("status: alice\n", 20000)) << wrenfoil.log() << registrar.output();
  const unsigned long main = wrenfoil.WaitForWindow("Wrenfoil");
  ASSERT_NE(main, 0u) << wrenfoil.log();
  // The handler entry names the program, and nothing of the temporary data root.
  std::ifstream handler(home / "share/applications/wrenfoil-sip.desktop");
  const std::string entry((std::istreambuf_iterator<char>(handler)), std::istreambuf_iterator<char>());
  EXPECT_NE(entry.find(std::string("Exec=\"") + WRENFOIL_PROGRAM + "\" %u"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/sip;"), std::string::npos) << entry;
  EXPECT_EQ(entry.find(home / "root"), std::string::npos) << entry;
  // Nothing listens for a later start to hand it anything (a socket under a predictable
  // name in the shared /tmp could also be taken first by another local user).
  EXPECT_EQ(ListeningLocalSockets(wrenfoil.process().processId()), std::vector<std::string>{});

  const int calleePort = halvero::test::freeUdpPort();
  halvero::test::SippProcess callee("calls_uas_busy.xml", calleePort, {},
                                    {registrar.namespaceName(), registrar.address()});
  const std::string url = "sip:carol@" + registrar.address() + ":" + std::to_string(calleePort);
  const std::size_t mark = wrenfoil.LogSize();
  {
    Program second(home.path(), {QString::fromStdString(url)});
    const unsigned long running = second.WaitForWindow("Wrenfoil");
    ASSERT_NE(running, 0u) << second.log();
    const QImage shot = Screenshot(running, "wrenfoil_sip_link_second_start.png");
    EXPECT_GE(TextContrast(shot, MessageTextRegion(shot)), kReadableContrast);
    Keys({"Return"});
    ASSERT_TRUE(second.process().waitForFinished(10000));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(second.process().readAllStandardError().toStdString().find("Sanitizer"), std::string::npos);
  }
  // Given time to call, the running copy called nobody.
  QThread::msleep(3000);
  EXPECT_EQ(callee.messages().find("INVITE"), std::string::npos) << callee.messages();
  EXPECT_FALSE(wrenfoil.WaitForLog("line 1: ", 100, mark)) << wrenfoil.log();

  // The same address typed into the call window is called: the callee could be reached.
  Click(main, kCallTab.x, kCallTab.y);
  Click(main, kHangUpButton.x, kHangUpButton.y);  // empties the number box while the line is idle
  Click(main, kNumberBox.x, kNumberBox.y);
  Type(url);
  Keys({"Return"});
  EXPECT_TRUE(wrenfoil.WaitForLog("line 1: Busy Here 486", 15000, mark)) << wrenfoil.log() << callee.output();
  EXPECT_EQ(callee.wait(), 0) << callee.output();
  EXPECT_EQ(wrenfoil.log().find("Sanitizer"), std::string::npos) << wrenfoil.log();
}

// The trace is off unless asked for: signed in and calling, the program writes neither the
// account's name nor the party it called nor any status text on standard error.
TEST_F(ProgramTest, WithoutTheTraceNoNameOrPartyReachesStandardError) {
  if (!Installed("sipp")) GTEST_SKIP() << "sipp is not installed";
  halvero::test::SippProcess registrar("register_forever.xml",
                                       halvero::test::SippProcess::kAnyPort);
  const int registrarPort = registrar.port();
  StoreAccount("127.0.0.1", registrarPort, 300);
  halvero::test::SippProcess callee("calls_uas_busy.xml", halvero::test::SippProcess::kAnyPort);
  const int calleePort = callee.port();
  const std::string url = "sip:carol@127.0.0.1:" + std::to_string(calleePort);

  Program wrenfoil(home.path(), {}, false);
  const unsigned long main = wrenfoil.WaitForWindow("Wrenfoil");
  ASSERT_NE(main, 0u) << wrenfoil.log();
  QDeadlineTimer deadline(20000);
  while (registrar.messages().find("SIP/2.0 200 OK") == std::string::npos && !deadline.hasExpired())
    QThread::msleep(100);
  ASSERT_NE(registrar.messages().find("SIP/2.0 200 OK"), std::string::npos) << registrar.output();
  // Dialled as a user does, again until the registration has been taken in.
  Click(main, kCallTab.x, kCallTab.y);
  for (int attempt = 0; attempt < 10 && callee.messages().find("INVITE") == std::string::npos; ++attempt) {
    Click(main, kHangUpButton.x, kHangUpButton.y);
    Click(main, kNumberBox.x, kNumberBox.y);
    Type(url);
    Keys({"Return"});
    QDeadlineTimer called(2000);
    while (callee.messages().find("INVITE") == std::string::npos && !called.hasExpired()) QThread::msleep(100);
  }
  EXPECT_EQ(callee.wait(), 0) << callee.output();
  Screenshot(main, "wrenfoil_without_trace.png");
  wrenfoil.process().terminate();
  ASSERT_TRUE(wrenfoil.process().waitForFinished(10000));
  const std::string err = wrenfoil.log() + wrenfoil.process().readAllStandardError().toStdString();
  for (const char* text : {"status:", "line 1", "carol", "alice", "presence:", "dialog "})
    EXPECT_EQ(err.find(text), std::string::npos) << text << " in:\n" << err;
}

}  // namespace
