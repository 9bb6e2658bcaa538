// The real program on an X server of its own (the test runs under xvfb-run) with a window
// manager (fluxbox), a temporary WRENFOIL_HOME, and a kamailio registrar in a network
// namespace of its own: the first start asks for the account, Enter logs in, the dialogs
// and message boxes are readable (each screenshot is checked for text that stands out
// from its background), the data root and its files are the owner's only, a refresh that
// fails shows on the status line until the registrar is back, and a second start hands
// its sip: URL to the first. Input goes in through xdotool, as a user's keys and clicks
// would. Screenshots are saved under build/artifacts/.

#include <sys/stat.h>

#include <cmath>
#include <map>

#include "app/shell/program_harness.h"
#include "app/shell/remote_registrar.h"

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

unsigned Mode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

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

TEST_F(ProgramTest, ASecondStartHandsItsUrlToTheFirst) {
  RemoteRegistrar registrar(home / "registrar");
  if (!registrar.up()) GTEST_SKIP() << "no network namespace for the registrar (needs root)";
  ASSERT_TRUE(registrar.Start()) << registrar.output();
  StoreAccount(registrar.address(), RemoteRegistrar::kPort, 300);

  Program wrenfoil(home.path());
  ASSERT_TRUE(wrenfoil.WaitForLog("status: alice\n", 20000)) << wrenfoil.log() << registrar.output();
  // The handler entry names the program, and nothing of the temporary data root.
  std::ifstream handler(home / "share/applications/wrenfoil-sip.desktop");
  const std::string entry((std::istreambuf_iterator<char>(handler)), std::istreambuf_iterator<char>());
  EXPECT_NE(entry.find(std::string("Exec=\"") + WRENFOIL_PROGRAM + "\" %u"), std::string::npos) << entry;
  EXPECT_EQ(entry.find(home / "root"), std::string::npos) << entry;

  Program second(home.path(), {"sip:bob@" + QString::fromStdString(registrar.address())});
  ASSERT_TRUE(second.process().waitForFinished(15000));
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0);
  EXPECT_TRUE(wrenfoil.WaitForLog("handed over by a second start: sip:bob@" + registrar.address(), 10000))
      << wrenfoil.log();
  // In sanitizer builds the program reports its findings on the same log.
  EXPECT_EQ(wrenfoil.log().find("Sanitizer"), std::string::npos) << wrenfoil.log();
  EXPECT_EQ(second.process().readAllStandardError().toStdString().find("Sanitizer"), std::string::npos);
}

}  // namespace
