#include "mainwindow/folder_operations.h"

#include <QCoreApplication>
#include <QString>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>

#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "platform/program_folder.h"
#include "store/account_settings.h"
#include "store/deletion_queue.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/settings_store.h"
#include "store/shared_helpers.h"

namespace {

std::vector<std::string> SplitFields(const std::string& line) {
  return SplitText(line, std::string(kRecordSeparator));
}

// Fields 0 to 16, and AttachList when FileCount is greater than 0. Raises the conversion
// error when FileCount is not an integer.
std::string RebuildRecord(const std::vector<std::string>& fields) {
  const bool attachments = FieldToInt(fields[rfFileCount]) > 0;
  const std::size_t count =
      std::min(fields.size(), static_cast<std::size_t>(kRecordFieldCount + (attachments ? 1 : 0)));
  return JoinRecordPieces(std::vector<std::string>(fields.begin(), fields.begin() + count));
}

bool IsWholeRecord(const std::vector<std::string>& fields) {
  return fields.size() >= static_cast<std::size_t>(kRecordFieldCount);
}

bool IsReceived(const std::vector<std::string>& fields) {
  int read = -1;
  if (!TryStrToInt(QString::fromStdString(fields[rfRead]), &read)) return false;
  if (read != rcUnread && read != rcRead) return false;
  // A sent message marked read keeps where it came from.
  std::vector<std::string> coded = fields;
  coded[rfRead] = std::to_string(read);
  return IsReceivedRecord(coded);
}

bool StillOnServer(const std::string& delete_from_server) {
  int value = -1;
  return TryStrToInt(QString::fromStdString(delete_from_server), &value) && value == 0;
}

}  // namespace

std::string MessageBaseNameOnly(const std::string& path) {
  std::string name = path;
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

void ClearNewMailFlag(SettingsStore& settings, int account_index) {
  if (account_index < 0) return;
  settings.WriteInteger(AccountKey(account_index, account_key::NewMail), 0);
}

std::vector<bool> DeleteMessages(IndexLock& busy, SettingsStore& settings,
                                 const TFolderCommandPlace& place,
                                 const std::vector<TListedMessage>& rows) {
  const std::string program_folder = WithoutFinalSlashes(place.ProgramFolder);
  const std::string index_path = AccountIndexFilePath(program_folder, place.AccountName);
  const std::string delete_list_path = IdDeleteListPath(program_folder, place.AccountName);
  TMessageFileRemover remover(program_folder);
  const bool to_trash = place.Folder == kFolderIn || place.Folder == kFolderOut;
  const bool for_good = place.Folder == kFolderTrash || place.Folder == kFolderSpam;
  const bool delete_attachments = settings.ReadInteger("AutoDeleteFileAttach", 0) == 1;

  std::vector<bool> handled(rows.size(), false);
  IndexLockGuard hold(busy);
  std::vector<std::string> lines = LoadIndexLinesLocked(index_path);
  std::vector<std::vector<std::string>> fields;
  fields.reserve(lines.size());
  for (const std::string& line : lines) fields.push_back(SplitFields(line));

  std::exception_ptr failure;
  try {
    for (std::size_t r = rows.size(); r-- > 0;) {
      const TListedMessage& row = rows[r];
      const std::string wanted = MessageBaseNameOnly(row.MessageFileName);
      std::size_t found = lines.size();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (IsWholeRecord(fields[i]) &&
            MessageBaseNameOnly(fields[i][rfMessageFileName]) == wanted) {
          found = i;
          break;
        }
      }
      if (found == lines.size()) continue;
      std::vector<std::string>& record = fields[found];
      if (to_trash) {
        std::vector<std::string> moved = record;
        moved[rfFolder] = std::string(kFolderTrash);
        moved[rfUnixTime] = IntToText(MinutesSince1970());
        lines[found] = RebuildRecord(moved);
        record = std::move(moved);
        handled[r] = true;
      } else if (for_good) {
        if (StillOnServer(row.DeleteFromServer)) {
          std::vector<std::string> queued = LoadDeleteListLocked(delete_list_path);
          queued.push_back(DeletionEntryForRecord(record).Line());
          SaveDeleteListLocked(delete_list_path, queued);
          if (place.AccountIndex >= 0) {
            settings.WriteInteger(AccountKey(place.AccountIndex, account_key::MailBoxSize), 0);
          }
        }
        const bool received = IsReceived(record) && record[rfFolder] != kFolderOut;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found));
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(found));
        remover.RemoveFiles(
            row.MessageFileName, row.HeaderFileName,
            delete_attachments && row.FileCount != 0 ? row.AttachList : std::string(), received,
            delete_attachments);
        handled[r] = true;
      }
    }
  } catch (...) {
    // What was done to the other rows is written, so the index matches the files.
    failure = std::current_exception();
  }
  SaveIndexLinesLocked(index_path, lines);
  if (failure) std::rethrow_exception(failure);
  return handled;
}

