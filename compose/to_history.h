// The "To" history of the message windows: the addresses mail was sent to, newest first,
// kept in the settings store under "Mail/To" ("Mail/To/Count" and "Mail/To/0" ...).
#pragma once

#include <QString>
#include <QStringList>

class SettingsStore;

// At most this many entries are kept.
inline constexpr int kToHistoryLimit = 100;
QStringList LoadToHistory(const SettingsStore& store);
void SaveToHistory(SettingsStore& store, const QStringList& entries);
// Puts `address` at the top of the history (removing an equal entry, ignoring letter
// case) and cuts the list to kToHistoryLimit. Called when a message is sent.
void AddToHistory(SettingsStore& store, const QString& address);
