// One running program per program folder. The first start takes an exclusive lock on a
// file in the program folder (held until the program ends, also by a kill, since the
// system drops it with the process) and listens on a local socket named after the
// folder; a later start on the same folder finds the lock taken, asks the running program
// through that socket to come to the front, and ends without touching the folder's files.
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
  // it. Raises EMxException when the lock file cannot be opened.
  bool Acquire(const QString& folder);
  // Answers the raise requests of later starts by calling `raise` on the main thread.
  void Listen(std::function<void()> raise);

  // From a later start: asks the program running on `folder` to come to the front and
  // waits up to `timeout_ms` for its answer; returns whether it answered.
  static bool AskToRaise(const QString& folder, int timeout_ms);
  // The local socket of a program folder: in the user's runtime folder, named after the
  // folder.
  static QString ServerName(const QString& folder);

 private:
  int lock_fd_ = -1;
  QString folder_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> raise_;
};
