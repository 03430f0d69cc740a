// Every key of the settings file, declared once: its name, whether it holds a number or a
// text, and what a missing key means. Every reader and writer (the dialogs, the check, the
// send, the housekeeping, the main window) goes through these declarations, so that a key
// missing from the file means the same to all of them.
//
// A new key: declare it here, in the group of its kind (global or per account), with the
// value a missing key stands for; read and write it with ReadSetting and WriteSetting.
#pragma once

#include <QString>

class SettingsStore;

// A key holding an integer. `StoredAsText`: the program writes it as the text of the number
// (older settings files hold it so, and it is kept that way); a reader reads either.
struct IntegerSetting {
  const char* Name;
  int Default;
  bool StoredAsText = false;
};

// A key holding a text.
struct TextSetting {
  const char* Name;
  const char* Default;
};

// The keys of the whole program.
namespace setting {
inline constexpr IntegerSetting MinimizedOnStart{"MinimizedOnStart", 0, true};
inline constexpr IntegerSetting LoadWithWindows{"LoadWithWindows", 0, true};
inline constexpr IntegerSetting PlayWavesMinimized{"PlayWavesMinimized", 0, true};
inline constexpr IntegerSetting XButtonMinimizes{"XButtonMinimizes", 0, true};
inline constexpr IntegerSetting SkipMessage{"SkipMessage", 0, true};
// Read as 100 KB everywhere: with "SkipMessage" on and no size, a limit of 0 would fetch
// only the header of every message.
inline constexpr IntegerSetting SkipMessageSize{"SkipMessageSize", 100, true};
inline constexpr IntegerSetting UseRBL{"UseRBL", 0, true};
inline constexpr IntegerSetting RBLType{"RBLType", 1};
inline constexpr IntegerSetting AutoDeleteSpam{"AutoDeleteSpam", 0};
inline constexpr IntegerSetting AutoDeleteSpamInterVal{"AutoDeleteSpamInterVal", 15};
inline constexpr IntegerSetting AutoDeleteTrash{"AutoDeleteTrash", 0};
inline constexpr IntegerSetting AutoDeleteTrashInterVal{"AutoDeleteTrashInterVal", 15};
inline constexpr IntegerSetting AutoDeleteFileAttach{"AutoDeleteFileAttach", 0};
inline constexpr IntegerSetting DeleteDetectedSpamfromServer{"DeleteDetectedSpamfromServer", 0};
inline constexpr IntegerSetting DeleteFilteresFromServer{"DeleteFilteresFromServer", 0};
inline constexpr IntegerSetting UseFilters{"UseFilters", 0};
// "1": received HTML is shown as it is; "0": as its text form.
inline constexpr IntegerSetting HtmlIsText{"HtmlIsText", 1, true};
// 0 until the once-per-run housekeeping has run.
inline constexpr IntegerSetting IdleRunning{"IdleRunning", 1};
// The index of the last account and of the last filter; -1: none.
inline constexpr IntegerSetting MailUserCount{"MailUserCount", -1};
inline constexpr IntegerSetting FilterCount{"FilterCount", -1};
// The row of the message list last chosen.
inline constexpr IntegerSetting ActiveIndex{"ActiveIndex", -1};
inline constexpr TextSetting CopyFileLocation{"CopyFileLocation", ""};
}  // namespace setting

