#include "mainwindow/address_book.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <stdexcept>

#include "mainwindow/about_box.h"
#include "mainwindow/address_book_dialogs.h"
#include "platform/dialogs.h"
#include "platform/help.h"
#include "platform/program_folder.h"
#include "platform/skin.h"
#include "platform/window_placement.h"
#include "store/settings_store.h"

QPointer<TForm11> Form11;

namespace {

// Keeps a handler of the address book emptied while a command works, restoring it on
// every path.
template <typename Handler>
class SuspendedHandler {
 public:
  explicit SuspendedHandler(Handler& handler) : handler_(handler), saved_(handler) {
    handler_ = nullptr;
  }
  ~SuspendedHandler() { handler_ = saved_; }
  SuspendedHandler(const SuspendedHandler&) = delete;
  SuspendedHandler& operator=(const SuspendedHandler&) = delete;

 private:
  Handler& handler_;
  Handler saved_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Hand-over to a message window

QString MailboxText(const QString& display_name, const QString& email_address) {
  const QString name = display_name.trimmed();
  if (name.isEmpty() || name.compare(email_address, Qt::CaseInsensitive) == 0) return email_address;
  static const QString kSpecials = "()<>[]:;@\\,.\"";
  bool special = false;
  for (QChar c : name) special = special || kSpecials.contains(c);
  if (!special) return name + " <" + email_address + ">";
  QString quoted = name;
  quoted.replace("\\", "\\\\");
  quoted.replace("\"", "\\\"");
  return "\"" + quoted + "\" <" + email_address + ">";
}

QString AddressFieldAfterPick(int pick_target, const QString& field_text,
                              const QString& display_name, const QString& email_address) {
  switch (pick_target) {
    case 1:
      return MailboxText(display_name, email_address);
    case 2:
    case 3:
      return field_text.isEmpty() ? email_address : field_text + "," + email_address;
    default:
      return field_text;
  }
}

// ---------------------------------------------------------------------------------------
// The window

TForm11::TForm11(QWidget* owner, SettingsStore* settings, const Skin* skin)
    : TFormTaskbarC(owner),
      abfWAB1(ProgramFolder() + kAddressBookFileName),
      settings_(settings),
      skin_(skin) {
  setupUi(this);
  setWindowTitle("Address Book");
  setSizeGripEnabled(true);
  // The window goes when it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  if (owner != nullptr) setWindowIcon(owner->windowIcon());

  StatusPanel0 = new QLabel(StatusBar1);
  StatusPanel0->setObjectName("StatusPanel0");
  StatusPanel0->setTextFormat(Qt::PlainText);
  StatusBar1->addWidget(StatusPanel0, 1);

  JfTimer1 = new QTimer(this);
  JfTimer1->setObjectName("JfTimer1");
  JfTimer1->setInterval(500);
  connect(JfTimer1, &QTimer::timeout, this, &TForm11::JfTimer1Timer);

  rmUseOutlook = new QFileSystemWatcher(this);
  rmUseOutlook->setObjectName("rmUseOutlook");
  connect(rmUseOutlook, &QFileSystemWatcher::fileChanged, this, &TForm11::rmUseOutlookChange);
  connect(rmUseOutlook, &QFileSystemWatcher::directoryChanged, this, &TForm11::rmUseOutlookChange);

  SetUpMenus();

  ListView1->header()->setSectionsClickable(false);
  ListView1->setColumnWidth(0, 180);
  ListView1->setColumnWidth(1, 200);
  connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TForm11::ListView1Change);
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, &TForm11::ListView1DblClick);
  connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    JfPopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
  });
  connect(JfSpeedButton2, &QToolButton::clicked, this, &TForm11::JfSpeedButton2Click);
  connect(JfSpeedButton7, &QToolButton::clicked, this, &TForm11::JfSpeedButton7Click);
  connect(JfSpeedButton8, &QToolButton::clicked, this, &TForm11::JfSpeedButton8Click);

  abfWAB1.OnOpenAddressBook = [this]() { abfWAB1OpenAddressBook(); };
  abfWAB1.OnCloseAddressBook = [this]() { abfWAB1CloseAddressBook(); };
  abfWAB1.OnChangeAddressBook = [this]() { abfWAB1ChangeAddressBook(); };
  abfWAB1.OnDeletingItem = [this](int k, bool& allow) { abfWAB1DeletingItem(k, allow); };
  // The cards read are shown; the file stays as it is, and the user hears why once for
  // each reading of it.
  abfWAB1.OnReadInPart = [](const QString& reason) { dialogs().ShowMessage(reason); };

  RefreshListView(-1);
  ListView1Change();
  // Where the user left the window last time.
  if (settings_ != nullptr) RestoreWindowPlacement(*settings_, "TForm11", this);
}

