#include "app/shell/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <unistd.h>

#include "app/shell/halv_utility.h"

bool IsSipUrl(const std::string& text) {
  if (text.size() <= 4 || text.size() > SingleInstance::kMaxMessageBytes) return false;
  if (HalvUtility::CompareNoCase(text.substr(0, 4), "sip:") != 0) return false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

SingleInstance::SingleInstance(std::string root) : root_(std::move(root)) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::ServerName(const std::string& root) {
  const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(root), QCryptographicHash::Sha1);
  return "wrenfoil-" + std::to_string(getuid()) + "-" + digest.toHex().left(16).toStdString();
}

bool SingleInstance::Acquire(std::function<void(const std::string&)> onMessage) {
  lock_ = std::make_unique<QLockFile>(QString::fromStdString(root_ + "wrenfoil.lock"));
  // A lock left by a copy that died is taken over (QLockFile checks the holder's process).
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    lock_.reset();
    return false;
  }
  onMessage_ = std::move(onMessage);
  const QString name = QString::fromStdString(ServerName(root_));
  QLocalServer::removeServer(name);  // a socket file left by a copy that died
  server_ = new QLocalServer(this);
  // Only this user may hand us a URL.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (server_->listen(name)) connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
  return true;
}

void SingleInstance::OnConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // One message per connection, ended by a newline; a sender that sends more is cut off.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      buffer->append(socket->read(kMaxMessageBytes + 2 - buffer->size()));
      const qsizetype end = buffer->indexOf('\n');
      if (end < 0 && buffer->size() <= kMaxMessageBytes) return;
      const std::string message = end < 0 ? std::string() : buffer->left(end).toStdString();
      socket->disconnectFromServer();
      if (IsSipUrl(message) && onMessage_) onMessage_(message);
    });
  }
}

bool SingleInstance::SendToRunning(const std::string& message, int timeoutMs) const {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(ServerName(root_)));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(QByteArray::fromStdString(message + "\n"));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return true;
}
