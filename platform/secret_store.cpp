#include "platform/secret_store.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/thread_component.h"

namespace {

std::unique_ptr<SecretStore>& Installed() {
  static std::unique_ptr<SecretStore> store = std::make_unique<NoSecretStore>();
  return store;
}

// The entry that Available reads: nobody writes it, so a store that answers says "none".
constexpr const char* kProbeKey = "availability probe";

constexpr const char* kNoStoreText =
    "There is no keyring: no Secret Service answers in this desktop session.";
constexpr const char* kLockedText = "The keyring is locked.";
constexpr const char* kNoAnswerText = "The keyring does not answer.";

[[noreturn]] void RaiseNoStore() {
  throw ESecretStoreUnavailable(kNoStoreText, TSecretStoreFault::Absent);
}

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

// The Secret Service on the session bus.
constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kSecretsInterface = "org.freedesktop.Secret.Service";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";

using TAttributes = QMap<QString, QString>;
using TPaths = QList<QDBusObjectPath>;

// What a request came to.
struct TJobOutcome {
  std::optional<TSecretStoreFault> Fault;  // set when the store could not be used
  QString ErrorText;
  bool Found = false;
  QString Secret;
};

// One request: fulfilled on the keychain thread, waited for by the thread that made it.
struct TPending {
  bool Done = false;
  TJobOutcome Outcome;
};

// Every wait for a request, and the flags of the stores, are guarded by one mutex.
std::mutex& WaitMutex() {
  static std::mutex mutex;
  return mutex;
}

std::condition_variable& WaitChanged() {
  static std::condition_variable changed;
  return changed;
}

void Finish(const std::shared_ptr<TPending>& pending, TJobOutcome outcome) {
  {
    const std::lock_guard<std::mutex> lock(WaitMutex());
    if (pending->Done) return;
    pending->Done = true;
    pending->Outcome = std::move(outcome);
  }
  WaitChanged().notify_all();
}

TJobOutcome FaultOutcome(TSecretStoreFault fault, const QString& text) {
  TJobOutcome outcome;
  outcome.Fault = fault;
  outcome.ErrorText = text;
  return outcome;
}

TJobOutcome FaultOfDBusError(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
      return FaultOutcome(TSecretStoreFault::Absent, kNoStoreText);
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
      return FaultOutcome(TSecretStoreFault::NoAnswer, kNoAnswerText);
    default:
      break;
  }
  return FaultOutcome(TSecretStoreFault::Failed, error.message());
}

std::atomic<int> unlock_requests{0};

// Asks the Secret Service to unlock `paths` (items or a collection), once in the program's
// run: the service may ask the user, who should not be asked again at every check. Runs on
// the keychain thread; nobody waits for the answer.
void AskToUnlockOnce(const TPaths& paths, QObject* context) {
  static bool asked = false;
  if (asked) return;
  asked = true;
  unlock_requests.fetch_add(1);
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusMessage unlock =
      QDBusMessage::createMethodCall(kSecretsName, kSecretsPath, kSecretsInterface, "Unlock");
  unlock << QVariant::fromValue(paths);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(unlock), context);
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<TPaths, QDBusObjectPath> reply = *finished;
        if (reply.isError()) return;
        const QString prompt = reply.argumentAt<1>().path();
        if (prompt.isEmpty() || prompt == "/") return;
        QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(kSecretsName, prompt, kPromptInterface, "Prompt")
            << QString());
      });
}

// Starts `job` and has its end fulfil `pending`.
void StartJob(QKeychain::Job* job, const std::shared_ptr<TPending>& pending, QObject* context) {
  // Never QtKeychain's own fall-back: it keeps the secret in a clear-text file.
  job->setInsecureFallback(false);
  job->setAutoDelete(true);
  QObject::connect(job, &QKeychain::Job::finished, [pending, context](QKeychain::Job* finished) {
    TJobOutcome outcome;
    switch (finished->error()) {
      case QKeychain::NoError:
        outcome.Found = true;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) {
          outcome.Secret = read->textData();
        }
        break;
      case QKeychain::EntryNotFound:
        break;
      case QKeychain::NoBackendAvailable:
        outcome = FaultOutcome(TSecretStoreFault::Absent, kNoStoreText);
        break;
      default:
        // A keyring that is locked refuses new entries with a text that says so.
        if (finished->errorString().contains("locked", Qt::CaseInsensitive)) {
          outcome = FaultOutcome(TSecretStoreFault::Locked, kLockedText);
          AskToUnlockOnce({QDBusObjectPath(kDefaultCollection)}, context);
        } else {
          outcome = FaultOutcome(TSecretStoreFault::Failed,
                                 "The keyring cannot be used: " + finished->errorString());
        }
    }
    Finish(pending, outcome);
  });
  job->start();
}

void StopKeychainThread();

