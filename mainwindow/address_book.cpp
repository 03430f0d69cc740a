/*
 * Implements the address book window and the helpers that turn picked entries into text for a
 * message's address fields. The window owns an address book built on a file in the program folder
 * and routes its open, close, change, delete and partial-read handlers to its own methods; showing
 * the window opens the book, and closing it saves the placement and closes the book. Commands that
 * edit entries run a dialog with the change handler cleared, redraw the list themselves, and then
 * call CheckForChanges once the handler is back. A watcher on the file and its folder restarts a
 * 500 ms timer, so a burst of notifications ends in one reload.
 */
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
#include "platform/stored_names.h"
#include "platform/window_placement.h"
#include "store/settings_store.h"

// A QPointer turns null by itself once the window it points to is destroyed, and WA_DeleteOnClose
// makes that happen when the window closes.
QPointer<AddressBookWindow> LastAddressBookWindow;

namespace {

// Keeps a handler of the address book emptied while a command works, restoring it on
// every path.
template <typename Handler>
class SuspendedHandler {
 public:
  // The handler is copied before it is cleared, and the destructor assigns the copy back, so an
  // exception thrown by the command in between still restores it. Handler must be copyable and
  // assignable from nullptr.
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

// Target 1 replaces the whole field with formatted mailboxes joined by a comma and a space.
// Targets 2 and 3 append bare addresses joined by plain commas. Any other target, and an empty
// pick, leave the text unchanged.
QString AddressFieldAfterPick(int pick_target, const QString& field_text,
                              const QStringList& display_names,
                              const QStringList& email_addresses) {
  if (email_addresses.isEmpty()) return field_text;
  switch (pick_target) {
    case 1: {
      QStringList mailboxes;
      for (qsizetype i = 0; i < email_addresses.size(); ++i) {
        // value(i) gives an empty name when the name list is shorter than the address list, so
        // that entry becomes its bare address.
        mailboxes << MailboxText(display_names.value(i), email_addresses[i]);
      }
      return mailboxes.join(", ");
    }
    case 2:
    case 3: {
      const QString added = email_addresses.join(",");
      // A field holding a@x, with b@y and c@z picked, becomes a@x,b@y,c@z; an empty field becomes
      // just b@y,c@z.
      return field_text.isEmpty() ? added : field_text + "," + added;
    }
    default:
      return field_text;
  }
}

// One picked entry is wrapped in one-element lists for the list form above.
QString AddressFieldAfterPick(int pick_target, const QString& field_text,
                              const QString& display_name, const QString& email_address) {
  return AddressFieldAfterPick(pick_target, field_text, QStringList{display_name},
                               QStringList{email_address});
}

// ---------------------------------------------------------------------------------------
// The window

AddressBookWindow::AddressBookWindow(QWidget* owner, SettingsStore* settings, const Skin* skin)
    : TaskbarDialog(owner),
      addressBook(ProgramFolder() + kAddressBookFileName),
      settings_(settings),
      skin_(skin) {
  setupUi(this);
  setWindowTitle("Address Book");
  setSizeGripEnabled(true);
  // The window goes when it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  if (owner != nullptr) setWindowIcon(owner->windowIcon());

  statusTextLabel = new QLabel(statusBar);
  statusTextLabel->setObjectName("statusTextLabel");
  statusTextLabel->setTextFormat(Qt::PlainText);
  statusBar->addWidget(statusTextLabel, 1);

  // The timer repeats, but OnReloadTimer stops it first. Because start() restarts a running timer,
  // each burst of file events ends in a single reload 500 ms after the last event.
  reloadTimer = new QTimer(this);
  reloadTimer->setObjectName("reloadTimer");
  reloadTimer->setInterval(500);
  connect(reloadTimer, &QTimer::timeout, this, &AddressBookWindow::OnReloadTimer);

  fileWatcher = new QFileSystemWatcher(this);
  fileWatcher->setObjectName("fileWatcher");
  connect(fileWatcher, &QFileSystemWatcher::fileChanged, this,
          &AddressBookWindow::OnAddressBookFileChanged);
  // A watch on the file alone ends once the file is removed; the folder watch still reports it,
  // for example when the file is replaced by a new one.
  connect(fileWatcher, &QFileSystemWatcher::directoryChanged, this,
          &AddressBookWindow::OnAddressBookFileChanged);

  SetUpMenus();

  // Headers do not sort on click, so row i always stays item i of the address book;
  // FirstSelectedRow and every command pass row numbers on as item indices.
  contactList->header()->setSectionsClickable(false);
  contactList->setColumnWidth(0, 180);
  contactList->setColumnWidth(1, 200);
  connect(contactList, &QTreeWidget::itemSelectionChanged, this,
          &AddressBookWindow::OnContactListSelectionChanged);
  connect(contactList, &QTreeWidget::itemDoubleClicked, this,
          &AddressBookWindow::OnContactListDoubleClicked);
  connect(contactList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { listMenu->popup(contactList->viewport()->mapToGlobal(at)); });
  connect(propertiesButton, &QToolButton::clicked, this, &AddressBookWindow::OnPropertiesClicked);
  connect(deleteButton, &QToolButton::clicked, this, &AddressBookWindow::OnDeleteClicked);
  connect(findPeopleButton, &QToolButton::clicked, this, &AddressBookWindow::OnFindPeopleClicked);

  // Each handler captures this, which is why the destructor clears them all.
  addressBook.OnOpenAddressBook = [this]() { OnAddressBookOpened(); };
  addressBook.OnCloseAddressBook = [this]() { OnAddressBookClosed(); };
  addressBook.OnChangeAddressBook = [this]() { OnAddressBookChanged(); };
  addressBook.OnDeletingItem = [this](int k, bool& allow) { OnDeletingItem(k, allow); };
  // The cards read are shown; the file stays as it is, and the user hears why once for
  // each reading of it.
  addressBook.OnReadInPart = [](const QString& reason) { dialogs().ShowMessage(reason); };

  // The book is not open yet, so the list starts empty and -1 selects nothing.
  RefreshListView(-1);
  OnContactListSelectionChanged();
  // Where the user left the window last time.
  if (settings_ != nullptr) RestoreWindowPlacement(*settings_, kAddressBookPlacementName, this);
}

AddressBookWindow::~AddressBookWindow() {
  // The handlers reach into this window; none may run while it goes.
  addressBook.OnOpenAddressBook = nullptr;
  addressBook.OnCloseAddressBook = nullptr;
  addressBook.OnChangeAddressBook = nullptr;
  addressBook.OnDeletingItem = nullptr;
  addressBook.OnReadInPart = nullptr;
}

void AddressBookWindow::SetUpMenus() {
  // Adds a named action to a menu, connects its triggered signal to a member slot, and returns it
  // so the caller can store it in a field. Several menus share one slot.
  auto item = [this](QMenu* menu, const char* name, const QString& caption, auto handler) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };

