#include "store/account_settings.h"

#include <QSet>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "store/account_name.h"
#include "store/message_store.h"
#include "store/settings_numbers.h"
#include "store/settings_store.h"

namespace {

// An integer key for the dialog's boxes and action: a stored text that spells no number
// reads as if the key were missing, so a damaged value can be put right in the dialog.
int ReadIntegerOr(const SettingsStore& settings, int n, const IntegerSetting& key) {
  int value = key.Default;
  if (TryStrToInt(ReadSettingText(settings, n, key), &value)) return value;
  return key.Default;
}

int ReadAction(const SettingsStore& settings, int n) {
  const int action = ReadIntegerOr(settings, n, account_setting::RadioNumber);
  return action >= naNone && action <= naDefaultMailer ? action : naNone;
}

// The values both modes read the same way.
void ReadCommonValues(const SettingsStore& settings, int n, TAccountDialogValues& values) {
  using namespace account_setting;
  values.CheckInterval = ReadSettingText(settings, n, CheckInterval);
  values.TimeoutInterVal = ReadSettingText(settings, n, TimeoutInterVal);
  values.Action = ReadAction(settings, n);
  values.SmptPortNumber = ReadSettingText(settings, n, SmptPortNumber);
  values.LeaveMailOnServer = ReadIntegerOr(settings, n, LeaveMailOnServer) == 1;
  values.DeleteMailFromServerAfter = ReadIntegerOr(settings, n, DeleteMailFromServerAfter) == 1;
  values.DeleteAfterDays = ReadSettingText(settings, n, DeleteMailFromServerAfterX);
}

}  // namespace

QString AccountKey(int account_index, const QString& name) {
  return AccountKeyPrefix(account_index) + name;
}

QString AccountKeyPrefix(int account_index) {
  return SettingKey(account_index, "");
}

int LastAccountIndex(const SettingsStore& settings) {
  // A hand-edited count far beyond the accounts kept would have every walk over the
  // accounts (the account tree at start-up first) run for ever.
  // Any account that has a name is shown, whatever the count says: a count that fell
  // below it would hide the account and let the next one added take its keys.
  int highest_named = -1;
  const QString prefix = AccountKeyPrefix(0).chopped(2);
  const QString suffix = QStringLiteral("/") + account_key::AccountName;
  for (const QString& key : settings.Keys()) {
    if (!key.startsWith(prefix) || !key.endsWith(suffix)) continue;
    bool number = false;
    const int index =
        key.mid(prefix.size(), key.size() - prefix.size() - suffix.size()).toInt(&number);
    if (number && index > highest_named) highest_named = index;
  }
  return std::max(LastStoredIndex(settings, setting::MailUserCount.Name, prefix), highest_named);
}

QString AccountSecurityText(TAccountSecurity security) {
  switch (security) {
    case asTLS:
      return "TLS";
    case asSTARTTLS:
      return "STARTTLS";
    case asNone:
      return "None";
    case asSTARTTLSIfOffered:
      break;
  }
  return QString();
}

namespace {

// The choice a text names, read without regard to letter case or surrounding blanks.
std::optional<TAccountSecurity> NamedSecurity(const QString& text) {
  const QString trimmed = text.trimmed();
  for (const TAccountSecurity security : {asTLS, asSTARTTLS, asNone}) {
    if (trimmed.compare(AccountSecurityText(security), Qt::CaseInsensitive) == 0) return security;
  }
  return std::nullopt;
}

}  // namespace

TAccountSecurity AccountSecurityFromText(const QString& text) {
  // A text that names no choice (a hand edit, a value emptied, a newer program's choice)
  // must not lower the protection: it reads as TLS.
  return NamedSecurity(text).value_or(asTLS);
}

bool AccountSecurityTextUnknown(const QString& text) {
  return !NamedSecurity(text).has_value();
}

TAccountSecurity ReadAccountSecurity(const SettingsStore& settings, int n, const char* key) {
  // Only an account without the key is one from before the choice existed.
  const QString stored = AccountKey(n, key);
  if (!settings.ValueExists(stored)) return asSTARTTLSIfOffered;
  return AccountSecurityFromText(settings.ReadString(stored, QString()));
}

TMxSecurityMode TransportSecurityMode(TAccountSecurity security) {
  switch (security) {
    case asTLS:
      return smTLS;
    case asSTARTTLS:
      return smSTARTTLS;
    case asNone:
      return smNone;
    case asSTARTTLSIfOffered:
      break;
  }
  return smSTARTTLSIfOffered;
}

TMxSecurityMode ReceivingSecurityMode(const SettingsStore& settings, int n) {
  return TransportSecurityMode(ReadAccountSecurity(settings, n, account_key::IncomingSecurity));
}

