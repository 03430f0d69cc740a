#include "store/settings_numbers.h"

#include <algorithm>

#include "mail/mx_exception.h"
#include "store/settings_store.h"

int TSettingsNumbers::Read(const QString& key, int default_value, int low, int high) {
  int value = default_value;
  try {
    value = store_.ReadInteger(key, default_value);
  } catch (const EMxConvertError& e) {
    if (first_error_.isEmpty()) first_error_ = QString::fromStdString(e.Message());
  }
  return std::clamp(value, low, high);
}

int HighestStoredFilter(const SettingsStore& store) {
  return HighestStoredIndex(store, QStringLiteral("Filters/"));
}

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

int LastStoredFilter(const SettingsStore& store) {
  return std::clamp(store.ReadInteger("FilterCount", -1), -1, HighestStoredFilter(store));
}
