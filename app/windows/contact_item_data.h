#pragma once
// What the contacts tree keeps for one contact item. The tree owns it; a move between
// groups or a status change keeps the same record, so whatever refers to the contact by
// its key (its chat window) is not disturbed.

#include <string>

struct ContactItemData {
  std::string name;      // display name
  std::string sipUri;    // the contact's key
  std::string status;    // presence text of the third line; "Offline" when offline
  std::string iconPath;  // the avatar's icon file
};