TForm11::~TForm11() {
  // The handlers reach into this window; none may run while it goes.
  abfWAB1.OnOpenAddressBook = nullptr;
  abfWAB1.OnCloseAddressBook = nullptr;
  abfWAB1.OnChangeAddressBook = nullptr;
  abfWAB1.OnDeletingItem = nullptr;
  abfWAB1.OnReadInPart = nullptr;
}

void TForm11::SetUpMenus() {
  auto item = [this](QMenu* menu, const char* name, const QString& caption, auto handler) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };

  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  layout()->setMenuBar(MainMenu1);

  QMenu* file = MainMenu1->addMenu("&File");
  JfMenuItem12 = item(file, "JfMenuItem12", "New contact", &TForm11::JfMenuItem12Click);
  JfMenuItem14 = item(file, "JfMenuItem14", "New Group", &TForm11::JfMenuItem14Click);
  file->addSeparator();
  JfMenuItem18 = item(file, "JfMenuItem18", "Properties", &TForm11::JfSpeedButton2Click);
  JfMenuItem19 = item(file, "JfMenuItem19", "Delete", &TForm11::JfSpeedButton7Click);
  file->addSeparator();
  JfMenuItem27 = item(file, "JfMenuItem27", "Open Wab-File", &TForm11::JfMenuItem27Click);
  JfMenuItem28 = item(file, "JfMenuItem28", "Use Current Wab", &TForm11::JfMenuItem28Click);
  auto* sources = new QActionGroup(this);
  for (QAction* action : {JfMenuItem27, JfMenuItem28}) {
    action->setCheckable(true);
    sources->addAction(action);
  }
  JfMenuItem28->setChecked(true);
  file->addSeparator();
  JfMenuItem1 = item(file, "JfMenuItem1", "Exit", &TForm11::JfMenuItem1Click);

  QMenu* edit = MainMenu1->addMenu("&Edit");
  JfMenuItem30 = item(edit, "JfMenuItem30", "&Select All", &TForm11::JfMenuItem30Click);
  edit->addSeparator();
  JfMenuItem48 = item(edit, "JfMenuItem48", "&Profile", &TForm11::JfMenuItem48Click);
  JfMenuItem2 = item(edit, "JfMenuItem2", "&Find People", &TForm11::JfSpeedButton8Click);

  QMenu* view = MainMenu1->addMenu("&View");
  QMenu* add_to = view->addMenu("&Add To");
  JfMenuItem3 = item(add_to, "JfMenuItem3", "Profile Folder", &TForm11::JfMenuItem3Click);
  JfMenuItem4 = item(add_to, "JfMenuItem4", "Shared Folder", &TForm11::JfMenuItem4Click);
  auto* folders = new QActionGroup(this);
  for (QAction* action : {JfMenuItem3, JfMenuItem4}) {
    action->setCheckable(true);
    folders->addAction(action);
  }
  JfMenuItem3->setChecked(true);
  QMenu* filter = view->addMenu("&Filter");
  JfMenuItem9 = item(filter, "JfMenuItem9", "All Contents", &TForm11::JfMenuItem9Click);
  JfMenuItem10 = item(filter, "JfMenuItem10", "Profile Contacts Only", &TForm11::JfMenuItem10Click);
  JfMenuItem11 = item(filter, "JfMenuItem11", "Shared Contacts Only", &TForm11::JfMenuItem11Click);
  auto* filters = new QActionGroup(this);
  for (QAction* action : {JfMenuItem9, JfMenuItem10, JfMenuItem11}) {
    action->setCheckable(true);
    filters->addAction(action);
  }
  JfMenuItem9->setChecked(true);
  view->addSeparator();
  JfMenuItem17 = item(view, "JfMenuItem17", "&Refresh", &TForm11::JfMenuItem17Click);

  QMenu* options = MainMenu1->addMenu("&Options");
  JfMenuItem32 = options->addAction("&Use Profiles");
  JfMenuItem32->setObjectName("JfMenuItem32");
  JfMenuItem32->setCheckable(true);
  JfMenuItem32->setChecked(true);
  // The command decides the check mark itself, from the state before the click.
  connect(JfMenuItem32, &QAction::triggered, this, [this]() {
    JfMenuItem32->setChecked(!JfMenuItem32->isChecked());
    JfMenuItem32Click();
  });

  QMenu* help = MainMenu1->addMenu("&Help");
  JfMenuItem42 = item(help, "JfMenuItem42", "&Contents", &TForm11::JfMenuItem42Click);
  JfMenuItem47 = item(help, "JfMenuItem47", "&About", &TForm11::JfMenuItem47Click);

  JfPopupMenu1 = new QMenu(this);
  JfPopupMenu1->setObjectName("JfPopupMenu1");
  QMenu* list_new = JfPopupMenu1->addMenu("&New");
  JfMenuItem23 = item(list_new, "JfMenuItem23", "New &Contact", &TForm11::JfMenuItem12Click);
  JfMenuItem21 = item(list_new, "JfMenuItem21", "New &Group", &TForm11::JfMenuItem14Click);
  JfMenuItem25 = item(JfPopupMenu1, "JfMenuItem25", "Select All", &TForm11::JfMenuItem30Click);
  JfMenuItem8 = item(JfPopupMenu1, "JfMenuItem8", "Refresh", &TForm11::JfMenuItem17Click);
  JfPopupMenu1->addSeparator();
  JfMenuItem22 = item(JfPopupMenu1, "JfMenuItem22", "Properties", &TForm11::JfSpeedButton2Click);
  JfMenuItem26 = item(JfPopupMenu1, "JfMenuItem26", "Delete", &TForm11::JfSpeedButton7Click);
  JfPopupMenu1->addSeparator();
  JfMenuItem20 = item(JfPopupMenu1, "JfMenuItem20", "Find People", &TForm11::JfSpeedButton8Click);

  // The toolbar's "New" only drops down its menu.
  JfPopupMenu2 = new QMenu(this);
  JfPopupMenu2->setObjectName("JfPopupMenu2");
  JfMenuItem15 = item(JfPopupMenu2, "JfMenuItem15", "New Contact", &TForm11::JfMenuItem12Click);
  JfMenuItem16 = item(JfPopupMenu2, "JfMenuItem16", "New Group", &TForm11::JfMenuItem14Click);
  JfSpeedButton1->setMenu(JfPopupMenu2);
}

