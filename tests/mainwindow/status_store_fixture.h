// The main window over a message store made for the folder commands: the files of
// tests/data/store for the account "work", with the index and extra files of
// tests/data/store/status (outgoing messages with the user's own attachments, a received
// message whose attachments were saved in the program's "attach" folder, spam from several
// kinds of sender).
#pragma once

#include <QDirIterator>
#include <QFile>
#include <QItemSelectionModel>
#include <QTreeWidgetItem>

#include <string>
#include <vector>

#include "mainwindow/folder_view.h"
#include "store/deletion_queue.h"
#include "store/line_file.h"
#include "tests/mainwindow/store_window_fixture.h"
#include "tests/support/window_controls.h"

class StatusStoreTest : public StoreWindowTest {
 protected:
  void SetUp() override {
    StoreWindowTest::SetUp();
    const QString data = QStringLiteral(TORVANE_TEST_DATA "/store/status");
    CopyWithPlaces(data + "/files", Store());
    CopyWithPlaces(data + "/home", Home());
    CopyPlaced(data + "/work.idx", IndexPath());
  }

  QString Home() const { return home_.path() + "/"; }
  std::string File(const QString& path) const { return path.toStdString(); }

  std::vector<std::string> IndexLines() const {
    return ReadLineFile(IndexPath().toStdString()).value_or(std::vector<std::string>{});
  }
  // The index line that holds a message's base name, or empty.
  std::string RecordOf(const QString& tag) const {
    for (const std::string& line : IndexLines()) {
      if (line.find(Base(tag).toStdString()) != std::string::npos) return line;
    }
    return {};
  }
  // The Message-IDs the "remove for good" list names, one an entry.
  std::vector<std::string> DeleteList() const {
    std::vector<std::string> ids;
    for (const TDeletionEntry& entry : DeleteEntries()) {
      ids.push_back(entry.MessageId.empty() ? "No Message ID" : entry.MessageId);
    }
    return ids;
  }
  std::vector<TDeletionEntry> DeleteEntries() const {
    std::vector<TDeletionEntry> entries;
    for (const std::string& line :
         ReadLineFile((home_.path() + "/MAIL/workIDdelete.lst").toStdString())
             .value_or(std::vector<std::string>{})) {
      entries.push_back(TDeletionEntry::Parse(line));
    }
    return entries;
  }
  static bool Exists(const QString& path) { return QFile::exists(path); }

  // Selects the rows at these positions of the list as shown (and nothing else).
  void SelectPositions(const std::vector<int>& positions) {
    QItemSelectionModel* selection =
        ControlOf<QTreeView>(Window(), "messageList")->selectionModel();
    selection->clearSelection();
    for (int position : positions) {
      const QModelIndex index =
          ControlOf<QTreeView>(Window(), "messageList")->model()->index(position, 0);
      selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  // Selects the row whose subject is `subject`.
  void SelectSubject(const QString& subject) {
    const int position = static_cast<int>(Shown(mcSubject).indexOf(subject));
    ASSERT_GE(position, 0) << subject.toStdString();
    Window().FolderView().SelectRowAtPosition(position);
  }

 private:
  // Copies with "$STORE$" and "$HOME$" put in.
  void CopyPlaced(const QString& from, const QString& to) {
    QFile in(from);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << from.toStdString();
    QByteArray content = in.readAll();
    content.replace("$STORE$", Store().toUtf8());
    content.replace("$HOME$", Home().toUtf8());
    QDir().mkpath(QFileInfo(to).path());
    QFile out(to);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << to.toStdString();
    out.write(content);
  }
  void CopyWithPlaces(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString source = it.next();
      CopyPlaced(source, to + "/" + QDir(from).relativeFilePath(source));
    }
  }
};
