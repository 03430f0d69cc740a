#include "accounts/redownload.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

#include "accounts/checker_window.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "platform/window_slots.h"
#include "store/index_record.h"
#include "store/message_store.h"

void RequestReDownload(TForm1& form) {
  const QString account_name = form.SelectedAccountName();
  const int n = form.AccountIndexOf(account_name);
  const WindowRegistry& checkers = form.CheckerWindowRegistry();
  if (n < 0 || n >= checkers.Capacity()) return;
  auto* checker = dynamic_cast<TForm10*>(checkers[n]);
  if (checker == nullptr) return;
  const int row = form.SelectedRow();
  if (row < 0) return;
  const std::string file_name = form.MessageList->Text(row, mcMessageFileName).toStdString();
  const auto checker_gone = [&] {
    dialogs().ShowMessage("The message cannot be re-downloaded: the account's checker has closed.",
                          &form);
  };

  // A check may start while the request waits for the index lock: the request then waits
  // for that check too and tries again, so it is never dropped unseen.
  for (;;) {
    // A running check or re-download of the account ends first; the window stays
    // responsive.
    while (checkers[n] == checker && (checker->CheckIsRunning() || checker->JobsRunning())) {
      QElapsedTimer pause;
      pause.start();
      while (pause.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (checkers[n] != checker) return checker_gone();

    const std::string index_path =
        AccountIndexFilePath(ProgramFolder().toStdString(), account_name.toStdString());
    const std::vector<std::string> lines = LoadIndexLines(form.busy, index_path);
    const int found = FindRecordLine(lines, file_name);
    // Without the record the job would fetch with another message's identifiers.
    if (found < 0) return;
    TBrkApart splitter;
    const TIndexRecord record = ParseRecordLine(splitter, lines[static_cast<std::size_t>(found)]);
    const std::size_t dot = file_name.rfind('.');
    const std::string base_name = dot == std::string::npos ? file_name : file_name.substr(0, dot);
    if (checkers[n] != checker) return checker_gone();
    if (checker->BeginReDownload(base_name, record.MessageID, record.UIDL)) return;
    if (!checker->CheckIsRunning() && !checker->JobsRunning()) {
      // Refused with nothing running: the checker is closing or its job could not start.
      return checker_gone();
    }
  }
}

void ReDownloadNotFound(TForm1& form) {
  dialogs().ShowMessage("Cannot Locate Message On server", &form);
}

void RefreshReDownloadedRow(TForm1& form, const std::string& account_name,
                            const std::string& base_name) {
  IndexLockGuard hold(form.busy);
  if (form.MessageList->rowCount() == 0) return;
  if (form.SelectedAccountName().toStdString() != account_name) return;
  const std::vector<std::string> lines =
      LoadIndexLinesLocked(AccountIndexFilePath(ProgramFolder().toStdString(), account_name));
  const QString base = QString::fromStdString(base_name);
  for (int row = form.MessageList->rowCount() - 1; row >= 0; --row) {
    if (!form.MessageList->Text(row, mcMessageFileName).contains(base)) continue;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->find(base_name) == std::string::npos) continue;
      form.MessageList->SetRow(
          row, RowFromRecordLine(form.BrkApart1, *line, form.MessageList->DateFormats(),
                                 form.SelectedFolder() == "OUT"));
      return;
    }
    return;
  }
}
