#pragma once
// The application object: turns the freshly started program into a running softphone.
// It makes sure only one copy runs (the command line is not read: a sip: URL given to a
// later start goes no further than the already-running message), registers the
// program as the sip: URL handler, writes the skin out of the program's resources,
// opens Data.db with its Options row, loads the skin and the options, obtains a complete
// account (automatic sign-in, else the login dialog) and has the main frame created.
//
// Thread: GUI thread only, before and during the event loop.

#include <memory>
#include <string>

#include "app/shell/auto_start.h"
#include "app/stores/crypto.h"
#include "app/stores/last_login_store.h"
#include "app/dialogs/login_dlg.h"
#include "app/stores/wrenfoil_stores.h"
#include "platform/gui/widget_surface.h"

class CWrenfoilApp;

// What the start-up needs from the desktop; the program's host builds it on Qt.
class AppHost {
 public:
  virtual ~AppHost() = default;
  // Questions before any window of ours exists.
  virtual Prompter& prompter() = 0;
  // True when no other copy runs.
  virtual bool AcquireSingleInstance() = 0;
  // Gives the skin kit the skin folder; false when the skin there cannot be loaded.
  virtual bool SetSkinPath(const std::string& folder) = 0;
  virtual std::unique_ptr<WidgetSurface> CreateLoginWindow() = 0;
  virtual void OpenLink(const std::string& url) = 0;
  // Creates the main frame and its window, and shows it; false when it cannot.
  virtual bool CreateMainFrame(CWrenfoilApp& app) = 0;
  // Releases the main frame and the skin.
  virtual void ReleaseMainFrame() = 0;
};

class CWrenfoilApp {
 public:
  struct Paths {
    std::string userRoot;        // with its trailing '/'
    std::string executablePath;  // what the sip: handler and the automatic start run
    std::string settingsFile;    // LastLoginStore
    std::string autostartEntry;  // AutoStart
    std::string applicationsFolder;  // where the sip: handler entry goes
    std::string iconFile;            // the program's icon in the desktop's icon theme
  };

  // The icon's name in the desktop's icon theme (the entries' Icon=).
  static constexpr const char* kIconName = "wrenfoil";

  CWrenfoilApp(AppHost& host, Paths paths, const Crypto& crypto);

  // The start-up; false ends the program before its event loop, with exitCode().
  bool InitInstance();
  int ExitInstance();
  int exitCode() const { return exitCode_; }

  // Takes the rights of the group and of others from the data root, its folders, the
  // databases, the key file and the settings file.
  void SecureUserData();
  void RegisterSipProtocol();
  void ExtractSkinFiles();
  void LoadOptions();
  void LoadAutoLoginAccount() { stores_.LoadAutoLoginAccount(); }
  bool SaveAccount() { return stores_.SaveAccount(); }
  bool optionsLoaded() const { return optionsLoaded_; }

  // The account can register: user name, a password that decrypts to a non-empty
  // text, SIP server, and a port of at least 1.
  static bool IsAccountComplete(const AccountInfo& account, const Crypto& crypto);

  WrenfoilStores& stores() { return stores_; }
  LoginContext& login() { return login_; }
  const Paths& paths() const { return paths_; }

 private:
  AppHost& host_;
  Paths paths_;
  WrenfoilStores stores_;
  LastLoginStore lastLogin_;
  AutoStart autoStart_;
  LoginContext login_;
  bool optionsLoaded_ = false;
  int exitCode_ = 0;
};

// The start-up's message texts.
namespace startup_text {
inline constexpr const char* kAlreadyRunning = "The Wrenfoil is running already!";
inline constexpr const char* kOpenDatabaseFailed = "Open database failed, Wrenfoil will be exit.";
inline constexpr const char* kOptionsTableFailed = "Open the DB option table failed, Wrenfoil will be exit!";
inline constexpr const char* kSkinPathFailed = "Failed to set the ui path or the ui path isn't exist!";
}  // namespace startup_text
