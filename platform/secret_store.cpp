#include "platform/secret_store.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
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

namespace {

void StopKeychainThread();

// The thread every KeychainSecretStore runs its requests on. QtKeychain queues its jobs on
// the thread that used it first and starts the next one there, so that thread lives as
// long as the application object does.
QThread* KeychainThread() {
  static QThread* const thread = [] {
    auto* started = new QThread;
    started->setObjectName("secret store");
    started->start();
    qAddPostRoutine(&StopKeychainThread);
    return started;
  }();
  return thread;
}

void StopKeychainThread() {
  KeychainThread()->quit();
  KeychainThread()->wait();
}

}  // namespace

struct KeychainSecretStore::Impl {
  QString Service;
  int TimeoutMs = 0;
  // Lives on the keychain thread: the jobs are created there, so their answers arrive
  // there. Deleted there too, with any job a caller gave up waiting for.
  QObject* Context = nullptr;

  // Runs the job that `make_job` creates on the keychain thread and waits for its outcome.
  TJobOutcome Run(const std::function<QKeychain::Job*(QObject* parent)>& make_job);
};

KeychainSecretStore::KeychainSecretStore(const QString& service, int timeout_ms)
    : impl_(std::make_unique<Impl>()) {
  impl_->Service = service;
  impl_->TimeoutMs = timeout_ms;
  impl_->Context = new QObject;
  impl_->Context->moveToThread(KeychainThread());
}

KeychainSecretStore::~KeychainSecretStore() {
  impl_->Context->deleteLater();
}

TJobOutcome KeychainSecretStore::Impl::Run(
    const std::function<QKeychain::Job*(QObject* parent)>& make_job) {
  // The promise outlives a caller that stopped waiting; the job fulfils it whenever it ends.
  auto promise = std::make_shared<std::promise<TJobOutcome>>();
  std::future<TJobOutcome> outcome = promise->get_future();
  const bool queued = QMetaObject::invokeMethod(
      Context,
      [context = Context, make_job, promise] {
        // Without a session bus QtKeychain would try to start one of its own; a desktop
        // without a session has no secret store to offer.
        if (!QDBusConnection::sessionBus().isConnected()) {
          promise->set_value({QKeychain::NoBackendAvailable, "There is no D-Bus session.", {}});
          return;
        }
        QKeychain::Job* job = make_job(context);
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
  const TJobOutcome outcome = impl_->Run([service = impl_->Service, key](QObject* parent) {
    auto* job = new QKeychain::ReadPasswordJob(service, parent);
    job->setKey(key);
    return job;
  });
  if (outcome.Error == QKeychain::EntryNotFound) return std::nullopt;
  if (outcome.Error != QKeychain::NoError) RaiseFailure(outcome);
  return outcome.Secret;
}

void KeychainSecretStore::Write(const QString& key, const QString& secret) {
  const TJobOutcome outcome = impl_->Run([service = impl_->Service, key, secret](QObject* parent) {
    auto* job = new QKeychain::WritePasswordJob(service, parent);
    job->setKey(key);
    job->setTextData(secret);
    return job;
  });
  if (outcome.Error != QKeychain::NoError) RaiseFailure(outcome);
}

void KeychainSecretStore::Remove(const QString& key) {
  const TJobOutcome outcome = impl_->Run([service = impl_->Service, key](QObject* parent) {
    auto* job = new QKeychain::DeletePasswordJob(service, parent);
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