TMxSecurityMode SendingSecurityMode(const SettingsStore& settings, int n) {
  return TransportSecurityMode(ReadAccountSecurity(settings, n, account_key::OutgoingSecurity));
}

int UsualPop3Port(TAccountSecurity security) {
  return security == asTLS ? 995 : 110;
}

int UsualSmtpPort(TAccountSecurity security) {
  switch (security) {
    case asTLS:
      return 465;
    case asSTARTTLS:
      return 587;
    case asNone:
    case asSTARTTLSIfOffered:
      break;
  }
  return 25;
}

TAccountDialogValues AccountValuesForAdd(const SettingsStore& settings, int n) {
  TAccountDialogValues values;
  ReadCommonValues(settings, n, values);
  // A new account uses TLS: its usual ports unless the keys left at its index name others.
  values.PortNumber = settings.ReadString(AccountKey(n, account_key::PortNumber),
                                          QString::number(UsualPop3Port(asTLS)));
  values.SmptPortNumber = settings.ReadString(AccountKey(n, account_key::SmptPortNumber),
                                              QString::number(UsualSmtpPort(asTLS)));
  return values;
}

namespace {

// A text field of the Edit mode: the key's text, or nothing where the key is missing (the
// readers' placeholder "ERROR" is no value to offer the user).
QString FieldText(const SettingsStore& settings, int n, const TextSetting& key) {
  return settings.ReadString(SettingKey(n, key.Name), QString());
}

}  // namespace

TAccountDialogValues AccountValuesForEdit(const SettingsStore& settings, int n) {
  using namespace account_setting;
  TAccountDialogValues values;
  ReadCommonValues(settings, n, values);
  values.AccountName = FieldText(settings, n, AccountName);
  values.ServerName = FieldText(settings, n, ServerName);
  values.UserName = FieldText(settings, n, UserName);
  values.PasswordName = FieldText(settings, n, PasswordName);
  values.PortNumber = settings.ReadString(SettingKey(n, PortNumber.Name), QString());
  values.OutGoingSmptServer = FieldText(settings, n, OutGoingSmptServer);
  values.ReturnAddress = FieldText(settings, n, ReturnAddress);
  values.RealName = FieldText(settings, n, RealName);
  values.RunWaveOnce = ReadIntegerOr(settings, n, RunWaveOnce) == 1;
  values.WaveFile = FieldText(settings, n, WaveFile);
  values.WaveInterval = ReadSettingText(settings, n, WaveInterval);
  values.RunProgram = FieldText(settings, n, RunProgram);
  values.IncomingSecurity = ReadAccountSecurity(settings, n, account_key::IncomingSecurity);
  values.OutgoingSecurity = ReadAccountSecurity(settings, n, account_key::OutgoingSecurity);
  return values;
}

void RemoveAccountKeys(SettingsStore& settings, int account_index) {
  const QString prefix = AccountKeyPrefix(account_index);
  for (const QString& key : settings.Keys()) {
    if (key.startsWith(prefix)) settings.DeleteKey(key);
  }
}

void MoveAccountKeysDown(SettingsStore& settings, int account_index) {
  const int last = settings.ReadInteger(setting::MailUserCount.Name, 0);
  for (int k = account_index; k < last; ++k) {
    // Account k becomes exactly what account k + 1 was: its keys are replaced, and keys
    // that account k + 1 lacks are not left behind from the account that was at k.
    RemoveAccountKeys(settings, k);
    const QString from = AccountKeyPrefix(k + 1);
    const QString to = AccountKeyPrefix(k);
    for (const QString& key : settings.Keys()) {
      if (key.startsWith(from)) settings.CopyValue(key, to + key.mid(from.size()));
    }
  }
  if (last >= account_index) RemoveAccountKeys(settings, last);
}

QString AccountNameProblem(const SettingsStore& settings, int account_index, const QString& name) {
  const std::string problem = AccountNameFileProblem(name.toStdString());
  if (!problem.empty()) return QString::fromStdString(problem);
  const int last = LastAccountIndex(settings);
  for (int n = 0; n <= last; ++n) {
    if (n == account_index) continue;
    if (ReadSetting(settings, n, account_setting::AccountName) == name) {
      return "An account named \"" + name +
             "\" exists already. Every account needs a name "
             "of its own.";
    }
  }
  return QString();
}

namespace {

bool NameHasFiles(const std::string& program_folder, const QString& name) {
  const std::string stem = name.toStdString();
  std::error_code ignored;
  for (const std::string& path :
       {AccountIndexFilePath(program_folder, stem), IdDeleteListPath(program_folder, stem),
        MessageStoreFolder(program_folder, stem)}) {
    if (std::filesystem::exists(path, ignored)) return true;
  }
  return false;
}

}  // namespace

