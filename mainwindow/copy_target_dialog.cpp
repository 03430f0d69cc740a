#include "mainwindow/copy_target_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>

#include "platform/settings_store.h"
#include "platform/window_placement.h"

TForm13::TForm13(QWidget* owner, SettingsStore* store) : TFormC(owner), store_(store) {
  setupUi(this);
  folders_ = new QFileSystemModel(this);
  folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  folders_->setReadOnly(true);
  folders_->setRootPath(QDir::rootPath());
  JamShellTree1->setModel(folders_);
  for (int column = 1; column < folders_->columnCount(); ++column) {
    JamShellTree1->hideColumn(column);
  }
  connect(JfBitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(JfBitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  connect(JamShellTree1, &QTreeView::doubleClicked, JamShellTree1,
          [this](const QModelIndex& index) { JamShellTree1->expand(index); });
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
  if (path.isEmpty() || !QFileInfo(path).isDir()) path = QDir::homePath();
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
