// The desktop's secret store: where account passwords are kept instead of the settings
// file. The program installs a KeychainSecretStore (the Secret Service through QtKeychain);
// until something is installed, and in tests that install nothing, there is no secret
// store and passwords stay in the settings file.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "mail/mx_exception.h"

// Why the secret store cannot be used now.
enum class TSecretStoreFault {
  Absent,    // no D-Bus session, or no Secret Service on it
  Locked,    // the keyring is locked (its unlocking is asked for once a run)
  NoAnswer,  // the service took the request and did not answer in time, or the program ends
  Failed,    // any other failure the service reported
};

// No secret store can be used now. The message says why, in words for the user.
class ESecretStoreUnavailable : public EMxException {
 public:
  explicit ESecretStoreUnavailable(const std::string& message,
                                   TSecretStoreFault fault = TSecretStoreFault::Failed)
      : EMxException(message), fault_(fault) {}
  TSecretStoreFault Fault() const { return fault_; }

 private:
  TSecretStoreFault fault_;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret kept under `key`, or nothing when the store holds none. Every call blocks
  // until the store has answered or its bound has passed, and may be made from any
  // thread. Raises ESecretStoreUnavailable when the store cannot be read (a locked keyring
  // is not "none").
  virtual std::optional<QString> Read(const QString& key) = 0;
  // Keeps `secret` under `key`, replacing an earlier one. Raises ESecretStoreUnavailable.
  virtual void Write(const QString& key, const QString& secret) = 0;
  // Removes the secret of `key`; a key that holds none is no failure. Raises
  // ESecretStoreUnavailable.
  virtual void Remove(const QString& key) = 0;
  // The program ends: every call that waits ends now, and every later one fails at once.
  virtual void StopWaiting() {}

  // Whether a store answers now (a read of an entry nobody writes).
  bool Available();
};

// Stands for a desktop without a secret store: every call raises ESecretStoreUnavailable.
class NoSecretStore : public SecretStore {
 public:
  std::optional<QString> Read(const QString& key) override;
  void Write(const QString& key, const QString& secret) override;
  void Remove(const QString& key) override;
};

// The Secret Service of the desktop session (gnome-keyring, KWallet and the like) through
// QtKeychain, every entry under the service name `service`. QtKeychain answers through the
// event loop of the thread that asked, so the requests run on a thread kept for them
// (one for the whole program, stopped with the application object) and the caller just
// waits, without serving window messages meanwhile.
//
// The waits are bounded: the main thread waits at most `main_thread_bound_ms`, any other
// thread `worker_bound_ms`. A service that let a request go unanswered past its bound is
// not asked again (every call fails at once) until that request has ended, so a service
// that never answers costs the main thread one short wait, not one per account. Before
// an entry is read, the Secret Service is asked whether it lies in a locked keyring:
// such a read fails as "locked" instead of finding nothing, and the service is asked once
// in the program's run to unlock it (where it can ask the user). QtKeychain's own
// fall-back, a clear-text file, is never used.
class KeychainSecretStore : public SecretStore {
 public:
  explicit KeychainSecretStore(const QString& service, int worker_bound_ms = 20000,
                               int main_thread_bound_ms = 2000);
  ~KeychainSecretStore() override;

  std::optional<QString> Read(const QString& key) override;
  void Write(const QString& key, const QString& secret) override;
  void Remove(const QString& key) override;
  void StopWaiting() override;

  // How often this run asked the Secret Service to unlock a keyring.
  static int UnlockRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The installed store (NoSecretStore unless something else was installed).
SecretStore& secretStore();
// Installs `store` and returns the one it replaces.
std::unique_ptr<SecretStore> SetSecretStore(std::unique_ptr<SecretStore> store);