namespace {

// A name with the number k: "name (k)", the name shortened first where the whole would be
// too long for the account's files.
QString NumberedName(const QString& name, int k) {
  const QString number = " (" + QString::number(k) + ")";
  QString stem = name;
  while (!stem.isEmpty() &&
         (stem + number).toUtf8().size() > static_cast<qsizetype>(kMaxAccountNameBytes)) {
    stem.chop(1);
    if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
  }
  return stem + number;
}

// The usable name closest to one the account's files cannot bear: every control character
// and every character a file name cannot hold becomes "_", a name too long is cut, and a
// name of dots only (or none at all) becomes "Account".
QString UsableNameFrom(const QString& name) {
  QString usable;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    const bool refused =
        u < 0x20 || u == 0x7f || (u < 0x80 && QStringView(u"/\\:*?\"<>|;").contains(c));
    usable += refused ? QChar(u'_') : c;
  }
  while (usable.toUtf8().size() > static_cast<qsizetype>(kMaxAccountNameBytes)) {
    usable.chop(1);
    if (!usable.isEmpty() && usable.back().isHighSurrogate()) usable.chop(1);
  }
  bool dots_only = true;
  for (const QChar c : usable) dots_only = dots_only && c == u'.';
  if (dots_only || !AccountNameFileProblem(usable.toStdString()).empty()) return "Account";
  return usable;
}

}  // namespace

std::vector<TAccountRename> RenameDuplicateAccounts(SettingsStore& settings,
                                                    const std::string& program_folder) {
  std::vector<TAccountRename> renamed;
  const int last = LastAccountIndex(settings);
  QSet<QString> names;
  for (int n = 0; n <= last; ++n) {
    names.insert(ReadSetting(settings, n, account_setting::AccountName));
  }
  QSet<QString> seen;
  for (int n = 0; n <= last; ++n) {
    const QString name = ReadSetting(settings, n, account_setting::AccountName);
    const bool usable = AccountNameFileProblem(name.toStdString()).empty();
    if (usable && !seen.contains(name)) {
      seen.insert(name);
      continue;
    }
    // A name that cannot bear files is never used for a path, not even to look for files:
    // the account takes the closest usable name that no account and no file has, and
    // starts with empty folders, as an account renamed for a name taken does.
    const QString stem = usable ? name : UsableNameFrom(name);
    QString fresh;
    for (int k = usable ? 2 : 1;; ++k) {
      const QString candidate = k == 1 ? stem : NumberedName(stem, k);
      if (!names.contains(candidate) && !NameHasFiles(program_folder, candidate)) {
        fresh = candidate;
        break;
      }
    }
    WriteSetting(settings, n, account_setting::AccountName, fresh);
    names.insert(fresh);
    seen.insert(fresh);
    renamed.push_back(
        {n, name, fresh, usable ? TAccountRename::kSameName : TAccountRename::kUnusable});
  }
  return renamed;
}

std::vector<AccountMove> CloseAccountNumberGaps(SettingsStore& settings) {
  std::vector<AccountMove> moved;
  const int last = LastAccountIndex(settings);
  const QStringList keys = settings.Keys();
  const QString prefix = AccountKeyPrefix(0).chopped(2);  // "MailUser/"
  std::vector<bool> present(static_cast<std::size_t>(last + 1), false);
  for (const QString& key : keys) {
    if (!key.startsWith(prefix)) continue;
    const qsizetype slash = key.indexOf(u'/', prefix.size());
    bool number = false;
    const int n = key.mid(prefix.size(), slash - prefix.size()).toInt(&number);
    if (slash > prefix.size() && number && n >= 0 && n <= last) {
      present[static_cast<std::size_t>(n)] = true;
    }
  }
  int to = 0;
  for (int from = 0; from <= last; ++from) {
    if (!present[static_cast<std::size_t>(from)]) continue;
    if (from != to) {
      RemoveAccountKeys(settings, to);
      const QString from_prefix = AccountKeyPrefix(from);
      const QString to_prefix = AccountKeyPrefix(to);
      for (const QString& key : settings.Keys()) {
        if (key.startsWith(from_prefix)) {
          settings.CopyValue(key, to_prefix + key.mid(from_prefix.size()));
          settings.DeleteKey(key);
        }
      }
      moved.push_back({from, to});
    }
    ++to;
  }
  if (!moved.empty()) WriteSetting(settings, setting::MailUserCount, to - 1);
  return moved;
}
