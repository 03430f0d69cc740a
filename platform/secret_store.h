// The desktop's secret store: where account passwords are kept instead of the settings
// file. The program installs a KeychainSecretStore (the Secret Service through QtKeychain);
// until something is installed, and in tests that install nothing, there is no secret
// store and passwords stay in the settings file.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "mail/mx_exception.h"

// No secret store answers (no D-Bus session, no Secret Service, a locked store whose
// unlocking the user refused, no answer in time). The message says why.
class ESecretStoreUnavailable : public EMxException {
 public:
  using EMxException::EMxException;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret kept under `key`, or nothing when the store holds none. Every call blocks
  // until the store has answered and may be made from any thread. Raises
  // ESecretStoreUnavailable when no store answers.
  virtual std::optional<QString> Read(const QString& key) = 0;
  // Keeps `secret` under `key`, replacing an earlier one. Raises ESecretStoreUnavailable.
  virtual void Write(const QString& key, const QString& secret) = 0;
  // Removes the secret of `key`; a key that holds none is no failure. Raises
  // ESecretStoreUnavailable.
  virtual void Remove(const QString& key) = 0;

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
// waits: no window messages are served meanwhile, and a worker thread without an event
// loop can ask as well as the main thread. A store that does not answer within
// `timeout_ms` counts as unavailable for that call. QtKeychain's own fall-back, a
// clear-text file, is never used.
class KeychainSecretStore : public SecretStore {
 public:
  explicit KeychainSecretStore(const QString& service, int timeout_ms = 60000);
  ~KeychainSecretStore() override;

  std::optional<QString> Read(const QString& key) override;
  void Write(const QString& key, const QString& secret) override;
  void Remove(const QString& key) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The installed store (NoSecretStore unless something else was installed).
SecretStore& secretStore();
// Installs `store` and returns the one it replaces.
std::unique_ptr<SecretStore> SetSecretStore(std::unique_ptr<SecretStore> store);
