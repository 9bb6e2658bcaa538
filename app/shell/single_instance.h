#pragma once
// One running copy per user root: a lock file held for the life of the process. It lives in
// the user's private runtime folder ($XDG_RUNTIME_DIR when that is the user's own folder
// and closed to everyone else), else in the data root (0700): never under a name another
// local user could take first in a shared folder. Nothing listens for later starts: a later
// start learns only that a copy runs, so no other program can hand the
// running copy anything to do.
//
// Thread: GUI thread only.

#include <memory>
#include <string>

class QLockFile;

class SingleInstance {
 public:
  // root: the per-user data root, with its trailing '/'; runtimeFolder: the runtime folder
  // to try first (empty: none).
  SingleInstance(std::string root, std::string runtimeFolder);
  ~SingleInstance();

  // True when no other copy of this root holds the lock; this copy then holds it until it
  // ends (a lock left by a copy that died is taken over).
  bool Acquire();

  // The lock file: <runtime folder>/wrenfoil-<hash of the root>.lock when the runtime
  // folder is private, else <root>wrenfoil.lock.
  std::string LockPath() const;

  // $XDG_RUNTIME_DIR, or empty when it is not set.
  static std::string RuntimeFolderFromEnvironment();
  // Whether a folder is private: a real folder (no link), owned by this user, with no
  // rights for the group or others.
  static bool IsPrivateFolder(const std::string& folder);

 private:
  std::string root_;
  std::string runtimeFolder_;
  std::unique_ptr<QLockFile> lock_;
};