// ---- Showing and closing ----

void TForm11::showEvent(QShowEvent* event) {
  TFormTaskbarC::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TForm11::FormShow() {
  abfWAB1.SetEnableProfiles(true);
  abfWAB1.Open();
}

void TForm11::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm11::FormClose() {
  if (settings_ != nullptr) SaveWindowPlacement(*settings_, "TForm11", this);
  JfTimer1->stop();
  abfWAB1.Close();
}

void TForm11::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  TFormTaskbarC::keyPressEvent(event);
}

// ---- The list ----

void TForm11::RefreshListView(int k) {
  const QSignalBlocker block(ListView1);
  ListView1->clear();
  QList<QTreeWidgetItem*> rows;
  for (int i = 0; i < abfWAB1.ItemCount(); ++i) {
    const VCard& entry = abfWAB1.Item(i);
    auto* row = new QTreeWidgetItem;
    row->setText(0, entry.DisplayName());
    if (entry.IsGroup()) {
      // A group shows how many members it has instead of an address.
      row->setText(1, QString("(%1 members)").arg(entry.Members().size()));
    } else {
      row->setText(1, entry.EmailAddress());
      row->setText(2, entry.HomeTelephoneNumber());
      row->setText(3, entry.BusinessTelephoneNumber());
    }
    rows << row;
  }
  ListView1->addTopLevelItems(rows);
  if (k >= 0 && k < ListView1->topLevelItemCount()) {
    QTreeWidgetItem* row = ListView1->topLevelItem(k);
    ListView1->setCurrentItem(row);
    row->setSelected(true);
    ListView1->scrollToItem(row);
  }
  StatusPanel0->setText(QString::number(abfWAB1.ItemCount()) + " Items");
  ListView1Change();
}

int TForm11::FirstSelectedRow() const {
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
    if (ListView1->topLevelItem(i)->isSelected()) return i;
  return -1;
}

int TForm11::SelectedRowCount() const {
  return static_cast<int>(ListView1->selectedItems().size());
}

void TForm11::ListView1Change() {
  const bool one = SelectedRowCount() == 1;
  for (QAction* action : {JfMenuItem18, JfMenuItem22, JfMenuItem19, JfMenuItem26})
    action->setEnabled(one);
  JfSpeedButton2->setEnabled(one);
  JfSpeedButton7->setEnabled(one);
}

