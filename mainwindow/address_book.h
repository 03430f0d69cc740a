// The address book window TForm11.
//
// TForm11 lists the entries of the address book (contacts/address_book_model.h) and runs
// the address book's dialogs (mainwindow/address_book_dialogs.h) on it. Opened from the
// main window it browses (a double click shows an entry's properties); opened from a
// message window's To, Cc or Bcc button it picks (a double click hands the contact's
// address to that message window through AddressPicked and closes the window).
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
// The text of a message window's address box after a contact was picked for it: To (1)
// is replaced by the contact's mailbox; Cc (2) and Bcc (3) get the address, appended
// after "," when the box is not empty. Any other target leaves the text as it is.
QString AddressFieldAfterPick(int pick_target, const QString& field_text,
                              const QString& display_name, const QString& email_address);

class TForm11 : public TFormTaskbarC, private Ui::TForm11 {
  Q_OBJECT

 public:
  // The window's placement is kept in `settings`; the About box shows `skin`'s logo (both
  // the main window's, either may be null).
  explicit TForm11(QWidget* owner = nullptr, SettingsStore* settings = nullptr,
                   const Skin* skin = nullptr);
  ~TForm11() override;

  // Set by the opener before showing: 0 browse, 1 pick; the target box (1 To, 2 Cc,
  // 3 Bcc) and the message window's WindowSlot.
  int PickMode = 0;
  int PickTarget = 0;
  int PickSlot = 0;

  // The address book the window lists: the program's own (contacts.vcf in the program
  // folder) or the file the user opened.
  AddressBookModel& Model() { return abfWAB1; }

  // Opens the address book with profiles enabled, which lists it (the first showing does
  // this); a file that cannot be read is reported by an exception.
  void FormShow();
  // A double click on the list: shows the selected entry's properties, or in pick mode
  // hands the selected contact to the message window and closes.
  void ListView1DblClick();
  // "Delete": asks, then deletes the first selected entry (nothing when none is selected).
  void JfSpeedButton7Click();
  // The first selected row (lowest index), or -1.
  int FirstSelectedRow() const;
  int SelectedRowCount() const;

 signals:
  // A contact was picked for a message window (pick mode): the message window in
  // `pick_slot` puts it into its box `pick_target` (AddressFieldAfterPick).
  void AddressPicked(int pick_slot, int pick_target, const QString& display_name,
                     const QString& email_address);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // ---- Operations ----
  void FormClose();
  void RefreshListView(int k);
  void abfWAB1OpenAddressBook();
  void abfWAB1CloseAddressBook();
  void abfWAB1ChangeAddressBook();
  void abfWAB1DeletingItem(int k, bool& allow);
  void SwitchWABMode();
  void rmUseOutlookChange();
  void JfTimer1Timer();
  void ListView1Change();

  // ---- Commands ----
  void JfMenuItem12Click();    // New contact
  void JfMenuItem14Click();    // New group
  void JfSpeedButton2Click();  // Properties
  void JfSpeedButton8Click();  // Find People
  void JfMenuItem30Click();    // Select All
  void JfMenuItem17Click();    // Refresh
  void JfMenuItem48Click();    // Profile
  void JfMenuItem3Click();     // Add To: Profile Folder
  void JfMenuItem4Click();     // Add To: Shared Folder
  void JfMenuItem9Click();     // Filter: All Contents
  void JfMenuItem10Click();    // Filter: Profile Contacts Only
  void JfMenuItem11Click();    // Filter: Shared Contacts Only
  void JfMenuItem32Click();    // Use Profiles
  void JfMenuItem27Click();    // Open Wab-File
  void JfMenuItem28Click();    // Use Current Wab
  void JfMenuItem1Click();     // Exit
  void JfMenuItem42Click();    // Help Contents
  void JfMenuItem47Click();    // About

  // The program's own address book (contacts.vcf in the program folder) or the file the
  // user opened.
  AddressBookModel abfWAB1;
  // Watches the address book's file and folder while it is open; a change made by
  // another program reaches the list through JfTimer1.
  QFileSystemWatcher* rmUseOutlook = nullptr;
  QTimer* JfTimer1 = nullptr;  // 500 ms, single step
  QLabel* StatusPanel0 = nullptr;

  // ---- Menus ----
  QMenuBar* MainMenu1 = nullptr;
  QMenu* JfPopupMenu1 = nullptr;  // the list's menu
  QMenu* JfPopupMenu2 = nullptr;  // the toolbar's "New"
  // File
  QAction* JfMenuItem12 = nullptr;  // New contact
  QAction* JfMenuItem14 = nullptr;  // New Group
  QAction* JfMenuItem18 = nullptr;  // Properties
  QAction* JfMenuItem19 = nullptr;  // Delete
  QAction* JfMenuItem27 = nullptr;  // Open Wab-File
  QAction* JfMenuItem28 = nullptr;  // Use Current Wab
  QAction* JfMenuItem1 = nullptr;   // Exit
  // Edit
  QAction* JfMenuItem30 = nullptr;  // Select All
  QAction* JfMenuItem48 = nullptr;  // Profile
  QAction* JfMenuItem2 = nullptr;   // Find People
  // View
  QAction* JfMenuItem3 = nullptr;   // Add To: Profile Folder
  QAction* JfMenuItem4 = nullptr;   // Add To: Shared Folder
  QAction* JfMenuItem9 = nullptr;   // Filter: All Contents
  QAction* JfMenuItem10 = nullptr;  // Filter: Profile Contacts Only
  QAction* JfMenuItem11 = nullptr;  // Filter: Shared Contacts Only
  QAction* JfMenuItem17 = nullptr;  // Refresh
  // Options, Help
  QAction* JfMenuItem32 = nullptr;  // Use Profiles
  QAction* JfMenuItem42 = nullptr;  // Contents
  QAction* JfMenuItem47 = nullptr;  // About
  // The list's menu
  QAction* JfMenuItem23 = nullptr;  // New Contact
  QAction* JfMenuItem21 = nullptr;  // New Group
  QAction* JfMenuItem25 = nullptr;  // Select All
  QAction* JfMenuItem8 = nullptr;   // Refresh
  QAction* JfMenuItem22 = nullptr;  // Properties
  QAction* JfMenuItem26 = nullptr;  // Delete
  QAction* JfMenuItem20 = nullptr;  // Find People
  // The toolbar's "New"
  QAction* JfMenuItem15 = nullptr;  // New Contact
  QAction* JfMenuItem16 = nullptr;  // New Group

  void SetUpMenus();
  void WatchFile();
  void SetFilter(TWABContentsFilter filter, QAction* item);

  SettingsStore* settings_ = nullptr;
  const Skin* skin_ = nullptr;
};

// The most recently opened address book window, or null.
extern QPointer<TForm11> Form11;

// Creates an address book window owned by `owner` (destroyed with it, and when it
// closes), stores it in Form11, sets its pick fields and shows it without waiting.
TForm11* OpenAddressBookWindow(QWidget* owner, SettingsStore* settings, const Skin* skin,
                               int pick_mode, int pick_target, int pick_slot);
