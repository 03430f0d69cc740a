/*
 * Fills a self-deleting Qt dialog with the whitelist's lines, sorted without regard to case in the
 * locale's order, and writes the rows back when Ok is clicked. Each row keeps the bytes its line
 * had in the file in its Qt::UserRole data. On Ok, a row whose text still decodes the same from
 * those bytes is written with them, so a line in a charset other than UTF-8 keeps its exact bytes.
 * ShowWhitelistDialog loads and sorts the lines, adds the rows, marks UnSpam's sender as the
 * current row and runs the dialog modally.
 */
#include "mainwindow/whitelist_dialog.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <utility>

#include "mainwindow/folder_view.h"
#include "mainwindow/spam_commands.h"
#include "platform/dialogs.h"

WhitelistDialog::WhitelistDialog(QWidget* parent, QString whitelist_path)
    : QDialog(parent), whitelist_path_(std::move(whitelist_path)) {
  setupUi(this);
  setAttribute(Qt::WA_DeleteOnClose);
  connect(addButton, &QPushButton::clicked, this, &WhitelistDialog::OnAddClicked);
  connect(removeButton, &QPushButton::clicked, this, &WhitelistDialog::OnRemoveClicked);
  connect(okButton, &QPushButton::clicked, this, &WhitelistDialog::OnOkClicked);
  connect(cancelButton, &QPushButton::clicked, this, &WhitelistDialog::OnCancelClicked);
}

void WhitelistDialog::AddRow(const QString& address, const QByteArray& stored) {
  auto* row = new QTreeWidgetItem(QStringList{address});
  // A row typed by the user carries no stored bytes, so OnOkClicked writes its text as UTF-8.
  if (!stored.isEmpty()) row->setData(0, Qt::UserRole, stored);
  addressList->addTopLevelItem(row);
}

void WhitelistDialog::SelectLastRow() {
  const int count = addressList->topLevelItemCount();
  if (count == 0) return;
  QTreeWidgetItem* row = addressList->topLevelItem(count - 1);
  addressList->setCurrentItem(row);
  addressList->scrollToItem(row);
}

QString WhitelistDialog::CurrentRow() const {
  const QTreeWidgetItem* row = addressList->currentItem();
  return row == nullptr ? QString() : row->text(0);
}

QStringList WhitelistDialog::Rows() const {
  QStringList rows;
  for (int i = 0; i < addressList->topLevelItemCount(); ++i) {
    rows.append(addressList->topLevelItem(i)->text(0));
  }
  return rows;
}

void WhitelistDialog::OnAddClicked() {
  if (addressEdit->text().isEmpty()) {
    dialogs().ShowMessage("You have to input an Address\n before it can be added !", this);
    addressEdit->setFocus();
    return;
  }
  AddRow(addressEdit->text());
  addressEdit->clear();
}

void WhitelistDialog::OnRemoveClicked() {
  if (addressList->topLevelItemCount() == 0) return;
  QTreeWidgetItem* current = addressList->currentItem();
  if (current == nullptr) return;
  // Deleting a QTreeWidgetItem takes it out of its tree, so no separate removal call is needed.
  delete current;
}

void WhitelistDialog::OnOkClicked() {
  // The check compares the file's bytes with the sender's: a line in another charset than
  // UTF-8 that the user left alone keeps its bytes.
  std::vector<std::string> lines;
  for (int i = 0; i < addressList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = addressList->topLevelItem(i);
    const QByteArray stored = row->data(0, Qt::UserRole).toByteArray();
    // Example: a Windows-1252 line holding byte 0xE9 shows as "é"; StoredBytesToText of those
    // bytes gives "é" again, so byte 0xE9 goes back to the file rather than the two UTF-8 bytes of
    // "é".
    if (!stored.isEmpty() && StoredBytesToText(stored.toStdString()) == row->text(0)) {
      lines.push_back(stored.toStdString());
    } else {
      lines.push_back(row->text(0).toStdString());
    }
  }
  // When SaveWhitelist raises EMxException, accept() is not reached and the dialog stays open with
  // the user's rows.
  SaveWhitelist(whitelist_path_.toStdString(), lines);
  accept();
}

void WhitelistDialog::OnCancelClicked() {
  reject();
}

std::vector<std::pair<QString, QByteArray>> SortedWhitelistLines(const QString& program_folder,
                                                                 const std::string& added_line) {
  std::vector<std::pair<QString, QByteArray>> lines;
  for (const std::string& line : LoadWhitelist(WhitelistPath(program_folder.toStdString()))) {
    lines.emplace_back(StoredBytesToText(line), QByteArray::fromStdString(line));
  }
  // UnSpam's sender joins the lines only in memory; the file gets it when the user clicks Ok.
  if (!added_line.empty()) {
    lines.emplace_back(StoredBytesToText(added_line), QByteArray::fromStdString(added_line));
  }
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // stable_sort keeps lines that compare equal, such as "A@b" and "a@b", in their file order, with
  // the added line after them.
  std::stable_sort(lines.begin(), lines.end(), [&collator](const auto& a, const auto& b) {
    return collator.compare(a.first, b.first) < 0;
  });
  return lines;
}

QStringList SortedWhitelist(const QString& program_folder) {
  QStringList lines;
  for (const auto& [text, bytes] : SortedWhitelistLines(program_folder)) lines.append(text);
  return lines;
}

int ShowWhitelistDialog(QWidget* parent, const QString& program_folder,
                        const std::string& added_line) {
  auto* dialog = new WhitelistDialog(
      parent, QString::fromStdString(WhitelistPath(program_folder.toStdString())));
  const QByteArray added = QByteArray::fromStdString(added_line);
  for (const auto& [text, bytes] : SortedWhitelistLines(program_folder, added_line)) {
    dialog->AddRow(text, bytes);
    // Rows arrive in sorted order, so right after AddRow the matching line is the last row; if a
    // file line holds the same bytes, each match selects its row and the later one stays current.
    if (!added.isEmpty() && bytes == added) dialog->SelectLastRow();
  }
  return dialog->exec();
}
