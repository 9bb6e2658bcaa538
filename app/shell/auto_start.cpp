/*
 * Login start is held in one file: writing the entry turns it on, deleting it turns it off, and
 * the state is read back from disk at each query, with no flag in memory.
 */
#include "app/shell/auto_start.h"

#include <filesystem>
#include <fstream>

#include "app/shell/desktop_entry.h"

std::string AutoStart::DefaultEntryPath() { return DesktopEntry::AutostartFolder() + "/wrenfoil.desktop"; }

bool AutoStart::Set(const std::string& executablePath) {
  if (executablePath.empty()) return false;
  return DesktopEntry::Write(entryPath_,
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Wrenfoil\n"
                             "Comment=SIP softphone\n"
                             "Exec=" + DesktopEntry::QuoteExecArgument(executablePath) + "\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n");
}

bool AutoStart::Clear() {
  std::error_code error;
  // Removing an entry that is not there sets no error, so clearing twice succeeds.
  std::filesystem::remove(entryPath_, error);
  return !error && !std::filesystem::exists(entryPath_, error);
}

// A bare "Exec=" with nothing after it does not count.
bool AutoStart::IsSet() const {
  std::ifstream in(entryPath_);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Exec=", 0) == 0 && line.size() > 5) return true;
  return false;
}
