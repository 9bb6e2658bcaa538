/*
 * Runs the sign-in dialog, from finding the stored accounts to saving the one entered.
 * LoadAccountList scans the user folders and LoadAccount copies the chosen account's row into the
 * fields and c_.account. OnOK checks the input and writes it back to c_.account, which
 * RunLoginRounds then asks the stores to save. accountFolders_ runs parallel to the rows of the
 * user name list, and one database object, c_.usersDb, is reopened for each folder in turn.
 */
#include "app/dialogs/login_dlg.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "app/stores/account_info.h"
#include "app/shell/auto_start.h"
#include "app/stores/crypto.h"
#include "app/stores/halv_sql.h"
#include "app/shell/halv_utility.h"
#include "app/stores/last_login_store.h"
#include "app/shell/product_links.h"
#include "app/stores/wrenfoil_stores.h"

using namespace login_ids;

namespace {

// sip:user@server[:port] gives user: the part before the last '@', after its first ':'.
std::string UserOfSipUri(const std::string& uri) {
  if (uri.find("sip:") == std::string::npos || uri.find('@') == std::string::npos) return {};
  // Cutting at the last '@' keeps one inside the user part: sip:a@b@server:5060 becomes sip:a@b,
  // then a@b.
  std::string user = uri.substr(0, uri.rfind('@'));
  const std::size_t colon = user.find(':');
  if (colon != std::string::npos) user = user.substr(colon + 1);
  return user;
}

}  // namespace

CLoginDlg::CLoginDlg(LoginContext& context, WidgetSurface& surface) : c_(context), surface_(surface) {
  surface_.SetListener(this);
}

// The surface outlives the dialog, so it must not keep a pointer to a destroyed listener.
CLoginDlg::~CLoginDlg() { surface_.SetListener(nullptr); }

// Initialises on every call, so a repeated round collapses the window and reads the accounts
// again.
int CLoginDlg::DoModal() {
  OnInitDialog();
  return surface_.RunModal();
}

void CLoginDlg::OnInitDialog() {
  surface_.SetWindowSize(kWidthPx, kCollapsedHeightPx);
  expanded_ = false;
  surface_.CenterOnScreen();
  LoadAccountList(c_.usersFolder);
  // Depends on LoadAccountList having filled accountFolders_ and selected a row.
  LoadAccount();
  surface_.SetCheck(IDC_CHK_AUTORUN, c_.autoStart.IsSet());
  // "Sign me in automatically" starts unchecked every time.
  surface_.SetCheck(IDC_CHK_AUTOSIGNIN, false);
}

void CLoginDlg::LoadAccountList(const std::string& usersFolder) {
  accountFolders_.clear();
  // Saved and put back around the clearing, so a typed name is still there when no account is
  // found to select.
  const std::string typed = surface_.GetText(IDC_CMB_USERNAME);
  surface_.ClearItems(IDC_CMB_USERNAME);
  surface_.SetText(IDC_CMB_USERNAME, typed);

  // Sorted, so the order does not depend on the file system.
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  // With the error code, a users folder that is missing or cannot be opened gives an empty loop
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(usersFolder, error)) {
    std::error_code typeError;
    if (entry.is_directory(typeError)) folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());

  for (const auto& folder : folders) {
    // Counts accepted accounts, not folders, so folders skipped below do not use up the limit.
    if (static_cast<int>(accountFolders_.size()) >= kMaxAccounts) break;
    const std::filesystem::path database = folder / "Users.db";
    std::error_code fileError;
    // Opening would create a missing file in a folder that is not an account.
    if (!std::filesystem::is_regular_file(database, fileError)) continue;
    c_.usersDb.Close();
    if (!c_.usersDb.Open(HalvUtility::AnsiToUtf8(database.string()))) continue;
    SqlTable table;
    // The order of these tests matters: the query must succeed and have a row, a column and a
    // non-null value before the value is dereferenced below.
    if (!c_.usersDb.GetTable("select SIPUri from User", {}, table) || table.rows.empty() || table.rows[0].empty() ||
        !table.rows[0][0])
      continue;
    const std::string user = UserOfSipUri(*table.rows[0][0]);
    if (user.empty()) continue;
    // Folder and list item are added together, and only after every check has passed, so row i
    // always belongs to accountFolders_[i].
    accountFolders_.push_back(folder.filename().string());
    surface_.AddItem(IDC_CMB_USERNAME, user);
  }
  c_.usersDb.Close();

  const std::string last = c_.lastLogin.Read();
  // The first account is the fallback; a match with the last login, ignoring case, replaces it.
  // With no accounts, -1 skips the selection.
  int selected = accountFolders_.empty() ? -1 : 0;
  for (int i = 0; i < static_cast<int>(accountFolders_.size()); ++i) {
    if (!last.empty() && HalvUtility::CompareNoCase(surface_.ItemText(IDC_CMB_USERNAME, i), last) == 0) {
      selected = i;
      break;
    }
  }
  if (selected >= 0) surface_.SetCurrentIndex(IDC_CMB_USERNAME, selected);
}

