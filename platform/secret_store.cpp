#include "platform/secret_store.h"

#include <qt6keychain/keychain.h>
#include <QDBusConnection>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>

namespace {

std::unique_ptr<SecretStore>& Installed() {
  static std::unique_ptr<SecretStore> store = std::make_unique<NoSecretStore>();
  return store;
}

// The entry that Available reads: nobody writes it, so a store that answers says "none".
constexpr const char* kProbeKey = "availability probe";

[[noreturn]] void RaiseNoStore() {
  throw ESecretStoreUnavailable("No secret store answers on this desktop.");
}

// What a finished QtKeychain job reported.
struct TJobOutcome {
  QKeychain::Error Error = QKeychain::NoError;
  QString ErrorText;
  QString Secret;
};

}  // namespace

bool SecretStore::Available() {
  try {
    Read(kProbeKey);
    return true;
  } catch (const ESecretStoreUnavailable&) {
    return false;
  }
}

std::optional<QString> NoSecretStore::Read(const QString&) {
  RaiseNoStore();
}

void NoSecretStore::Write(const QString&, const QString&) {
  RaiseNoStore();
}

void NoSecretStore::Remove(const QString&) {
  RaiseNoStore();
}

// ---------------------------------------------------------------------------------------

struct KeychainSecretStore::Impl {
  QString Service;
  int TimeoutMs = 0;
  QThread Thread;
  // Lives on Thread: the jobs are created there, so their answers arrive there.
  std::unique_ptr<QObject> Context;

  // Runs the job that `make_job` creates on the store's thread and waits for its outcome.
  TJobOutcome Run(const std::function<QKeychain::Job*(QObject* parent)>& make_job);
};

KeychainSecretStore::KeychainSecretStore(const QString& service, int timeout_ms)
    : impl_(std::make_unique<Impl>()) {
  impl_->Service = service;
  impl_->TimeoutMs = timeout_ms;
  impl_->Thread.setObjectName("secret store");
  impl_->Context = std::make_unique<QObject>();
  impl_->Context->moveToThread(&impl_->Thread);
  impl_->Thread.start();
}

KeychainSecretStore::~KeychainSecretStore() {
  impl_->Thread.quit();
  impl_->Thread.wait();
  // Jobs still running (a caller gave up waiting) go with their parent once the thread
  // has ended.
  impl_->Context.reset();
}

TJobOutcome KeychainSecretStore::Impl::Run(
    const std::function<QKeychain::Job*(QObject* parent)>& make_job) {
  // The promise outlives a caller that stopped waiting; the job fulfils it whenever it ends.
  auto promise = std::make_shared<std::promise<TJobOutcome>>();
  std::future<TJobOutcome> outcome = promise->get_future();
  const bool queued = QMetaObject::invokeMethod(
      Context.get(),
      [this, make_job, promise] {
        // Without a session bus QtKeychain would try to start one of its own; a desktop
        // without a session has no secret store to offer.
        if (!QDBusConnection::sessionBus().isConnected()) {
          promise->set_value({QKeychain::NoBackendAvailable, "There is no D-Bus session.", {}});
          return;
        }
        QKeychain::Job* job = make_job(Context.get());
        // Never QtKeychain's own fall-back: it keeps the secret in a clear-text file.
        job->setInsecureFallback(false);
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, [promise](QKeychain::Job* finished) {
          TJobOutcome result{finished->error(), finished->errorString(), {}};
          if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) {
            result.Secret = read->textData();
          }
          promise->set_value(result);
        });
        job->start();
      },
      Qt::QueuedConnection);
  if (!queued) RaiseNoStore();
  if (outcome.wait_for(std::chrono::milliseconds(TimeoutMs)) != std::future_status::ready) {
    throw ESecretStoreUnavailable("The secret store did not answer within " +
                                  std::to_string(TimeoutMs / 1000) + " seconds.");
  }
  return outcome.get();
}

namespace {

// A failure that is not "no such entry" means the store cannot be used now.
void RaiseFailure(const TJobOutcome& outcome) {
  throw ESecretStoreUnavailable("The secret store cannot be used: " +
                                outcome.ErrorText.toStdString());
}

}  // namespace

std::optional<QString> KeychainSecretStore::Read(const QString& key) {
  const TJobOutcome outcome = impl_->Run([this, key](QObject* parent) {
    auto* job = new QKeychain::ReadPasswordJob(impl_->Service, parent);
    job->setKey(key);
    return job;
  });
  if (outcome.Error == QKeychain::EntryNotFound) return std::nullopt;
  if (outcome.Error != QKeychain::NoError) RaiseFailure(outcome);
  return outcome.Secret;
}

void KeychainSecretStore::Write(const QString& key, const QString& secret) {
  const TJobOutcome outcome = impl_->Run([this, key, secret](QObject* parent) {
    auto* job = new QKeychain::WritePasswordJob(impl_->Service, parent);
    job->setKey(key);
    job->setTextData(secret);
    return job;
  });
  if (outcome.Error != QKeychain::NoError) RaiseFailure(outcome);
}

void KeychainSecretStore::Remove(const QString& key) {
  const TJobOutcome outcome = impl_->Run([this, key](QObject* parent) {
    auto* job = new QKeychain::DeletePasswordJob(impl_->Service, parent);
    job->setKey(key);
    return job;
  });
  if (outcome.Error == QKeychain::EntryNotFound) return;
  if (outcome.Error != QKeychain::NoError) RaiseFailure(outcome);
}

SecretStore& secretStore() {
  return *Installed();
}

std::unique_ptr<SecretStore> SetSecretStore(std::unique_ptr<SecretStore> store) {
  std::unique_ptr<SecretStore> previous = std::move(Installed());
  Installed() = store ? std::move(store) : std::make_unique<NoSecretStore>();
  return previous;
}
