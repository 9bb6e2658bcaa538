#pragma once
// Starting the program when the user logs in: an XDG autostart entry
// (<autostart folder>/wrenfoil.desktop). Turning it off removes the entry.
//
// Thread: GUI thread only.

#include <string>

class AutoStart {
 public:
  explicit AutoStart(std::string entryPath) : entryPath_(std::move(entryPath)) {}
  virtual ~AutoStart() = default;

  // The entry of this user's autostart folder.
  static std::string DefaultEntryPath();

  // False when the entry cannot be written or removed.
  virtual bool Set(const std::string& executablePath);
  virtual bool Clear();
  // True when the entry is there and starts a program.
  virtual bool IsSet() const;

 private:
  std::string entryPath_;
};
