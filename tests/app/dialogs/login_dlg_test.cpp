// The login dialog over a fake widget surface: the stored accounts it lists and
// preselects, the entry checks, what OK fills in, automatic start, and the login rounds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/shell/product_links.h"
#include "app/shell/frame_fixture.h"

namespace wrenfoil_test {
namespace {

using namespace login_ids;

// Accounts are prepared on disk with StoreAccount; scripts then act as the user on a fake surface,
// and the tests read g_Account, the surface's messages and the files afterwards.
class LoginTest : public FrameTest {
 protected:
  // Stores an account the way a sign-in does.
  void StoreAccount(const std::string& user, const std::string& server, int port, int regVal = 120) {
    AccountInfo a;
    a.UserName = user;
    crypto.Encrypt("pw-" + user, a.Password);
    a.AuthName = user + "-auth";
    a.ProxyServer = server;
    a.ProxyPort = port;
    a.RegVal = regVal;
    a.Tls = 1;
    a.Srtp = 1;
    a.SIPUri = "sip:" + user + "@" + server + ":" + std::to_string(port);
    // SaveAccount takes no argument: it stores what is in g_Account. The account is reset
    // afterwards, so whatever a test later finds there was put there by the dialog.
    g_Account = a;
    ASSERT_TRUE(stores.SaveAccount());
    g_Account = AccountInfo();
  }

  // Sets only the entries a login cannot do without; the other fields keep what the dialog or the
  // test gave them.
  void Fill(FakeWidgetSurface& w, const std::string& user, const std::string& password, const std::string& server,
            const std::string& port) {
    w.SetText(IDC_CMB_USERNAME, user);
    w.SetText(IDC_PWD_PASSWORD, password);
    w.SetText(IDC_EDT_PROXYSERVER, server);
    w.SetText(IDC_EDT_PROXYPORT, port);
  }

