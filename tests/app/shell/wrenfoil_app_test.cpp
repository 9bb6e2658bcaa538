// The start-up over a fake desktop: the single-instance test, the files it writes, the
// main database, the skin, automatic sign-in and the login rounds, with the exact
// message texts.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/shell/wrenfoil_app.h"
#include "frame_fixture.h"
#include "platform/gui/skin_description.h"

namespace wrenfoil_test {
namespace {

namespace fs = std::filesystem;
using namespace login_ids;

// The three flags choose how each step of the start turns out and are set before Start; the
// counters and skinFolder show how far the start got.
class FakeAppHost : public AppHost {
 public:
  bool otherCopyRuns = false;
  bool skinAccepted = true;
  bool frameCreated = true;
  std::string skinFolder;
  int framesCreated = 0, loginWindows = 0;
  FakeWidgetSurface prompts;
  std::function<void(FakeWidgetSurface&)> loginScript;

  Prompter& prompter() override { return prompts; }
  bool AcquireSingleInstance() override { return !otherCopyRuns; }
  bool SetSkinPath(const std::string& folder) override {
    skinFolder = folder;
    return skinAccepted;
  }
  // Each request makes a new window and takes the script as it is at that moment, so a test can
  // change the user's behaviour between two starts.
  std::unique_ptr<WidgetSurface> CreateLoginWindow() override {
    ++loginWindows;
    auto w = std::make_unique<FakeWidgetSurface>(FrameTest::LoginIds());
    w->modalScript = loginScript;
    return w;
  }
  void OpenLink(const std::string&) override {}
  bool CreateMainFrame(CWrenfoilApp&) override {
    ++framesCreated;
    return frameCreated;
  }
  void ReleaseMainFrame() override {}
};

// Runs the start-up against a temporary root, with a fake host that lives through several starts.
// A second Start in one test therefore plays the next launch over the same files.
class StartupTest : public ::testing::Test {
 protected:
  // The options and account are process-wide and would carry over from the test before, so they
  // begin at their defaults here and are put back in the destructor.
  StartupTest() : crypto(TestKey()) {
    g_Options = OptionsInfo();
    g_Account = AccountInfo();
    // The closing slash matters: tests append names such as "data" straight to userRoot.
    paths.userRoot = root.path() + "/home/";
    // The space in the path makes the desktop entry's quoting testable.
    paths.executablePath = "/opt/my apps/wrenfoil";
    paths.settingsFile = root / "Wrenfoil.conf";
    paths.autostartEntry = root / "autostart/wrenfoil.desktop";
    paths.applicationsFolder = root / "applications";
    paths.iconFile = root / "icons/hicolor/64x64/apps/wrenfoil.png";
  }
  // The body runs before the members are destroyed, so both databases are closed while root still
  // exists.
  ~StartupTest() override {
    g_DataDB.Close();
    g_UsersDB.Close();
    g_Options = OptionsInfo();
    g_Account = AccountInfo();
  }

  // Makes a new application object each time; an earlier one is destroyed once the new one is
  // constructed, before InitInstance runs. The global databases, options and account are not reset
  // here, so a test that starts twice closes g_DataDB first and clears the globals when the next
  // launch must read them from disk.
  bool Start() {
    app = std::make_unique<CWrenfoilApp>(host, paths, crypto);
    return app->InitInstance();
  }
  // Gives the texts in the order they were shown. They add up over several starts, so a test
  // clears the questions before it checks a later one.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& q : host.prompts.questions) texts.push_back(q.text);
    return texts;
  }
  // Plays a user who fills in the dialog and signs in. The automatic sign-in box is ticked, which
  // lets the next start find the account without a dialog.
  static void Login(FakeWidgetSurface& w) {
    w.SetText(IDC_CMB_USERNAME, "alice");
    w.SetText(IDC_PWD_PASSWORD, "pw");
    w.SetText(IDC_EDT_PROXYSERVER, "127.0.0.1");
    w.SetText(IDC_EDT_PROXYPORT, "5060");
    w.SetCheck(IDC_CHK_AUTOSIGNIN, true);
    w.Click(IDC_BTN_LOGIN);
  }

