#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <string>

#include "mail/mx_exception.h"

namespace {

constexpr char kRaiseRequest[] = "raise\n";
constexpr char kRaiseAnswer[] = "raised\n";
// A connection that has sent no whole request after this long is closed.
constexpr int kRequestWaitMs = 5000;

// Whether `path` is a real folder (no link) owned by this user that no one else may
// enter.
bool OwnOnlyFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {}

TSingleInstance::~TSingleInstance() {
  if (server_) server_->close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

QString TSingleInstance::RaiseSocketFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/') && OwnOnlyFolder(runtime.toStdString())) {
    return QString::fromLocal8Bit(runtime);
  }
  // A name anyone can guess, so it is used only once it proves to be the user's own.
  QByteArray temporary = qgetenv("TMPDIR");
  if (!temporary.startsWith('/')) temporary = "/tmp";
  const std::string folder = QDir::cleanPath(QString::fromLocal8Bit(temporary)).toStdString() +
                             "/torvane-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return QString();
  if (!OwnOnlyFolder(folder)) return QString();
  return QString::fromStdString(folder);
}

QString TSingleInstance::ServerName(const QString& folder) {
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  const QByteArray key = (canonical.isEmpty() ? QDir::cleanPath(folder) : canonical).toUtf8();
  const QString name =
      "Torvane-" + QString::fromLatin1(
                       QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
  const QString sockets = RaiseSocketFolder();
  return sockets.isEmpty() ? QString() : QDir(sockets).filePath(name);
}

bool TSingleInstance::Acquire(const QString& folder) {
  folder_ = folder;
  const std::string path = QDir(folder).filePath(kInstanceLockFileName).toStdString();
  // Close-on-exec: the converter and other programs started from here must not keep the
  // lock alive after this program ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // A lock file this user may not write (left by another user, or read-only): flock
    // needs no more than a descriptor opened for reading.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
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

bool TSingleInstance::Listen(std::function<void()> raise) {
  raise_ = std::move(raise);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = ServerName(folder_);
  // No folder only this user can enter: later starts then end without raising this one.
  if (name.isEmpty()) return false;
  // A socket left by a program that was killed; the lock says none is running.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) return false;
  connect(server_.get(), &QLocalServer::newConnection, this, [this]() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      // Qt reads no more than this from the connection: a peer that sends without end
      // costs no memory.
      client->setReadBufferSize(kLongestRequest);
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      QTimer::singleShot(kRequestWaitMs, client, [client]() { client->abort(); });
      connect(client, &QLocalSocket::readyRead, this, [this, client]() {
        if (!client->canReadLine()) {
          if (client->bytesAvailable() >= kLongestRequest) client->abort();
          return;
        }
        const QByteArray request = client->readLine(kLongestRequest + 1);
        if (request == kRaiseRequest && raise_) raise_();
        client->write(kRaiseAnswer);
        client->flush();
        client->disconnectFromServer();
      });
    }
  });
  return true;
}

bool TSingleInstance::AskToRaise(const QString& folder, int timeout_ms) {
  const QString name = ServerName(folder);
  if (name.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kRaiseRequest);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeout_ms)) return false;
  }
  return socket.readLine() == kRaiseAnswer;
}
