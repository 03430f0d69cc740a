/*
 * Builds secret-store entry names from an account's name, user and server, and moves passwords
 * between the settings' "PasswordName" keys and the secret store. An entry is removed only when no
 * account's current settings still give the same name. PasswordMoves reads the settings when
 * built, CarryOut touches only the secret store, and Finish writes back to the settings, so the
 * middle step can run off the main thread. The two notice functions keep process-wide sets under a
 * mutex, so each message is returned once per run.
 */
#include "platform/account_passwords.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "platform/secret_store.h"
#include "store/account_settings.h"
#include "store/settings_store.h"

namespace {

QString Read(const SettingsStore& settings, int n, const char* key) {
  return settings.ReadString(AccountKey(n, key), QString());
}

// An account index with none of the three keys gives the name "/@".
QString KeyOf(const SettingsStore& settings, int n) {
  return AccountSecretKey(Read(settings, n, account_key::AccountName),
                          Read(settings, n, account_key::UserName),
                          Read(settings, n, account_key::ServerName));
}

// Whether an account other than `except` has this entry.
bool KeyInUse(const SettingsStore& settings, const QString& key, int except) {
  // An `except` of -1 matches no index, so every account up to LastAccountIndex is compared; both
  // callers here pass -1.
  const int last = LastAccountIndex(settings);
  for (int n = 0; n <= last; ++n) {
    if (n != except && KeyOf(settings, n) == key) return true;
  }
  return false;
}

bool FormerKeyInUse(const SettingsStore& settings, const QString& key) {
  const int last = LastAccountIndex(settings);
  for (int n = 0; n <= last; ++n) {
    const QString own = FormerAccountSecretKey(Read(settings, n, account_key::AccountName),
                                               Read(settings, n, account_key::UserName));
    if (own == key) return true;
  }
  return false;
}

void RemoveQuietly(const QString& key) {
  try {
    secretStore().Remove(key);
  } catch (const ESecretStoreUnavailable&) {
    // The entry stays where it is; it holds the password of no remaining account.
  }
}

}  // namespace

QString AccountSecretKey(const QString& account_name, const QString& user_name,
                         const QString& server_name) {
  return account_name + "/" + user_name + "@" + server_name;
}

QString FormerAccountSecretKey(const QString& account_name, const QString& user_name) {
  return account_name + "/" + user_name;
}

TAccountPasswordSource AccountPasswordSource(const SettingsStore& settings, int n) {
  TAccountPasswordSource source;
  source.AccountName = Read(settings, n, account_key::AccountName);
  const QString key = AccountKey(n, account_key::PasswordName);
  source.Clear = settings.ReadString(key, QString());
  source.ClearKeyPresent = settings.ValueExists(key);
  source.SecretKey = KeyOf(settings, n);
  source.FormerSecretKey =
      FormerAccountSecretKey(source.AccountName, Read(settings, n, account_key::UserName));
  return source;
}

QString ReadAccountPassword(const TAccountPasswordSource& source, const QString& fallback) {
  // A non-empty "PasswordName" is returned without touching the secret store, so such an account
  // never waits for the keyring.
  if (!source.Clear.isEmpty()) return source.Clear;
  const std::string account = "The password of account \"" + source.AccountName.toStdString();
  try {
    std::optional<QString> kept = secretStore().Read(source.SecretKey);
    // An entry start-up has not moved yet is still found under its former name.
    if (!kept.has_value() || kept->isEmpty()) kept = secretStore().Read(source.FormerSecretKey);
    // An empty entry counts as none and falls through to the checks below, like an absent one.
    if (kept.has_value() && !kept->isEmpty()) return *kept;
  } catch (const ESecretStoreUnavailable& e) {
    // Only an account whose password went to the store is kept from logging in; one that
    // never had a "PasswordName" has nothing there.
    if (source.ClearKeyPresent) {
      throw EAccountPasswordUnreadable(account + "\" could not be read: " + e.Message() +
                                       " The account does not log in until its password can "
                                       "be read.");
    }
  }
  // Reached when neither entry holds a password, or the store failed for an account with no
  // "PasswordName" key; only an account lacking that key gets the fallback, any other gets
  // EAccountPasswordMissing.
  if (!source.ClearKeyPresent) return fallback;
  throw EAccountPasswordMissing(account +
                                "\" is missing: the keyring holds none for it. The account "
                                "does not log in until the password is entered in its setup.");
}

QString ReadAccountPassword(const SettingsStore& settings, int n, const QString& fallback) {
  return ReadAccountPassword(AccountPasswordSource(settings, n), fallback);
}

bool KeepAccountPassword(SettingsStore& settings, int n, const QString& previous_name,
                         const QString& previous_user, const QString& previous_server,
                         const QString& password) {
  // KeyOf reads the account's current name, user and server, so the new values must already be in
  // the settings.
  const QString key = KeyOf(settings, n);
  const QString clear_key = AccountKey(n, account_key::PasswordName);
  bool kept = false;
  try {
    secretStore().Write(key, password);
    settings.WriteString(clear_key, QString());
    kept = true;
  } catch (const ESecretStoreUnavailable&) {
    settings.WriteString(clear_key, password);
  }
  const QString previous = AccountSecretKey(previous_name, previous_user, previous_server);
  // The old entry goes only when the store took the new one, a previous name is given, the entry
  // name changed and no account, the edited one included, still gives it. Example: renaming "Work"
  // to "Office" with user u and server s removes "Work/u@s".
  if (kept && !previous_name.isEmpty() && previous != key && !KeyInUse(settings, previous, -1)) {
    RemoveQuietly(previous);
  }
  return kept;
}