  // Declared first and so destroyed last, after the application, host and crypto that work with
  // its paths.
  halvero::test::TempDir root;
  Crypto crypto;
  CWrenfoilApp::Paths paths;
  FakeAppHost host;
  std::unique_ptr<CWrenfoilApp> app;
};

// A sip: URL given to a second start (a page's sip: link, through the desktop entry) meets
// the same test: the program's command line is not read.
TEST_F(StartupTest, ASecondStartSaysSoAndExitsWithoutTouchingAnything) {
  host.otherCopyRuns = true;
  // A false result does not by itself mean an error: the exit code stays 0 here, unlike after a
  // main frame failure.
  EXPECT_FALSE(Start());
  EXPECT_EQ(app->exitCode(), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"The Wrenfoil is running already!"});
  EXPECT_FALSE(fs::exists(paths.userRoot + "data"));
  EXPECT_FALSE(fs::exists(paths.userRoot + "Skins"));
  EXPECT_FALSE(fs::exists(paths.applicationsFolder));
}

TEST_F(StartupTest, FirstStartWritesSkinSoundsHandlerAndTheDefaultOptionsRow) {
  // Cancelling at the login is enough for this test, because the files and the default row checked
  // below are written before the dialog opens.
  host.loginScript = [](FakeWidgetSurface& w) { w.Click(IDC_BTN_CANCEL); };
  EXPECT_FALSE(Start());  // cancelled login ends the program
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(host.loginWindows, 1);

  const std::string skin = paths.userRoot + "Skins/Wrenfoil/";
  const char* bitmaps[] = {
      "CallLog1.BMP", "video_S.bmp", "CallLog2.BMP", "CallLog3.BMP", "CallLog4.BMP", "CallPhones_C.bmp",
      "CallPhones_D.bmp", "CallPhones_H.bmp", "CallPhones_N.bmp", "CallPhones_S.bmp", "Chat_H.bmp", "Chat_N.bmp",
      "Chat_S.bmp", "ContactDetails_H.bmp", "ContactDetails_N.bmp", "ContactDetails_S.bmp", "WebCam.bmp",
      "Friends.bmp", "Friends_C.bmp", "History.bmp", "History_C.bmp", "Main.bmp", "Main_H.bmp", "Main_N.bmp",
      "Main_S.bmp", "ScrollBar_H.bmp", "ScrollBar_N.bmp", "ScrollBar_S.bmp", "ScrollBarThumb_D.bmp",
      "ScrollBarThumb_H.bmp", "ScrollBarThumb_N.bmp", "ScrollBarThumb_S.bmp", "SoundThumb_N.bmp",
      "SoundThumb_S.bmp", "video_H.bmp", "video_N.bmp", "LINE5_CK.bmp", "LINE1_CK.bmp", "LINE2_CK.bmp",
      "LINE3_CK.bmp", "LINE4_CK.bmp", "AA_CK.bmp", "CONFERENCE_CK.bmp", "DND_CK.bmp", "HOLD_CK.bmp",
      "RECORD_CK.bmp", "TRANSFER_CK.bmp", "VIDEO_RED_CKN.bmp", "VIDEO_RED_CKH.bmp", "VIDEO_RED_CKS.bmp",
      "MICMUTE_CK.bmp", "SPKMUTE_CK.bmp", "OnlineRequest_S.bmp", "OnlineRequest_H.bmp", "OnlineRequest_N.bmp",
      "ContactDetails_D.bmp", "MYVIDEOVIEW_CK.bmp", "StopVideo_S.bmp",
      "About.bmp", "Setup.bmp", "ArrowUp.bmp", "ArrowDown.bmp",
      "ChatBack.bmp", "OnlineRequestBack.bmp"};
  // A missing comma would silently join two names into one literal; the list would then have 63
  // entries and no longer compile.
  static_assert(std::size(bitmaps) == 64);
  for (const char* name : bitmaps) {
    std::ifstream in(skin + name, std::ios::binary);
    // Starts as zeros, so a missing or empty file fails the check instead of reading leftover
    // bytes.
    char magic[2] = {};
    in.read(magic, 2);
    EXPECT_TRUE(magic[0] == 'B' && magic[1] == 'M') << name;  // a Windows BMP file
  }
  EXPECT_TRUE(fs::is_directory(skin + "avatars"));
  EXPECT_EQ(host.skinFolder, paths.userRoot + "Skins/Wrenfoil");
  SkinDescription description;
  ASSERT_TRUE(description.Load(host.skinFolder));
  // Every window and control of the skin file names an id of the id list.
  std::ifstream uiSource(WRENFOIL_SKIN_SOURCE);
  int controlLines = 0;
  // Counts the lines that begin with "Id=" at the first column; rfind with position 0 is a prefix
  // test.
  for (std::string line; std::getline(uiSource, line);) controlLines += line.rfind("Id=", 0) == 0;
  int controls = 0;
  for (int id : {1000, 1013, 1015, 1050, 1052, 1067, 1071, 1075, 171, 230, 231, 232, 250, 256, 260}) {
    const SkinWindowInfo* window = description.FindWindow(id);
    ASSERT_NE(window, nullptr) << id;
    controls += static_cast<int>(window->controls.size());
  }
  // Both sums must agree: a control lost in loading, or one in a window absent from the id list
  // above, leaves the total short of the source's lines.
  EXPECT_EQ(controls, controlLines);
  for (const char* sound : {"0", "9", "x", "#", "ringin", "ringing", "disconnect", "r", "a"})
    EXPECT_TRUE(fs::is_regular_file(paths.userRoot + "sound/" + sound + ".wav")) << sound;

  const std::string handlerPath = paths.applicationsFolder + "/wrenfoil-sip.desktop";
  std::ifstream handler(handlerPath);
  const std::string entry((std::istreambuf_iterator<char>(handler)), std::istreambuf_iterator<char>());
  // The quotes keep the path with its space as one argument, while %u stays outside them so that
  // the desktop replaces it with the clicked address.
  EXPECT_NE(entry.find("Exec=\"/opt/my apps/wrenfoil\" %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/sip;\n"), std::string::npos);
  // The icon is the theme's, never a file of the data root (which may be temporary).
  EXPECT_NE(entry.find("Icon=wrenfoil\n"), std::string::npos);
  EXPECT_EQ(entry.find(paths.userRoot), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(paths.iconFile));

  SqlTable rows;
  ASSERT_TRUE(g_DataDB.GetTable("select ID, ARName from Options", {}, rows));
  ASSERT_EQ(rows.rows.size(), 1u);
  // Column 1 is ARName, which is stored as Base64 and has to be decoded before comparing.
  EXPECT_EQ(HalvUtility::Base64DecodeCStr(rows.rows[0][1]->c_str()), "AudioRecordFile");

  // Deleted skin files come back, and the Options row stays one.
  fs::remove(skin + "the.ui");
  // Closed so that the second start opens the database anew, as a later launch would.
  g_DataDB.Close();
  host.prompts.questions.clear();
  EXPECT_FALSE(Start());
  EXPECT_TRUE(fs::is_regular_file(skin + "the.ui"));
  ASSERT_TRUE(g_DataDB.GetTable("select ID from Options", {}, rows));
  // The default row is added only when the table has none, so a repeated start still leaves one.
  EXPECT_EQ(rows.rows.size(), 1u);
}