void CLoginDlg::LoadAccount() {
  const int index = surface_.CurrentIndex(IDC_CMB_USERNAME);
  // A typed name that matches no row has no folder to read, so the fields keep what the user
  // entered.
  if (accountFolders_.empty() || index < 0 || index >= static_cast<int>(accountFolders_.size())) return;
  const std::string& folder = accountFolders_[index];
  if (folder.empty()) return;
  c_.usersDb.Close();
  if (!c_.usersDb.Open(HalvUtility::AnsiToUtf8(c_.usersFolder + "/" + folder + "/Users.db"))) return;
  AccountInfo& a = c_.account;
  // Columns are matched by name, so their order in the table does not matter and unknown ones are
  // ignored.
  c_.usersDb.Exec("select * from User", {}, [&](int columns, const char* const* values, const char* const* names) {
    const auto atoi = [](const char* v) {
      int n = 0;
      // Text that does not start with a number leaves n at 0, and anything after the digits is
      // ignored: "5060x" gives 5060.
      std::from_chars(v, v + std::char_traits<char>::length(v), n);
      return n;
    };
    for (int i = 0; i < columns; ++i) {
      const char* v = values[i];
      // A null column is skipped, as the assignments below need a real string.
      if (!v || !names[i]) continue;
      const auto is = [&](const char* name) { return HalvUtility::CompareNoCase(names[i], name) == 0; };
      if (is("SIPUri")) a.SIPUri = v;
      else if (is("UserName")) a.UserName = v;
      else if (is("AuthName")) a.AuthName = v, surface_.SetText(IDC_EDT_AUTHNAME, v);
      else if (is("Password")) a.Password = v;  // the password field stays as it is
      else if (is("ProxyServer")) a.ProxyServer = v, surface_.SetText(IDC_EDT_PROXYSERVER, v);
      else if (is("ProxyPort")) a.ProxyPort = atoi(v), surface_.SetText(IDC_EDT_PROXYPORT, std::to_string(a.ProxyPort));
      else if (is("UserDomain")) a.UserDomain = v, surface_.SetText(IDC_EDT_USERDOMAIN, v);
      else if (is("StunServer")) a.StunServer = v, surface_.SetText(IDC_EDT_STUNSERVER, v);
      else if (is("StunServerPort"))
        a.StunServerPort = atoi(v), surface_.SetText(IDC_EDT_STUNPORT, std::to_string(a.StunServerPort));
      else if (is("RegVal")) a.RegVal = atoi(v), surface_.SetText(IDC_EDT_REGVAL, std::to_string(a.RegVal));
      else if (is("Tls")) a.Tls = atoi(v) == 1 ? 1 : 0, surface_.SetCheck(IDC_CHK_TLS, a.Tls == 1);
      else if (is("Srtp")) surface_.SetCheck(IDC_CHK_SRTP, atoi(v) == 1);
    }
    return 0;
  });
}

bool CLoginDlg::ReadNumber(int id, int maximum, int& value) {
  const std::string text = surface_.GetText(id);
  std::size_t begin = text.find_first_not_of(' ');
  std::size_t end = text.find_last_not_of(' ');
  // A blank field counts as 0 and succeeds; callers that need a number must test for 0 themselves.
  if (begin == std::string::npos) {
    value = 0;
    return true;
  }
  int number = 0;
  // The parse must end exactly at the last non-blank character. " 5060 " is read from positions 1
  // to 4 and accepted, while "50 60" stops early and is refused. On failure value is left
  // unchanged.
  const auto [ptr, error] = std::from_chars(text.data() + begin, text.data() + end + 1, number);
  if (error != std::errc() || ptr != text.data() + end + 1 || number < 0 || number > maximum) {
    surface_.MessageBox("Please enter an integer between 0 and " + std::to_string(maximum) + ".", "Wrenfoil",
                        kMbIconWarning);
    return false;
  }
  value = number;
  return true;
}

