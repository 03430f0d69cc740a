// The whitelist dialog: the sender addresses of "whitelist.dat" as a list the user adds to
// and removes from; "Ok" writes the list back to the file, "Cancel" leaves the file alone.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include "ui_whitelist_dialog.h"

class WhitelistDialog : public QDialog, private Ui::WhitelistDialog {
  Q_OBJECT

 public:
  // A dialog that writes to `whitelist_path` on "Ok". Destroyed when it closes.
  WhitelistDialog(QWidget* parent, QString whitelist_path);

  // A row showing `address`; `stored` is the line's bytes in the file when it came from
  // there, written back as they were unless the row's text was changed.
  void AddRow(const QString& address, const QByteArray& stored = {});
  // Makes the last row the current one, shown.
  void SelectLastRow();
  QStringList Rows() const;
  // The text of the current row, or empty.
  QString CurrentRow() const;

 private:
  // "Add Address To Whitelist": the edit's text becomes the last row.
  void OnAddClicked();
  // "Remove Address From Whitelist": the current row goes, without a question.
  void OnRemoveClicked();
  // "Ok": the rows, in their order, replace the file; the dialog ends with OK.
  void OnOkClicked();
  // "Cancel" (and Escape): ends with Cancel.
  void OnCancelClicked();

  QString whitelist_path_;
};

// The whitelist's lines sorted as the dialog shows them: without regard to letter case, in
// the order of the user's locale.
QStringList SortedWhitelist(const QString& program_folder);
// The same lines with the bytes each has in the file, and `added_line` (bytes as the file
// would hold them) among them when it is not empty.
std::vector<std::pair<QString, QByteArray>> SortedWhitelistLines(
    const QString& program_folder, const std::string& added_line = {});

// Opens the dialog filled with the sorted lines of "whitelist.dat" in the program folder
// and shows it modally. `added_line`, when not empty, is offered among them (UnSpam's
// sender) and is the current row. The file changes only through "Ok"; returns the result.
int ShowWhitelistDialog(QWidget* parent, const QString& program_folder,
                        const std::string& added_line = {});
