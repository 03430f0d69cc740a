#include "mainwindow/copy_target_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMenu>
#include <QStandardPaths>
#include <QUrl>

#include "platform/dialogs.h"

#include "platform/window_placement.h"
#include "store/settings_store.h"

TForm13::TForm13(QWidget* owner, SettingsStore* store) : TFormC(owner), store_(store) {
  setupUi(this);
  folders_ = new QFileSystemModel(this);
  folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  // Writable only so that a new folder can be named in place; nothing can be dragged.
  folders_->setReadOnly(false);
  JamShellTree1->setDragDropMode(QAbstractItemView::NoDragDrop);
  folders_->setRootPath(QDir::rootPath());
  JamShellTree1->setModel(folders_);
  for (int column = 1; column < folders_->columnCount(); ++column) {
    JamShellTree1->hideColumn(column);
  }
  connect(JfBitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(JfBitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  connect(JamShellTree1, &QTreeView::doubleClicked, JamShellTree1,
          [this](const QModelIndex& index) { JamShellTree1->expand(index); });
  // The folder tree's own menu: open a folder on the desktop, or make a new one to copy
  // into (named at once, in place).
  JfPopupMenu1 = new QMenu(this);
  JfPopupMenu1->setObjectName("JfPopupMenu1");
  QAction* open = JfPopupMenu1->addAction("Open");
  QAction* new_folder = JfPopupMenu1->addAction("New Folder");
  connect(open, &QAction::triggered, this, [this] {
    const QString folder = SelectedFolder();
    if (!folder.isEmpty()) dialogs().OpenUrl(QUrl::fromLocalFile(folder));
  });
  connect(new_folder, &QAction::triggered, this, [this] {
    const QModelIndex made = folders_->index(NewFolder());
    if (made.isValid()) JamShellTree1->edit(made);
  });
  JamShellTree1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(JamShellTree1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex at = JamShellTree1->indexAt(pos);
    if (at.isValid()) JamShellTree1->setCurrentIndex(at);
    JfPopupMenu1->popup(JamShellTree1->viewport()->mapToGlobal(pos));
  });
  if (store_ != nullptr) RestoreWindowPlacement(*store_, "TForm13", this, false);
  CenterWindow(this, owner);
}

TForm13::~TForm13() = default;

void TForm13::done(int result) {
  if (store_ != nullptr) SaveWindowPlacement(*store_, "TForm13", this);
  TFormC::done(result);
}

void TForm13::SelectFolder(const QString& folder) {
  QString path = folder;
  if (path.isEmpty() || !QFileInfo(path).isDir()) {
    // A first copy starts in the user's download folder, not among the settings files of
    // the home folder.
    path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty() || !QFileInfo(path).isDir()) path = QDir::homePath();
  }
  const QModelIndex index = folders_->index(QDir::cleanPath(path));
  if (!index.isValid()) return;
  JamShellTree1->setCurrentIndex(index);
  JamShellTree1->expand(index);
  JamShellTree1->scrollTo(index);
}

QString TForm13::SelectedFolder() const {
  const QModelIndex index = JamShellTree1->currentIndex();
  return index.isValid() ? folders_->filePath(index) : QString();
}

QString TForm13::NewFolder() {
  const QString parent = SelectedFolder();
  if (parent.isEmpty()) return QString();
  QDir dir(parent);
  QString name = "New Folder";
  for (int k = 2; dir.exists(name); ++k) name = QString("New Folder (%1)").arg(k);
  if (!dir.mkdir(name)) return QString();
  const QString made = dir.filePath(name);
  SelectFolder(made);
  return made;
}