void ForgetAccountPassword(const SettingsStore& settings, const QString& name, const QString& user,
                           const QString& server) {
  if (name.isEmpty()) return;
  const QString key = AccountSecretKey(name, user, server);
  // The current and the former form of the name are each removed only when no remaining account
  // still gives that name.
  if (!KeyInUse(settings, key, -1)) RemoveQuietly(key);
  const QString former = FormerAccountSecretKey(name, user);
  if (!FormerKeyInUse(settings, former)) RemoveQuietly(former);
}

PasswordMoves::PasswordMoves(const SettingsStore& settings,
                             const std::vector<QString>& former_names) {
  const int last = LastAccountIndex(settings);
  for (int n = 0; n <= last; ++n) {
    const QString clear = Read(settings, n, account_key::PasswordName);
    if (!clear.isEmpty()) clear_.push_back({n, KeyOf(settings, n), clear, false});
    // A given, non-empty former name wins over "AccountName", because an entry written before a
    // start-up rename sits under the old name.
    const QString name = n < static_cast<int>(former_names.size()) && !former_names[n].isEmpty()
                             ? former_names[n]
                             : Read(settings, n, account_key::AccountName);
    const QString former = FormerAccountSecretKey(name, Read(settings, n, account_key::UserName));
    auto same = [&](const TFormer& f) { return f.Key == former; };
    auto it = std::find_if(former_.begin(), former_.end(), same);
    if (it == former_.end()) it = former_.insert(former_.end(), TFormer{former, {}});
    if (!it->NewKeys.contains(KeyOf(settings, n))) it->NewKeys << KeyOf(settings, n);
  }
}

void PasswordMoves::CarryOut() {
  SecretStore& store = secretStore();
  try {
    for (TClear& clear : clear_) {
      // Moved is set per account only after its write succeeded, so Finish empties only the keys
      // whose password reached the store.
      store.Write(clear.Key, clear.Password);
      clear.Moved = true;
    }
    // An entry under a former name goes to every account it served (two accounts of one
    // name shared it, and which of them it belongs to cannot be told), never over an entry
    // the account has already, and is removed only once every copy is kept.
    for (const TFormer& former : former_) {
      if (former.NewKeys.contains(former.Key)) continue;
      const std::optional<QString> password = store.Read(former.Key);
      if (!password.has_value()) continue;
      for (const QString& key : former.NewKeys) {
        if (!store.Read(key).has_value()) store.Write(key, *password);
      }
      // Reached only after every copy succeeded; any failure throws to the outer catch first,
      // leaving the former entry in place.
      store.Remove(former.Key);
    }
  } catch (const ESecretStoreUnavailable&) {
    // No store now: what is left stays where it is, and the next start tries again.
  }
}

bool PasswordMoves::Finish(SettingsStore& settings) const {
  bool changed = false;
  for (const TClear& clear : clear_) {
    if (!clear.Moved) continue;
    // Only where the account still holds what was moved: it may have been edited meanwhile.
    const QString key = AccountKey(clear.Index, account_key::PasswordName);
    // Example: if the user changed the password to "new" between CarryOut and Finish,
    // "PasswordName" holds "new" rather than the moved value and is kept.
    if (settings.ReadString(key, QString()) != clear.Password) continue;
    // A changed name, user or server means the password went to an entry the account no longer
    // reads, so the clear copy is kept.
    if (KeyOf(settings, clear.Index) != clear.Key) continue;
    settings.WriteString(key, QString());
    changed = true;
  }
  return changed;
}

bool MoveClearPasswordsToSecretStore(SettingsStore& settings) {
  PasswordMoves moves(settings);
  moves.CarryOut();
  return moves.Finish(settings);
}

std::string UnprotectedPasswordNotice(const std::string& account_name, bool sending) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, bool>> noticed;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // emplace yields false for a pair already seen, so a second call for the same account and
    // direction returns empty text.
    if (!noticed.emplace(account_name, sending).second) return std::string();
  }
  const std::string server = sending ? "outgoing (SMTP)" : "incoming (POP3)";
  const std::string upgrade = sending ? "STARTTLS" : "STLS";
  return "The password of account \"" + account_name + "\" went unprotected to its " + server +
         " server, which offers no " + upgrade +
         ". Choose TLS or STARTTLS for it in the account's setup, or \"None (plain)\" if "
         "the server is on your own machine or network.";
}

std::string UnknownSecurityNotice(const SettingsStore& settings, int n, bool sending) {
  const char* key = sending ? account_key::OutgoingSecurity : account_key::IncomingSecurity;
  // An absent key gives no notice; only a present key whose text names no known choice does.
  if (!settings.ValueExists(AccountKey(n, key))) return std::string();
  const QString text = settings.ReadString(AccountKey(n, key), QString());
  if (!AccountSecurityTextUnknown(text)) return std::string();
  const std::string name = Read(settings, n, account_key::AccountName).toStdString();
  static std::mutex mutex;
  static std::set<std::tuple<std::string, bool, QString>> noticed;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // The text is part of the set's key, so changing the setting to another unknown text gives a
    // new notice.
    if (!noticed.emplace(name, sending, text).second) return std::string();
  }
  return "Account \"" + name + "\" names no known protection for its " +
         (sending ? "outgoing (SMTP)" : "incoming (POP3)") + " server (\"" + key + "\" holds \"" +
         text.left(40).toStdString() +
         "\"): it uses TLS. Choose the protection in the account's setup.";
}
