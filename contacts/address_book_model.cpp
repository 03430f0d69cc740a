/*
 * AddressBookModel keeps the cards of one vCard file in a VCardStore and an items_ list of the
 * store indices the contents filter shows; every index k the public methods take or return is a
 * position in items_, so BuildItems must run after each load or save. The setters close an open
 * book, so the next Open reads and filters under the new settings. Each change goes through
 * SaveChanged, which writes the file, rebuilds items_ and fires OnChangeAddressBook; if the write
 * fails, it reads the file back first and rethrows. CheckForChanges compares the file's bytes with
 * the text last read or written to tell whether another program changed it.
 */
#include "contacts/address_book_model.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

#include "mail/mx_exception.h"

// Returning early when nothing changes keeps an unchanged setting from closing the book and firing
// OnCloseAddressBook.
void AddressBookModel::SetWABMode(TWABMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  Close();
}

void AddressBookModel::SetFileName(const QString& file_name) {
  if (file_name == file_name_) return;
  file_name_ = file_name;
  // Only in file mode is file_name_ the path in use, so only then can a new name change which
  // cards belong in the book.
  if (mode_ == wmWABFile) Close();
}

void AddressBookModel::SetEnableProfiles(bool enable) {
  if (enable == profiles_) return;
  profiles_ = enable;
  if (mode_ != wmWABFile) Close();
}

void AddressBookModel::SetContentsFilter(TWABContentsFilter filter) {
  if (filter == filter_) return;
  filter_ = filter;
  Close();
}

QString AddressBookModel::Path() const {
  return mode_ == wmWABFile ? file_name_ : own_file_;
}

void AddressBookModel::Open() {
  // Load runs before active_ is set, so an EMxException from Load leaves the book closed and fires
  // no open event.
  if (active_) return;
  Load();
  active_ = true;
  if (OnOpenAddressBook) OnOpenAddressBook();
}

void AddressBookModel::Close() {
  if (!active_) return;
  active_ = false;
  // The cards and items_ are cleared together, so items_ never holds indices into a store that no
  // longer has those cards.
  store_.Cards().clear();
  items_.clear();
  if (OnCloseAddressBook) OnCloseAddressBook();
}

void AddressBookModel::SetActive(bool active) {
  if (active) {
    Open();
  } else {
    Close();
  }
}

void AddressBookModel::Refresh() {
  if (active_) Load();
}

void AddressBookModel::CheckForChanges() {
  // While a dialog holds the book, a reload would renumber the entry ids and replace the cards its
  // copies were made from, so the check is skipped.
  if (!active_ || holds_ > 0) return;
  QFile file(Path());
  QByteArray text;
  if (file.exists()) {
    if (!file.open(QIODevice::ReadOnly)) return;  // being replaced; the next change tells
    text = file.readAll();
  }
  if (text == store_.LastText()) return;
  Load();
  if (OnChangeAddressBook) OnChangeAddressBook();
}

void AddressBookModel::Load() {
  // A missing own file is an empty book, but a missing file the user named is an error.
  if (mode_ == wmWABFile && !QFileInfo::exists(file_name_)) {
    throw EMxException("The address book '" + file_name_.toStdString() + "' does not exist.");
  }
  store_.Load(Path());
  BuildItems();
  // OnReadInPart fires on every load of such a file, Refresh and CheckForChanges included.
  if (!store_.ReadInPart().isEmpty() && OnReadInPart) OnReadInPart(store_.ReadInPart());
}

void AddressBookModel::SaveChanged() {
  // On failure the cards are read back from the file and OnChangeAddressBook fires before the
  // exception goes on to the caller, so what is shown matches the file again.
  try {
    store_.Save(Path());
  } catch (const EMxException&) {
    // The change is not in the file: the cards shown go back to what the file holds.
    store_.Load(Path());
    BuildItems();
    if (OnChangeAddressBook) OnChangeAddressBook();
    throw;
  }
  BuildItems();
  if (OnChangeAddressBook) OnChangeAddressBook();
}