void MarkMessages(IndexLock& busy, const std::string& index_path,
                  const std::vector<std::string>& message_file_names, int read) {
  const std::string code = IntToText(read);
  IndexLockGuard hold(busy);
  std::vector<std::string> lines = LoadIndexLinesLocked(index_path);
  std::vector<std::vector<std::string>> fields;
  fields.reserve(lines.size());
  for (const std::string& line : lines) fields.push_back(SplitFields(line));
  std::vector<std::string> changed = lines;
  for (std::size_t r = message_file_names.size(); r-- > 0;) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!IsWholeRecord(fields[i]) || fields[i][rfMessageFileName] != message_file_names[r]) {
        continue;
      }
      fields[i][rfRead] = code;
      changed[i] = RebuildRecord(fields[i]);
    }
  }
  SaveIndexLinesLocked(index_path, changed);
}
bool MoveRecordToIn(IndexLock& busy, const std::string& index_path,
                    const std::string& message_file_name) {
  IndexLockGuard hold(busy);
  std::vector<std::string> lines = LoadIndexLinesLocked(index_path);
  bool moved = false;
  const int found = FindRecordLine(lines, message_file_name);
  if (found >= 0) {
    std::string& line = lines[static_cast<std::size_t>(found)];
    std::vector<std::string> fields = SplitText(line, std::string(kRecordSeparator));
    if (!fields.empty()) {
      fields.front() = std::string(kFolderIn);
      line = JoinRecordPieces(fields);
      moved = true;
    }
  }
  SaveIndexLinesLocked(index_path, lines);
  return moved;
}

int ListRowOf(const TForm1& form, const std::string& message_file_name) {
  for (int row = 0; row < form.MessageList->rowCount(); ++row) {
    if (form.MessageList->Row(row).Record.MessageFileName == message_file_name) return row;
  }
  return -1;
}

void RemoveListRows(TForm1& form, const QTreeWidgetItem* folder_node,
                    const std::vector<std::string>& message_file_names) {
  if (form.JfTree1->currentItem() != folder_node) return;
  for (auto name = message_file_names.rbegin(); name != message_file_names.rend(); ++name) {
    const int row = ListRowOf(form, *name);
    if (row >= 0) form.MessageList->RemoveRow(row);
  }
}

// ---------------------------------------------------------------------------------------
// The commands of the main window

