/*
 * Works out the per-user data folder from the environment, and asks the password database for the
 * home folder only when HOME is unset or empty.
 */
#include "platform/paths/user_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace halvero::paths {

namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

}  // namespace

std::string userRoot() {
  if (const char* home = std::getenv("WRENFOIL_HOME"); home && *home) return home;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/Wrenfoil";
  return homeDirectory() + "/.local/share/Wrenfoil";
}

}  // namespace halvero::paths
