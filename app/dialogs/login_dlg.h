#pragma once
// The login dialog: lists the accounts stored under Users/, preselects the one used last,
// fills the form from a chosen account, checks the entry, encrypts the password and fills
// the account record; it also turns the program's automatic start on or off. Storing the
// account is the caller's step (RunLoginRounds).
//
// Thread: GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/widget_surface.h"

class AutoStart;
class Crypto;
class HalvSQL;
class LastLoginStore;
class WrenfoilStores;
struct AccountInfo;

namespace login_ids {
constexpr int IDD_LOGIN = 171;
constexpr int IDC_PIC_LOGIN = 1000;
constexpr int IDC_PWD_PASSWORD = 1004;
constexpr int IDC_EDT_PROXYSERVER = 1005;
constexpr int IDC_EDT_PROXYPORT = 1006;
constexpr int IDC_CHK_AUTOSIGNIN = 1007;
constexpr int IDC_CHK_AUTORUN = 1008;
constexpr int IDC_BTN_ADVANCED = 1009;
constexpr int IDC_BTN_LOGIN = 1010;
constexpr int IDC_BTN_CANCEL = 1011;
constexpr int IDC_EDT_AUTHNAME = 1012;
constexpr int IDC_EDT_USERDOMAIN = 1013;
constexpr int IDC_EDT_REGVAL = 1014;
constexpr int IDC_CMB_USERNAME = 1015;
constexpr int IDC_EDT_STUNSERVER = 1016;
constexpr int IDC_EDT_STUNPORT = 1021;
constexpr int IDC_CHK_TLS = 1026;
constexpr int IDC_CHK_SRTP = 1027;
}  // namespace login_ids

// What a login needs around it.
struct LoginContext {
  std::string usersFolder;  // <root>Users
  HalvSQL& usersDb;
  AccountInfo& account;
  LastLoginStore& lastLogin;
  AutoStart& autoStart;
  const Crypto& crypto;
  std::string executablePath;  // what the automatic start runs
  std::function<std::unique_ptr<WidgetSurface>()> createWindow;
  std::function<void(const std::string&)> openUrl;  // the desktop's handler of a URL
};

class CLoginDlg : public WidgetListener {
 public:
  static constexpr int kMaxAccounts = 500;
  static constexpr int kCollapsedHeightPx = 283;
  static constexpr int kExpandedHeightPx = 508;
  static constexpr int kWidthPx = 345;

  CLoginDlg(LoginContext& context, WidgetSurface& surface);
  ~CLoginDlg() override;

  // Initialises the window and runs it modally: kIdOk after a valid entry.
  int DoModal();

  void OnInitDialog();
  void LoadAccountList(const std::string& usersFolder);
  void LoadAccount();
  void OnOK();
  void OnSelchangeAccount() { LoadAccount(); }
  void OnAdvanced();

  void OnCommand(int id) override;
  void OnSelectionChange(int id) override;
  // "Login" is the default button: Enter logs in wherever the focus is; Escape cancels.
  bool OnKey(const KeyEvent& key) override;

  bool expanded() const { return expanded_; }
  const std::vector<std::string>& accountFolders() const { return accountFolders_; }

 private:
  // The number of an edit, or nothing (after its message) when it is not a whole number
  // from 0 to maximum; an empty edit counts as 0.
  bool ReadNumber(int id, int maximum, int& value);

  LoginContext& c_;
  WidgetSurface& surface_;
  std::vector<std::string> accountFolders_;
  bool expanded_ = false;
};

// One dialog shown up to three times: false for a result other than OK or after the
// third refused account; true once an entered account is stored.
bool RunLoginRounds(LoginContext& context, WrenfoilStores& stores, Prompter& prompter);

// The message of an incomplete account, shown by the dialog and by the login rounds.
inline constexpr const char* kIncompleteAccountText =
    "Please enter the user name, password, SIP server and server port.";
