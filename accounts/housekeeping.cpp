/*
 * Ages out index records and queues server-side deletions for every account, once per program run.
 * HousekeepingTimerTick feeds the main window's settings, index lock, shut-down flag and minute
 * clock to HousekeepingTick. That guards the run with IdleRunning and the timer, and
 * RunHousekeeping holds the lock while HousekeepAccountLocked walks each account's records. Each
 * walk either removes a record, with its files and a deletion entry, or marks it for deletion from
 * the server. It saves the index file after every change, so an exception part way through leaves
 * the earlier changes on disk.
 */
#include "accounts/housekeeping.h"

#include <QTimer>

#include <cstdio>
#include <vector>

#include "mail/mx_exception.h"
#include "mainwindow/main_window_control.h"
#include "platform/program_folder.h"
#include "store/account_settings.h"
#include "store/deletion_queue.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"
#include "store/time_stamp.h"

namespace {

constexpr std::int64_t kMinutesPerDay = 1440;

// The record's age limit reached: its stamp plus the days is at most now. Counted in 64
// bits, so a large day count set by the user cannot overflow into the past.
bool Expired(std::int32_t unix_time, std::int32_t days, std::int32_t now) {
  // The stamp and now are both counted in minutes here. For example, a stamp of 1000 with 15 days
  // expires once now reaches 1000 + 15 × 1440 = 22600.
  return std::int64_t{unix_time} + std::int64_t{days} * kMinutesPerDay <= now;
}

// Loads, appends and saves the whole list for each entry, so every queued deletion is on disk
// before the next record is looked at.
void AppendToDeleteList(const std::string& list_path, const std::string& message_id) {
  std::vector<std::string> ids = LoadDeleteListLocked(list_path);
  ids.push_back(message_id);
  SaveDeleteListLocked(list_path, ids);
}

// Holds the user's aging settings, read once per account. The defaults are overwritten by the
// reads in HousekeepAccountLocked.
struct AgingRules {
  bool delete_spam = false;
  std::int32_t spam_days = 15;
  bool delete_trash = false;
  std::int32_t trash_days = 15;
  bool delete_attachments = false;
  bool server_rule = false;
  std::int32_t server_days = 15;
};

// Removes the record's message files through the one deletion rule: body, header and
// attachment list, and the attachments a received message saved when the user asked for
// it and no other record lists them.
void DeleteMessageFiles(TMessageFileRemover& remover, const std::vector<std::string>& fields,
                        bool delete_attachments) {
  // The attachment list is passed only when the file count is not "0" and the record is long
  // enough to hold the field; otherwise the remover gets an empty string.
  const bool with_list =
      fields[rfFileCount] != "0" && fields.size() > static_cast<std::size_t>(rfAttachList);
  const bool received = IsReceivedRecord(fields);
  remover.RemoveFiles(fields[rfMessageFileName], fields[rfHeaderFileName],
                      with_list ? fields[rfAttachList] : std::string(), received,
                      delete_attachments);
}

}  // namespace

