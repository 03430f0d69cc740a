// The once-per-run housekeeping: two minutes after start-up the main window's timer goes
// through every account's index file, holding the index lock for the whole run, removes
// "SPAM" and "TRASH" records older than the days the user set (with their message files),
// and queues mail that has stayed on the server beyond the account's limit for deletion
// at the next check that walks the mailbox.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class IndexLock;
class QTimer;
class SettingsStore;
class MainWindowControl;

// The minute clock of the run (MinutesSince1970 in the program; tests fix it).
using THousekeepingClock = std::function<std::int32_t()>;

// Ages out one account's records (account `account_index`), holding nothing itself: the
// caller holds the index lock. Each change is on disk at once (index file after every
// removal or marking, deletion list after every append). Raises EMxException (or
// EMxConvertError) for a record that splits into too few fields or holds no number where
// one belongs, or for a file that cannot be read or written; the changes made before stay.
void HousekeepAccountLocked(SettingsStore& settings, const std::string& program_folder,
                            int account_index, const THousekeepingClock& now);

// The run over accounts 0 to `last_account`: takes the index lock (serving window messages
// while it waits on the main thread), stops before the next account once `closing`
// returns true, and releases the lock on every path.
void RunHousekeeping(SettingsStore& settings, IndexLock& busy, const std::string& program_folder,
                     int last_account, const std::function<bool()>& closing,
                     const THousekeepingClock& now);

// One tick of the housekeeping timer: runs only while "IdleRunning" reads 0 (default 1),
// writes 1 first, turns the timer off and sets it to an hour, runs over the accounts up to
// "MailUserCount" and turns the timer on again. A failure leaves the timer off for the rest
// of the program run and reaches the caller (the application shows it).
void HousekeepingTick(SettingsStore& settings, IndexLock& busy, QTimer& timer,
                      const std::string& program_folder, const std::function<bool()>& closing,
                      const THousekeepingClock& now);

// The main window's tick handler (OnHousekeepingTick): the tick above on the window's
// settings, lock and shut-down state and its housekeeping `timer`, in the program folder.
void HousekeepingTimerTick(MainWindowControl& window, QTimer& timer);