void CLoginDlg::OnOK() {
  int port = 0, regVal = 0, stunPort = 0;
  // Evaluation stops at the first bad field, so the user sees one message at a time.
  if (!ReadNumber(IDC_EDT_PROXYPORT, 65535, port) || !ReadNumber(IDC_EDT_REGVAL, 3600, regVal) ||
      !ReadNumber(IDC_EDT_STUNPORT, 65535, stunPort))
    return;
  const std::string userName = surface_.GetText(IDC_CMB_USERNAME);
  const std::string password = surface_.GetText(IDC_PWD_PASSWORD);
  const std::string proxyServer = surface_.GetText(IDC_EDT_PROXYSERVER);
  // Port 0 covers a blank field as well, because ReadNumber turns that into 0. The password has to
  // be present in the field, since LoadAccount does not fill it from the stored account.
  if (userName.empty() || password.empty() || proxyServer.empty() || port == 0) {
    surface_.MessageBox(kIncompleteAccountText, "Wrenfoil", kMbIconInformation);
    return;
  }
  std::string cipher;
  if (!c_.crypto.Encrypt(password, cipher)) {
    // Too long for the cipher, or no key: storing it would lose the password.
    surface_.MessageBox("The password cannot be stored: it is too long, or the key file cannot be read.",
                        "Wrenfoil", kMbIconWarning);
    return;
  }

  // Every check that can refuse the input lies above this point, so a rejected form leaves
  // c_.account untouched.
  AccountInfo& a = c_.account;
  a.UserName = userName;
  a.Password = cipher;
  a.AuthName = surface_.GetText(IDC_EDT_AUTHNAME);
  a.ProxyServer = proxyServer;
  a.ProxyPort = port;
  a.RegVal = regVal;
  a.StunServer = surface_.GetText(IDC_EDT_STUNSERVER);
  a.StunServerPort = stunPort;
  a.UserDomain = surface_.GetText(IDC_EDT_USERDOMAIN);
  // The port is always included: user ann on server host with port 5060 gives sip:ann@host:5060, a
  // form UserOfSipUri can take apart.
  a.SIPUri = "sip:" + a.UserName + "@" + a.ProxyServer + ":" + std::to_string(a.ProxyPort);
  a.Tls = surface_.GetCheck(IDC_CHK_TLS) ? 1 : 0;
  a.Srtp = surface_.GetCheck(IDC_CHK_SRTP) ? 1 : 0;

  const bool autoRun = surface_.GetCheck(IDC_CHK_AUTORUN);
  // A failure here only warns; signing in goes on.
  const bool changed = autoRun ? c_.autoStart.Set(c_.executablePath) : c_.autoStart.Clear();
  if (!changed)
    surface_.MessageBox(autoRun ? "Wrenfoil could not set itself to start when you log in."
                                : "Wrenfoil could not remove its automatic start.",
                        "Wrenfoil", kMbIconWarning);

  a.AutoSignIn = surface_.GetCheck(IDC_CHK_AUTOSIGNIN);
  // LoadAccountList compares this name with the list items to preselect the account next time.
  c_.lastLogin.Save(a.UserName);
  surface_.EndDialog(kIdOk);
}

void CLoginDlg::OnAdvanced() {
  expanded_ = !expanded_;
  surface_.SetWindowSize(kWidthPx, expanded_ ? kExpandedHeightPx : kCollapsedHeightPx);
  // The height has just changed, so the old position would leave the window off centre.
  surface_.CenterOnScreen();
}

void CLoginDlg::OnCommand(int id) {
  switch (id) {
    case IDC_BTN_LOGIN: OnOK(); break;
    case IDC_BTN_CANCEL: surface_.EndDialog(kIdCancel); break;
    case IDC_BTN_ADVANCED: OnAdvanced(); break;
    case IDC_PIC_LOGIN:
      // openUrl may be unset, in which case a click on the picture does nothing.
      if (c_.openUrl) c_.openUrl(kWrenfoilHelpUrl);
      break;
    default: break;
  }
}

bool CLoginDlg::OnKey(const KeyEvent& key) {
  if (key.key == KeyEvent::kEnter) {
    OnOK();
    return true;
  }
  if (key.key == KeyEvent::kEscape) {
    surface_.EndDialog(kIdCancel);
    return true;
  }
  // Keys other than Enter and Escape are reported as not handled.
  return false;
}

void CLoginDlg::OnSelectionChange(int id) {
  if (id == IDC_CMB_USERNAME) OnSelchangeAccount();
}

// Returns true only once the account has been saved. Without a window, after a cancel or after
// three failed saves it returns false.
bool RunLoginRounds(LoginContext& context, WrenfoilStores& stores, Prompter& prompter) {
  std::unique_ptr<WidgetSurface> window = context.createWindow ? context.createWindow() : nullptr;
  if (!window) return false;
  // Declared after window, so it is destroyed first and its destructor can still detach from the
  // surface.
  CLoginDlg dialog(context, *window);
  for (int round = 1; round <= 3; ++round) {
    // A cancel ends all rounds at once; only a failed save leads to another one.
    if (dialog.DoModal() != kIdOk) return false;
    if (stores.SaveAccount()) return true;
    prompter.MessageBox(kIncompleteAccountText, "Wrenfoil", kMbIconInformation);
  }
  return false;
}
