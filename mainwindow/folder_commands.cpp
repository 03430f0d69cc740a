#include "mainwindow/folder_commands.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mainwindow/folder_operations.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/folder_view_controller.h"
#include "mainwindow/preview_controller.h"
#include "mainwindow/spam_commands.h"
#include "mainwindow/whitelist_dialog.h"
#include "platform/program_folder.h"
#include "store/index_record.h"
#include "store/message_store.h"
#include "store/settings_store.h"

FolderCommands::FolderCommands(MainWindowControl& window, FolderViewController& view,
                               PreviewController& preview)
    : window_(window), view_(view), preview_(preview) {}

void FolderCommands::DeleteSelected() {
  // 1. The preview is emptied first.
  preview_.Clear();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  const TMessageListModel& list = view_.Rows();
  const QString account = view_.ShownAccountName();
  if (list.rowCount() == 0 || account.isEmpty()) return;
  const QTreeWidgetItem* folder_node = view_.ShownFolderNode();

  TFolderCommandPlace place;
  place.ProgramFolder = ProgramFolderPath();
  place.AccountName = account.toStdString();
  place.Folder = view_.ShownFolder().toStdString();
  place.AccountIndex = AccountIndexByName(window_.Settings(), place.AccountName);
  window_.ShowNewMailSeen(place.AccountIndex);

  const QList<int> selected = view_.SelectedRows();
  std::vector<TListedMessage> rows;
  rows.reserve(static_cast<std::size_t>(selected.size()));
  for (int row : selected) {
    const TMessageRow& message = list.Row(row);
    TListedMessage listed;
    listed.MessageID = message.Record.MessageID;
    listed.HeaderFileName = message.Record.HeaderFileName;
    listed.MessageFileName = message.Record.MessageFileName;
    listed.DeleteFromServer = message.Record.DeleteFromServer;
    listed.AttachList = message.FileCount > 0 ? message.Record.AttachList : std::string();
    listed.FileCount = message.FileCount;
    rows.push_back(std::move(listed));
  }

  // The rows leave the list once the index is written, before the files go; the preview
  // stays empty.
  auto leave_list = [&](const std::vector<bool>& handled) {
    std::vector<std::string> removed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (handled[i]) removed.push_back(rows[i].MessageFileName);
    }
    if (removed.empty()) return;  // nothing selected: the list stays as the user left it
    view_.RemoveRowsWithoutPreview(folder_node, removed);
    view_.SelectCurrentRow();
    emit view_.RowsChanged();
  };
  // Deleting thousands of messages takes a while: a progress box, shown only when it
  // lasts, keeps the window painted meanwhile.
  constexpr std::size_t kFewMessages = 1000;
  std::unique_ptr<QProgressDialog> progress;
  auto show_progress = [&](int maximum) {
    if (!progress) {
      progress = std::make_unique<QProgressDialog>(QStringLiteral("Deleting messages..."),
                                                   QString(), 0, maximum, window_.Widget());
      progress->setWindowModality(Qt::WindowModal);
      progress->setMinimumDuration(400);
      progress->setAutoClose(false);
    } else if (progress->maximum() != maximum) {
      progress->setRange(0, maximum);
    }
  };
  auto report = [&](std::size_t done, std::size_t total) {
    if (total < kFewMessages) return;
    show_progress(static_cast<int>(total));
    progress->setValue(static_cast<int>(done));
  };
  // The index work runs on a worker, which takes the index lock and holds it alone; this
  // thread turns the window's event loop meanwhile (repaints and timers, no user input)
  // and shows a busy progress box when it lasts. Commands run by timers meanwhile wait for
  // the lock as always.
  auto run_aside = [&](const std::function<void()>& work) {
    QEventLoop waiting;
    std::exception_ptr failure;
    std::thread worker([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer busy;
    busy.setSingleShot(true);
    QObject::connect(&busy, &QTimer::timeout, [&] {
      if (rows.size() < kFewMessages) return;
      show_progress(0);  // no steps known: a busy indication
      progress->show();
    });
    busy.start(400);
    waiting.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (failure) std::rethrow_exception(failure);
  };
  try {
    DeleteMessages(window_.MailIndexLock(), window_.Settings(), place, rows, leave_list, report,
                   run_aside);
  } catch (...) {
    // The index was written with what was done; the list shows it again from there.
    progress.reset();
    view_.LoadSelectedFolder();
    throw;
  }
}

void FolderCommands::MarkSelected(int read) {
  FolderViewController& view = view_;
  const QString account = view.ShownAccountName();
  if (account.isEmpty()) return;
  const QTreeWidgetItem* folder_node = view.ShownFolderNode();
  const QList<int> rows = view.SelectedRows();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(rows.size()));
  for (int row : rows) names.push_back(view.Rows().Row(row).Record.MessageFileName);
  if (read == rcRead) {
    window_.ShowNewMailSeen(AccountIndexByName(window_.Settings(), account.toStdString()));
  }
  MarkMessages(window_.MailIndexLock(),
               AccountIndexFilePath(ProgramFolderPath(), account.toStdString()), names, read);
  if (view.ShownFolderNode() != folder_node) return;
  // The rows of the marked messages, found again by their identity in one pass.
  const std::unordered_set<std::string> marked(names.begin(), names.end());
  std::unordered_set<std::string> seen;
  std::vector<int> marked_rows;
  for (int row = 0; row < view.Rows().rowCount(); ++row) {
    const std::string& name = view.Rows().Row(row).Record.MessageFileName;
    if (marked.count(name) > 0 && seen.insert(name).second) marked_rows.push_back(row);
  }
  view.MarkRowsAndUnselect(marked_rows, read);
}

