#include "mainwindow/whitelist_dialog.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <utility>

#include "mainwindow/folder_view.h"
#include "mainwindow/spam_commands.h"
#include "platform/dialogs.h"

TForm14::TForm14(QWidget* parent, QString whitelist_path)
    : QDialog(parent), whitelist_path_(std::move(whitelist_path)) {
  setupUi(this);
  setAttribute(Qt::WA_DeleteOnClose);
  connect(JfBitBtn1, &QPushButton::clicked, this, &TForm14::JfBitBtn1Click);
  connect(JfBitBtn2, &QPushButton::clicked, this, &TForm14::JfBitBtn2Click);
  connect(JfBitBtn4, &QPushButton::clicked, this, &TForm14::JfBitBtn4Click);
  connect(JfBitBtn3, &QPushButton::clicked, this, &TForm14::JfBitBtn3Click);
}

void TForm14::AddRow(const QString& address) {
  JfGrid1->addTopLevelItem(new QTreeWidgetItem(QStringList{address}));
}

QStringList TForm14::Rows() const {
  QStringList rows;
  for (int i = 0; i < JfGrid1->topLevelItemCount(); ++i) {
    rows.append(JfGrid1->topLevelItem(i)->text(0));
  }
  return rows;
}

void TForm14::JfBitBtn1Click() {
  if (JfEdit1->text().isEmpty()) {
    dialogs().ShowMessage("You have to input an Address\n before it can be added !", this);
    JfEdit1->setFocus();
    return;
  }
  AddRow(JfEdit1->text());
  JfEdit1->clear();
}

void TForm14::JfBitBtn2Click() {
  if (JfGrid1->topLevelItemCount() == 0) return;
  QTreeWidgetItem* current = JfGrid1->currentItem();
  if (current == nullptr) return;
  delete current;
}

void TForm14::JfBitBtn4Click() {
  std::vector<std::string> lines;
  for (const QString& row : Rows()) lines.push_back(row.toStdString());
  SaveWhitelist(whitelist_path_.toStdString(), lines);
  accept();
}

void TForm14::JfBitBtn3Click() {
  reject();
}

QStringList SortedWhitelist(const QString& program_folder) {
  QStringList lines;
  for (const std::string& line : LoadWhitelist(WhitelistPath(program_folder.toStdString()))) {
    lines.append(StoredBytesToText(line));
  }
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(lines.begin(), lines.end(), [&collator](const QString& a, const QString& b) {
    return collator.compare(a, b) < 0;
  });
  return lines;
}

void ShowWhitelistDialog(QWidget* parent, const QString& program_folder) {
  auto* dialog =
      new TForm14(parent, QString::fromStdString(WhitelistPath(program_folder.toStdString())));
  for (const QString& line : SortedWhitelist(program_folder)) dialog->AddRow(line);
  dialog->exec();
}
