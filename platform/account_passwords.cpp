#include "platform/account_passwords.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/secret_store.h"
#include "store/account_settings.h"
#include "store/settings_store.h"

namespace {

QString ReadName(const SettingsStore& settings, int n) {
  return settings.ReadString(AccountKey(n, account_key::AccountName), QString());
}

QString ReadUser(const SettingsStore& settings, int n) {
  return settings.ReadString(AccountKey(n, account_key::UserName), QString());
}

// Whether an account other than `except` has this name and user (and so shares the entry).
bool PairInUse(const SettingsStore& settings, const QString& name, const QString& user,
               int except) {
  const int last = LastAccountIndex(settings);
  for (int n = 0; n <= last; ++n) {
    if (n != except && ReadName(settings, n) == name && ReadUser(settings, n) == user) return true;
  }
  return false;
}

void RemoveEntryUnlessInUse(const SettingsStore& settings, const QString& name, const QString& user,
                            int except) {
  if (name.isEmpty() || PairInUse(settings, name, user, except)) return;
  try {
    secretStore().Remove(AccountSecretKey(name, user));
  } catch (const ESecretStoreUnavailable&) {
    // The entry stays where it is; it holds the password of no remaining account.
  }
}

}  // namespace

QString AccountSecretKey(const QString& account_name, const QString& user_name) {
  return account_name + "/" + user_name;
}

QString ReadAccountPassword(const SettingsStore& settings, int n, const QString& fallback) {
  const QString key = AccountKey(n, account_key::PasswordName);
  const QString clear = settings.ReadString(key, QString());
  if (!clear.isEmpty()) return clear;
  try {
    const std::optional<QString> kept =
        secretStore().Read(AccountSecretKey(ReadName(settings, n), ReadUser(settings, n)));
    if (kept.has_value()) return *kept;
  } catch (const ESecretStoreUnavailable&) {
    // Nothing but the settings file to go by.
  }
  return settings.ValueExists(key) ? QString() : fallback;
}

bool KeepAccountPassword(SettingsStore& settings, int n, const QString& previous_name,
                         const QString& previous_user, const QString& password) {
  const QString name = ReadName(settings, n);
  const QString user = ReadUser(settings, n);
  const QString key = AccountKey(n, account_key::PasswordName);
  bool kept = false;
  try {
    secretStore().Write(AccountSecretKey(name, user), password);
    settings.WriteString(key, QString());
    kept = true;
  } catch (const ESecretStoreUnavailable&) {
    settings.WriteString(key, password);
  }
  if (kept && (previous_name != name || previous_user != user)) {
    RemoveEntryUnlessInUse(settings, previous_name, previous_user, -1);
  }
  return kept;
}

void ForgetAccountPassword(const SettingsStore& settings, const QString& name,
                           const QString& user) {
  RemoveEntryUnlessInUse(settings, name, user, -1);
}

bool MoveClearPasswordsToSecretStore(SettingsStore& settings) {
  bool changed = false;
  const int last = LastAccountIndex(settings);
  for (int n = 0; n <= last; ++n) {
    const QString key = AccountKey(n, account_key::PasswordName);
    const QString clear = settings.ReadString(key, QString());
    if (clear.isEmpty()) continue;
    try {
      secretStore().Write(AccountSecretKey(ReadName(settings, n), ReadUser(settings, n)), clear);
    } catch (const ESecretStoreUnavailable&) {
      // No store now: every password stays where it is, and the next start tries again.
      break;
    }
    settings.WriteString(key, QString());
    changed = true;
  }
  return changed;
}

std::string UnprotectedPasswordNotice(const std::string& account_name, bool sending) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, bool>> noticed;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!noticed.emplace(account_name, sending).second) return std::string();
  }
  const std::string server = sending ? "outgoing (SMTP)" : "incoming (POP3)";
  const std::string upgrade = sending ? "STARTTLS" : "STLS";
  return "The password of account \"" + account_name + "\" went unprotected to its " + server +
         " server, which offers no " + upgrade +
         ". Choose TLS or STARTTLS for it in the account's setup, or \"None (plain)\" if "
         "the server is on your own machine or network.";
}