void TForm11::ListView1DblClick() {
  const int k = FirstSelectedRow();
  if (k < 0 || k >= abfWAB1.ItemCount()) return;
  if (PickMode != 1) {
    JfSpeedButton2Click();
    return;
  }
  // The contact of this window's own selection goes to the message window that opened it.
  const VCard& entry = abfWAB1.Item(k);
  if (entry.IsGroup() || entry.EmailAddress().isEmpty()) return;
  if (PickTarget < 1 || PickTarget > 3) return;
  emit AddressPicked(PickSlot, PickTarget, entry.DisplayName(), entry.EmailAddress());
  close();
}

// ---- Events of the address book ----

void TForm11::abfWAB1OpenAddressBook() {
  WatchFile();
  RefreshListView(0);
  SwitchWABMode();
}

void TForm11::SwitchWABMode() {
  abfWAB1.SetWABMode(JfMenuItem27->isChecked() ? wmWABFile : wmCurrentWAB);
}

void TForm11::abfWAB1CloseAddressBook() {
  JfTimer1->stop();
  const QStringList watched = rmUseOutlook->files() + rmUseOutlook->directories();
  if (!watched.isEmpty()) rmUseOutlook->removePaths(watched);
  RefreshListView(-1);
}

void TForm11::WatchFile() {
  const QString path = abfWAB1.Path();
  const QString folder = QFileInfo(path).absolutePath();
  if (!rmUseOutlook->directories().contains(folder) && QFileInfo::exists(folder))
    rmUseOutlook->addPath(folder);
  if (!rmUseOutlook->files().contains(path) && QFileInfo::exists(path)) rmUseOutlook->addPath(path);
}

void TForm11::abfWAB1ChangeAddressBook() {
  if (abfWAB1.ItemCount() == 0) {
    // An emptied address book is shown empty too.
    RefreshListView(-1);
    return;
  }
  SuspendedHandler suspend(abfWAB1.OnChangeAddressBook);
  const int k = FirstSelectedRow();
  RefreshListView(k < 0 ? 0 : k);
}