bool AddressBookModel::Shown(const VCard& card) const {
  if (!profiles_ || filter_ == wcfAllContents) return true;
  // With profiles on, wcfSharedFolderOnly shows cards with InSharedFolder true and
  // wcfProfileFolderOnly shows those with it false; for example, under wcfProfileFolderOnly a card
  // marked for the profile folder gives false == false, so it is shown.
  return card.InSharedFolder() == (filter_ == wcfSharedFolderOnly);
}

void AddressBookModel::BuildItems() {
  items_.clear();
  const std::vector<VCard>& cards = store_.Cards();
  // items_ keeps file order, since the store's cards are walked from first to last.
  for (std::size_t i = 0; i < cards.size(); ++i)
    if (Shown(cards[i])) items_.push_back(static_cast<int>(i));
}

const VCard& AddressBookModel::Item(int k) const {
  if (k < 0 || k >= ItemCount()) throw std::out_of_range("address book entry");
  return store_.Cards()[items_[k]];
}

namespace {

// Adds the mailboxes of `card` (its own, or a group's members') to `out`; `seen_groups`
// keeps a group that names itself, or one that names it, from being walked again.
void AddMailboxes(const std::vector<VCard>& cards, const VCard& card,
                  std::vector<std::uint64_t>& seen_groups,
                  std::vector<std::pair<QString, QString>>& out) {
  // The first mailbox with a given address wins, compared ignoring case: "A@x" from a contact and
  // "a@x" from a later member give one entry, under the first name.
  const auto add = [&out](const QString& name, const QString& address) {
    if (address.isEmpty()) return;
    for (const auto& [known_name, known] : out) {
      if (known.compare(address, Qt::CaseInsensitive) == 0) return;
    }
    out.emplace_back(name, address);
  };
  if (!card.IsGroup()) {
    add(card.DisplayName(), card.EmailAddress());
    return;
  }
  // Groups are known by EntryId, so a group that reaches itself through its members is walked only
  // once.
  if (std::find(seen_groups.begin(), seen_groups.end(), card.EntryId()) != seen_groups.end()) {
    return;
  }
  seen_groups.push_back(card.EntryId());
  for (const QString& member : card.Members()) {
    const VCard* named = nullptr;
    for (const VCard& other : cards) {
      // The group's own card is skipped, and the first other card the member names is taken.
      if (&other != &card && VCardMemberIs(member, other)) {
        named = &other;
        break;
      }
    }
    // Three cases follow: a "mailto:" member no card holds gives its bare address with no name; a
    // group, or a member given by UID, is walked for its own mailboxes; a "mailto:" address a
    // contact holds is taken with that contact's name.
    if (named == nullptr) {
      // An address kept in the group alone.
      if (member.startsWith("mailto:", Qt::CaseInsensitive)) add({}, member.mid(7).trimmed());
    } else if (named->IsGroup() || !member.startsWith("mailto:", Qt::CaseInsensitive)) {
      AddMailboxes(cards, *named, seen_groups, out);
    } else {
      // The address the group names, with the name of the contact that holds it.
      add(named->DisplayName(), member.mid(7).trimmed());
    }
  }
}

}  // namespace

std::vector<std::pair<QString, QString>> AddressBookModel::Mailboxes(int k) const {
  std::vector<std::pair<QString, QString>> mailboxes;
  std::vector<std::uint64_t> seen_groups;
  // seen_groups starts empty on each call, so a group left out once is not left out in the next
  // pick.
  AddMailboxes(store_.Cards(), Item(k), seen_groups, mailboxes);
  return mailboxes;
}

VCard& AddressBookModel::StoreCard(int k) {
  if (k < 0 || k >= ItemCount()) throw std::out_of_range("address book entry");
  return store_.Cards()[items_[k]];
}

int AddressBookModel::ContactCount() const {
  int count = 0;
  for (int k = 0; k < ItemCount(); ++k) count += Item(k).IsGroup() ? 0 : 1;
  return count;
}

