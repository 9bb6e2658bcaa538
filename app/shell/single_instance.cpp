#include "app/shell/single_instance.h"

#include <QCryptographicHash>
#include <QLockFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

SingleInstance::SingleInstance(std::string root, std::string runtimeFolder)
    : root_(std::move(root)), runtimeFolder_(std::move(runtimeFolder)) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::RuntimeFolderFromEnvironment() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  return folder ? std::string(folder) : std::string();
}

bool SingleInstance::IsPrivateFolder(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return false;
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string SingleInstance::LockPath() const {
  if (!IsPrivateFolder(runtimeFolder_)) return root_ + "wrenfoil.lock";
  // One user's runtime folder serves all of that user's data roots: the name tells them apart.
  const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(root_), QCryptographicHash::Sha1);
  std::string folder = runtimeFolder_;
  if (folder.back() != '/') folder += '/';
  return folder + "wrenfoil-" + digest.toHex().left(16).toStdString() + ".lock";
}

bool SingleInstance::Acquire() {
  lock_ = std::make_unique<QLockFile>(QString::fromStdString(LockPath()));
  // A lock left by a copy that died is taken over (QLockFile checks the holder's process).
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    lock_.reset();
    return false;
  }
  // The runtime folder may be cleaned of files left alone for 6 hours; a sticky file is
  // kept (XDG Base Directory specification), so the lock lasts as long as the program.
  struct stat info {};
  const std::string path = LockPath();
  if (stat(path.c_str(), &info) == 0) chmod(path.c_str(), (info.st_mode & 07777) | S_ISVTX);
  return true;
}
