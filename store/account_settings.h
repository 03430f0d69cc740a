// The settings of an account: every account n is the group of keys "MailUser/" + n + "/..."
// of the settings store, "MailUserCount" holding the index of the last account (-1 when
// there is none). Here are the key names, the values the account dialog shows before the
// user changes anything, the renumbering that deleting an account needs, and the rules
// for account names.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "mail/mx_message_client.h"
#include "store/settings_keys.h"

class SettingsStore;

// Names of the per-account keys, from their declarations (store/settings_keys.h).
namespace account_key {
inline constexpr const char* AccountName = account_setting::AccountName.Name;
inline constexpr const char* ServerName = account_setting::ServerName.Name;
inline constexpr const char* UserName = account_setting::UserName.Name;
inline constexpr const char* PasswordName = account_setting::PasswordName.Name;
inline constexpr const char* PortNumber = account_setting::PortNumber.Name;
inline constexpr const char* CheckInterval = account_setting::CheckInterval.Name;
inline constexpr const char* TimeoutInterVal = account_setting::TimeoutInterVal.Name;
inline constexpr const char* RadioNumber = account_setting::RadioNumber.Name;
inline constexpr const char* SmptPortNumber = account_setting::SmptPortNumber.Name;
inline constexpr const char* OutGoingSmptServer = account_setting::OutGoingSmptServer.Name;
inline constexpr const char* ReturnAddress = account_setting::ReturnAddress.Name;
inline constexpr const char* RealName = account_setting::RealName.Name;
inline constexpr const char* RunWaveOnce = account_setting::RunWaveOnce.Name;
inline constexpr const char* WaveFile = account_setting::WaveFile.Name;
inline constexpr const char* WaveInterval = account_setting::WaveInterval.Name;
inline constexpr const char* RunProgram = account_setting::RunProgram.Name;
inline constexpr const char* LeaveMailOnServer = account_setting::LeaveMailOnServer.Name;
inline constexpr const char* DeleteMailFromServerAfter =
    account_setting::DeleteMailFromServerAfter.Name;
inline constexpr const char* DeleteMailFromServerAfterX =
    account_setting::DeleteMailFromServerAfterX.Name;
inline constexpr const char* MailCount = account_setting::MailCount.Name;
inline constexpr const char* MailBoxSize = account_setting::MailBoxSize.Name;
inline constexpr const char* ServerMsgCount = account_setting::ServerMsgCount.Name;
inline constexpr const char* NewMail = account_setting::NewMail.Name;
inline constexpr const char* IncomingSecurity = account_setting::IncomingSecurity.Name;
inline constexpr const char* OutgoingSecurity = account_setting::OutgoingSecurity.Name;
// The prefix of the keys "MailFolderPosition/" + account name + folder.
inline constexpr const char* MailFolderPosition = "MailFolderPosition/";
}  // namespace account_key

// The new-mail actions ("RadioNumber").
enum TNewMailAction : int { naNone = 0, naPlayWave = 1, naRunProgram = 2, naDefaultMailer = 3 };

// How an account protects its connections, one choice for receiving ("IncomingSecurity")
// and one for sending ("OutgoingSecurity"), stored as the texts "TLS", "STARTTLS" and
// "None" and read without regard to letter case. An account without the key (one from
// before the choice existed) upgrades with STLS/STARTTLS when the server offers it and
// talks plain otherwise; that reading is never stored. A text that names no choice, an
// empty one among them, reads as TLS, so that a damaged value never lowers the protection.
enum TAccountSecurity : int { asTLS, asSTARTTLS, asNone, asSTARTTLSIfOffered };
// The stored text of a choice ("" for asSTARTTLSIfOffered, which is never stored).
QString AccountSecurityText(TAccountSecurity security);
TAccountSecurity AccountSecurityFromText(const QString& text);
// Whether a stored text names no choice (and so reads as TLS), an empty text among them.
bool AccountSecurityTextUnknown(const QString& text);
// The choice of account n under `key` (account_key::IncomingSecurity or OutgoingSecurity).
TAccountSecurity ReadAccountSecurity(const SettingsStore& settings, int account_index,
                                     const char* key);
