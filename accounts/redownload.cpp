/*
 * Handles the main window's part of re-downloading one message. RequestReDownload finds the
 * account's checker through the folder view and waits until that checker is idle. It then reads
 * the selected row's record from the account's index file and asks the checker to start its job.
 * RefreshReDownloadedRow later rewrites the list row from the record in the index, matching the
 * message by its file name without extension.
 */
#include "accounts/redownload.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

#include "accounts/checker_window.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/main_window_control.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "platform/window_slots.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/message_store.h"
#include "store/record_splitter.h"

void RequestReDownload(MainWindowControl& window) {
  const FolderViewControl& view = window.FolderView();
  const QString account_name = view.ShownAccountName();
  const int n = AccountIndexByName(window.Settings(), account_name.toStdString());
  const WindowRegistry& checkers = window.CheckerWindowRegistry();
  if (n < 0 || n >= checkers.Capacity()) return;
  auto* checker = dynamic_cast<AccountChecker*>(checkers[n]);
  if (checker == nullptr) return;
  const int row = view.SelectedRow();
  if (row < 0) return;
  const std::string file_name = view.Rows().Text(row, mcMessageFileName).toStdString();
  const auto checker_gone = [&] {
    dialogs().ShowMessage("The message cannot be re-downloaded: the account's checker has closed.",
                          window.Widget());
  };

  // A check may start while the request waits for the index lock: the request then waits
  // for that check too and tries again, so it is never dropped unseen.
  for (;;) {
    // A running check or re-download of the account ends first; the window stays
    // responsive.
    while (checkers[n] == checker && (checker->CheckIsRunning() || checker->JobsRunning())) {
      // Each pass spends 500 ms handing events to the main loop in slices of at most 50 ms, with
      // 10 ms sleeps between them, and then tests the checker again.
      QElapsedTimer pause;
      pause.start();
      while (pause.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // Comparing the registry slot with the pointer taken above shows whether the same checker is
    // still open; once it differs, the request ends with a message and the old pointer is no
    // longer used.
    if (checkers[n] != checker) return checker_gone();

    const std::string index_path =
        AccountIndexFilePath(ProgramFolder().toStdString(), account_name.toStdString());
    const std::vector<std::string> lines = LoadIndexLines(window.MailIndexLock(), index_path);
    const int found = FindRecordLine(lines, file_name);
    // Without the record the job would fetch with another message's identifiers.
    if (found < 0) return;
    TBrkApart splitter;
    const TIndexRecord record = ParseRecordLine(splitter, lines[static_cast<std::size_t>(found)]);
    // The extension is cut at the last dot: "1234.msg" gives "1234"; a name with no dot is used
    // whole.
    const std::size_t dot = file_name.rfind('.');
    const std::string base_name = dot == std::string::npos ? file_name : file_name.substr(0, dot);
    if (checkers[n] != checker) return checker_gone();
    // A refusal while a check or job runs sends the loop back to waiting, and the record is read
    // again afterwards because the index may have changed meanwhile.
    if (checker->BeginReDownload(base_name, record.MessageID, record.UIDL)) return;
    if (!checker->CheckIsRunning() && !checker->JobsRunning()) {
      // Refused with nothing running: the checker is closing or its job could not start.
      return checker_gone();
    }
  }
}

void ReDownloadNotFound(MainWindowControl& window) {
  dialogs().ShowMessage("Cannot Locate Message On server", window.Widget());
}

void RefreshReDownloadedRow(MainWindowControl& window, const std::string& account_name,
                            const std::string& base_name) {
  // The lock is held for the whole refresh, so the index read and the row update see the same
  // file.
  IndexLockGuard hold(window.MailIndexLock());
  FolderViewControl& view = window.FolderView();
  if (view.Rows().rowCount() == 0) return;
  if (view.ShownAccountName().toStdString() != account_name) return;
  const std::vector<std::string> lines =
      LoadIndexLinesLocked(AccountIndexFilePath(ProgramFolder().toStdString(), account_name));
  const QString base = QString::fromStdString(base_name);
  // Rows are searched from the bottom, and only the first whose file name contains the base is
  // refreshed, from the last index line that contains it; when no line does, the row is left as it
  // is.
  for (int row = view.Rows().rowCount() - 1; row >= 0; --row) {
    if (!view.Rows().Text(row, mcMessageFileName).contains(base)) continue;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->find(base_name) == std::string::npos) continue;
      view.RefreshRow(row, *line);
      return;
    }
    return;
  }
}