void TForm11::abfWAB1DeletingItem(int k, bool& allow) {
  // The entry being deleted is named, which need not be the one selected in the list.
  const QString name = k >= 0 && k < abfWAB1.ItemCount() ? abfWAB1.Item(k).DisplayName() : "";
  allow =
      dialogs().MessageBox(this, QMessageBox::Question, "Address Book", "Delete " + name + " item?",
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void TForm11::rmUseOutlookChange() {
  // A replaced file is watched again under its name.
  if (abfWAB1.Active()) WatchFile();
  JfTimer1->start();
}

void TForm11::JfTimer1Timer() {
  JfTimer1->stop();
  abfWAB1.SetEnableProfiles(true);
  if (!abfWAB1.Active()) {
    abfWAB1.Open();
  } else {
    abfWAB1.CheckForChanges();
  }
}

// ---- Commands ----

void TForm11::JfMenuItem12Click() {
  {
    SuspendedHandler suspend(abfWAB1.OnChangeAddressBook);
    const int i = RunNewContactDialog(this, abfWAB1);
    const int k = i < 0 ? -1 : abfWAB1.GetItemIndex(abfWAB1.Contact(i).EntryId());
    if (k >= 0) RefreshListView(k);
  }
  abfWAB1.CheckForChanges();
}

void TForm11::JfMenuItem14Click() {
  {
    SuspendedHandler suspend(abfWAB1.OnChangeAddressBook);
    const int i = RunNewGroupDialog(this, abfWAB1);
    const int k = i < 0 ? -1 : abfWAB1.GetItemIndex(abfWAB1.Group(i).EntryId());
    if (k >= 0) RefreshListView(k);
  }
  abfWAB1.CheckForChanges();
}

void TForm11::JfSpeedButton2Click() {
  int k = FirstSelectedRow();
  if (k < 0) return;
  {
    SuspendedHandler suspend(abfWAB1.OnChangeAddressBook);
    RunPropertiesDialog(this, abfWAB1, k);
    RefreshListView(k);
  }
  abfWAB1.CheckForChanges();
}

void TForm11::JfSpeedButton7Click() {
  if (FirstSelectedRow() < 0) return;
  if (dialogs().MessageBox(this, QMessageBox::Question, "Address Book",
                           "Are you sure you want to delete the selected item?",
                           QMessageBox::Ok | QMessageBox::Cancel,
                           QMessageBox::Cancel) != QMessageBox::Ok)
    return;
  int k = FirstSelectedRow();
  {
    SuspendedHandler suspend_change(abfWAB1.OnChangeAddressBook);
    SuspendedHandler suspend_delete(abfWAB1.OnDeletingItem);
    abfWAB1.DeleteItems(k);
  }
  if (k >= abfWAB1.ItemCount()) k = abfWAB1.ItemCount() - 1;
  RefreshListView(k);
}

void TForm11::JfSpeedButton8Click() {
  RunFindPeopleDialog(this, abfWAB1);
  abfWAB1.CheckForChanges();
}

void TForm11::JfMenuItem30Click() {
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = ListView1->topLevelItem(i);
    if (!row->isSelected()) row->setSelected(true);
  }
}

void TForm11::JfMenuItem17Click() {
  // An empty list is read again too: entries added elsewhere must be reachable.
  const int selected = FirstSelectedRow();
  const int k = selected < 0 ? 0 : selected;
  abfWAB1.Refresh();
  RefreshListView(k);
}

void TForm11::JfMenuItem48Click() {
  RunOwnContactDialog(this, abfWAB1);
  abfWAB1.CheckForChanges();
}

void TForm11::JfMenuItem3Click() {
  abfWAB1.SetAddToFolder(wafProfileFolder);
  JfMenuItem3->setChecked(true);
}

void TForm11::JfMenuItem4Click() {
  abfWAB1.SetAddToFolder(wafSharedFolder);
  JfMenuItem4->setChecked(true);
}

void TForm11::SetFilter(TWABContentsFilter filter, QAction* item) {
  const bool was_open = abfWAB1.Active();
  abfWAB1.SetContentsFilter(filter);
  item->setChecked(true);
  abfWAB1.SetActive(was_open);
}

void TForm11::JfMenuItem9Click() {
  SetFilter(wcfAllContents, JfMenuItem9);
}

void TForm11::JfMenuItem10Click() {
  SetFilter(wcfProfileFolderOnly, JfMenuItem10);
}

void TForm11::JfMenuItem11Click() {
  SetFilter(wcfSharedFolderOnly, JfMenuItem11);
}

void TForm11::JfMenuItem32Click() {
  const bool was_checked = JfMenuItem32->isChecked();
  abfWAB1.SetEnableProfiles(!was_checked);
  abfWAB1.Open();
  JfMenuItem32->setChecked(!was_checked);
}

void TForm11::JfMenuItem27Click() {
  // A cancelled choice keeps the source as it was.
  const TWABMode old_mode = abfWAB1.WABMode();
  const QString old_file = abfWAB1.FileName();
  JfMenuItem27->setChecked(old_mode == wmWABFile);
  JfMenuItem28->setChecked(old_mode == wmCurrentWAB);
  const QString file = dialogs().OpenFileName(this, "Open Address Book", abfWAB1.FileName(),
                                              QtFilter("vCard address book (*.vcf)|*.vcf"));
  if (file.isEmpty()) return;
  JfMenuItem27->setChecked(true);
  try {
    abfWAB1.SetWABMode(wmWABFile);
    abfWAB1.SetFileName(file);
    abfWAB1.Open();
  } catch (const std::exception&) {
    // A file that cannot be read leaves the address book that was open before; the
    // failure is still reported.
    JfMenuItem27->setChecked(old_mode == wmWABFile);
    JfMenuItem28->setChecked(old_mode == wmCurrentWAB);
    abfWAB1.SetWABMode(old_mode);
    abfWAB1.SetFileName(old_file);
    abfWAB1.Open();
    throw;
  }
}

void TForm11::JfMenuItem28Click() {
  JfMenuItem28->setChecked(true);
  abfWAB1.SetWABMode(wmCurrentWAB);
  abfWAB1.Open();
}

void TForm11::JfMenuItem1Click() {
  close();
}

void TForm11::JfMenuItem42Click() {
  ShowHelp(1);
}

void TForm11::JfMenuItem47Click() {
  TForm8 about(this, settings_, skin_);
  about.exec();
}

// ---------------------------------------------------------------------------------------

TForm11* OpenAddressBookWindow(QWidget* owner, SettingsStore* settings, const Skin* skin,
                               int pick_mode, int pick_target, int pick_slot) {
  auto* window = new TForm11(owner, settings, skin);
  window->PickMode = pick_mode;
  window->PickTarget = pick_target;
  window->PickSlot = pick_slot;
  Form11 = window;
  window->Show();
  return window;
}
