#pragma once
// Desktop entry files (the freedesktop.org format): how the program registers itself as
// the sip: URL handler and for automatic start at login.
//
// Thread: any; each call works on its own file.

#include <string>

class DesktopEntry {
 public:
  // A program path as one Exec argument: always quoted, with the characters the format
  // reserves escaped, so a path with blanks or quotes stays one argument.
  static std::string QuoteExecArgument(const std::string& path);

  // Writes the file whole (through a temporary beside it), creating its folder, unless it
  // holds these contents already; false on any failure.
  static bool Write(const std::string& path, const std::string& contents);

  // $XDG_DATA_HOME/applications, else ~/.local/share/applications.
  static std::string ApplicationsFolder();
  // A 64 x 64 PNG icon of the user's icon theme: $XDG_DATA_HOME/icons/hicolor/64x64/apps/
  // <name>.png, else the same below ~/.local/share.
  static std::string IconFile(const std::string& name);
  // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
  static std::string AutostartFolder();
};
