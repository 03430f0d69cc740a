/*
 * Builds the full key names of account and filter entries and routes every read and write of a
 * declared key through SettingsStore, giving the declaration's default when a key is missing. An
 * integer key marked StoredAsText is written as the text of its number, so ReadSetting depends on
 * SettingsStore::ReadInteger accepting either stored form. The Text variants let a field show and
 * save an integer key's raw text without converting it.
 */
#include "store/settings_keys.h"

#include "store/settings_store.h"

// Account 2 and "ServerName" give "MailUser/2/ServerName"; the index is not checked.
QString SettingKey(int account_index, const char* name) {
  return "MailUser/" + QString::number(account_index) + "/" + name;
}

QString FilterSettingKey(int filter_index, const char* name) {
  return "Filters/" + QString::number(filter_index) + "/" + name;
}

QString ReadFilterSetting(const SettingsStore& settings, int filter_index, const TextSetting& key) {
  return settings.ReadString(FilterSettingKey(filter_index, key.Name), key.Default);
}

int ReadSetting(const SettingsStore& settings, const IntegerSetting& key) {
  return settings.ReadInteger(key.Name, key.Default);
}

QString ReadSetting(const SettingsStore& settings, const TextSetting& key) {
  return settings.ReadString(key.Name, key.Default);
}

int ReadSetting(const SettingsStore& settings, int account_index, const IntegerSetting& key) {
  return settings.ReadInteger(SettingKey(account_index, key.Name), key.Default);
}

QString ReadSetting(const SettingsStore& settings, int account_index, const TextSetting& key) {
  return settings.ReadString(SettingKey(account_index, key.Name), key.Default);
}

// The default goes in as text (100 gives "100"), since ReadString also returns an integer value as
// its decimal text.
QString ReadSettingText(const SettingsStore& settings, const IntegerSetting& key) {
  return settings.ReadString(key.Name, QString::number(key.Default));
}

QString ReadSettingText(const SettingsStore& settings, int account_index,
                        const IntegerSetting& key) {
  return settings.ReadString(SettingKey(account_index, key.Name), QString::number(key.Default));
}

namespace {

// The key, not the caller, picks the stored form, so a key kept as text stays text in the file.
void WriteNumber(SettingsStore& settings, const QString& name, const IntegerSetting& key,
                 int value) {
  if (key.StoredAsText) {
    settings.WriteString(name, QString::number(value));
  } else {
    settings.WriteInteger(name, value);
  }
}

}  // namespace

void WriteSetting(SettingsStore& settings, const IntegerSetting& key, int value) {
  WriteNumber(settings, key.Name, key, value);
}

void WriteSetting(SettingsStore& settings, const TextSetting& key, const QString& value) {
  settings.WriteString(key.Name, value);
}

void WriteSetting(SettingsStore& settings, int account_index, const IntegerSetting& key,
                  int value) {
  WriteNumber(settings, SettingKey(account_index, key.Name), key, value);
}

void WriteSetting(SettingsStore& settings, int account_index, const TextSetting& key,
                  const QString& value) {
  settings.WriteString(SettingKey(account_index, key.Name), value);
}

// The typed text is stored unchecked, so a later ReadSetting of this key raises EMxConvertError if
// it spells no number.
void WriteSettingText(SettingsStore& settings, const IntegerSetting& key, const QString& typed) {
  settings.WriteString(key.Name, typed);
}

void WriteSettingText(SettingsStore& settings, int account_index, const IntegerSetting& key,
                      const QString& typed) {
  settings.WriteString(SettingKey(account_index, key.Name), typed);
}
