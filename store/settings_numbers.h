// Integers of the settings store as the windows read them: every value brought into the
// range its meaning allows, and a value that spells no integer (a hand-edited file) read
// as its default, so that a window still opens and can set it right. The first conversion
// error met is kept for the window to show once.
#pragma once

#include <QString>

#include "store/settings_keys.h"

class SettingsStore;

// The longest day count the windows show: some 2700 years, far more than anyone keeps mail.
inline constexpr int kDayCountLimit = 1000000;

// The highest filter index the check walks to: ten thousand filters, far more than anyone
// keeps, so that a hand-edited "FilterCount" near the largest integer cannot keep a check
// going for ever.
inline constexpr int kLastFilterLimit = 9999;

// The text a new filter's sender and subject start with: it stands for "nothing written
// yet", so a filter text that still holds it names no mail.
inline constexpr const char* kNewFilterText = filter_setting::kNewFilterText;

// The highest index n with a key under "<prefix>n/", or -1 when there is none.
int HighestStoredIndex(const SettingsStore& store, const QString& prefix);
// The highest index n with a key under "Filters/n/", or -1 when there is none.
int HighestStoredFilter(const SettingsStore& store);
// The index of the last entry whose count is `count_key` and whose keys lie under
// "<prefix>n/": the count brought into -1 .. HighestStoredIndex, so that a count far beyond
// the entries kept neither walks through them for ever nor makes the next index overflow.
// A damaged count (below -1, or no number) gives the highest index stored, so that stored
// entries are shown and the next one added goes after them.
int LastStoredIndex(const SettingsStore& store, const QString& count_key, const QString& prefix);
// The index of the last filter: LastStoredIndex of "FilterCount" and "Filters/".
int LastStoredFilter(const SettingsStore& store);
// Writes `last` to `count_key` when the key holds anything else (a missing key stands for
// -1). Returns whether it wrote.
bool MendStoredCount(SettingsStore& store, const QString& count_key, int last);

class TSettingsNumbers {
 public:
  explicit TSettingsNumbers(const SettingsStore& store) : store_(store) {}

  // The integer at `key` brought into [low, high]. A value that spells no integer gives
  // `default_value` (also brought into the range) and keeps its conversion error.
  int Read(const QString& key, int default_value, int low, int high);
  // The same for a declared key, with its own default.
  int Read(const IntegerSetting& key, int low, int high);
  // The first conversion error met, empty when there was none.
  QString FirstError() const { return first_error_; }

 private:
  const SettingsStore& store_;
  QString first_error_;
};