void FolderCommands::UndeleteSelected() {
  FolderViewController& view = view_;
  if (view.Rows().rowCount() == 0 || view.ShownFolder() != kFolderTrash.data()) return;
  const int row = view.SelectedRow();
  if (row < 0) return;
  const std::string index_path =
      AccountIndexFilePath(ProgramFolderPath(), view.ShownAccountName().toStdString());
  const QTreeWidgetItem* folder_node = view.ShownFolderNode();
  const std::string message_file_name = view.Rows().Row(row).Record.MessageFileName;
  if (MoveRecordToIn(window_.MailIndexLock(), index_path, message_file_name)) {
    view.RemoveRowsOf(folder_node, {message_file_name});
    view.SelectCurrentRow();
    emit view.RowsChanged();
  }
}

void FolderCommands::UnspamSelected() {
  FolderViewController& view = view_;
  if (view.Rows().rowCount() == 0 || view.ShownFolder() != kFolderSpam.data()) return;
  const int row = view.SelectedRow();
  if (row < 0) return;
  const QTreeWidgetItem* folder_node = view.ShownFolderNode();
  const TMessageRow& message = view.Rows().Row(row);
  const std::string who = message.WhoIsTo ? message.Record.To : message.Record.SenderText;
  const std::string program_folder = ProgramFolderPath();
  const std::string index_path =
      AccountIndexFilePath(program_folder, view.ShownAccountName().toStdString());
  const std::string message_file_name = message.Record.MessageFileName;

  // The record first, then the sender: a whitelist that cannot be written leaves the
  // message in "IN" all the same.
  if (MoveRecordToIn(window_.MailIndexLock(), index_path, message_file_name)) {
    view.RemoveRowsOf(folder_node, {message_file_name});
    view.SelectCurrentRow();
    emit view.RowsChanged();
  }
  // The sender is offered in the whitelist dialog; the file changes only through its "Ok".
  const std::string address = GetSenderAddress(who);
  if (SenderIsNewToWhitelist(address, WhitelistPath(program_folder))) {
    ShowWhitelistDialog(window_.Widget(), ProgramFolder(), address);
  }
}
