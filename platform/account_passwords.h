// Account passwords. Each account's password is kept in the desktop's secret store under
// the account's name and user name, and its "PasswordName" key in the settings file is
// left empty. Where no secret store answers, the password stays in "PasswordName" (the
// settings file is readable by its owner only) and moves into the store at a later start.
// A password in "PasswordName" is therefore always the newest one and is read first.
//
// Everything here reads or writes the settings store, so it runs on the main thread (a
// worker calls it inside Synchronize); the secret store is asked without serving window
// messages meanwhile.
#pragma once

#include <QString>

#include <string>

class SettingsStore;

// The name of account `account_name`'s entry for user `user_name` in the secret store.
// Account names hold no "/", so the pair is read back unambiguously.
QString AccountSecretKey(const QString& account_name, const QString& user_name);

// The password of account n: "PasswordName" when it holds one, else the account's entry
// in the secret store. `fallback` when neither has one and "PasswordName" is missing (the
// checker's "ERROR", the sender's empty text); an empty "PasswordName" with no entry, or
// with no store answering, gives an empty password.
QString ReadAccountPassword(const SettingsStore& settings, int account_index,
                            const QString& fallback);

// Keeps `password` as account n's, after its "AccountName" and "UserName" keys hold their
// new values: in the secret store, with "PasswordName" emptied, or, when no store takes
// it, in "PasswordName" as typed. An entry the account had under another name or user
// (`previous_name`, `previous_user`) is removed unless another account still has that
// name and user. Returns whether the secret store took the password.
bool KeepAccountPassword(SettingsStore& settings, int account_index, const QString& previous_name,
                         const QString& previous_user, const QString& password);

// After an account of this name and user was deleted (its keys already gone or moved):
// removes its entry unless another account still has the same name and user. Failures of
// the secret store are passed over: an entry left behind holds no account's key.
void ForgetAccountPassword(const SettingsStore& settings, const QString& account_name,
                           const QString& user_name);

// At start: every password found in clear in "PasswordName" moves into the secret store and
// the key is emptied. When the store does not take one, that password and the rest stay in
// the file. Returns whether a key changed, so that the caller saves the settings file.
bool MoveClearPasswordsToSecretStore(SettingsStore& settings);

// The first time in this run that account `account_name`'s password went over a connection
// without TLS while the account asked for no protection of its own (an account from before
// the choice existed, whose server offers no STLS/STARTTLS): the line to log. Empty text
// every later time for the same account and direction (`sending`), so that each check does
// not log it again.
std::string UnprotectedPasswordNotice(const std::string& account_name, bool sending);
