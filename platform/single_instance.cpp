#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include "mail/mx_exception.h"

namespace {

constexpr char kRaiseRequest[] = "raise\n";
constexpr char kRaiseAnswer[] = "raised\n";

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {}

TSingleInstance::~TSingleInstance() {
  if (server_) server_->close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

QString TSingleInstance::ServerName(const QString& folder) {
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  const QByteArray key = (canonical.isEmpty() ? QDir::cleanPath(folder) : canonical).toUtf8();
  const QString name =
      "Torvane-" + QString::fromLatin1(
                       QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
  // In the user's own runtime folder (mode 0700), where no other user can put a socket
  // of that name first.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

bool TSingleInstance::Acquire(const QString& folder) {
  folder_ = folder;
  const std::string path = QDir(folder).filePath(kInstanceLockFileName).toStdString();
  // Close-on-exec: the converter and other programs started from here must not keep the
  // lock alive after this program ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw EMxException("Cannot open file \"" + path + "\": " + std::strerror(errno));
  }
  int result = 0;
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    ::close(fd);
    return false;
  }
  lock_fd_ = fd;
  return true;
}

void TSingleInstance::Listen(std::function<void()> raise) {
  raise_ = std::move(raise);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = ServerName(folder_);
  // A socket left by a program that was killed; the lock says none is running.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) return;  // later starts then end without raising this one
  connect(server_.get(), &QLocalServer::newConnection, this, [this]() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      connect(client, &QLocalSocket::readyRead, this, [this, client]() {
        if (!client->canReadLine()) return;
        const QByteArray request = client->readLine();
        if (request == kRaiseRequest && raise_) raise_();
        client->write(kRaiseAnswer);
        client->flush();
        client->disconnectFromServer();
      });
    }
  });
}

bool TSingleInstance::AskToRaise(const QString& folder, int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(ServerName(folder));
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kRaiseRequest);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeout_ms)) return false;
  }
  return socket.readLine() == kRaiseAnswer;
}
