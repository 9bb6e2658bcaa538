#pragma once
// The per-user root in place of the executable's folder for data: it holds data/, Users/,
// Skins/Wrenfoil/, RecordFiles/ and sound/. The application and the core library both
// place their files under it.

#include <string>

namespace halvero::paths {

// $WRENFOIL_HOME when set and not empty, else $XDG_DATA_HOME/Wrenfoil, else
// ~/.local/share/Wrenfoil; without a trailing '/'. The folder is not created here.
std::string userRoot();

}  // namespace halvero::paths
