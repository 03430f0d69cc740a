#include "store/account_settings.h"

#include <QSet>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "store/message_store.h"
#include "store/settings_numbers.h"
#include "store/settings_store.h"

namespace {

// An integer key for the dialog's boxes and action: a stored text that spells no number
// reads as if the key were missing, so a damaged value can be put right in the dialog.
int ReadIntegerOr(const SettingsStore& settings, const QString& key, int default_value) {
  int value = default_value;
  if (TryStrToInt(settings.ReadString(key, QString::number(default_value)), &value)) return value;
  return default_value;
}

int ReadAction(const SettingsStore& settings, int n) {
  const int action = ReadIntegerOr(settings, AccountKey(n, account_key::RadioNumber), naNone);
  return action >= naNone && action <= naDefaultMailer ? action : naNone;
}

// The values both modes read the same way.
void ReadCommonValues(const SettingsStore& settings, int n, TAccountDialogValues& values) {
  using namespace account_key;
  values.CheckInterval = settings.ReadString(AccountKey(n, CheckInterval), "300");
  values.TimeoutInterVal = settings.ReadString(AccountKey(n, TimeoutInterVal), "30");
  values.Action = ReadAction(settings, n);
  values.SmptPortNumber = settings.ReadString(AccountKey(n, SmptPortNumber), "25");
  values.LeaveMailOnServer = ReadIntegerOr(settings, AccountKey(n, LeaveMailOnServer), 1) == 1;
  values.DeleteMailFromServerAfter =
      ReadIntegerOr(settings, AccountKey(n, DeleteMailFromServerAfter), 0) == 1;
  values.DeleteAfterDays = settings.ReadString(AccountKey(n, DeleteMailFromServerAfterX), "15");
}

// Characters that no file name may hold on the desktops the program folder may travel to,
// and ";", which would run into the separator of the index records that hold the paths.
constexpr QStringView kForbiddenNameCharacters = u"/\\:*?\"<>|;";

// The longest stem: the deletion list adds "IDdelete.lst" to the name, and a file name has
// at most 255 bytes.
constexpr int kMaxNameBytes = 255 - 12;

}  // namespace

QString AccountKey(int account_index, const QString& name) {
  return AccountKeyPrefix(account_index) + name;
}

QString AccountKeyPrefix(int account_index) {
  return "MailUser/" + QString::number(account_index) + "/";
}

int LastAccountIndex(const SettingsStore& settings) {
  // A hand-edited count far beyond the accounts kept would have every walk over the
  // accounts (the account tree at start-up first) run for ever.
  // Any account that has a name is shown, whatever the count says: a count that fell
  // below it would hide the account and let the next one added take its keys.
  int highest_named = -1;
  const QString prefix = QStringLiteral("MailUser/");
  const QString suffix = QStringLiteral("/") + account_key::AccountName;
  for (const QString& key : settings.Keys()) {
    if (!key.startsWith(prefix) || !key.endsWith(suffix)) continue;
    bool number = false;
    const int index =
        key.mid(prefix.size(), key.size() - prefix.size() - suffix.size()).toInt(&number);
    if (number && index > highest_named) highest_named = index;
  }
  return std::max(LastStoredIndex(settings, QStringLiteral("MailUserCount"), prefix),
                  highest_named);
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
  values.PortNumber = settings.ReadString(AccountKey(n, account_key::PortNumber),
                                          QString::number(UsualPop3Port(asTLS)));
  values.SmptPortNumber = settings.ReadString(AccountKey(n, account_key::SmptPortNumber),
                                              QString::number(UsualSmtpPort(asTLS)));
  return values;
}

TAccountDialogValues AccountValuesForEdit(const SettingsStore& settings, int n) {
  using namespace account_key;
  TAccountDialogValues values;
  ReadCommonValues(settings, n, values);
  values.AccountName = settings.ReadString(AccountKey(n, AccountName), QString());
  values.ServerName = settings.ReadString(AccountKey(n, ServerName), QString());
  values.UserName = settings.ReadString(AccountKey(n, UserName), QString());
  values.PasswordName = settings.ReadString(AccountKey(n, PasswordName), QString());
  values.PortNumber = settings.ReadString(AccountKey(n, PortNumber), QString());
  values.OutGoingSmptServer = settings.ReadString(AccountKey(n, OutGoingSmptServer), QString());
  values.ReturnAddress = settings.ReadString(AccountKey(n, ReturnAddress), QString());
  values.RealName = settings.ReadString(AccountKey(n, RealName), QString());
  values.RunWaveOnce = ReadIntegerOr(settings, AccountKey(n, RunWaveOnce), 0) == 1;
  values.WaveFile = settings.ReadString(AccountKey(n, WaveFile), QString());
  values.WaveInterval = settings.ReadString(AccountKey(n, WaveInterval), "60");
  values.RunProgram = settings.ReadString(AccountKey(n, RunProgram), QString());
  values.IncomingSecurity = ReadAccountSecurity(settings, n, IncomingSecurity);
  values.OutgoingSecurity = ReadAccountSecurity(settings, n, OutgoingSecurity);
  return values;
}

void RemoveAccountKeys(SettingsStore& settings, int account_index) {
  const QString prefix = AccountKeyPrefix(account_index);
  for (const QString& key : settings.Keys()) {
    if (key.startsWith(prefix)) settings.DeleteKey(key);
  }
}

void MoveAccountKeysDown(SettingsStore& settings, int account_index) {
  const int last = settings.ReadInteger("MailUserCount", 0);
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
  if (name.isEmpty()) return "The account needs a name.";
  if (name == "." || name == "..") {
    return "\"" + name + "\" cannot be the name of an account.";
  }
  for (const QChar c : name) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || kForbiddenNameCharacters.contains(c)) {
      return "An account name cannot contain any of the characters / \\ : * ? \" < > | ; "
             "or control characters, since it names the account's files.";
    }
  }
  if (name.toUtf8().size() > kMaxNameBytes) {
    return "The account name is too long to name the account's files.";
  }
  const int last = LastAccountIndex(settings);
  for (int n = 0; n <= last; ++n) {
    if (n == account_index) continue;
    if (settings.ReadString(AccountKey(n, account_key::AccountName), "ERROR") == name) {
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

std::vector<TAccountRename> RenameDuplicateAccounts(SettingsStore& settings,
                                                    const std::string& program_folder) {
  std::vector<TAccountRename> renamed;
  const int last = LastAccountIndex(settings);
  QSet<QString> names;
  for (int n = 0; n <= last; ++n) {
    names.insert(settings.ReadString(AccountKey(n, account_key::AccountName), "ERROR"));
  }
  QSet<QString> seen;
  for (int n = 0; n <= last; ++n) {
    const QString key = AccountKey(n, account_key::AccountName);
    const QString name = settings.ReadString(key, "ERROR");
    if (!seen.contains(name)) {
      seen.insert(name);
      continue;
    }
    QString fresh;
    for (int k = 2;; ++k) {
      QString candidate = name + " (" + QString::number(k) + ")";
      // A name too long for the account's files is shortened before its number.
      while (candidate.toUtf8().size() > kMaxNameBytes) {
        candidate = candidate.left(candidate.size() - QString::number(k).size() - 3);
        candidate.chop(1);
        candidate += " (" + QString::number(k) + ")";
      }
      if (!names.contains(candidate) && !NameHasFiles(program_folder, candidate)) {
        fresh = candidate;
        break;
      }
    }
    settings.WriteString(key, fresh);
    names.insert(fresh);
    seen.insert(fresh);
    renamed.push_back({n, name, fresh});
  }
  return renamed;
}