namespace {

// Deleting and marking as read end the account's new-mail signals: the flag, the node's
// idle image and the tray's idle image.
void EndNewMailSignals(TForm1& form, int account_index) {
  if (account_index < 0) return;
  ClearNewMailFlag(form.Settings(), account_index);
  form.SetNodeImage(form.AccountNode(account_index), kImageIdle);
  form.UpdateTray();
}

// The current row is shown selected, so what the next command acts on is what the user sees.
void SelectCurrentRow(TForm1& form) {
  const QModelIndex current = form.JfGrid2->selectionModel()->currentIndex();
  if (!current.isValid()) return;
  form.JfGrid2->selectionModel()->select(
      current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MarkSelectedMessages(TForm1& form, int read) {
  const QString account = form.SelectedAccountName();
  if (account.isEmpty()) return;
  const QTreeWidgetItem* folder_node = form.JfTree1->currentItem();
  const QList<int> rows = form.SelectedRows();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(rows.size()));
  for (int row : rows) names.push_back(form.MessageList->Row(row).Record.MessageFileName);
  if (read == rcRead) EndNewMailSignals(form, form.AccountIndexOf(account));
  MarkMessages(form.busy, AccountIndexFilePath(ProgramFolderPath(), account.toStdString()), names,
               read);
  if (form.JfTree1->currentItem() != folder_node) return;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    const int row = ListRowOf(form, *name);
    if (row < 0) continue;
    form.MessageList->SetRead(row, read);
    const QModelIndex shown = form.MessageListShown->mapFromSource(form.MessageList->index(row, 0));
    form.JfGrid2->selectionModel()->select(
        shown, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  }
}

}  // namespace

void TForm1::JfSpeedButton16Click() {
  // 1. The preview is emptied first.
  ClearPreview();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  const QString account = SelectedAccountName();
  if (MessageList->rowCount() == 0 || account.isEmpty()) return;
  const QTreeWidgetItem* folder_node = JfTree1->currentItem();

  TFolderCommandPlace place;
  place.ProgramFolder = ProgramFolderPath();
  place.AccountName = account.toStdString();
  place.Folder = SelectedFolder().toStdString();
  place.AccountIndex = AccountIndexOf(account);
  EndNewMailSignals(*this, place.AccountIndex);

  const QList<int> selected = SelectedRows();
  std::vector<TListedMessage> rows;
  rows.reserve(static_cast<std::size_t>(selected.size()));
  for (int row : selected) {
    const TMessageRow& message = MessageList->Row(row);
    TListedMessage listed;
    listed.MessageID = message.Record.MessageID;
    listed.HeaderFileName = message.Record.HeaderFileName;
    listed.MessageFileName = message.Record.MessageFileName;
    listed.DeleteFromServer = message.Record.DeleteFromServer;
    listed.AttachList = message.FileCount > 0 ? message.Record.AttachList : std::string();
    listed.FileCount = message.FileCount;
    rows.push_back(std::move(listed));
  }

  std::vector<bool> handled;
  try {
    handled = DeleteMessages(busy, settings_, place, rows);
  } catch (...) {
    // The index was written with what was done; the list shows it again from there.
    JfTree1SelectCell();
    throw;
  }

  // The rows leave the list from the last to the first; the preview stays empty.
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (handled[i]) removed.push_back(rows[i].MessageFileName);
  }
  if (removed.empty()) return;  // nothing selected: the list stays as the user left it
  LoadingFolder = true;
  RemoveListRows(*this, folder_node, removed);
  LoadingFolder = false;
  SelectCurrentRow(*this);
  EnableMessageButtons();
}

void TForm1::JfMenuItem60Click() {
  MarkSelectedMessages(*this, rcRead);
}

void TForm1::JfMenuItem61Click() {
  MarkSelectedMessages(*this, rcUnread);
}

void TForm1::JfMenuItem65Click() {
  if (MessageList->rowCount() == 0 || SelectedFolder() != kFolderTrash.data()) return;
  const int row = SelectedRow();
  if (row < 0) return;
  const std::string index_path =
      AccountIndexFilePath(ProgramFolderPath(), SelectedAccountName().toStdString());
  const QTreeWidgetItem* folder_node = JfTree1->currentItem();
  const std::string message_file_name = MessageList->Row(row).Record.MessageFileName;
  if (MoveRecordToIn(busy, index_path, message_file_name)) {
    RemoveListRows(*this, folder_node, {message_file_name});
    SelectCurrentRow(*this);
    EnableMessageButtons();
  }
}
