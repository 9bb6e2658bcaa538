/*
 * Keeps calls as a plain list of ids, so an id added twice is still contained after one removal.
 */
#include "app/windows/conference.h"

#include <algorithm>

void Conference::Add(int sessionId) {
  if (sessionId >= 1) members_.push_back(sessionId);
}

bool Conference::Contains(int sessionId) const {
  return std::find(members_.begin(), members_.end(), sessionId) != members_.end();
}

void Conference::Remove(int sessionId) {
  auto it = std::find(members_.begin(), members_.end(), sessionId);
  if (it != members_.end()) members_.erase(it);
}
