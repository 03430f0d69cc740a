// The settings store: every setting of the program, named by "/"-separated keys
// ("MailUser/0/AccountName", "MinimizedOnStart"), each holding an integer or a text.
// Values are read with a default and written in memory; the file is written only by
// SaveFile, whole, to a temporary file that is then renamed over the old one, readable by
// its owner only (it holds account passwords).
//
// File format (UTF-8, one value a line after the first):
//   Torvane settings 1
//   I<TAB>key<TAB>decimal integer
//   S<TAB>key<TAB>text
// In keys and texts a backslash, TAB, LF and CR are written as \\, \t, \n and \r.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

// Converts a text that spells a 32-bit integer (leading blanks, an optional sign, decimal
// digits); anything else raises EMxConvertError ("'<text>' is not a valid integer value").
int StrToInt(const QString& text);
int StrToInt(const std::string& text);
bool TryStrToInt(const QString& text, int* value);

class SettingsStore {
 public:
  // A store for `file_name`; nothing is read until LoadFile.
  explicit SettingsStore(QString file_name = {});
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Reads the file. A missing file gives an empty store. Lines may end in LF or CR LF and
  // the file may start with a UTF-8 byte-order mark; a last line without its line end was
  // cut short and counts as damaged. A damaged file is renamed aside
  // (DamagedFileKeptAs names where; readable by its owner only, as it may hold passwords),
  // so that no save overwrites what the user had; the store keeps every value whose line is
  // sound (DamagedLines counts the others, DamagedLineNames names them), or starts empty
  // when the file is not a settings file at all, and writes that back under the file's name
  // at once. A file that exists but cannot be read, a damaged file that cannot be moved
  // aside, or one whose sound lines cannot be written back, raises EMxException.
  void LoadFile();
  // Writes the file atomically with owner-only permissions; raises EMxException.
  void SaveFile() const;

  int ReadInteger(const QString& key, int default_value) const;
  QString ReadString(const QString& key, const QString& default_value) const;
  void WriteInteger(const QString& key, int value);
  void WriteString(const QString& key, const QString& value);

  bool ValueExists(const QString& key) const;
  void DeleteKey(const QString& key);
  // Every key, in sorted order.
  QStringList Keys() const;
  // Copies the value of `from` to `to`, keeping whether it is an integer or a text;
  // a missing `from` deletes `to`.
  void CopyValue(const QString& from, const QString& to);
  void Clear();

  QString FileName() const { return file_name_; }
  void SetFileName(const QString& file_name) { file_name_ = file_name; }
  // Where the last LoadFile put a damaged file aside; empty when the file was sound.
  QString DamagedFileKeptAs() const { return damaged_kept_as_; }
  // How many lines of that file were damaged and left out; 0 when the file was not a
  // settings file at all, or was sound.
  int DamagedLines() const { return damaged_lines_; }
  // The damaged lines by number, each with its key where that is a plain key name ("line 4
  // (MailUser/0/ServerName)", "line 9"); never a value.
  QStringList DamagedLineNames() const { return damaged_names_; }

  // Every damaged copy kept aside beside the file, by this run or earlier ones.
  QStringList DamagedCopies() const;
  // Empties every value under a "PasswordName" key in `file_name`, a damaged copy of the
  // settings file, once those passwords are kept elsewhere; the copy stays owner-only and
  // is rewritten atomically. Raises EMxException when it cannot be written.
  static void ForgetPasswordsInCopy(const QString& file_name);

 private:
  struct Value {
    bool is_integer = false;
    int integer = 0;
    QString text;
  };

  // Reads every sound line into `values`; false when the file is damaged (not a settings
  // file, or `damaged_lines` lines that could not be read).
  bool Parse(const QByteArray& content, std::map<QString, Value>* values, int* damaged_lines,
             QStringList* damaged_names) const;
  QByteArray Serialize() const;

  QString file_name_;
  QString damaged_kept_as_;
  int damaged_lines_ = 0;
  QStringList damaged_names_;
  mutable QMutex mutex_;
  std::map<QString, Value> values_;
};
