/*
 * Reads stored integers tolerantly and finds the last used index of numbered key groups such as
 * "Filters/n/". TSettingsNumbers clamps each value and keeps only the first conversion error.
 * LastStoredIndex trusts a stored count only up to the highest index whose keys exist, and
 * MendStoredCount writes the count back when the stored one differs.
 */
#include "store/settings_numbers.h"

#include <algorithm>

#include "mail/mx_exception.h"
#include "store/settings_store.h"

// Text "abc" with default 15 and range 1..365 gives 15, and its error is kept.
int TSettingsNumbers::Read(const QString& key, int default_value, int low, int high) {
  int value = default_value;
  try {
    value = store_.ReadInteger(key, default_value);
  } catch (const EMxConvertError& e) {
    if (first_error_.isEmpty()) first_error_ = QString::fromStdString(e.Message());
  }
  return std::clamp(value, low, high);
}

int TSettingsNumbers::Read(const IntegerSetting& key, int low, int high) {
  return Read(key.Name, key.Default, low, high);
}

int HighestStoredFilter(const SettingsStore& store) {
  return HighestStoredIndex(store, QStringLiteral("Filters/"));
}

// "Filters/12/FilterName" gives 12; a key with no slash after the number, or no number, is
// skipped.
int HighestStoredIndex(const SettingsStore& store, const QString& prefix) {
  int highest = -1;
  for (const QString& key : store.Keys()) {
    if (!key.startsWith(prefix)) continue;
    const qsizetype slash = key.indexOf(u'/', prefix.size());
    if (slash < 0) continue;
    bool number = false;
    const int index = key.mid(prefix.size(), slash - prefix.size()).toInt(&number);
    if (number && index > highest) highest = index;
  }
  return highest;
}

// Filters stored up to 3: a count of 500 gives 3, "abc" gives 3, -1 gives -1.
int LastStoredIndex(const SettingsStore& store, const QString& count_key, const QString& prefix) {
  const int highest = HighestStoredIndex(store, prefix);
  int count = -1;
  // A count below -1, or one that spells no number, is damaged: the entries that are
  // stored count, so none of them is hidden or overwritten by the next one added.
  if (!TryStrToInt(store.ReadString(count_key, "-1"), &count) || count < -1) return highest;
  return std::clamp(count, -1, highest);
}

int LastStoredFilter(const SettingsStore& store) {
  return LastStoredIndex(store, setting::FilterCount.Name, QStringLiteral("Filters/"));
}

// Compared as text, so a count stored as the text "3" already matches 3; any other form is
// rewritten as an integer.
bool MendStoredCount(SettingsStore& store, const QString& count_key, int last) {
  if (store.ValueExists(count_key) &&
      store.ReadString(count_key, QString()) == QString::number(last))
    return false;
  if (!store.ValueExists(count_key) && last == -1) return false;
  store.WriteInteger(count_key, last);
  return true;
}
