#include "app/stores/last_login_store.h"

#include <QSettings>

#include <cstdlib>
#include <filesystem>

#include "app/shell/halv_utility.h"

std::string LastLoginStore::DefaultSettingsFile() {
  const char* home = std::getenv("WRENFOIL_HOME");
  if (home && *home) return std::string(home) + "/Wrenfoil.conf";
  // Follows XDG_CONFIG_HOME, else ~/.config.
  return QSettings(QSettings::IniFormat, QSettings::UserScope, "Halvero", "Wrenfoil").fileName().toStdString();
}

std::string LastLoginStore::Read() const {
  QSettings settings(QString::fromStdString(settingsFile_), QSettings::IniFormat);
  return settings.value("LastLogin").toString().toStdString();
}

void LastLoginStore::Save(const std::string& userName) {
  if (userName.empty()) return;
  // The file names the accounts of this user: made private before it is first written
  // (the rewrite keeps the mode of the file it replaces).
  HalvUtility::CreatePrivateFolder(std::filesystem::path(settingsFile_).parent_path().string());
  HalvUtility::CreatePrivateFile(settingsFile_);
  {
    QSettings settings(QString::fromStdString(settingsFile_), QSettings::IniFormat);
    settings.setValue("LastLogin", QString::fromStdString(userName));
  }
  HalvUtility::MakePrivate(settingsFile_);
}