  mainMenuBar = new QMenuBar(this);
  mainMenuBar->setObjectName("mainMenuBar");
  // Set through the layout so the bar sits above the dialog's content.
  layout()->setMenuBar(mainMenuBar);

  QMenu* file = mainMenuBar->addMenu("&File");
  newContactAction =
      item(file, "newContactAction", "New contact", &AddressBookWindow::OnNewContactTriggered);
  newGroupAction =
      item(file, "newGroupAction", "New Group", &AddressBookWindow::OnNewGroupTriggered);
  file->addSeparator();
  propertiesAction =
      item(file, "propertiesAction", "Properties", &AddressBookWindow::OnPropertiesClicked);
  deleteAction = item(file, "deleteAction", "Delete", &AddressBookWindow::OnDeleteClicked);
  file->addSeparator();
  openFileAction =
      item(file, "openFileAction", "Open Wab-File", &AddressBookWindow::OnOpenFileTriggered);
  useCurrentFileAction = item(file, "useCurrentFileAction", "Use Current Wab",
                              &AddressBookWindow::OnUseCurrentFileTriggered);
  // The exclusive group keeps exactly one of the two source actions checked. It is parented to the
  // window, so it lives as long as the window does.
  auto* sources = new QActionGroup(this);
  for (QAction* action : {openFileAction, useCurrentFileAction}) {
    action->setCheckable(true);
    sources->addAction(action);
  }
  // These starting marks are only marks. The book's mode is read from them in SwitchWABMode, and
  // profiles are enabled in FormShow, which matches the checked Use Profiles.
  useCurrentFileAction->setChecked(true);
  file->addSeparator();
  exitAction = item(file, "exitAction", "Exit", &AddressBookWindow::OnExitTriggered);

