// The account dialog's file picker: a folder list of the file system in which the
// user chooses the wave file played on new mail or the program run on new mail.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTreeView>

#include "platform/base_forms.h"

class QFileSystemModel;
class SettingsStore;
class WavePlayer;

// A folder file list: the files and folders of one folder, in a list view or in a detail
// view, filtered by a file-name pattern (folders always show), several items selectable.
class TShellList : public QStackedWidget {
  Q_OBJECT

 public:
  explicit TShellList(QWidget* parent = nullptr);

  // The folder shown, always ending with "/". A folder that does not exist is replaced by
  // its nearest existing parent.
  QString Folder() const { return folder_; }
  void SetFolder(const QString& folder);
  void SetFilter(const QString& pattern);
  QString Filter() const { return filter_; }
  // Goes to the parent folder (nothing at the root).
  void GoUp();
  // Switches to the detail view for good.
  void ViewDetails();
  bool InDetailView() const;
  // The names of the selected items, without folder, in the order shown.
  QStringList SelectedNames() const;
  // Selects the item of this name (tests and keyboard use); false when it is not listed.
  bool SelectName(const QString& name);
  // The shell's default command on the selection: a selected folder is opened in the list.
  void OpenSelection();
  // Whether the folder's content has been read (the model reads in the background).
  bool Loaded() const { return loaded_; }
  QFileSystemModel* Model() const { return model_; }
  QAbstractItemView* View() const;

 signals:
  // The selection or the folder changed.
  void Changed();
  void DoubleClicked();

 private:
  QFileSystemModel* model_;
  QListView* list_;
  QTreeView* details_;
  QString folder_;
  QString filter_;
  bool loaded_ = false;
};

class FilePickerDialog : public WorkAreaDialog {
  Q_OBJECT

 public:
  // `target` is the field that receives the result on "Ok".
  FilePickerDialog(QWidget* owner, SettingsStore* settings, QLineEdit* target);
  ~FilePickerDialog() override;

  // Set for the wave file (its result goes to the wave file field), clear for the program.
  bool PickWave = true;

  // Prepares the picker: start folder and file name from `start_path`, title, filter and
  // play button by `PickWave`.
  void Prepare(const QString& start_path);

 protected:
  void done(int result) override;

 private:
  void OnUpOneLevelClicked();
  void OnDetailsClicked();
  void OnPlayWaveClicked();
  void OnFolderListChanged();
  void OnFolderListDoubleClicked();
  void OnOkClicked();

  QLabel* titleLabel;
  TShellList* folderList;
  QWidget* buttonRow;
  QLabel* folderPathLabel;
  QLineEdit* fileNameEdit;
  QPushButton* upOneLevelButton;
  QPushButton* detailsButton;
  QPushButton* playWaveButton;
  QPushButton* okButton;
  QPushButton* cancelButton;
  WavePlayer* wavePlayer;

  SettingsStore* settings_;
  QLineEdit* target_;
};