void HousekeepAccountLocked(SettingsStore& settings, const std::string& program_folder,
                            int account_index, const THousekeepingClock& now) {
  AgingRules rules;
  rules.delete_spam = ReadSetting(settings, setting::AutoDeleteSpam) == 1;
  rules.spam_days = ReadSetting(settings, setting::AutoDeleteSpamInterVal);
  rules.delete_trash = ReadSetting(settings, setting::AutoDeleteTrash) == 1;
  rules.trash_days = ReadSetting(settings, setting::AutoDeleteTrashInterVal);
  rules.delete_attachments = ReadSetting(settings, setting::AutoDeleteFileAttach) == 1;
  rules.server_rule =
      ReadSetting(settings, account_index, account_setting::DeleteMailFromServerAfter) == 1;
  rules.server_days =
      ReadSetting(settings, account_index, account_setting::DeleteMailFromServerAfterX);
  const std::string account_name = AccountNameOf(settings, account_index);

  const std::string index_path = AccountIndexFilePath(program_folder, account_name);
  // An account without an index file is skipped with no changes.
  if (!FileExists(index_path)) return;
  const std::string list_path = IdDeleteListPath(program_folder, account_name);
  std::vector<std::string> lines = LoadIndexLinesLocked(index_path);

  TMessageFileRemover remover(program_folder);
  TBrkApart splitter;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::vector<std::string> fields = SplitRecordLine(splitter, lines[i]);
    // Checked before any field is indexed, so the field accesses below stay in range.
    if (fields.size() < static_cast<std::size_t>(kRecordFieldCount)) {
      throw EMxException("Index record " + std::to_string(i + 1) + " of \"" + index_path +
                         "\" has too few fields");
    }
    const std::int32_t unix_time = FieldToInt(fields[rfUnixTime]);
    // These two results are not used; the calls are there so a field holding no number raises the
    // conversion error before anything is changed.
    FieldToInt(fields[rfDeleteFromServer]);
    FieldToInt(fields[rfFileCount]);
    const std::string& folder = fields[rfFolder];
    // "0" means the message has not yet been marked for deletion from the server.
    const bool on_server = fields[rfDeleteFromServer] == "0";
    const std::int32_t minutes = now();

    const bool remove = (rules.delete_spam && folder == kFolderSpam &&
                         Expired(unix_time, rules.spam_days, minutes)) ||
                        (rules.delete_trash && folder == kFolderTrash &&
                         Expired(unix_time, rules.trash_days, minutes));
    if (remove) {
      // The erase is saved at once. Then `continue` keeps i in place, so the record that moved
      // into slot i is examined next.
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      SaveIndexLinesLocked(index_path, lines);
      // Only messages still on the server get a deletion entry. A record already marked "1" was
      // queued when it was marked.
      if (on_server) {
        AppendToDeleteList(list_path, DeletionEntryForRecord(fields).Line());
        WriteSetting(settings, account_index, account_setting::MailBoxSize, 0);
      }
      DeleteMessageFiles(remover, fields, rules.delete_attachments);
      continue;  // the next record has taken this one's place
    }
    // Unlike the spam and trash rules, this one keeps the record and sets its server flag to "1".
    // That makes on_server false on later runs, so the same message is never queued twice.
    if (rules.server_rule && on_server && Expired(unix_time, rules.server_days, minutes)) {
      std::vector<std::string> marked = fields;
      marked[rfDeleteFromServer] = "1";
      lines[i] = JoinRecordPieces(marked);
      SaveIndexLinesLocked(index_path, lines);
      AppendToDeleteList(list_path, DeletionEntryForRecord(fields).Line());
    }
    ++i;
  }
}

void RunHousekeeping(SettingsStore& settings, IndexLock& busy, const std::string& program_folder,
                     int last_account, const std::function<bool()>& closing,
                     const THousekeepingClock& now) {
  // The guard releases the lock when the loop ends, breaks or an account throws.
  IndexLockGuard guard(busy);
  for (int n = 0; n <= last_account; ++n) {
    // Shut-down is checked only between accounts, so an account already started is finished first.
    if (closing && closing()) break;
    HousekeepAccountLocked(settings, program_folder, n, now);
  }
}

void HousekeepingTick(SettingsStore& settings, IndexLock& busy, QTimer& timer,
                      const std::string& program_folder, const std::function<bool()>& closing,
                      const THousekeepingClock& now) {
  // Writing 1 before running means every later tick returns here, which limits the run to once per
  // program run unless the setting goes back to 0.
  if (ReadSetting(settings, setting::IdleRunning) != 0) return;
  WriteSetting(settings, setting::IdleRunning, 1);
  timer.stop();
  // 3600000 ms is one hour.
  timer.setInterval(3600000);
  const int last_account = LastAccountIndex(settings);
  // A failure leaves the timer off: the remaining records wait for the next program run.
  RunHousekeeping(settings, busy, program_folder, last_account, closing, now);
  // Shut-down has stopped the timer for good meanwhile.
  if (!(closing && closing())) timer.start();
}

void HousekeepingTimerTick(MainWindowControl& window, QTimer& timer) {
  HousekeepingTick(
      window.Settings(), window.MailIndexLock(), timer, ProgramFolder().toStdString(),
      [&window]() { return window.IsClosing(); }, []() { return MinutesSince1970(); });
}