  QMenu* edit = mainMenuBar->addMenu("&Edit");
  selectAllAction =
      item(edit, "selectAllAction", "&Select All", &AddressBookWindow::OnSelectAllTriggered);
  edit->addSeparator();
  profileAction = item(edit, "profileAction", "&Profile", &AddressBookWindow::OnProfileTriggered);
  findPeopleAction =
      item(edit, "findPeopleAction", "&Find People", &AddressBookWindow::OnFindPeopleClicked);

  QMenu* view = mainMenuBar->addMenu("&View");
  QMenu* add_to = view->addMenu("&Add To");
  addToProfileFolderAction = item(add_to, "addToProfileFolderAction", "Profile Folder",
                                  &AddressBookWindow::OnAddToProfileFolderTriggered);
  addToSharedFolderAction = item(add_to, "addToSharedFolderAction", "Shared Folder",
                                 &AddressBookWindow::OnAddToSharedFolderTriggered);
  auto* folders = new QActionGroup(this);
  for (QAction* action : {addToProfileFolderAction, addToSharedFolderAction}) {
    action->setCheckable(true);
    folders->addAction(action);
  }
  addToProfileFolderAction->setChecked(true);
  QMenu* filter = view->addMenu("&Filter");
  showAllAction =
      item(filter, "showAllAction", "All Contents", &AddressBookWindow::OnShowAllTriggered);
  showProfileOnlyAction = item(filter, "showProfileOnlyAction", "Profile Contacts Only",
                               &AddressBookWindow::OnShowProfileOnlyTriggered);
  showSharedOnlyAction = item(filter, "showSharedOnlyAction", "Shared Contacts Only",
                              &AddressBookWindow::OnShowSharedOnlyTriggered);
  auto* filters = new QActionGroup(this);
  for (QAction* action : {showAllAction, showProfileOnlyAction, showSharedOnlyAction}) {
    action->setCheckable(true);
    filters->addAction(action);
  }
  showAllAction->setChecked(true);
  view->addSeparator();
  refreshAction = item(view, "refreshAction", "&Refresh", &AddressBookWindow::OnRefreshTriggered);

  QMenu* options = mainMenuBar->addMenu("&Options");
  useProfilesAction = options->addAction("&Use Profiles");
  useProfilesAction->setObjectName("useProfilesAction");
  useProfilesAction->setCheckable(true);
  useProfilesAction->setChecked(true);
  // The command decides the check mark itself, from the state before the click.
  connect(useProfilesAction, &QAction::triggered, this, [this]() {
    // A checkable action has already flipped its check when triggered fires, so flipping it back
    // gives OnUseProfilesTriggered the state from before the click. If the action was checked
    // before, profiles are turned off and the mark is cleared.
    useProfilesAction->setChecked(!useProfilesAction->isChecked());
    OnUseProfilesTriggered();
  });

  QMenu* help = mainMenuBar->addMenu("&Help");
  helpContentsAction =
      item(help, "helpContentsAction", "&Contents", &AddressBookWindow::OnHelpContentsTriggered);
  aboutAction = item(help, "aboutAction", "&About", &AddressBookWindow::OnAboutTriggered);