// The keys of account n, each under "MailUser/" + n + "/".
namespace account_setting {
inline constexpr TextSetting AccountName{"AccountName", "ERROR"};
inline constexpr TextSetting ServerName{"ServerName", "ERROR"};
inline constexpr TextSetting UserName{"UserName", ""};
inline constexpr TextSetting PasswordName{"PasswordName", ""};
inline constexpr IntegerSetting PortNumber{"PortNumber", 110, true};
inline constexpr IntegerSetting CheckInterval{"CheckInterval", 300, true};
// The connect time-out in seconds: the account dialog's 30 for every reader.
inline constexpr IntegerSetting TimeoutInterVal{"TimeoutInterVal", 30, true};
inline constexpr IntegerSetting RadioNumber{"RadioNumber", 0};
inline constexpr IntegerSetting SmptPortNumber{"SmptPortNumber", 25};
inline constexpr TextSetting OutGoingSmptServer{"OutGoingSmptServer", ""};
inline constexpr TextSetting ReturnAddress{"ReturnAddress", ""};
inline constexpr TextSetting RealName{"RealName", ""};
inline constexpr IntegerSetting RunWaveOnce{"RunWaveOnce", 0};
inline constexpr TextSetting WaveFile{"WaveFile", ""};
inline constexpr IntegerSetting WaveInterval{"WaveInterval", 60};
inline constexpr TextSetting RunProgram{"RunProgram", ""};
inline constexpr IntegerSetting LeaveMailOnServer{"LeaveMailOnServer", 1};
// Off for every reader, as the account dialog shows it: a missing key never has mail
// deleted on the server after some days, and with "LeaveMailOnServer" 0 the mail goes as
// that key asks.
inline constexpr IntegerSetting DeleteMailFromServerAfter{"DeleteMailFromServerAfter", 0};
inline constexpr IntegerSetting DeleteMailFromServerAfterX{"DeleteMailFromServerAfterX", 15};
inline constexpr IntegerSetting MailCount{"MailCount", 0};
inline constexpr IntegerSetting MailBoxSize{"MailBoxSize", 0};
inline constexpr IntegerSetting ServerMsgCount{"ServerMsgCount", 0};
inline constexpr IntegerSetting NewMail{"NewMail", 0};
// Empty: an account from before the choice (see TAccountSecurity).
inline constexpr TextSetting IncomingSecurity{"IncomingSecurity", ""};
inline constexpr TextSetting OutgoingSecurity{"OutgoingSecurity", ""};
}  // namespace account_setting

// The keys of filter k, each under "Filters/" + k + "/". A filter text still holding the
// text a new filter starts with names no mail, as an empty one does.
namespace filter_setting {
inline constexpr const char* kNewFilterText = "Write Your Filter Here";
inline constexpr TextSetting FilterName{"FilterName", "ERROR"};
inline constexpr TextSetting FilterSender{"FilterSender", kNewFilterText};
inline constexpr TextSetting FilterSubject{"FilterSubject", kNewFilterText};
}  // namespace filter_setting

// The key of filter k: "Filters/" + k + "/" + name.
QString FilterSettingKey(int filter_index, const char* name);
// The value of filter k's key, or its default where the key is missing.
QString ReadFilterSetting(const SettingsStore& settings, int filter_index, const TextSetting& key);

// The key of account n: "MailUser/" + n + "/" + name.
QString SettingKey(int account_index, const char* name);

// A global key's value, or its default when the key is missing. An integer key whose value
// spells no number raises EMxConvertError, as SettingsStore::ReadInteger does.
int ReadSetting(const SettingsStore& settings, const IntegerSetting& key);
QString ReadSetting(const SettingsStore& settings, const TextSetting& key);
// The same for account n.
int ReadSetting(const SettingsStore& settings, int account_index, const IntegerSetting& key);
QString ReadSetting(const SettingsStore& settings, int account_index, const TextSetting& key);
// An integer key as a text, for a field that shows it: its value as stored, or the text of
// its default.
QString ReadSettingText(const SettingsStore& settings, const IntegerSetting& key);
QString ReadSettingText(const SettingsStore& settings, int account_index,
                        const IntegerSetting& key);

// Writes a value in the key's own form (an integer, or the text of one where the key is
// stored as text).
void WriteSetting(SettingsStore& settings, const IntegerSetting& key, int value);
void WriteSetting(SettingsStore& settings, const TextSetting& key, const QString& value);
void WriteSetting(SettingsStore& settings, int account_index, const IntegerSetting& key, int value);
void WriteSetting(SettingsStore& settings, int account_index, const TextSetting& key,
                  const QString& value);
// Writes an integer key stored as text exactly as the user typed it (a field's text).
void WriteSettingText(SettingsStore& settings, const IntegerSetting& key, const QString& typed);
void WriteSettingText(SettingsStore& settings, int account_index, const IntegerSetting& key,
                      const QString& typed);
