// The address book window AddressBookWindow.
//
// AddressBookWindow lists the entries of the address book (contacts/address_book_model.h) and runs
// the address book's dialogs (mainwindow/address_book_dialogs.h) on it. Opened from the
// main window it browses (a double click shows an entry's properties); opened from a
// message window's To, Cc or Bcc button it picks (a double click hands the contact's
// address, or a group's members' addresses, to that message window through AddressPicked
// and closes the window).
#pragma once

#include <QPointer>
#include <QString>

#include "contacts/address_book_model.h"
#include "platform/base_forms.h"
#include "ui_address_book.h"

class QAction;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;
class SettingsStore;
class Skin;

// A mailbox as it goes into a To box: the name and the address in angle brackets; a name
// that holds a character with a meaning in an address ("Smith, John") is quoted, and the
// bare address stands alone when there is no name or the name is the address.
QString MailboxText(const QString& display_name, const QString& email_address);
// The text of a message window's address box after a contact or a group was picked for
// it (the names and addresses of its mailboxes, in order): To (1) is replaced by the
// mailboxes, joined by ", "; Cc (2) and Bcc (3) get the addresses, appended after ","
// when the box is not empty. Any other target, or no address, leaves the text as it is.
QString AddressFieldAfterPick(int pick_target, const QString& field_text,
                              const QStringList& display_names, const QStringList& email_addresses);
// The same for one contact.
QString AddressFieldAfterPick(int pick_target, const QString& field_text,
                              const QString& display_name, const QString& email_address);

class AddressBookWindow : public TaskbarDialog, private Ui::AddressBookWindow {
  Q_OBJECT

 public:
  // The window's placement is kept in `settings`; the About box shows `skin`'s logo (both
  // the main window's, either may be null).
  explicit AddressBookWindow(QWidget* owner = nullptr, SettingsStore* settings = nullptr,
                             const Skin* skin = nullptr);
  ~AddressBookWindow() override;

  // Set by the opener before showing: 0 browse, 1 pick; the target box (1 To, 2 Cc,
  // 3 Bcc) and the message window's Slot().
  int PickMode = 0;
  int PickTarget = 0;
  int PickSlot = 0;

  // The address book the window lists: the program's own (contacts.vcf in the program
  // folder) or the file the user opened.
  AddressBookModel& Model() { return addressBook; }

  // Opens the address book with profiles enabled, which lists it (the first showing does
  // this); a file that cannot be read is reported by an exception.
  void FormShow();
  // A double click on the list: shows the selected entry's properties, or in pick mode
  // hands the selected contact, or the selected group's members, to the message window
  // and closes.
  void OnContactListDoubleClicked();
  // "Delete": asks, then deletes the first selected entry (nothing when none is selected).
  void OnDeleteClicked();
  // The first selected row (lowest index), or -1.
  int FirstSelectedRow() const;
  int SelectedRowCount() const;

 signals:
  // A contact or a group was picked for a message window (pick mode): the message window
  // in `pick_slot` puts its mailboxes (names and addresses, in order) into its box
  // `pick_target` (AddressFieldAfterPick).
  void AddressPicked(int pick_slot, int pick_target, const QStringList& display_names,
                     const QStringList& email_addresses);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // ---- Operations ----
  void FormClose();
  void RefreshListView(int k);
  void OnAddressBookOpened();
  void OnAddressBookClosed();
  void OnAddressBookChanged();
  void OnDeletingItem(int k, bool& allow);
  void SwitchWABMode();
  void OnAddressBookFileChanged();
  void OnReloadTimer();
  void OnContactListSelectionChanged();

  // ---- Commands ----
  void OnNewContactTriggered();
  void OnNewGroupTriggered();
  void OnPropertiesClicked();
  void OnFindPeopleClicked();
  void OnSelectAllTriggered();
  void OnRefreshTriggered();
  void OnProfileTriggered();
  void OnAddToProfileFolderTriggered();
  void OnAddToSharedFolderTriggered();
  void OnShowAllTriggered();
  void OnShowProfileOnlyTriggered();
  void OnShowSharedOnlyTriggered();
  void OnUseProfilesTriggered();
  void OnOpenFileTriggered();
  void OnUseCurrentFileTriggered();
  void OnExitTriggered();
  void OnHelpContentsTriggered();
  void OnAboutTriggered();

  // The program's own address book (contacts.vcf in the program folder) or the file the
  // user opened.
  AddressBookModel addressBook;
  // Watches the address book's file and folder while it is open; a change made by
  // another program reaches the list through reloadTimer.
  QFileSystemWatcher* fileWatcher = nullptr;
  QTimer* reloadTimer = nullptr;  // 500 ms, single step
  QLabel* statusTextLabel = nullptr;

  // ---- Menus ----
  QMenuBar* mainMenuBar = nullptr;
  QMenu* listMenu = nullptr;
  QMenu* newMenu = nullptr;  // the toolbar's "New"
  // File
  QAction* newContactAction = nullptr;
  QAction* newGroupAction = nullptr;
  QAction* propertiesAction = nullptr;
  QAction* deleteAction = nullptr;
  QAction* openFileAction = nullptr;
  QAction* useCurrentFileAction = nullptr;
  QAction* exitAction = nullptr;
  // Edit
  QAction* selectAllAction = nullptr;
  QAction* profileAction = nullptr;
  QAction* findPeopleAction = nullptr;
  // View
  QAction* addToProfileFolderAction = nullptr;
  QAction* addToSharedFolderAction = nullptr;
  QAction* showAllAction = nullptr;
  QAction* showProfileOnlyAction = nullptr;
  QAction* showSharedOnlyAction = nullptr;
  QAction* refreshAction = nullptr;
  // Options, Help
  QAction* useProfilesAction = nullptr;
  QAction* helpContentsAction = nullptr;
  QAction* aboutAction = nullptr;
  // The list's menu
  QAction* listNewContactAction = nullptr;
  QAction* listNewGroupAction = nullptr;
  QAction* listSelectAllAction = nullptr;
  QAction* listRefreshAction = nullptr;
  QAction* listPropertiesAction = nullptr;
  QAction* listDeleteAction = nullptr;
  QAction* listFindPeopleAction = nullptr;
  // The toolbar's "New"
  QAction* toolBarNewContactAction = nullptr;
  QAction* toolBarNewGroupAction = nullptr;

  void SetUpMenus();
  void WatchFile();
  void SetFilter(TWABContentsFilter filter, QAction* item);

  SettingsStore* settings_ = nullptr;
  const Skin* skin_ = nullptr;
};

// The most recently opened address book window, or null.
extern QPointer<AddressBookWindow> LastAddressBookWindow;

// Creates an address book window owned by `owner` (destroyed with it, and when it
// closes), stores it in LastAddressBookWindow, sets its pick fields and shows it without waiting.
AddressBookWindow* OpenAddressBookWindow(QWidget* owner, SettingsStore* settings, const Skin* skin,
                                         int pick_mode, int pick_target, int pick_slot);