// The mode bits a start leaves: group and others get nothing.
unsigned Mode(const std::string& path) {
  // The mask keeps the setuid, setgid and sticky bits too, so a stray one fails the comparison. A
  // path that cannot be read gives 0, which matches neither 0700 nor 0600.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(StartupTest, DataRootFoldersDatabasesAndSettingsAreTheOwnersOnlyAndLooserOnesAreTightened) {
  // With this mask a plainly created file would be 0644, so the strict modes below must come from
  // the program. The mask belongs to the whole process and is put back at the end.
  const mode_t oldMask = umask(022);  // a desktop's usual mask: 0755 folders, 0644 files
  // A completed login is needed here, since the account folder and its Users.db are among the
  // paths checked.
  host.loginScript = Login;
  ASSERT_TRUE(Start());
  g_DataDB.Close();
  // The folder name is derived from the address that Login's user name, server and port make up.
  const std::string account =
      paths.userRoot + "Users/" + WrenfoilStores::AccountFolderName("sip:alice@127.0.0.1:5060");
  const std::vector<std::string> folders = {paths.userRoot, paths.userRoot + "data", paths.userRoot + "Users", account,
                                            paths.userRoot + "Skins", paths.userRoot + "sound"};
  const std::vector<std::string> files = {paths.userRoot + "data/Data.db", account + "/Users.db",
                                          paths.settingsFile};
  for (const auto& folder : folders) EXPECT_EQ(Mode(folder), 0700u) << folder;
  for (const auto& file : files) EXPECT_EQ(Mode(file), 0600u) << file;

  // Made by an earlier version, or by hand: the next start tightens them.
  for (const auto& folder : folders) fs::permissions(folder, fs::perms(0755));
  for (const auto& file : files) fs::permissions(file, fs::perms(0644));
  // Clears what the first login left in memory, so the second start has to work from the files
  // just loosened.
  g_Account = AccountInfo();
  g_Options = OptionsInfo();
  ASSERT_TRUE(Start());
  for (const auto& folder : folders) EXPECT_EQ(Mode(folder), 0700u) << folder;
  for (const auto& file : files) EXPECT_EQ(Mode(file), 0600u) << file;
  umask(oldMask);
}

