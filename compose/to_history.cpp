#include "compose/to_history.h"

#include <algorithm>

#include "store/settings_numbers.h"
#include "store/settings_store.h"

namespace {

// The keys the history is kept under in the settings file; older settings files hold them.
constexpr char kToHistoryCountKey[] = "Mail/To/Count";

QString ToHistoryEntryKey(int index) {
  return QStringLiteral("Mail/To/%1").arg(index);
}

}  // namespace

QStringList LoadToHistory(const SettingsStore& store) {
  QStringList entries;
  // A hand-edited count that is no number is an empty history: the window still opens.
  TSettingsNumbers numbers(store);
  const int count = numbers.Read(kToHistoryCountKey, 0, 0, kToHistoryLimit);
  for (int i = 0; i < count; ++i) {
    const QString entry = store.ReadString(ToHistoryEntryKey(i), QString());
    if (!entry.isEmpty()) entries << entry;
  }
  return entries;
}

void SaveToHistory(SettingsStore& store, const QStringList& entries) {
  const int count = std::min<int>(entries.size(), kToHistoryLimit);
  for (int i = 0; i < count; ++i) store.WriteString(ToHistoryEntryKey(i), entries[i]);
  // Entries beyond the new count go, whatever count the store held before.
  for (int i = count; i < kToHistoryLimit; ++i) store.DeleteKey(ToHistoryEntryKey(i));
  store.WriteInteger(kToHistoryCountKey, count);
}

void AddToHistory(SettingsStore& store, const QString& address) {
  const QString text = address.trimmed();
  if (text.isEmpty()) return;
  QStringList entries = LoadToHistory(store);
  entries.removeIf(
      [&](const QString& entry) { return entry.compare(text, Qt::CaseInsensitive) == 0; });
  entries.prepend(text);
  while (entries.size() > kToHistoryLimit) entries.removeLast();
  SaveToHistory(store, entries);
}
