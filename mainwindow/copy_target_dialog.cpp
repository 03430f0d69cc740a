/*
 * A modal folder picker over a QFileSystemModel that lists only directories and drives, with only
 * the name column shown. SelectFolder puts the tree at a start folder, falling back to the
 * download folder and then the home folder. SelectedFolder reads back the current path. The tree's
 * context menu either opens the current folder or makes a new one under it through NewFolder and
 * starts renaming it in place. Placement is restored in the constructor and saved in done.
 */
#include "mainwindow/copy_target_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMenu>
#include <QStandardPaths>
#include <QUrl>

#include "platform/dialogs.h"

#include "platform/stored_names.h"
#include "platform/window_placement.h"
#include "store/settings_store.h"

CopyTargetDialog::CopyTargetDialog(QWidget* owner, SettingsStore* store)
    : WorkAreaDialog(owner), store_(store) {
  setupUi(this);
  folders_ = new QFileSystemModel(this);
  folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  // Writable only so that a new folder can be named in place; nothing can be dragged.
  folders_->setReadOnly(false);
  folderTree->setDragDropMode(QAbstractItemView::NoDragDrop);
  // The root path makes the model load from the filesystem root, so a path on any drive can be
  // indexed.
  folders_->setRootPath(QDir::rootPath());
  folderTree->setModel(folders_);
  // Columns after the first are hidden, leaving only the name.
  for (int column = 1; column < folders_->columnCount(); ++column) {
    folderTree->hideColumn(column);
  }
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // A double click only expands the folder; it does not accept the dialog.
  connect(folderTree, &QTreeView::doubleClicked, folderTree,
          [this](const QModelIndex& index) { folderTree->expand(index); });
  // The folder tree's own menu: open a folder on the desktop, or make a new one to copy
  // into (named at once, in place).
  folderMenu = new QMenu(this);
  folderMenu->setObjectName("folderMenu");
  QAction* open = folderMenu->addAction("Open");
  QAction* new_folder = folderMenu->addAction("New Folder");
  connect(open, &QAction::triggered, this, [this] {
    const QString folder = SelectedFolder();
    if (!folder.isEmpty()) dialogs().OpenUrl(QUrl::fromLocalFile(folder));
  });
  connect(new_folder, &QAction::triggered, this, [this] {
    const QModelIndex made = folders_->index(NewFolder());
    if (made.isValid()) folderTree->edit(made);
  });
  folderTree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(folderTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex at = folderTree->indexAt(pos);
    // Right-clicking an item makes it current, so Open and New Folder act on the clicked folder.
    // On empty space the current folder stays as it was.
    if (at.isValid()) folderTree->setCurrentIndex(at);
    folderMenu->popup(folderTree->viewport()->mapToGlobal(pos));
  });
  if (store_ != nullptr) RestoreWindowPlacement(*store_, kCopyTargetPlacementName, this, false);
  CenterWindow(this, owner);
}

CopyTargetDialog::~CopyTargetDialog() = default;

void CopyTargetDialog::done(int result) {
  // Saving in done covers every way of closing: OK, Cancel or Escape.
  if (store_ != nullptr) SaveWindowPlacement(*store_, kCopyTargetPlacementName, this);
  WorkAreaDialog::done(result);
}

void CopyTargetDialog::SelectFolder(const QString& folder) {
  QString path = folder;
  if (path.isEmpty() || !QFileInfo(path).isDir()) {
    // A first copy starts in the user's download folder, not among the settings files of
    // the home folder.
    path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty() || !QFileInfo(path).isDir()) path = QDir::homePath();
  }
  const QModelIndex index = folders_->index(QDir::cleanPath(path));
  // When the model has no index for the path, the current selection is left unchanged.
  if (!index.isValid()) return;
  folderTree->setCurrentIndex(index);
  folderTree->expand(index);
  folderTree->scrollTo(index);
}

QString CopyTargetDialog::SelectedFolder() const {
  const QModelIndex index = folderTree->currentIndex();
  return index.isValid() ? folders_->filePath(index) : QString();
}

QString CopyTargetDialog::NewFolder() {
  const QString parent = SelectedFolder();
  if (parent.isEmpty()) return QString();
  QDir dir(parent);
  QString name = "New Folder";
  // The name is numbered until it is free. For example, if "New Folder" and "New Folder (2)"
  // exist, the result is "New Folder (3)".
  for (int k = 2; dir.exists(name); ++k) name = QString("New Folder (%1)").arg(k);
  // Returns an empty string on failure; the menu lambda then gets an invalid index and does not
  // start editing.
  if (!dir.mkdir(name)) return QString();
  const QString made = dir.filePath(name);
  // The new folder becomes current so that renaming and SelectedFolder apply to it.
  SelectFolder(made);
  return made;
}
