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

  // Writes the file whole (through a temporary beside it), creating its folder; false on
  // any failure.
  static bool Write(const std::string& path, const std::string& contents);

  // $XDG_DATA_HOME/applications, else ~/.local/share/applications.
  static std::string ApplicationsFolder();
  // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
  static std::string AutostartFolder();
};
