// The folder picker of "Copy File": a folder tree and "Ok"/"Cancel". Centred on the main
// window; remembers its size, not its position.
#pragma once

#include "platform/base_forms.h"
#include "ui_copy_target_dialog.h"

class QFileSystemModel;
class QMenu;
class SettingsStore;

class CopyTargetDialog : public WorkAreaDialog, private Ui::CopyTargetDialog {
  Q_OBJECT

 public:
  CopyTargetDialog(QWidget* owner, SettingsStore* store);
  ~CopyTargetDialog() override;

  // Selects a folder of the tree; an empty or missing folder selects the user's download
  // folder, or the home folder when there is none.
  void SelectFolder(const QString& folder);
  // The selected folder (full path), or empty when none is selected.
  QString SelectedFolder() const;

  // Makes a folder "New Folder" (or "New Folder (k)") in the selected folder and selects
  // it; returns its path, or empty when it cannot be made.
  QString NewFolder();

  // Remembers the window's size as it closes.
  void done(int result) override;

 private:
  // The folder tree's menu: "Open" and "New Folder".
  QMenu* folderMenu = nullptr;
  QFileSystemModel* folders_ = nullptr;
  SettingsStore* store_ = nullptr;
};