// What the transport is to do for a choice.
TMxSecurityMode TransportSecurityMode(TAccountSecurity security);
// The transport's mode for account n's POP3 and SMTP connections.
TMxSecurityMode ReceivingSecurityMode(const SettingsStore& settings, int account_index);
TMxSecurityMode SendingSecurityMode(const SettingsStore& settings, int account_index);
// The usual port of a choice: POP3 995 with TLS, else 110; SMTP 465 with TLS, 587 with
// STARTTLS, 25 plain (and for accounts that upgrade only when offered).
int UsualPop3Port(TAccountSecurity security);
int UsualSmtpPort(TAccountSecurity security);

// "MailUser/" + n + "/" + name.
QString AccountKey(int account_index, const QString& name);
// "MailUser/" + n + "/", the prefix of every key of account n.
QString AccountKeyPrefix(int account_index);

// "MailUserCount", read with the default -1 and brought into -1 .. the highest index of
// an account kept in the store.
int LastAccountIndex(const SettingsStore& settings);

// What the account dialog shows in its fields before the user changes anything, read from
// the keys of account n: in Add mode the fields that show no key are empty, in Edit mode
// every field shows its key or the default of its kind. A stored value that spells no
// number where a number is read counts as missing, so the dialog always opens. A new
// account uses TLS, on ports 995 and 465 unless the keys left at its index name others.
struct TAccountDialogValues {
  QString AccountName, ServerName, UserName, PasswordName, PortNumber, CheckInterval,
      TimeoutInterVal, SmptPortNumber, OutGoingSmptServer, ReturnAddress, RealName, WaveFile,
      WaveInterval, RunProgram, DeleteAfterDays;
  int Action = naNone;
  TAccountSecurity IncomingSecurity = asTLS;
  TAccountSecurity OutgoingSecurity = asTLS;
  bool RunWaveOnce = false;
  bool LeaveMailOnServer = true;
  bool DeleteMailFromServerAfter = false;
};
TAccountDialogValues AccountValuesForAdd(const SettingsStore& settings, int account_index);
TAccountDialogValues AccountValuesForEdit(const SettingsStore& settings, int account_index);

// Deleting account n: every account above n moves one index down, every key of its group
// with it, in ascending order so that each key is read before it is overwritten. A key
// that account k + 1 does not have is not given to account k either, so the readers'
// own defaults go on applying to the moved account. The group of the former last account
// is removed afterwards (it was moved, or it is account n itself), so that an account
// added later at that index starts clean. "MailUserCount" is not changed here.
void MoveAccountKeysDown(SettingsStore& settings, int account_index);

// Removes every key of account n.
void RemoveAccountKeys(SettingsStore& settings, int account_index);

// Why `name` cannot be the name of account n, or an empty text when it can. The name is
// the stem of the account's files and the name of its message store folder, so it must
// pass AccountNameFileProblem (store/account_name.h), and it must differ (byte for byte)
// from the name of every other account from 0 to "MailUserCount".
QString AccountNameProblem(const SettingsStore& settings, int account_index, const QString& name);

// An account given another name at start: its name was the name of an earlier account, or
// one that cannot name the account's files.
struct TAccountRename {
  enum TReason { kSameName, kUnusable };
  int Index = 0;
  QString From;
  QString To;
  TReason Reason = kSameName;
};
// Holds the names read from the settings file to the account dialog's rule. An account
// whose name cannot name its files (AccountNameFileProblem: "..", "a/b", a control
// character, a name too long) gets the closest usable name ("/" and the like made "_", a
// name of dots "Account"); every account whose name an account at a lower index has
// already (older settings files could hold such) gets its name and " (2)", " (3)" and so
// on. A new name is one that no account has and under which `program_folder` holds no
// index file, deletion list or message store: the renamed account starts with empty
// folders (two accounts of one name shared their files and keyring entry, and the first
// keeps them; an unusable name's files are never looked for). Returns what was renamed, in
// index order.
std::vector<TAccountRename> RenameDuplicateAccounts(SettingsStore& settings,
                                                    const std::string& program_folder);

// An account moved to a lower index at start.
struct AccountMove {
  int From = 0;
  int To = 0;
};
// Accounts are numbered 0 to "MailUserCount" without gaps: where no key of an index lies
// in the file (a hand edit, another program), the accounts after it move down, keeping
// their order and every key, so that no account is made from keys that are not there.
// "MailUserCount" then names the last account. Returns the moves, in index order.
std::vector<AccountMove> CloseAccountNumberGaps(SettingsStore& settings);
