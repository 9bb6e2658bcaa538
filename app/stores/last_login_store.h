#pragma once
// The last signed-in user name ("LastLogin"), kept in the settings file: by default
// ~/.config/Halvero/Wrenfoil.conf, and <WRENFOIL_HOME>/Wrenfoil.conf when WRENFOIL_HOME
// is set, so a separate home never touches the real one.
//
// Thread: GUI thread only.

#include <string>

class LastLoginStore {
 public:
  explicit LastLoginStore(std::string settingsFile) : settingsFile_(std::move(settingsFile)) {}

  // The settings file of this user (see above).
  static std::string DefaultSettingsFile();

  // An empty text when nothing is stored or the file cannot be read.
  std::string Read() const;
  // Nothing for an empty text; failures are silent. The file (and a folder made for it)
  // is readable by its owner only.
  void Save(const std::string& userName);

 private:
  std::string settingsFile_;
};