// The thread every KeychainSecretStore runs its requests on. QtKeychain queues its jobs on
// the thread that used it first and starts the next one there, so that thread lives as
// long as the application object does.
QThread* KeychainThread() {
  static QThread* const thread = [] {
    qDBusRegisterMetaType<TAttributes>();
    qDBusRegisterMetaType<TPaths>();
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
  int WorkerBoundMs = 0;
  int MainThreadBoundMs = 0;
  // Lives on the keychain thread: the jobs are created there, so their answers arrive
  // there. Deleted there too, with any job a caller gave up waiting for.
  QObject* Context = nullptr;
  // Guarded by WaitMutex: the request left unanswered past its bound, and whether the
  // program ends.
  std::shared_ptr<TPending> Unanswered;
  bool Stopped = false;

  // Runs `start` on the keychain thread and waits, within the bound of the calling thread,
  // until the request it starts is fulfilled.
  TJobOutcome Run(
      const std::function<void(const std::shared_ptr<TPending>&, QObject* context)>& start);
};

KeychainSecretStore::KeychainSecretStore(const QString& service, int worker_bound_ms,
                                         int main_thread_bound_ms)
    : impl_(std::make_unique<Impl>()) {
  impl_->Service = service;
  impl_->WorkerBoundMs = worker_bound_ms;
  impl_->MainThreadBoundMs = main_thread_bound_ms;
  impl_->Context = new QObject;
  impl_->Context->moveToThread(KeychainThread());
}

KeychainSecretStore::~KeychainSecretStore() {
  impl_->Context->deleteLater();
}

int KeychainSecretStore::UnlockRequests() {
  return unlock_requests.load();
}

void KeychainSecretStore::StopWaiting() {
  {
    const std::lock_guard<std::mutex> lock(WaitMutex());
    impl_->Stopped = true;
  }
  WaitChanged().notify_all();
}

TJobOutcome KeychainSecretStore::Impl::Run(
    const std::function<void(const std::shared_ptr<TPending>&, QObject* context)>& start) {
  {
    const std::lock_guard<std::mutex> lock(WaitMutex());
    if (Stopped || (Unanswered != nullptr && !Unanswered->Done)) {
      throw ESecretStoreUnavailable(kNoAnswerText, TSecretStoreFault::NoAnswer);
    }
    Unanswered.reset();
  }
  auto pending = std::make_shared<TPending>();
  const bool queued = QMetaObject::invokeMethod(
      Context,
      [context = Context, start, pending] {
        // Without a session bus QtKeychain would try to start one of its own; a desktop
        // without a session has no secret store to offer.
        if (!QDBusConnection::sessionBus().isConnected()) {
          Finish(pending, FaultOutcome(TSecretStoreFault::Absent, kNoStoreText));
          return;
        }
        start(pending, context);
      },
      Qt::QueuedConnection);
  if (!queued) RaiseNoStore();
  const int bound_ms = IsMainThread() ? MainThreadBoundMs : WorkerBoundMs;
  std::unique_lock<std::mutex> lock(WaitMutex());
  WaitChanged().wait_for(lock, std::chrono::milliseconds(bound_ms),
                         [&] { return pending->Done || Stopped; });
  if (!pending->Done) {
    if (!Stopped) Unanswered = pending;
    throw ESecretStoreUnavailable(kNoAnswerText, TSecretStoreFault::NoAnswer);
  }
  return pending->Outcome;
}

namespace {

void RaiseFault(const TJobOutcome& outcome) {
  throw ESecretStoreUnavailable(outcome.ErrorText.toStdString(), *outcome.Fault);
}

}  // namespace

std::optional<QString> KeychainSecretStore::Read(const QString& key) {
  const QString service = impl_->Service;
  const TJobOutcome outcome =
      impl_->Run([service, key](const std::shared_ptr<TPending>& pending, QObject* context) {
        // First where the entry lies: QtKeychain reports an entry of a locked keyring as
        // missing, and would ask to unlock it at every read.
        QDBusMessage search = QDBusMessage::createMethodCall(kSecretsName, kSecretsPath,
                                                             kSecretsInterface, "SearchItems");
        search << QVariant::fromValue(TAttributes{{"user", key}, {"server", service}});
        auto* watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(search), context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [service, key, pending, context](QDBusPendingCallWatcher* finished) {
                           finished->deleteLater();
                           const QDBusPendingReply<TPaths, TPaths> reply = *finished;
                           if (reply.isError()) {
                             Finish(pending, FaultOfDBusError(reply.error()));
                             return;
                           }
                           const TPaths unlocked = reply.argumentAt<0>();
                           const TPaths locked = reply.argumentAt<1>();
                           if (unlocked.isEmpty() && !locked.isEmpty()) {
                             AskToUnlockOnce(locked, context);
                             Finish(pending, FaultOutcome(TSecretStoreFault::Locked, kLockedText));
                             return;
                           }
                           if (unlocked.isEmpty()) {
                             Finish(pending, TJobOutcome{});
                             return;
                           }
                           auto* job = new QKeychain::ReadPasswordJob(service, context);
                           job->setKey(key);
                           StartJob(job, pending, context);
                         });
      });
  if (outcome.Fault) RaiseFault(outcome);
  if (!outcome.Found) return std::nullopt;
  return outcome.Secret;
}

void KeychainSecretStore::Write(const QString& key, const QString& secret) {
  const QString service = impl_->Service;
  const TJobOutcome outcome = impl_->Run(
      [service, key, secret](const std::shared_ptr<TPending>& pending, QObject* context) {
        auto* job = new QKeychain::WritePasswordJob(service, context);
        job->setKey(key);
        job->setTextData(secret);
        StartJob(job, pending, context);
      });
  if (outcome.Fault) RaiseFault(outcome);
}

void KeychainSecretStore::Remove(const QString& key) {
  const QString service = impl_->Service;
  const TJobOutcome outcome =
      impl_->Run([service, key](const std::shared_ptr<TPending>& pending, QObject* context) {
        auto* job = new QKeychain::DeletePasswordJob(service, context);
        job->setKey(key);
        StartJob(job, pending, context);
      });
  if (outcome.Fault) RaiseFault(outcome);
}

SecretStore& secretStore() {
  return *Installed();
}

std::unique_ptr<SecretStore> SetSecretStore(std::unique_ptr<SecretStore> store) {
  std::unique_ptr<SecretStore> previous = std::move(Installed());
  Installed() = store ? std::move(store) : std::make_unique<NoSecretStore>();
  return previous;
}