TEST_F(StartupTest, TheSipHandlerAndItsIconAreRewrittenOnlyWhenTheyChange) {
  host.loginScript = [](FakeWidgetSurface& w) { w.Click(IDC_BTN_CANCEL); };
  EXPECT_FALSE(Start());
  const std::string handler = paths.applicationsFolder + "/wrenfoil-sip.desktop";
  // A day back is far beyond any timestamp granularity, so a rewrite is sure to change the time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const std::string& file : {handler, paths.iconFile}) fs::last_write_time(file, old);

  g_DataDB.Close();
  EXPECT_FALSE(Start());
  // An unchanged time shows that the file was compared and left alone, not written again with the
  // same content.
  EXPECT_EQ(fs::last_write_time(handler), old);
  EXPECT_EQ(fs::last_write_time(paths.iconFile), old);

  // A moved program changes the command: the entry follows.
  g_DataDB.Close();
  paths.executablePath = "/usr/local/bin/wrenfoil";
  EXPECT_FALSE(Start());
  EXPECT_NE(fs::last_write_time(handler), old);
  std::ifstream in(handler);
  const std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(entry.find("Exec=\"/usr/local/bin/wrenfoil\" %u\n"), std::string::npos);
  // The icon does not depend on the program's path, so it keeps its old time while the entry is
  // rewritten.
  EXPECT_EQ(fs::last_write_time(paths.iconFile), old);
}