  listMenu = new QMenu(this);
  listMenu->setObjectName("listMenu");
  QMenu* list_new = listMenu->addMenu("&New");
  listNewContactAction = item(list_new, "listNewContactAction", "New &Contact",
                              &AddressBookWindow::OnNewContactTriggered);
  listNewGroupAction =
      item(list_new, "listNewGroupAction", "New &Group", &AddressBookWindow::OnNewGroupTriggered);
  listSelectAllAction =
      item(listMenu, "listSelectAllAction", "Select All", &AddressBookWindow::OnSelectAllTriggered);
  listRefreshAction =
      item(listMenu, "listRefreshAction", "Refresh", &AddressBookWindow::OnRefreshTriggered);
  listMenu->addSeparator();
  listPropertiesAction =
      item(listMenu, "listPropertiesAction", "Properties", &AddressBookWindow::OnPropertiesClicked);
  listDeleteAction =
      item(listMenu, "listDeleteAction", "Delete", &AddressBookWindow::OnDeleteClicked);
  listMenu->addSeparator();
  listFindPeopleAction = item(listMenu, "listFindPeopleAction", "Find People",
                              &AddressBookWindow::OnFindPeopleClicked);

  // The toolbar's "New" only drops down its menu.
  newMenu = new QMenu(this);
  newMenu->setObjectName("newMenu");
  toolBarNewContactAction = item(newMenu, "toolBarNewContactAction", "New Contact",
                                 &AddressBookWindow::OnNewContactTriggered);
  toolBarNewGroupAction =
      item(newMenu, "toolBarNewGroupAction", "New Group", &AddressBookWindow::OnNewGroupTriggered);
  // The button pops this menu up; its actions call the same slots as the File menu.
  newButton->setMenu(newMenu);
}

// ---- Showing and closing ----

void AddressBookWindow::showEvent(QShowEvent* event) {
  TaskbarDialog::showEvent(event);
  // A spontaneous show comes from the window system, for example when a minimized window is
  // restored, and must not reopen the book.
  if (!event->spontaneous()) FormShow();
}

void AddressBookWindow::FormShow() {
  // Profiles are enabled again on each show, in line with the checked Use Profiles mark.
  addressBook.SetEnableProfiles(true);
  addressBook.Open();
}

void AddressBookWindow::closeEvent(QCloseEvent* event) {
  // FormClose runs before the event is accepted; with WA_DeleteOnClose the window is then deleted,
  // and its destructor clears the handlers.
  FormClose();
  event->accept();
}

void AddressBookWindow::FormClose() {
  if (settings_ != nullptr) SaveWindowPlacement(*settings_, kAddressBookPlacementName, this);
  // Stops a pending reload, so the timer cannot reopen the book after it has been closed.
  reloadTimer->stop();
  addressBook.Close();
}

void AddressBookWindow::keyPressEvent(QKeyEvent* event) {
  // Escape goes through close(), so closeEvent and FormClose run exactly as when the window is
  // closed any other way.
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  TaskbarDialog::keyPressEvent(event);
}

// ---- The list ----

void AddressBookWindow::RefreshListView(int k) {
  // Signals are blocked while the rows are rebuilt, so clearing and reselecting fire no selection
  // changes; the call at the end updates the buttons once.
  const QSignalBlocker block(contactList);
  contactList->clear();
  QList<QTreeWidgetItem*> rows;
  for (int i = 0; i < addressBook.ItemCount(); ++i) {
    const VCard& entry = addressBook.Item(i);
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
  contactList->addTopLevelItems(rows);
  // A k out of range selects nothing: -1 does, and so does k = 3 with three items.
  if (k >= 0 && k < contactList->topLevelItemCount()) {
    QTreeWidgetItem* row = contactList->topLevelItem(k);
    contactList->setCurrentItem(row);
    row->setSelected(true);
    contactList->scrollToItem(row);
  }
  statusTextLabel->setText(QString::number(addressBook.ItemCount()) + " Items");
  OnContactListSelectionChanged();
}

// Scans in row order and returns the lowest selected row, not the current item, or -1 when no row
// is selected.
int AddressBookWindow::FirstSelectedRow() const {
  for (int i = 0; i < contactList->topLevelItemCount(); ++i)
    if (contactList->topLevelItem(i)->isSelected()) return i;
  return -1;
}

int AddressBookWindow::SelectedRowCount() const {
  return static_cast<int>(contactList->selectedItems().size());
}

void AddressBookWindow::OnContactListSelectionChanged() {
  // Properties and Delete need exactly one selected row, so after Select All over two or more rows
  // they are disabled.
  const bool one = SelectedRowCount() == 1;
  for (QAction* action : {propertiesAction, listPropertiesAction, deleteAction, listDeleteAction})
    action->setEnabled(one);
  propertiesButton->setEnabled(one);
  deleteButton->setEnabled(one);
}

void AddressBookWindow::OnContactListDoubleClicked() {
  const int k = FirstSelectedRow();
  if (k < 0 || k >= addressBook.ItemCount()) return;
  // Outside pick mode 1, a double-click only opens the properties.
  if (PickMode != 1) {
    OnPropertiesClicked();
    return;
  }
  // The contact of this window's own selection, or the members of its group, go to the
  // message window that opened it.
  if (PickTarget < 1 || PickTarget > 3) return;
  QStringList names;
  QStringList addresses;
  for (const auto& [name, address] : addressBook.Mailboxes(k)) {
    names << name;
    addresses << address;
  }
  // An entry or group without addresses sends nothing and leaves the window open.
  if (addresses.isEmpty()) return;
  // PickSlot is passed back as it was given. After the signal the window closes and, through
  // WA_DeleteOnClose, deletes itself.
  emit AddressPicked(PickSlot, PickTarget, names, addresses);
  close();
}

// ---- Events of the address book ----

void AddressBookWindow::OnAddressBookOpened() {
  WatchFile();
  // After opening, row 0 is selected; the source mode is then set from the File menu's check mark.
  RefreshListView(0);
  SwitchWABMode();
}

void AddressBookWindow::SwitchWABMode() {
  addressBook.SetWABMode(openFileAction->isChecked() ? wmWABFile : wmCurrentWAB);
}

void AddressBookWindow::OnAddressBookClosed() {
  reloadTimer->stop();
  const QStringList watched = fileWatcher->files() + fileWatcher->directories();
  // removePaths is only called with a non-empty list, since Qt warns when it gets an empty one.
  if (!watched.isEmpty()) fileWatcher->removePaths(watched);
  RefreshListView(-1);
}

void AddressBookWindow::WatchFile() {
  const QString path = addressBook.Path();
  const QString folder = QFileInfo(path).absolutePath();
  // Each path is added only if it exists and is not watched yet, because adding a missing path
  // fails and adding a watched one again is refused with a warning.
  if (!fileWatcher->directories().contains(folder) && QFileInfo::exists(folder))
    fileWatcher->addPath(folder);
  if (!fileWatcher->files().contains(path) && QFileInfo::exists(path)) fileWatcher->addPath(path);
}

void AddressBookWindow::OnAddressBookChanged() {
  if (addressBook.ItemCount() == 0) {
    // An emptied address book is shown empty too.
    RefreshListView(-1);
    return;
  }
  // The change handler stays cleared during the redraw, so a change raised meanwhile cannot
  // re-enter this method; it is restored at the end of the scope. Row 4 selected in a book that
  // now has three items gives RefreshListView(4), which selects nothing.
  SuspendedHandler suspend(addressBook.OnChangeAddressBook);
  const int k = FirstSelectedRow();
  RefreshListView(k < 0 ? 0 : k);
}

void AddressBookWindow::OnDeletingItem(int k, bool& allow) {
  // The entry being deleted is named, which need not be the one selected in the list.
  const QString name =
      k >= 0 && k < addressBook.ItemCount() ? addressBook.Item(k).DisplayName() : "";
  // Any answer other than Yes, including closing the box, leaves allow false and refuses the
  // deletion; No is the default button.
  allow =
      dialogs().MessageBox(this, QMessageBox::Question, "Address Book", "Delete " + name + " item?",
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void AddressBookWindow::OnAddressBookFileChanged() {
  // A replaced file is watched again under its name.
  if (addressBook.Active()) WatchFile();
  // start() on a running timer restarts it, so file events less than 500 ms apart push the reload
  // further back.
  reloadTimer->start();
}

void AddressBookWindow::OnReloadTimer() {
  // Stopped at once, so the repeating timer acts once per burst. A closed book is opened again; an
  // open one is only checked for changes.
  reloadTimer->stop();
  addressBook.SetEnableProfiles(true);
  if (!addressBook.Active()) {
    addressBook.Open();
  } else {
    addressBook.CheckForChanges();
  }
}

// ---- Commands ----

void AddressBookWindow::OnNewContactTriggered() {
  {
    // The change handler stays cleared while the dialog runs and while the new entry is selected.
    // The dialog's result i indexes the contacts, not the list, so the entry id maps it to its
    // list row k. A negative i, or an id that is not found, leaves the list as it was.
    SuspendedHandler suspend(addressBook.OnChangeAddressBook);
    const int i = RunNewContactDialog(this, addressBook);
    const int k = i < 0 ? -1 : addressBook.GetItemIndex(addressBook.Contact(i).EntryId());
    if (k >= 0) RefreshListView(k);
  }
  // Runs after the braces, with the handler back, so any change not shown yet reaches
  // OnAddressBookChanged in the normal way.
  addressBook.CheckForChanges();
}

void AddressBookWindow::OnNewGroupTriggered() {
  {
    SuspendedHandler suspend(addressBook.OnChangeAddressBook);
    const int i = RunNewGroupDialog(this, addressBook);
    // The same as for a new contact, with the index looked up through Group(i).
    const int k = i < 0 ? -1 : addressBook.GetItemIndex(addressBook.Group(i).EntryId());
    if (k >= 0) RefreshListView(k);
  }
  addressBook.CheckForChanges();
}

void AddressBookWindow::OnPropertiesClicked() {
  int k = FirstSelectedRow();
  if (k < 0) return;
  {
    SuspendedHandler suspend(addressBook.OnChangeAddressBook);
    RunPropertiesDialog(this, addressBook, k);
    // The list is redrawn with k selected whether or not the dialog changed anything.
    RefreshListView(k);
  }
  addressBook.CheckForChanges();
}

void AddressBookWindow::OnDeleteClicked() {
  // Checked before asking, so no question is shown when nothing is selected.
  if (FirstSelectedRow() < 0) return;
  if (dialogs().MessageBox(this, QMessageBox::Question, "Address Book",
                           "Are you sure you want to delete the selected item?",
                           QMessageBox::Ok | QMessageBox::Cancel,
                           QMessageBox::Cancel) != QMessageBox::Ok)
    return;
  int k = FirstSelectedRow();
  {
    SuspendedHandler suspend_change(addressBook.OnChangeAddressBook);
    // With OnDeletingItem cleared, its own question is not asked during this deletion, right after
    // the one just answered.
    SuspendedHandler suspend_delete(addressBook.OnDeletingItem);
    addressBook.DeleteItems(k);
  }
  // The selection moves to the row that took the deleted item's place, or else to the new last
  // row. Deleting row 4 of five leaves four items and selects row 3; deleting the only item gives
  // -1, which selects nothing.
  if (k >= addressBook.ItemCount()) k = addressBook.ItemCount() - 1;
  RefreshListView(k);
}

void AddressBookWindow::OnFindPeopleClicked() {
  RunFindPeopleDialog(this, addressBook);
  addressBook.CheckForChanges();
}

void AddressBookWindow::OnSelectAllTriggered() {
  for (int i = 0; i < contactList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = contactList->topLevelItem(i);
    // Each change fires itemSelectionChanged, so Properties and Delete are disabled once more than
    // one row is selected.
    if (!row->isSelected()) row->setSelected(true);
  }
}

void AddressBookWindow::OnRefreshTriggered() {
  // An empty list is read again too: entries added elsewhere must be reachable.
  const int selected = FirstSelectedRow();
  // Row 0 is selected when no row was selected before.
  const int k = selected < 0 ? 0 : selected;
  addressBook.Refresh();
  RefreshListView(k);
}

void AddressBookWindow::OnProfileTriggered() {
  RunOwnContactDialog(this, addressBook);
  addressBook.CheckForChanges();
}

void AddressBookWindow::OnAddToProfileFolderTriggered() {
  addressBook.SetAddToFolder(wafProfileFolder);
  addToProfileFolderAction->setChecked(true);
}

void AddressBookWindow::OnAddToSharedFolderTriggered() {
  addressBook.SetAddToFolder(wafSharedFolder);
  addToSharedFolderAction->setChecked(true);
}

void AddressBookWindow::SetFilter(TWABContentsFilter filter, QAction* item) {
  // The book's open state is recorded before the filter changes and restored after, so a book that
  // was closed stays closed.
  const bool was_open = addressBook.Active();
  addressBook.SetContentsFilter(filter);
  item->setChecked(true);
  addressBook.SetActive(was_open);
}

void AddressBookWindow::OnShowAllTriggered() {
  SetFilter(wcfAllContents, showAllAction);
}

void AddressBookWindow::OnShowProfileOnlyTriggered() {
  SetFilter(wcfProfileFolderOnly, showProfileOnlyAction);
}

void AddressBookWindow::OnShowSharedOnlyTriggered() {
  SetFilter(wcfSharedFolderOnly, showSharedOnlyAction);
}

void AddressBookWindow::OnUseProfilesTriggered() {
  // was_checked is the state from before the click, restored by the lambda in SetUpMenus. The mark
  // is flipped only after Open returns, so an exception from Open leaves the mark matching the old
  // state.
  const bool was_checked = useProfilesAction->isChecked();
  addressBook.SetEnableProfiles(!was_checked);
  addressBook.Open();
  useProfilesAction->setChecked(!was_checked);
}

void AddressBookWindow::OnOpenFileTriggered() {
  // A cancelled choice keeps the source as it was.
  const TWABMode old_mode = addressBook.WABMode();
  const QString old_file = addressBook.FileName();
  // The exclusive group already checked Open Wab-File on the click, so the marks are set back to
  // the current mode until a file is chosen.
  openFileAction->setChecked(old_mode == wmWABFile);
  useCurrentFileAction->setChecked(old_mode == wmCurrentWAB);
  const QString file = dialogs().OpenFileName(this, "Open Address Book", addressBook.FileName(),
                                              QtFilter("vCard address book (*.vcf)|*.vcf"));
  if (file.isEmpty()) return;
  openFileAction->setChecked(true);
  try {
    addressBook.SetWABMode(wmWABFile);
    addressBook.SetFileName(file);
    addressBook.Open();
  } catch (const std::exception&) {
    // A file that cannot be read leaves the address book that was open before; the
    // failure is still reported.
    openFileAction->setChecked(old_mode == wmWABFile);
    useCurrentFileAction->setChecked(old_mode == wmCurrentWAB);
    addressBook.SetWABMode(old_mode);
    addressBook.SetFileName(old_file);
    addressBook.Open();
    // The original exception is rethrown after the old book has been reopened; if reopening
    // throws, that exception leaves in its place.
    throw;
  }
}

void AddressBookWindow::OnUseCurrentFileTriggered() {
  useCurrentFileAction->setChecked(true);
  addressBook.SetWABMode(wmCurrentWAB);
  addressBook.Open();
}

void AddressBookWindow::OnExitTriggered() {
  close();
}

void AddressBookWindow::OnHelpContentsTriggered() {
  ShowHelp(1);
}

void AddressBookWindow::OnAboutTriggered() {
  // Modal and on the stack, so its destructor saves its placement as soon as exec returns.
  AboutBox about(this, settings_, skin_);
  about.exec();
}

// ---------------------------------------------------------------------------------------

AddressBookWindow* OpenAddressBookWindow(QWidget* owner, SettingsStore* settings, const Skin* skin,
                                         int pick_mode, int pick_target, int pick_slot) {
  // The pick fields are set before the window is shown. The window deletes itself on close, after
  // which LastAddressBookWindow turns null and the returned pointer must not be used.
  auto* window = new AddressBookWindow(owner, settings, skin);
  window->PickMode = pick_mode;
  window->PickTarget = pick_target;
  window->PickSlot = pick_slot;
  LastAddressBookWindow = window;
  window->Show();
  return window;
}
