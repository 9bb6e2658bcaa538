// The Wrenfoil program: the application object on the Qt host.

#include <QApplication>

#include "app/shell/auto_start.h"
#include "app/stores/cipher_key_file.h"
#include "app/stores/crypto.h"
#include "app/shell/desktop_entry.h"
#include "app/shell/halv_utility.h"
#include "app/stores/last_login_store.h"
#include "app/shell/qt_app_host.h"
#include "app/shell/wrenfoil_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Wrenfoil");
  QApplication::setOrganizationName("Halvero");
  // The program lives on in the tray when its windows are closed.
  QApplication::setQuitOnLastWindowClosed(false);

  CWrenfoilApp::Paths paths;
  HalvUtility::GetUserRoot(paths.userRoot, 0);
  paths.executablePath = QCoreApplication::applicationFilePath().toStdString();
  paths.settingsFile = LastLoginStore::DefaultSettingsFile();
  paths.autostartEntry = AutoStart::DefaultEntryPath();
  paths.applicationsFolder = DesktopEntry::ApplicationsFolder();
  paths.iconFile = DesktopEntry::IconFile(CWrenfoilApp::kIconName);

  const Crypto crypto;
  QtAppHost host(paths.userRoot);
  CWrenfoilApp app(host, paths, crypto);

  // The command line is not read (a sip: URL the desktop passes is left alone).
  if (!app.InitInstance()) return app.ExitInstance();
  application.exec();
  return app.ExitInstance();
}