// The three blocks go in the order of the start's steps, and each undoes its damage so that the
// next start gets one step further.
TEST_F(StartupTest, FailuresEndTheStartWithTheirMessage) {
  {
    // data/ is a file: Data.db cannot be made.
    fs::create_directories(paths.userRoot);
    // An ordinary file under this name keeps the folder from being created.
    std::ofstream(paths.userRoot + "data") << "";
    EXPECT_FALSE(Start());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Open database failed, Wrenfoil will be exit."});
    EXPECT_EQ(host.prompts.questions[0].flags, static_cast<unsigned>(kMbIconInformation));
    fs::remove(paths.userRoot + "data");
  }
  {
    // A Data.db that is no database: it opens, but no table can be made or read.
    host.prompts.questions.clear();
    fs::create_directories(paths.userRoot + "data");
    std::ofstream(paths.userRoot + "data/Data.db") << std::string(4096, 'x');
    EXPECT_FALSE(Start());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Open the DB option table failed, Wrenfoil will be exit!"});
    // The open itself succeeded here, so the database is closed before its file is removed.
    g_DataDB.Close();
    fs::remove(paths.userRoot + "data/Data.db");
  }
  {
    host.prompts.questions.clear();
    // The database is sound again by now, so the start reaches the skin and fails there.
    host.skinAccepted = false;
    EXPECT_FALSE(Start());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Failed to set the ui path or the ui path isn't exist!"});
    EXPECT_EQ(host.prompts.questions[0].flags, static_cast<unsigned>(kMbOk));
  }
}

TEST_F(StartupTest, ALoginThatStoresTheAccountLeadsToTheMainFrame) {
  host.loginScript = Login;
  ASSERT_TRUE(Start());
  EXPECT_EQ(host.framesCreated, 1);
  EXPECT_EQ(g_Account.UserName, "alice");
  g_DataDB.Close();

  // Next time the automatic sign-in needs no dialog.
  g_Account = AccountInfo();
  // With both globals emptied, the user name and sign-in address checked below can only come from
  // the databases.
  g_Options = OptionsInfo();
  host.loginWindows = 0;
  ASSERT_TRUE(Start());
  EXPECT_EQ(host.loginWindows, 0);
  EXPECT_EQ(g_Account.UserName, "alice");
  EXPECT_EQ(g_Options.AutoLoginSIPUri, "sip:alice@127.0.0.1:5060");
}

// One good login sets up an account that would sign in by itself; each case then damages it
// further, first the stored password, then the whole folder. The cases depend on this order, as
// the first needs the folder that the second deletes.
TEST_F(StartupTest, AnAutomaticSignInThatCannotBeUsedShowsTheLogin) {
  host.loginScript = Login;
  ASSERT_TRUE(Start());
  g_DataDB.Close();
  const std::string folder =
      paths.userRoot + "Users/" + WrenfoilStores::AccountFolderName("sip:alice@127.0.0.1:5060");

  struct Case {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"damaged password",
       [&] {
         // The ASSERT lines leave only this lambda when they fail, and the loop goes on with its
         // start.
         HalvSQL db;
         ASSERT_TRUE(db.Open(folder + "/Users.db"));
         // The percent sign and the hyphen are outside the standard Base64 alphabet, so this text
         // cannot be a stored password.
         ASSERT_TRUE(db.Exec("update User set Password = ?", {"%%not-base64-cipher%%"}));
       }},
      {"account folder gone", [&] { fs::remove_all(folder); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    g_Account = AccountInfo();
    g_Options = OptionsInfo();
    host.loginWindows = 0;
    // The dialog is cancelled, so Start returns false either way; the count of login windows is
    // what proves that the automatic sign-in was given up.
    host.loginScript = [](FakeWidgetSurface& w) { w.Click(IDC_BTN_CANCEL); };
    EXPECT_FALSE(Start());
    EXPECT_EQ(host.loginWindows, 1);
    // The next case starts again in the same process and needs the main database closed.
    g_DataDB.Close();
  }
}

TEST_F(StartupTest, MainFrameFailureEndsTheStart) {
  host.loginScript = Login;
  // The login succeeds, so the refused frame is the only thing left to stop the start.
  host.frameCreated = false;
  EXPECT_FALSE(Start());
  // This counts as an error, in contrast to the second copy, which leaves with 0.
  EXPECT_NE(app->exitCode(), 0);
}

}  // namespace
}  // namespace wrenfoil_test
