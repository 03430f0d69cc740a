// A prepared program folder for tests of the main window's folder view and preview: the
// shipped skin and status bitmaps, a settings file with the accounts "work" and "home",
// and the index file and message files of tests/data/store for "work". Dates are in the
// United States formats; the dialog service answers from a script.
#pragma once

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "store/settings_store.h"
#include "tests/support/window_controls.h"
#include "tests/support/window_layers.h"

class StoreWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(home_.isValid());
    old_folder_ = ProgramFolder();
    SetProgramFolder(home_.path());
    CopyTree(QStringLiteral(TORVANE_TEST_DATA "/../../data"), home_.path(), {});
    store_ = home_.path() + "/MAIL/DATA/work/";
    ASSERT_TRUE(QDir().mkpath(store_));
    CopyTree(QStringLiteral(TORVANE_TEST_DATA "/store/files"), store_, store_);
    CopyFile(QStringLiteral(TORVANE_TEST_DATA "/store/work.idx"), IndexPath(), store_);

    SettingsStore settings(home_.path() + "/Torvane.cfg");
    settings.WriteInteger("MailUserCount", 1);
    settings.WriteString("MailUser/0/AccountName", "work");
    settings.WriteString("MailUser/1/AccountName", "home");
    Configure(settings);
    settings.SaveFile();

    auto scripted = std::make_unique<ScriptedDialogs>();
    dialogs_ = scripted.get();
    old_dialogs_ = SetDialogs(std::move(scripted));
  }

  void TearDown() override {
    window_.reset();
    SetDialogs(std::move(old_dialogs_));
    SetProgramFolder(old_folder_);
    QLocale::setDefault(QLocale::system());
  }

  // Settings a test wants before the window starts.
  virtual void Configure(SettingsStore&) {}

  MainWindow& Window() {
    if (!window_) {
      window_ = std::make_unique<MainWindow>(index_lock_);
      AttachWindowLayers(*window_);
      window_->show();
    }
    return *window_;
  }

  QString IndexPath() const { return home_.path() + "/MAIL/work.idx"; }
  QString Store() const { return store_; }
  QString Base(const QString& tag) const { return store_ + QString(33 - tag.size(), u'0') + tag; }

  // Selects a folder node ("IN", "OUT", "TRASH", "SPAM") of account n, or the root with
  // an empty folder.
  void SelectFolder(int account, const QString& folder) {
    QTreeWidgetItem* root = ControlOf<QTreeWidget>(Window(), "accountTree")->topLevelItem(account);
    ASSERT_NE(root, nullptr);
    if (folder.isEmpty()) {
      ControlOf<QTreeWidget>(Window(), "accountTree")->setCurrentItem(root);
      return;
    }
    for (int i = 0; i < root->childCount(); ++i) {
      if (root->child(i)->text(0) == folder) {
        ControlOf<QTreeWidget>(Window(), "accountTree")->setCurrentItem(root->child(i));
        return;
      }
    }
    FAIL() << "no folder " << folder.toStdString();
  }

  // The texts of a column, in the order shown.
  QStringList Shown(int id) {
    QStringList texts;
    const QAbstractItemModel* model = ControlOf<QTreeView>(Window(), "messageList")->model();
    const int column = MessageColumnPosition(id);
    for (int row = 0; row < model->rowCount(); ++row) {
      texts.append(model->index(row, column).data().toString());
    }
    return texts;
  }

  QString SelectedText(int id) {
    const int row = Window().FolderView().SelectedRow();
    return row < 0 ? QString() : Window().FolderView().ListModel().Text(row, id);
  }

  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }

  QTemporaryDir home_;
  QString store_;
  ScriptedDialogs* dialogs_ = nullptr;
  // The lock of the index files, given to the main window; outlives it.
  IndexLock index_lock_;
  std::unique_ptr<MainWindow> window_;

 private:
  // Copies a file, putting the store folder in for "$STORE$" when `store` is given.
  static void CopyFile(const QString& from, const QString& to, const QString& store) {
    QByteArray content = ReadFile(from);
    if (!store.isEmpty()) content.replace("$STORE$", store.toUtf8());
    QFile out(to);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << to.toStdString();
    out.write(content);
  }

  static void CopyTree(const QString& from, const QString& to, const QString& store) {
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString source = it.next();
      const QString target = to + "/" + QDir(from).relativeFilePath(source);
      QDir().mkpath(QFileInfo(target).path());
      CopyFile(source, target, store);
    }
  }

  QString old_folder_;
  std::unique_ptr<Dialogs> old_dialogs_;
};
