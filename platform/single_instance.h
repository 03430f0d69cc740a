// One running program per program folder. The first start takes an exclusive lock on a
// file in the program folder (held until the program ends, also by a kill, since the
// system drops it with the process) and listens on a local socket named after the
// folder; a later start on the same folder finds the lock taken, asks the running program
// through that socket to come to the front, and ends without touching the folder's files.
//
// The socket lies in a folder only the user can enter: the user's runtime folder
// ($XDG_RUNTIME_DIR), or else a folder "torvane-<uid>" of the user's own in the temporary
// folder ($TMPDIR or /tmp), made with mode 0700. A folder that is not a real folder owned
// by the user with no access for others (another user made it first, or made it a link)
// is refused, and the program then runs without the socket. A request is read up to a few
// bytes; a connection that sends more, or nothing for a while, is closed.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

// The lock file's name inside the program folder.
inline constexpr const char* kInstanceLockFileName = "Torvane.lock";

class TSingleInstance : public QObject {
 public:
  explicit TSingleInstance(QObject* parent = nullptr);
  ~TSingleInstance() override;

  // Takes the lock of `folder` (which exists). False when another running program holds
  // it. The lock file is opened for writing, or for reading where writing is refused (a
  // file another user left, a read-only file): the lock needs only a descriptor. Raises
  // EMxException when the lock file cannot be opened at all.
  bool Acquire(const QString& folder);
  // Answers the raise requests of later starts by calling `raise` on the main thread.
  // Returns whether the socket listens (false without a safe folder for it).
  bool Listen(std::function<void()> raise);

  // From a later start: asks the program running on `folder` to come to the front and
  // waits up to `timeout_ms` for its answer; returns whether it answered.
  static bool AskToRaise(const QString& folder, int timeout_ms);
  // The local socket of a program folder, named after the folder, in RaiseSocketFolder();
  // empty when there is no such folder.
  static QString ServerName(const QString& folder);
  // The folder of the raise sockets (see above), made when missing; empty when none is
  // safe to use.
  static QString RaiseSocketFolder();
  // The most bytes a raise request is read up to.
  static constexpr int kLongestRequest = 64;

 private:
  int lock_fd_ = -1;
  QString folder_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> raise_;
};
