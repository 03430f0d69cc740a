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
#include "platform/window_placement.h"
#include "store/settings_store.h"

namespace {

QString WithSlash(QString folder) {
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}

// A file-name pattern that matches without regard to letter case ("*.wav" also lists
// "RING.WAV"); "*.*", all files, also lists files without an extension.
QString CaseFreePattern(const QString& pattern) {
  if (pattern == "*.*") return QStringLiteral("*");
  QString result;
  for (const QChar c : pattern) {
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
  model_->setNameFilterDisables(false);
  model_->setReadOnly(true);
  list_->setObjectName("JamShellList1List");
  list_->setModel(model_);
  list_->setViewMode(QListView::ListMode);
  list_->setFlow(QListView::TopToBottom);
  list_->setWrapping(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  details_->setObjectName("JamShellList1Details");
  details_->setModel(model_);
  details_->setSelectionModel(list_->selectionModel());
  details_->setRootIsDecorated(false);
  details_->setItemsExpandable(false);
  details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  details_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  details_->header()->setStretchLastSection(false);
  addWidget(list_);
  addWidget(details_);

  connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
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
  while (!QFileInfo(path).isDir()) {
    const QString parent = QFileInfo(path).path();
    if (parent == path) break;
    path = parent;
  }
  folder_ = WithSlash(path);
  loaded_ = false;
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
  std::sort(selected.begin(), selected.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList names;
  for (const QModelIndex& index : selected) names.append(model_->fileName(index));
  return names;
}

bool TShellList::SelectName(const QString& name) {
  const QModelIndex index = model_->index(folder_ + name);
  if (!index.isValid() || index.parent() != list_->rootIndex()) return false;
  View()->setCurrentIndex(index);
  list_->selectionModel()->select(index,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  return true;
}

void TShellList::OpenSelection() {
  for (const QString& name : SelectedNames()) {
    if (QFileInfo(folder_ + name).isDir()) {
      SetFolder(folder_ + name);
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------
// TForm3

TForm3::TForm3(QWidget* owner, SettingsStore* settings, QLineEdit* target)
    : TFormC(owner), settings_(settings), target_(target) {
  setObjectName("TForm3");
  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(this);
  Label1->setObjectName("Label1");
  layout->addWidget(Label1);

  auto* top = new QHBoxLayout;
  JfPanel1 = new QWidget(this);
  JfPanel1->setObjectName("JfPanel1");
  auto* panel_layout = new QHBoxLayout(JfPanel1);
  panel_layout->setContentsMargins(4, 2, 4, 2);
  Label4 = new QLabel(JfPanel1);
  Label4->setObjectName("Label4");
  // A folder name is shown as it is, whatever characters it holds.
  Label4->setTextFormat(Qt::PlainText);
  Label4->setTextInteractionFlags(Qt::TextSelectableByMouse);
  panel_layout->addWidget(Label4, 1);
  top->addWidget(JfPanel1, 1);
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
  JfBitBtn1 = small_button("JfBitBtn1", "Up One Level", QStyle::SP_FileDialogToParent);
  JfBitBtn4 = small_button("JfBitBtn4", "Details", QStyle::SP_FileDialogDetailedView);
  JfBitBtn3 = small_button("JfBitBtn3", "Play Wavefile", QStyle::SP_MediaPlay);
  layout->addLayout(top);

  JamShellList1 = new TShellList(this);
  JamShellList1->setObjectName("JamShellList1");
  layout->addWidget(JamShellList1, 1);

  auto* name_row = new QHBoxLayout;
  auto* name_label = new QLabel("File &Name:", this);
  JfEditFileName = new QLineEdit(this);
  JfEditFileName->setObjectName("JfEditFileName");
  name_label->setBuddy(JfEditFileName);
  name_row->addWidget(name_label);
  name_row->addWidget(JfEditFileName, 1);
  layout->addLayout(name_row);

  auto* buttons = new QHBoxLayout;
  JfBitBtn2 = new QPushButton("Cancel", this);
  JfBitBtn2->setObjectName("JfBitBtn2");
  JfBitBtn2->setAutoDefault(false);
  JfBitBtn5 = new QPushButton("Ok", this);
  JfBitBtn5->setObjectName("JfBitBtn5");
  JfBitBtn5->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(JfBitBtn2);
  buttons->addStretch(1);
  buttons->addWidget(JfBitBtn5);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  abfWav1 = new WavePlayer(this);
  abfWav1->setObjectName("abfWav1");

  connect(JfBitBtn1, &QPushButton::clicked, this, &TForm3::JfBitBtn1Click);
  connect(JfBitBtn4, &QPushButton::clicked, this, &TForm3::JfBitBtn4Click);
  connect(JfBitBtn3, &QPushButton::clicked, this, &TForm3::JfBitBtn3Click);
  connect(JfBitBtn5, &QPushButton::clicked, this, &TForm3::JfBitBtn5Click);
  connect(JfBitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  connect(JamShellList1, &TShellList::Changed, this, &TForm3::JamShellList1Change);
  connect(JamShellList1, &TShellList::DoubleClicked, this, &TForm3::JamShellList1DblClick);

  resize(480, 380);
  if (settings_ != nullptr) RestoreWindowPlacement(*settings_, "TForm3", this, false);
  // Centred over the main window: the outermost of the owners (the account dialog's own
  // owner in the program).
  QWidget* over = owner;
  while (over != nullptr && over->parentWidget() != nullptr) over = over->parentWidget();
  CenterWindow(this, over);
}

TForm3::~TForm3() = default;

void TForm3::Prepare(const QString& start_path) {
  QString path = start_path;
  if (QFileInfo(path).isRelative()) path = ProgramFolder() + path;
  QString folder;
  QString name;
  if (path.endsWith(u'/') || QFileInfo(path).isDir()) {
    folder = path;
  } else {
    const QFileInfo info(path);
    folder = info.path();
    name = info.fileName();
  }
  if (PickWave) {
    Label1->setText("Browse For Wave File");
    JamShellList1->SetFilter("*.wav");
    JfBitBtn3->setVisible(true);
    JfBitBtn3->setEnabled(false);
  } else {
    Label1->setText("Browse For Program to Run");
    JamShellList1->SetFilter("*.*");
    JfBitBtn3->setVisible(false);
  }
  setWindowTitle(Label1->text());
  JamShellList1->SetFolder(folder);
  JfEditFileName->setText(name);
}

void TForm3::JfBitBtn1Click() {
  JamShellList1->GoUp();
  JfEditFileName->clear();
}

void TForm3::JfBitBtn4Click() {
  JamShellList1->ViewDetails();
}

void TForm3::JfBitBtn3Click() {
  JfBitBtn3->setEnabled(false);
  abfWav1->Play(JamShellList1->Folder() + JfEditFileName->text());
  JfBitBtn3->setEnabled(true);
}

void TForm3::JamShellList1Change() {
  Label4->setText(JamShellList1->Folder());
  const QStringList selected = JamShellList1->SelectedNames();
  if (selected.isEmpty()) return;
  if (QFileInfo(JamShellList1->Folder() + selected.first()).isDir()) return;
  JfEditFileName->setText(selected.first());
  if (!JfBitBtn3->isHidden()) JfBitBtn3->setEnabled(true);
}

void TForm3::JamShellList1DblClick() {
  const QStringList selected = JamShellList1->SelectedNames();
  if (selected.isEmpty()) return;
  // A file is chosen with "Ok", not by a double click.
  if (QFileInfo(JamShellList1->Folder() + selected.last()).isFile()) return;
  JamShellList1->OpenSelection();
}

void TForm3::JfBitBtn5Click() {
  if (target_ != nullptr) target_->setText(JamShellList1->Folder() + JfEditFileName->text());
  accept();
}

void TForm3::done(int result) {
  if (settings_ != nullptr) SaveWindowPlacement(*settings_, "TForm3", this);
  abfWav1->Stop();
  TFormC::done(result);
}