  FakeWidgetSurface window{LoginIds()};
};

TEST_F(LoginTest, ListsStoredAccountsAndPreselectsTheLastOneIgnoringCase) {
  StoreAccount("alice", "sip.example.org", 5060);
  StoreAccount("bob", "pbx.example.org", 5080);
  // Folders that are no account are left out.
  std::filesystem::create_directories(root / "Users/empty");
  // Two kinds of bad folder: one without a Users.db, and one whose Users.db cannot be read as a
  // database. Neither may add a row or keep the good accounts from being listed.
  std::filesystem::create_directories(root / "Users/junk");
  std::ofstream(root / "Users/junk/Users.db") << "not a database";
  // Saved in capitals while the account is stored as "bob": the match ignores case, and the list
  // shows the stored spelling.
  lastLogin.Save("BOB");

  CLoginDlg dialog(login, window);
  dialog.OnInitDialog();
  ASSERT_EQ(window.ItemCount(IDC_CMB_USERNAME), 2);
  // Asked for and not assumed, as the test does not depend on the order in which the accounts are
  // listed.
  const int selected = window.CurrentIndex(IDC_CMB_USERNAME);
  EXPECT_EQ(window.ItemText(IDC_CMB_USERNAME, selected), "bob");
  // The form is filled from the account, but the password is typed again.
  EXPECT_EQ(window.GetText(IDC_EDT_PROXYSERVER), "pbx.example.org");
  EXPECT_EQ(window.GetText(IDC_EDT_PROXYPORT), "5080");
  EXPECT_EQ(window.GetText(IDC_EDT_AUTHNAME), "bob-auth");
  EXPECT_EQ(window.GetText(IDC_EDT_REGVAL), "120");
  EXPECT_TRUE(window.GetCheck(IDC_CHK_TLS));
  EXPECT_TRUE(window.GetCheck(IDC_CHK_SRTP));
  EXPECT_EQ(window.GetText(IDC_PWD_PASSWORD), "");
  // Preselecting also loads the account into g_Account, which StoreAccount had left empty.
  EXPECT_EQ(g_Account.UserName, "bob");
  EXPECT_FALSE(dialog.expanded());
  EXPECT_EQ(window.heightPx, CLoginDlg::kCollapsedHeightPx);

  // Choosing the other account refills the fields, not the password.
  window.SetText(IDC_PWD_PASSWORD, "typed");
  // With two rows, 1 - selected is the other one: 0 gives 1 and 1 gives 0.
  window.Select(IDC_CMB_USERNAME, 1 - selected);
  EXPECT_EQ(window.GetText(IDC_EDT_PROXYSERVER), "sip.example.org");
  EXPECT_EQ(window.GetText(IDC_PWD_PASSWORD), "typed");
}

TEST_F(LoginTest, WithoutAccountsTheListIsEmptyAndNothingSelected) {
  CLoginDlg dialog(login, window);
  dialog.OnInitDialog();
  EXPECT_EQ(window.ItemCount(IDC_CMB_USERNAME), 0);
  // -1 means that no row is selected.
  EXPECT_EQ(window.CurrentIndex(IDC_CMB_USERNAME), -1);
  EXPECT_TRUE(g_Account.UserName.empty());
}

TEST_F(LoginTest, IncompleteOrOutOfRangeEntriesKeepTheDialogOpen) {
  // Port 0 lies within the range 0 to 65535, so it passes the number check and is refused as a
  // missing entry instead. 65536 and 3601 are each one above their limit, and "50x" shows that
  // digits followed by other text are no number.
  const struct {
    const char* name;
    const char *user, *password, *server, *port, *regVal;
    const char* message;
  } cases[] = {
      {"no user", "", "pw", "srv", "5060", "", kIncompleteAccountText},
      {"no password", "u", "", "srv", "5060", "", kIncompleteAccountText},
      {"no server", "u", "pw", "", "5060", "", kIncompleteAccountText},
      {"port 0", "u", "pw", "srv", "0", "", kIncompleteAccountText},
      {"port too big", "u", "pw", "srv", "65536", "", "Please enter an integer between 0 and 65535."},
      {"port not a number", "u", "pw", "srv", "50x", "", "Please enter an integer between 0 and 65535."},
      {"interval too long", "u", "pw", "srv", "5060", "3601", "Please enter an integer between 0 and 3600."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWidgetSurface w(LoginIds());
    CLoginDlg dialog(login, w);
    // The surface is run directly here and not through DoModal, so the script has to initialise
    // the dialog itself before it fills in the fields.
    w.modalScript = [&](FakeWidgetSurface& s) {
      dialog.OnInitDialog();
      Fill(s, c.user, c.password, c.server, c.port);
      s.SetText(IDC_EDT_REGVAL, c.regVal);
      s.Click(IDC_BTN_LOGIN);
      ASSERT_EQ(s.questions.size(), 1u);
      EXPECT_EQ(s.questions[0].text, c.message);
      // The refused login must have left the dialog open for this click to end it; a login that
      // went through would give another result than kIdCancel.
      s.Click(IDC_BTN_CANCEL);
    };
    EXPECT_EQ(w.RunModal(), kIdCancel);
    EXPECT_TRUE(g_Account.UserName.empty());
  }
}

TEST_F(LoginTest, OkFillsTheAccountWithTheEncryptedPasswordAndRemembersTheUser) {
  CLoginDlg dialog(login, window);
  window.modalScript = [&](FakeWidgetSurface& w) {
    // No registration interval is entered and TLS is not ticked, so both must come out as 0 below,
    // while SRTP, which is ticked, becomes 1.
    Fill(w, "carol", "s3cret", "pbx.example.org", "5070");
    w.SetText(IDC_EDT_AUTHNAME, "carol-id");
    w.SetText(IDC_EDT_USERDOMAIN, "example.org");
    w.SetText(IDC_EDT_STUNSERVER, "stun.example.org");
    w.SetText(IDC_EDT_STUNPORT, "3478");
    w.SetCheck(IDC_CHK_SRTP, true);
    w.SetCheck(IDC_CHK_AUTOSIGNIN, true);
    w.Click(IDC_BTN_LOGIN);
  };
  ASSERT_EQ(dialog.DoModal(), kIdOk);
  EXPECT_EQ(g_Account.UserName, "carol");
  // Put together from user, server and port; the user domain, example.org, is kept apart and does
  // not enter the address.
  EXPECT_EQ(g_Account.SIPUri, "sip:carol@pbx.example.org:5070");
  EXPECT_EQ(g_Account.ProxyPort, 5070);
  EXPECT_EQ(g_Account.AuthName, "carol-id");
  EXPECT_EQ(g_Account.UserDomain, "example.org");
  EXPECT_EQ(g_Account.StunServer, "stun.example.org");
  EXPECT_EQ(g_Account.StunServerPort, 3478);
  EXPECT_EQ(g_Account.RegVal, 0);
  EXPECT_EQ(g_Account.Srtp, 1);
  EXPECT_EQ(g_Account.Tls, 0);
  EXPECT_TRUE(g_Account.AutoSignIn);
  // Two checks, as neither is enough alone: the stored text differs from the entry, and decrypting
  // it gives the entry back.
  EXPECT_NE(g_Account.Password, "s3cret");
  std::string plain;
  ASSERT_TRUE(crypto.Decrypt(g_Account.Password, plain));
  EXPECT_EQ(plain, "s3cret");
  EXPECT_EQ(lastLogin.Read(), "carol");
}

TEST_F(LoginTest, AutomaticStartIsWrittenAndRemoved) {
  // One complete login in a dialog of its own, with the automatic start box set as asked; the
  // entry on disk carries over from one call to the next.
  const auto loginWith = [&](bool autoRun) {
    FakeWidgetSurface w(LoginIds());
    CLoginDlg dialog(login, w);
    w.modalScript = [&](FakeWidgetSurface& s) {
      Fill(s, "u", "pw", "srv", "5060");
      s.SetCheck(IDC_CHK_AUTORUN, autoRun);
      s.Click(IDC_BTN_LOGIN);
    };
    EXPECT_EQ(dialog.DoModal(), kIdOk);
    return w.GetCheck(IDC_CHK_AUTORUN);
  };
  loginWith(true);
  const std::string entry = root / "autostart/wrenfoil.desktop";
  ASSERT_TRUE(std::filesystem::exists(entry));
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The path is quoted, as a desktop entry needs for one that contains spaces, and the line break
  // in the searched text shows that no arguments follow it.
  EXPECT_NE(text.find("Exec=\"/opt/wrenfoil/wrenfoil\"\n"), std::string::npos);
  EXPECT_TRUE(autoStart.IsSet());
  // Logging in again with it on leaves the unchanged entry alone.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(entry, old);
  loginWith(true);
  EXPECT_EQ(std::filesystem::last_write_time(entry), old);

  // The next dialog shows it set; turning it off removes the entry.
  FakeWidgetSurface next(LoginIds());
  CLoginDlg dialog(login, next);
  // Initialising is enough: the box must be set from the entry on disk, without a login in this
  // dialog.
  dialog.OnInitDialog();
  EXPECT_TRUE(next.GetCheck(IDC_CHK_AUTORUN));
  loginWith(false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(autoStart.IsSet());
}

TEST_F(LoginTest, AutomaticStartFailuresAreReported) {
  // The entry's folder cannot be made: a file stands in its place.
  std::ofstream(root / "autostart") << "";
  FakeWidgetSurface w(LoginIds());
  CLoginDlg dialog(login, w);
  w.modalScript = [&](FakeWidgetSurface& s) {
    Fill(s, "u", "pw", "srv", "5060");
    s.SetCheck(IDC_CHK_AUTORUN, true);
    s.Click(IDC_BTN_LOGIN);
  };
  // The login itself still succeeds: a failed automatic start costs the user one message, not the
  // sign-in.
  EXPECT_EQ(dialog.DoModal(), kIdOk);
  ASSERT_EQ(w.questions.size(), 1u);
  EXPECT_EQ(w.questions[0].text, "Wrenfoil could not set itself to start when you log in.");
}

TEST_F(LoginTest, APasswordTooLongForTheCipherIsRefused) {
  CLoginDlg dialog(login, window);
  window.modalScript = [&](FakeWidgetSurface& w) {
    // One byte over the limit, the shortest password that must be refused.
    Fill(w, "u", std::string(Crypto::kMaxPlainBytes + 1, 'p'), "srv", "5060");
    w.Click(IDC_BTN_LOGIN);
    EXPECT_EQ(w.questions.size(), 1u);
    // The dialog is still open after the message, and the cancelled run leaves no password in
    // g_Account.
    w.Click(IDC_BTN_CANCEL);
  };
  EXPECT_EQ(dialog.DoModal(), kIdCancel);
  EXPECT_TRUE(g_Account.Password.empty());
}

TEST_F(LoginTest, AdvancedTogglesTheLowerHalf) {
  CLoginDlg dialog(login, window);
  dialog.OnInitDialog();
  window.Click(IDC_BTN_ADVANCED);
  EXPECT_TRUE(dialog.expanded());
  EXPECT_EQ(window.heightPx, CLoginDlg::kExpandedHeightPx);
  // The second click goes back to the collapsed height, so the button toggles and does not only
  // expand.
  window.Click(IDC_BTN_ADVANCED);
  EXPECT_EQ(window.heightPx, CLoginDlg::kCollapsedHeightPx);
  // A click on the picture opens the help address through the host, which records it instead of
  // starting a browser.
  window.Click(IDC_PIC_LOGIN);
  EXPECT_EQ(host.urls, std::vector<std::string>{kWrenfoilHelpUrl});
}

TEST_F(LoginTest, EnterLogsInWhereverTheFocusIsAndEscapeCancels) {
  const struct {
    const char* name;
    const char* password;
    KeyEvent key;
    int result;
    std::size_t messages;
  } cases[] = {
      {"enter with a complete entry", "pw", {.key = KeyEvent::kEnter, .text = "\r"}, kIdOk, 0},
      // The message, and the dialog still open: the run ends without a result.
      {"enter with an incomplete entry", "", {.key = KeyEvent::kEnter, .text = "\r"}, kIdCancel, 1},
      {"escape", "pw", {.key = KeyEvent::kEscape, .text = "\x1b"}, kIdCancel, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, "dave" from the first case would still be there when the later ones
    // expect an empty name.
    g_Account = AccountInfo();
    FakeWidgetSurface w(LoginIds());
    CLoginDlg dialog(login, w);
    w.modalScript = [&](FakeWidgetSurface& s) {
      Fill(s, "dave", c.password, "srv", "5060");
      // True means that the dialog took the key itself. The script clicks nothing, so only the key
      // can bring about the result.
      EXPECT_TRUE(s.Key(c.key));
    };
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(w.questions.size(), c.messages);
    EXPECT_EQ(g_Account.UserName, c.result == kIdOk ? "dave" : "");
  }
  // Other keys are the controls' own.
  CLoginDlg dialog(login, window);
  // False leaves the key to the control that has the focus; a dialog that took it would make
  // typing impossible.
  EXPECT_FALSE(window.Key({.key = 'A', .text = "a"}));
}

TEST_F(LoginTest, RoundsEndAfterTheThirdRefusedAccountOrAtACancel) {
  // OK with an entry the store refuses: the Users folder cannot hold account folders.
  std::ofstream(root / "Users") << "";
  int rounds = 0;
  loginScript = [&](FakeWidgetSurface& w) {
    ++rounds;
    Fill(w, "u", "pw", "srv", "5060");
    w.Click(IDC_BTN_LOGIN);
  };
  FakeWidgetSurface prompter;
  EXPECT_FALSE(RunLoginRounds(login, stores, prompter));
  EXPECT_EQ(rounds, 3);
  // One message for each refused round, the third included, so the user also learns why the last
  // attempt ended.
  ASSERT_EQ(prompter.questions.size(), 3u);
  EXPECT_EQ(prompter.questions[2].text, kIncompleteAccountText);
  EXPECT_EQ(prompter.questions[2].flags, static_cast<unsigned>(kMbIconInformation));

  rounds = 0;
  prompter.questions.clear();
  loginScript = [&](FakeWidgetSurface& w) {
    // Round 1 is refused and gives the single message; round 2 is cancelled, which ends the rounds
    // at once and adds no message.
    if (++rounds == 2) {
      w.Click(IDC_BTN_CANCEL);
      return;
    }
    Fill(w, "u", "pw", "srv", "5060");
    w.Click(IDC_BTN_LOGIN);
  };
  EXPECT_FALSE(RunLoginRounds(login, stores, prompter));
  EXPECT_EQ(rounds, 2);
  EXPECT_EQ(prompter.questions.size(), 1u);
}

}  // namespace
}  // namespace wrenfoil_test
