// Account passwords. Each account's password is kept in the desktop's secret store under
// the account's name, user name and server (what makes an account unique), and its
// "PasswordName" key in the settings file is left empty. Where no secret store answers,
// the password stays in "PasswordName" (the settings file is readable by its owner only)
// and moves into the store at a later start. A password in "PasswordName" is therefore
// always the newest one and is read first.
//
// A read of the secret store may wait for the desktop's keyring: the checks and sends read
// the password on their worker thread (AccountPasswordSource on the main thread, then
// ReadAccountPassword of it on the worker), and start-up moves passwords on a worker too
// (PasswordMoves). Everything that reads or writes the settings store runs on the main
// thread.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "mail/mx_exception.h"

class SettingsStore;

// The name of the entry in the secret store of the account named `account_name`, for user
// `user_name` at server `server_name`: "name/user@server". Account names hold no "/", and
// server names no "@", so the three are read back unambiguously.
QString AccountSecretKey(const QString& account_name, const QString& user_name,
                         const QString& server_name);
// The name entries had before the server was part of it: "name/user".
QString FormerAccountSecretKey(const QString& account_name, const QString& user_name);

// The password of an account cannot be read: "PasswordName" says it is in the secret
// store, and the store cannot be read now (locked, absent, no answer). The message names
// the account and the reason; no password goes to any server meanwhile.
class EAccountPasswordUnreadable : public EMxException {
 public:
  using EMxException::EMxException;
};

// The account has no password anywhere: "PasswordName" is empty and the secret store
// answered but holds no entry for it (a new or reset keyring, a home folder restored
// without its keyring). The account does not log in until the password is entered in its
// setup; an empty password never goes to a server.
class EAccountPasswordMissing : public EAccountPasswordUnreadable {
 public:
  using EAccountPasswordUnreadable::EAccountPasswordUnreadable;
};

// Where account n's password is found, read from the settings store (main thread).
struct TAccountPasswordSource {
  QString AccountName;
  QString Clear;  // "PasswordName"
  bool ClearKeyPresent = false;
  QString SecretKey;        // the account's entry
  QString FormerSecretKey;  // its entry from before the server was part of the name
};
TAccountPasswordSource AccountPasswordSource(const SettingsStore& settings, int account_index);

// The password: "PasswordName" when it holds one, else the account's entry in the secret
// store (or its entry under the former name). A missing "PasswordName" whose account has
// no entry gives `fallback` (the checker's "ERROR", the sender's empty text, with which the
// client does not log in). Raises EAccountPasswordMissing when "PasswordName" is empty and
// the secret store answered without an entry for the account (or an empty one), and
// EAccountPasswordUnreadable when "PasswordName" is empty and the secret store cannot be
// read. May wait for the secret store (within its bound).
QString ReadAccountPassword(const TAccountPasswordSource& source, const QString& fallback);
QString ReadAccountPassword(const SettingsStore& settings, int account_index,
                            const QString& fallback);

// Keeps `password` as account n's, after its "AccountName", "UserName" and "ServerName"
// keys hold their new values: in the secret store, with "PasswordName" emptied, or, when no
// store takes it, in "PasswordName" as typed. An entry the account had under another name,
// user or server (`previous_*`) is removed unless another account still has it. Returns
// whether the secret store took the password.
bool KeepAccountPassword(SettingsStore& settings, int account_index, const QString& previous_name,
                         const QString& previous_user, const QString& previous_server,
                         const QString& password);

// After an account of this name, user and server was deleted (its keys already gone or
// moved): removes its entry unless another account still has the same one. Failures of
// the secret store are passed over: an entry left behind holds no account's key.
void ForgetAccountPassword(const SettingsStore& settings, const QString& account_name,
                           const QString& user_name, const QString& server_name);

// What start-up does with the secret store: every password found in clear in
// "PasswordName" moves into the store, and every entry under a former name ("name/user",
// where `former_names` gives the name an account had before a start-up renamed it) is
// copied to the entries of all accounts it served and then removed. Planned on the main
// thread, carried out on a worker (CarryOut waits for the store), finished on the main
// thread (Finish empties the "PasswordName" keys whose password the store took).
class PasswordMoves {
 public:
  PasswordMoves(const SettingsStore& settings, const std::vector<QString>& former_names = {});
  bool Empty() const { return clear_.empty() && former_.empty(); }
  // Stops at the first failure of the store: what was not moved stays where it is and is
  // tried again at the next start.
  void CarryOut();
  // Returns whether a key changed, so that the caller saves the settings file.
  bool Finish(SettingsStore& settings) const;

 private:
  struct TClear {
    int Index = 0;
    QString Key;
    QString Password;
    bool Moved = false;
  };
  struct TFormer {
    QString Key;
    QStringList NewKeys;
  };
  std::vector<TClear> clear_;
  std::vector<TFormer> former_;
};

// Moves passwords as start-up does, all on the calling thread. Returns whether a key
// changed.
bool MoveClearPasswordsToSecretStore(SettingsStore& settings);

// The first time in this run that account `account_name`'s password went over a connection
// without TLS while the account asked for no protection of its own (an account from before
// the choice existed, whose server offers no STLS/STARTTLS): the line to log. Empty text
// every later time for the same account and direction (`sending`), so that each check does
// not log it again.
std::string UnprotectedPasswordNotice(const std::string& account_name, bool sending);

// The first time in this run that account `account_name`'s security choice for receiving
// or `sending` holds a text that names no choice: the line to log (the account uses TLS).
// Empty text when the text names a choice, and every later time.
std::string UnknownSecurityNotice(const SettingsStore& settings, int account_index, bool sending);