const VCard& AddressBookModel::Contact(int i) const {
  for (int k = 0; k < ItemCount(); ++k) {
    if (Item(k).IsGroup()) continue;
    // i counts down over the contacts only; Contact(1) returns the second non-group among Items.
    if (i-- == 0) return Item(k);
  }
  throw std::out_of_range("address book contact");
}

int AddressBookModel::GroupCount() const {
  return ItemCount() - ContactCount();
}

const VCard& AddressBookModel::Group(int i) const {
  for (int k = 0; k < ItemCount(); ++k) {
    if (!Item(k).IsGroup()) continue;
    if (i-- == 0) return Item(k);
  }
  throw std::out_of_range("address book group");
}

int AddressBookModel::GetItemIndex(std::uint64_t entry_id) const {
  for (int k = 0; k < ItemCount(); ++k)
    if (Item(k).EntryId() == entry_id) return k;
  return -1;
}

// The position is counted among the entries of one kind, so the result is an index into Contacts
// or into Groups, not into Items.
int AddressBookModel::IndexIn(bool groups, std::uint64_t entry_id) const {
  int index = 0;
  for (int k = 0; k < ItemCount(); ++k) {
    if (Item(k).IsGroup() != groups) continue;
    if (Item(k).EntryId() == entry_id) return index;
    ++index;
  }
  return -1;
}

std::vector<int> AddressBookModel::Search(const QString& text) const {
  std::vector<int> found;
  for (int k = 0; k < ItemCount(); ++k) {
    const VCard& entry = Item(k);
    const QStringList fields = QStringList{entry.DisplayName(), entry.HomeTelephoneNumber(),
                                           entry.BusinessTelephoneNumber(), entry.Organization()} +
                               entry.EmailAddresses();
    bool match = text.isEmpty();
    for (const QString& field : fields) match = match || field.contains(text, Qt::CaseInsensitive);
    if (match) found.push_back(k);
  }
  return found;
}

VCard AddressBookModel::NewEntry(bool group) const {
  VCard card = VCard::NewCard(group);
  // Without profiles every new entry goes to the shared folder, whatever AddToFolder says.
  card.SetSharedFolder(!profiles_ || add_to_ == wafSharedFolder);
  return card;
}

int AddressBookModel::AddEntry(const VCard& card,
                               const std::vector<std::pair<int, VCard>>& changes) {
  // A closed address book holds no cards: saving would empty its file.
  if (!active_) return -1;
  // The changes are applied before the new card is added; the k indices refer to items_ as it
  // stood before this call.
  for (const auto& [k, changed] : changes) StoreCard(k) = changed;
  const int index = store_.Add(card);
  // The id is read from the store, because Add gives the card a new entry id.
  const std::uint64_t id = store_.Cards()[index].EntryId();
  SaveChanged();
  // SaveChanged has rebuilt items_ by now, so a card the contents filter hides gives -1.
  return IndexIn(card.IsGroup(), id);
}

void AddressBookModel::ReplaceItems(const std::vector<std::pair<int, VCard>>& changes) {
  if (!active_) return;
  for (const auto& [k, card] : changes) StoreCard(k) = card;
  SaveChanged();
}

bool AddressBookModel::SetMeContact(int i) {
  if (i < 0 || i >= ContactCount()) return false;
  const std::uint64_t id = Contact(i).EntryId();
  // SetMe does nothing to cards whose mark is already right, so only the cards that change lose
  // their kept text and are written from their properties.
  for (VCard& card : store_.Cards()) card.SetMe(card.EntryId() == id);
  SaveChanged();
  return true;
}

void AddressBookModel::DeleteItems(int k) {
  if (!active_ || k < 0 || k >= ItemCount()) return;
  bool allow = true;
  if (OnDeletingItem) OnDeletingItem(k, allow);
  if (!allow) return;
  // items_[k] turns the Items index into a store index; Remove also takes the card's UID out of
  // the groups that list it.
  store_.Remove(items_[k]);
  SaveChanged();
}
