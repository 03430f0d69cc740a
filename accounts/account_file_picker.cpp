/*
 * Builds the account dialog's file chooser. TShellList wraps one QFileSystemModel that is shown
 * through a list view and a tree view, and the two views share one selection model.
 * FilePickerDialog lays out a path label, the up, details and play buttons, the shell list, a name
 * field, and Cancel and Ok. Prepare must run before the dialog is shown: it picks the title and
 * filter from PickWave and sets the start folder and file name. The list's Changed signal carries
 * selections into the name field, Ok writes folder plus name into the target field, and done saves
 * the placement and stops playback.
 */
#include "accounts/account_file_picker.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/program_folder.h"
#include "platform/sound.h"
#include "platform/stored_names.h"
#include "platform/window_placement.h"
#include "store/settings_store.h"

namespace {

QString WithSlash(QString folder) {
  // Appends the slash only when it is missing, so "/home/a" becomes "/home/a/" and "/" stays "/";
  // this lets the directoryLoaded path compare equal to folder_.
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}

// A file-name pattern that matches without regard to letter case ("*.wav" also lists
// "RING.WAV"); "*.*", all files, also lists files without an extension.
QString CaseFreePattern(const QString& pattern) {
  if (pattern == "*.*") return QStringLiteral("*");
  QString result;
  for (const QChar c : pattern) {
    // Only characters with two distinct cases become a bracket class, so "*.wav" turns into
    // "*.[wW][aA][vV]" and digits or wildcards pass through unchanged.
    if (c.isLetter() && c.toLower() != c.toUpper()) {
      result += u'[' + c.toLower() + c.toUpper() + u']';
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TShellList

TShellList::TShellList(QWidget* parent)
    : QStackedWidget(parent),
      model_(new QFileSystemModel(this)),
      list_(new QListView(this)),
      details_(new QTreeView(this)) {
  model_->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Drives);
  // Files that do not match the pattern are hidden rather than shown greyed out.
  model_->setNameFilterDisables(false);
  model_->setReadOnly(true);
  list_->setObjectName("folderListView");
  list_->setModel(model_);
  list_->setViewMode(QListView::ListMode);
  list_->setFlow(QListView::TopToBottom);
  list_->setWrapping(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  details_->setObjectName("folderDetailsView");
  details_->setModel(model_);
  // Sharing list_'s selection model keeps one selection across both views, which is why
  // SelectedNames and SelectName read list_'s model whichever view is current.
  details_->setSelectionModel(list_->selectionModel());
  details_->setRootIsDecorated(false);
  details_->setItemsExpandable(false);
  details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  details_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  details_->header()->setStretchLastSection(false);
  addWidget(list_);
  addWidget(details_);

  connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
    // Only the load of the current folder counts. SetFolder resets loaded_, so a late signal for
    // an earlier folder does not mark the new one as loaded.
    if (WithSlash(path) == folder_) loaded_ = true;
  });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TShellList::Changed);
  connect(list_, &QAbstractItemView::doubleClicked, this, &TShellList::DoubleClicked);
  connect(details_, &QAbstractItemView::doubleClicked, this, &TShellList::DoubleClicked);
}

QAbstractItemView* TShellList::View() const {
  return InDetailView() ? static_cast<QAbstractItemView*>(details_) : list_;
}

void TShellList::SetFolder(const QString& folder) {
  QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  // Climbs to the nearest existing folder: "/a/b/missing.wav" becomes "/a/b" when that exists. The
  // loop stops once a path is its own parent, so a root that is not a folder still ends it.
  while (!QFileInfo(path).isDir()) {
    const QString parent = QFileInfo(path).path();
    if (parent == path) break;
    path = parent;
  }
  folder_ = WithSlash(path);
  loaded_ = false;
  // Cleared before the root changes, so the Changed below reports no names from the previous
  // folder.
  list_->selectionModel()->clear();
  const QModelIndex root = model_->setRootPath(folder_);
  list_->setRootIndex(root);
  details_->setRootIndex(root);
  emit Changed();
}

void TShellList::SetFilter(const QString& pattern) {
  filter_ = pattern;
  model_->setNameFilters({CaseFreePattern(pattern)});
}

void TShellList::GoUp() {
  QDir dir(folder_);
  // cdUp fails at the root, and the folder then stays as it is.
  if (dir.cdUp()) SetFolder(dir.absolutePath());
}

void TShellList::ViewDetails() {
  setCurrentWidget(details_);
}

bool TShellList::InDetailView() const {
  return currentWidget() == details_;
}

QStringList TShellList::SelectedNames() const {
  QModelIndexList selected = list_->selectionModel()->selectedRows(0);
  // Sorted by model row, so the names follow the order the views show them in rather than the
  // order they were clicked.
  std::sort(selected.begin(), selected.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList names;
  for (const QModelIndex& index : selected) names.append(model_->fileName(index));
  return names;
}

bool TShellList::SelectName(const QString& name) {
  const QModelIndex index = model_->index(folder_ + name);
  // Accepts only direct children of the shown folder; a name inside another folder, or one not yet
  // loaded by the model, gives false.
  if (!index.isValid() || index.parent() != list_->rootIndex()) return false;
  View()->setCurrentIndex(index);
  list_->selectionModel()->select(index,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  return true;
}

void TShellList::OpenSelection() {
  for (const QString& name : SelectedNames()) {
    // Opens the first selected folder in display order. Files are passed over, and nothing happens
    // when only files are selected.
    if (QFileInfo(folder_ + name).isDir()) {
      SetFolder(folder_ + name);
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------
// FilePickerDialog

FilePickerDialog::FilePickerDialog(QWidget* owner, SettingsStore* settings, QLineEdit* target)
    : WorkAreaDialog(owner), settings_(settings), target_(target) {
  setObjectName("FilePickerDialog");
  auto* layout = new QVBoxLayout(this);
  titleLabel = new QLabel(this);
  titleLabel->setObjectName("titleLabel");
  layout->addWidget(titleLabel);

  auto* top = new QHBoxLayout;
  buttonRow = new QWidget(this);
  buttonRow->setObjectName("buttonRow");
  auto* panel_layout = new QHBoxLayout(buttonRow);
  panel_layout->setContentsMargins(4, 2, 4, 2);
  folderPathLabel = new QLabel(buttonRow);
  folderPathLabel->setObjectName("folderPathLabel");
  // A folder name is shown as it is, whatever characters it holds.
  folderPathLabel->setTextFormat(Qt::PlainText);
  folderPathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  panel_layout->addWidget(folderPathLabel, 1);
  top->addWidget(buttonRow, 1);
  // Each small button joins the top row after the path panel, in the order of the calls. Turning
  // auto-default off leaves Enter to the default Ok button.
  auto small_button = [this, top](const char* name, const QString& hint,
                                  QStyle::StandardPixmap icon) {
    auto* button = new QPushButton(this);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setIcon(style()->standardIcon(icon));
    button->setAutoDefault(false);
    top->addWidget(button);
    return button;
  };
  upOneLevelButton =
      small_button("upOneLevelButton", "Up One Level", QStyle::SP_FileDialogToParent);
  detailsButton = small_button("detailsButton", "Details", QStyle::SP_FileDialogDetailedView);
  playWaveButton = small_button("playWaveButton", "Play Wavefile", QStyle::SP_MediaPlay);
  layout->addLayout(top);

  folderList = new TShellList(this);
  folderList->setObjectName("folderList");
  layout->addWidget(folderList, 1);

  auto* name_row = new QHBoxLayout;
  auto* name_label = new QLabel("File &Name:", this);
  fileNameEdit = new QLineEdit(this);
  fileNameEdit->setObjectName("fileNameEdit");
  name_label->setBuddy(fileNameEdit);
  name_row->addWidget(name_label);
  name_row->addWidget(fileNameEdit, 1);
  layout->addLayout(name_row);

  auto* buttons = new QHBoxLayout;
  cancelButton = new QPushButton("Cancel", this);
  cancelButton->setObjectName("cancelButton");
  cancelButton->setAutoDefault(false);
  okButton = new QPushButton("Ok", this);
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton);
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  wavePlayer = new WavePlayer(this);
  wavePlayer->setObjectName("wavePlayer");

  connect(upOneLevelButton, &QPushButton::clicked, this, &FilePickerDialog::OnUpOneLevelClicked);
  connect(detailsButton, &QPushButton::clicked, this, &FilePickerDialog::OnDetailsClicked);
  connect(playWaveButton, &QPushButton::clicked, this, &FilePickerDialog::OnPlayWaveClicked);
  connect(okButton, &QPushButton::clicked, this, &FilePickerDialog::OnOkClicked);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(folderList, &TShellList::Changed, this, &FilePickerDialog::OnFolderListChanged);
  connect(folderList, &TShellList::DoubleClicked, this,
          &FilePickerDialog::OnFolderListDoubleClicked);

  resize(480, 380);
  if (settings_ != nullptr)
    RestoreWindowPlacement(*settings_, kFilePickerPlacementName, this, false);
  // Centred over the main window: the outermost of the owners (the account dialog's own
  // owner in the program).
  QWidget* over = owner;
  while (over != nullptr && over->parentWidget() != nullptr) over = over->parentWidget();
  CenterWindow(this, over);
}

FilePickerDialog::~FilePickerDialog() = default;

void FilePickerDialog::Prepare(const QString& start_path) {
  QString path = start_path;
  // A relative start path is joined to ProgramFolder() by plain concatenation.
  if (QFileInfo(path).isRelative()) path = ProgramFolder() + path;
  QString folder;
  QString name;
  // A trailing slash or an existing folder gives the folder with an empty name. Otherwise the path
  // is split, so "C:/snd/ring.wav" gives folder "C:/snd" and name "ring.wav". A missing folder is
  // later replaced by SetFolder.
  if (path.endsWith(u'/') || QFileInfo(path).isDir()) {
    folder = path;
  } else {
    const QFileInfo info(path);
    folder = info.path();
    name = info.fileName();
  }
  if (PickWave) {
    titleLabel->setText("Browse For Wave File");
    folderList->SetFilter("*.wav");
    playWaveButton->setVisible(true);
    // Stays disabled until a file is selected; OnFolderListChanged turns it on.
    playWaveButton->setEnabled(false);
  } else {
    titleLabel->setText("Browse For Program to Run");
    folderList->SetFilter("*.*");
    playWaveButton->setVisible(false);
  }
  setWindowTitle(titleLabel->text());
  folderList->SetFolder(folder);
  // The name is set after SetFolder, whose Changed carries an empty selection and so leaves the
  // name field untouched.
  fileNameEdit->setText(name);
}

void FilePickerDialog::OnUpOneLevelClicked() {
  folderList->GoUp();
  // The name belonged to the folder just left.
  fileNameEdit->clear();
}

void FilePickerDialog::OnDetailsClicked() {
  folderList->ViewDetails();
}

void FilePickerDialog::OnPlayWaveClicked() {
  playWaveButton->setEnabled(false);
  // Plays the folder plus the typed name, so a name edited by hand is played even when it matches
  // no selection.
  wavePlayer->Play(folderList->Folder() + fileNameEdit->text());
  playWaveButton->setEnabled(true);
}

void FilePickerDialog::OnFolderListChanged() {
  folderPathLabel->setText(folderList->Folder());
  const QStringList selected = folderList->SelectedNames();
  if (selected.isEmpty()) return;
  // Selecting a folder leaves the name field alone; only the first selected name, in display
  // order, is considered.
  if (QFileInfo(folderList->Folder() + selected.first()).isDir()) return;
  fileNameEdit->setText(selected.first());
  // Tests visibility rather than PickWave, so the hidden button is never enabled in program mode.
  if (!playWaveButton->isHidden()) playWaveButton->setEnabled(true);
}

void FilePickerDialog::OnFolderListDoubleClicked() {
  const QStringList selected = folderList->SelectedNames();
  if (selected.isEmpty()) return;
  // A file is chosen with "Ok", not by a double click.
  if (QFileInfo(folderList->Folder() + selected.last()).isFile()) return;
  folderList->OpenSelection();
}

void FilePickerDialog::OnOkClicked() {
  // The result is folder plus name, e.g. "C:/snd/" + "ring.wav"; with no target the dialog only
  // closes.
  if (target_ != nullptr) target_->setText(folderList->Folder() + fileNameEdit->text());
  accept();
}

void FilePickerDialog::done(int result) {
  // done runs for Ok, Cancel and closing the window alike, so the placement is saved and the sound
  // stopped on every exit.
  if (settings_ != nullptr) SaveWindowPlacement(*settings_, kFilePickerPlacementName, this);
  wavePlayer->Stop();
  WorkAreaDialog::done(result);
}
