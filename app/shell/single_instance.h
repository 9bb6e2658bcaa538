#pragma once
// One running copy per user root: a lock file held for the life of the process, and a
// local socket on which the running copy takes the sip: URL of a later start.
//
// Thread: GUI thread only; messages arrive through its event loop.

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLockFile;

class SingleInstance : public QObject {
 public:
  static constexpr int kMaxMessageBytes = 2048;

  // root: the per-user root; the lock file is <root>wrenfoil.lock.
  explicit SingleInstance(std::string root);
  ~SingleInstance() override;

  // True when no other copy holds the lock; this copy then listens, and each valid
  // message (a sip: URL of at most kMaxMessageBytes) is handed to onMessage.
  bool Acquire(std::function<void(const std::string&)> onMessage);

  // Hands a message to the running copy; false when none takes it in time.
  bool SendToRunning(const std::string& message, int timeoutMs) const;

  // The socket name of a root: the same for every start with that root.
  static std::string ServerName(const std::string& root);

 private:
  void OnConnection();

  std::string root_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  std::function<void(const std::string&)> onMessage_;
};

// True for a text a running copy may act on: "sip:" (any case) and no control characters.
bool IsSipUrl(const std::string& text);
