// The program's address book: the cards of a vCard file (contacts/vcard_store.h),
// "contacts.vcf" in the program folder or a file the user opened. Entries live in one of
// two folders, the user's profile folder or the shared folder; with profiles on, a contents
// filter shows one folder or both, and new entries go to the folder chosen with
// AddToFolder. Every change is written to the file at once.
//
// The address book asks nobody: the window that shows it (mainwindow/address_book.h) and
// the dialogs that edit its entries (mainwindow/address_book_dialogs.h) ask the user and
// hand the answers to it. What happens to the file is told through the On... events.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "contacts/vcard_store.h"

enum TWABMode { wmCurrentWAB, wmWABFile };
enum TWABContentsFilter { wcfAllContents, wcfSharedFolderOnly, wcfProfileFolderOnly };
enum TWABAddToFolder { wafSharedFolder, wafProfileFolder };

// The file name of the program's own address book in the program folder.
inline constexpr const char* kAddressBookFileName = "contacts.vcf";

class AddressBookModel {
 public:
  // `own_file` is the program's own address book, used outside file mode.
  explicit AddressBookModel(QString own_file) : own_file_(std::move(own_file)) {}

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
  // The file in use: the program's own file, or FileName in file mode.
  QString Path() const;

  // ---- Opening ----
  // Reads the file (a missing own file is an empty address book) and fires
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
  // written, and then fires OnChangeAddressBook. Nothing while held.
  void CheckForChanges();
  // While held (a dialog edits copies of entries), CheckForChanges leaves the entries as
  // they are; the holder looks again once it is done. Holds nest.
  void Hold() { ++holds_; }
  void Release() { --holds_; }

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
  // The mailboxes of entry k of Items, as a pick hands them to a message window: a
  // contact's display name and preferred address; for a group, those of its members in
  // their order, whichever folder they are in (a member that is a group gives its own
  // members, a "mailto:" member no card holds gives its bare address). Entries without an
  // address are left out, and an address given once is not repeated.
  std::vector<std::pair<QString, QString>> Mailboxes(int k) const;
  // The indices in Items of the entries whose name, addresses, telephone numbers or
  // company contain `text`, ignoring letter case (every entry when `text` is empty).
  std::vector<int> Search(const QString& text) const;

  // ---- Changes, each written to the file at once; none while closed. A change the file
  // does not take (EMxException) leaves the entries as the file holds them. ----
  // A new card for a contact or a group, in the folder chosen for new entries.
  VCard NewEntry(bool group) const;
  // Adds a contact or a group made by NewEntry, and replaces the entries of Items given
  // with their indices (contacts a new group gave UIDs to); returns the new entry's index
  // in Contacts or Groups, -1 when the contents filter does not show it.
  int AddEntry(const VCard& card, const std::vector<std::pair<int, VCard>>& changes = {});
  // Replaces entries of Items by the cards given with their indices.
  void ReplaceItems(const std::vector<std::pair<int, VCard>>& changes);
  // Marks contact i of Contacts as the one that stands for the user, and no other. False
  // (and nothing changed) when there is no contact i.
  bool SetMeContact(int i);
  // Deletes entry k of Items after OnDeletingItem (when set) allowed it.
  void DeleteItems(int k);

  // ---- Events ----
  std::function<void()> OnOpenAddressBook;
  std::function<void()> OnCloseAddressBook;
  std::function<void()> OnChangeAddressBook;
  // Asked before an entry is deleted, with its index in Items; `allow` starts true.
  std::function<void(int k, bool& allow)> OnDeletingItem;
  // The file was read only in part (the reason); the entries read are shown and the file
  // is kept as it is. Fired on every reading of such a file.
  std::function<void(const QString& reason)> OnReadInPart;

 private:
  void Load();
  // Writes the file and fires OnChangeAddressBook.
  void SaveChanged();
  void BuildItems();
  bool Shown(const VCard& card) const;
  int IndexIn(bool groups, std::uint64_t entry_id) const;
  VCard& StoreCard(int k);

  QString own_file_;
  TWABMode mode_ = wmCurrentWAB;
  QString file_name_;
  bool profiles_ = false;
  TWABContentsFilter filter_ = wcfAllContents;
  TWABAddToFolder add_to_ = wafProfileFolder;
  bool active_ = false;
  int holds_ = 0;
  VCardStore store_;
  std::vector<int> items_;  // indices into store_.Cards()
};
