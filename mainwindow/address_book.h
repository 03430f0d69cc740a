// The address book window TForm11 and the address book it works on.
//
// TAddressBook is the program's address book: the cards of a vCard file (platform/
// vcard_store.h), "contacts.vcf" in the program folder or a file the user opened, with its
// own dialogs for new contacts and groups, properties, people search and the user's own
// contact. Entries live in one of two folders, the user's profile folder or the shared
// folder; with profiles on, a contents filter shows one folder or both, and new entries go
// to the folder chosen with AddToFolder. Every change is written to the file at once.
//
// TForm11 lists the entries and hands the work to the address book. Opened from the main
// window it browses (a double click shows an entry's properties); opened from a message
// window's To, Cc or Bcc button it picks (a double click hands the contact's address to
// that message window through AddressPicked and closes the window).
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/base_forms.h"
#include "platform/vcard_store.h"
#include "ui_address_book.h"

class QAction;
class QDialog;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;
class SettingsStore;
class Skin;

enum TWABMode { wmCurrentWAB, wmWABFile };
enum TWABContentsFilter { wcfAllContents, wcfSharedFolderOnly, wcfProfileFolderOnly };
enum TWABAddToFolder { wafSharedFolder, wafProfileFolder };

// The file name of the program's own address book in the program folder.
inline constexpr const char* kAddressBookFileName = "contacts.vcf";

class TAddressBook {
 public:
  // ---- Settings. Changing the mode, the contents filter, the file name in file mode or
  // the profile setting outside file mode closes an open address book. ----
  TWABMode WABMode() const { return mode_; }
  void SetWABMode(TWABMode mode);
  QString FileName() const { return file_name_; }
  void SetFileName(const QString& file_name);
  bool EnableProfiles() const { return profiles_; }
  void SetEnableProfiles(bool enable);
  TWABContentsFilter ContentsFilter() const { return filter_; }
  void SetContentsFilter(TWABContentsFilter filter);
  TWABAddToFolder AddToFolder() const { return add_to_; }
  void SetAddToFolder(TWABAddToFolder folder) { add_to_ = folder; }
  // The file in use: the program folder's contacts.vcf, or FileName in file mode.
  QString Path() const;

  // ---- Opening ----
  // Reads the file (a missing contacts.vcf is an empty address book) and fires
  // OnOpenAddressBook; nothing when already open. Raises EMxException when the file
  // cannot be read.
  void Open();
  // Forgets the entries and fires OnCloseAddressBook; nothing when closed.
  void Close();
  bool Active() const { return active_; }
  void SetActive(bool active);
  // Reads the file again.
  void Refresh();
  // Reads the file again when another program changed it since it was last read or
  // written, and then fires OnChangeAddressBook.
  void CheckForChanges();

  // ---- Entries: Items are the entries the contents filter shows, in file order;
  // Contacts and Groups the contacts and the groups among them. ----
  int ItemCount() const { return static_cast<int>(items_.size()); }
  const VCard& Item(int k) const;
  int ContactCount() const;
  const VCard& Contact(int i) const;
  int GroupCount() const;
  const VCard& Group(int i) const;
  // The index in Items of the entry with that id, or -1.
  int GetItemIndex(std::uint64_t entry_id) const;

  // ---- The address book's dialogs, each with `parent` as parent ----
  // A new contact or group; returns its index in Contacts or Groups, -1 when cancelled
  // (or when the contents filter does not show it).
  int NewContact(QWidget* parent);
  int NewGroup(QWidget* parent);
  // The properties of entry k of Items; true when they were changed. k follows the entry.
  bool ItemDetails(QWidget* parent, int& k);
  // The people search.
  void Find(QWidget* parent);
  // Chooses the contact that stands for the user: contact k of Contacts, or, with k -1
  // and `ask`, the one the user picks. True when it was set.
  bool SetMeContact(QWidget* parent, int k, bool ask);
  // Deletes entry k of Items after OnDeletingItem (when set) allowed it.
  void DeleteItems(int k);

  // ---- Events ----
  std::function<void()> OnOpenAddressBook;
  std::function<void()> OnCloseAddressBook;
  std::function<void()> OnChangeAddressBook;
  // Asked before an entry is deleted, with its index in Items; `allow` starts true.
  std::function<void(int k, bool& allow)> OnDeletingItem;

 private:
  void Load();
  // Writes the file and fires OnChangeAddressBook.
  void SaveChanged();
  // Runs one of the address book's dialogs; the file is not read again meanwhile.
  int RunDialog(QDialog& dialog);
  void BuildItems();
  bool Shown(const VCard& card) const;
  int IndexIn(bool groups, std::uint64_t entry_id) const;
  VCard& StoreCard(int k);

  TWABMode mode_ = wmCurrentWAB;
  QString file_name_;
  bool profiles_ = false;
  TWABContentsFilter filter_ = wcfAllContents;
  TWABAddToFolder add_to_ = wafProfileFolder;
  bool active_ = false;
  int in_dialog_ = 0;
  VCardStore store_;
  std::vector<int> items_;  // indices into store_.Cards()
};

// A mailbox as it goes into a To box: the name and the address in angle brackets; a name
// that holds a character with a meaning in an address ("Smith, John") is quoted, and the
// bare address stands alone when there is no name or the name is the address.
QString MailboxText(const QString& display_name, const QString& email_address);
// The text of a message window's address box after a contact was picked for it: To (1)
// is replaced by the contact's mailbox; Cc (2) and Bcc (3) get the address, appended
// after "," when the box is not empty. Any other target leaves the text as it is.
QString AddressFieldAfterPick(int pick_target, const QString& field_text,
                              const QString& display_name, const QString& email_address);

class TForm11 : public TFormTaskbarC, public Ui::TForm11 {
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

  TAddressBook abfWAB1;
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

  // ---- Operations ----
  void FormShow();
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
  void ListView1DblClick();
  // The first selected row (lowest index), or -1.
  int FirstSelectedRow() const;
  int SelectedRowCount() const;

  // ---- Commands ----
  void JfMenuItem12Click();    // New contact
  void JfMenuItem14Click();    // New group
  void JfSpeedButton2Click();  // Properties
  void JfSpeedButton7Click();  // Delete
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
