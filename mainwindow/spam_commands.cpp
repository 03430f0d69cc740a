#include "mainwindow/spam_commands.h"

#include <QTreeWidgetItem>

#include "mainwindow/folder_operations.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "mainwindow/whitelist_dialog.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/shared_helpers.h"

std::string WhitelistPath(const std::string& program_folder) {
  if (program_folder.empty() || program_folder.back() == '/') {
    return program_folder + "whitelist.dat";
  }
  return program_folder + "/whitelist.dat";
}

std::vector<std::string> LoadWhitelist(const std::string& whitelist_path) {
  if (!FileExists(whitelist_path)) return {};
  return ReadLineFileOrThrow(whitelist_path);
}

void SaveWhitelist(const std::string& whitelist_path, const std::vector<std::string>& lines) {
  WriteLineFileAtomic(whitelist_path, lines);
}

bool WhitelistContains(const std::vector<std::string>& lines, const std::string& address) {
  for (const std::string& line : lines) {
    if (line.find(address) != std::string::npos) return true;
  }
  return false;
}

namespace {

// The last piece of `text` split at `separator` that contains "@", or empty.
std::string LastPieceWithAt(const std::string& text, const std::string& separator) {
  std::string found;
  for (const std::string& piece : SplitText(text, separator)) {
    if (piece.find('@') != std::string::npos) found = piece;
  }
  return found;
}

// The first piece of `text` split at `separator` (empty when every piece is empty).
std::string FirstPiece(const std::string& text, const std::string& separator) {
  const std::vector<std::string> pieces = SplitText(text, separator);
  return pieces.empty() ? std::string() : pieces.front();
}

}  // namespace

std::string GetSenderAddress(const std::string& who) {
  std::string address;
  if (who.find(' ') != std::string::npos) {
    address = LastPieceWithAt(who, " ");
  } else if (who.find('<') != std::string::npos) {
    address = LastPieceWithAt(who, "<");
  } else {
    address = who;
  }
  if (address.find('<') != std::string::npos) address = FirstPiece(address, "<");
  if (address.find('>') != std::string::npos) address = FirstPiece(address, ">");
  return address;
}

bool WhitelistSender(const std::string& address, const std::string& whitelist_path) {
  if (address.empty()) return false;
  std::vector<std::string> lines = LoadWhitelist(whitelist_path);
  if (WhitelistContains(lines, address)) return false;
  lines.push_back(address);
  SaveWhitelist(whitelist_path, lines);
  return true;
}

// ---------------------------------------------------------------------------------------
// The commands of the main window

void TForm1::JfMenuItem56Click() {
  FolderViewController& view = *folder_view_;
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
  if (MoveRecordToIn(index_lock_, index_path, message_file_name)) {
    view.RemoveRowsOf(folder_node, {message_file_name});
    view.SelectCurrentRow();
    EnableMessageButtons();
  }
  if (WhitelistSender(GetSenderAddress(who), WhitelistPath(program_folder))) {
    ShowWhitelistDialog(this, ProgramFolder());
  }
}

void TForm1::JfMenuItem62Click() {
  const int blacklist = settings_.ReadInteger("RBLType", 1);
  if (blacklist == 0) {
    dialogs().ShowMessage(kSpamReportUnavailableText, this);
    return;
  }
  if (blacklist != 1 || folder_view_->Rows().rowCount() == 0 || folder_view_->SelectedRow() < 0) {
    return;
  }
  if (message_commands_ != nullptr) message_commands_->ReportSpam(*this);
}
