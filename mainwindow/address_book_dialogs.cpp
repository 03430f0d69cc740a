/*
 * Implements the address book's dialogs and the Run functions that open them on an
 * AddressBookModel. Each Run function returns early on an inactive book, calls CheckForChanges,
 * builds copies of the cards to edit, and runs the dialog through ExecHeld so the book stays held
 * while the dialog is open. Only on Accepted are the copies handed back through AddEntry or
 * ReplaceItems. The dialogs write into the VCard they were given only in accept, so a cancelled
 * dialog leaves every copy as it was. A group dialog gets pointers into a ContactCopies, whose
 * cards EnsureUid may change, so those copies go back as changes too.
 */
#include "mainwindow/address_book_dialogs.h"

#include <QPushButton>

#include "platform/dialogs.h"

namespace {

// Runs a dialog modally with the address book held, so that a change by another program
// does not move the cards the dialog edits.
int ExecHeld(QDialog& dialog, AddressBookModel& book) {
  // Pairs Hold with a Release in the destructor, so Release also runs when exec leaves by an
  // exception.
  struct HoldScope {
    explicit HoldScope(AddressBookModel& held) : book(held) { book.Hold(); }
    ~HoldScope() { book.Release(); }
    HoldScope(const HoldScope&) = delete;
    HoldScope& operator=(const HoldScope&) = delete;
    AddressBookModel& book;
  } hold(book);
  return dialog.exec();
}

// The contacts among the entries of `book`, as copies a group dialog may give UIDs to, with
// their indices in Items.
struct ContactCopies {
  // Groups are skipped, and items[i] is the Items index of cards[i]; for example, Items of
  // contact, group, contact gives items {0, 2}.
  explicit ContactCopies(const AddressBookModel& book) {
    for (int k = 0; k < book.ItemCount(); ++k) {
      if (book.Item(k).IsGroup()) continue;
      cards.push_back(book.Item(k));
      items.push_back(k);
    }
    // Pointers are taken only after the loop, because push_back may reallocate and move earlier
    // cards. Copying is deleted for the same reason: a copy's pointers would still point into the
    // original.
    for (VCard& card : cards) pointers.push_back(&card);
  }
  ContactCopies(const ContactCopies&) = delete;
  ContactCopies& operator=(const ContactCopies&) = delete;

  // The copies as changes of the address book's entries.
  std::vector<std::pair<int, VCard>> Changes() const {
    std::vector<std::pair<int, VCard>> changes;
    // Every copy is paired with its Items index, including copies the dialog left unchanged.
    for (std::size_t i = 0; i < cards.size(); ++i) changes.emplace_back(items[i], cards[i]);
    return changes;
  }

  std::vector<VCard> cards;
  std::vector<int> items;
  std::vector<VCard*> pointers;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Contact

TContactDialog::TContactDialog(QWidget* parent, VCard* card, bool is_new)
    : QDialog(parent), card_(card) {
  setupUi(this);
  setWindowTitle(is_new ? QString("New Contact") : card->DisplayName() + " Properties");
  GivenName->setText(card->GivenName());
  FamilyName->setText(card->FamilyName());
  FullName->setText(card->FormattedName());
  EmailAddress->setText(card->EmailAddress());
  HomePhone->setText(card->HomeTelephoneNumber());
  BusinessPhone->setText(card->BusinessTelephoneNumber());
  Organization->setText(card->Organization());
  Note->setPlainText(card->Note());
  connect(ButtonBox, &QDialogButtonBox::accepted, this, &TContactDialog::accept);
  connect(ButtonBox, &QDialogButtonBox::rejected, this, &TContactDialog::reject);
}

void TContactDialog::accept() {
  const QString given = GivenName->text().trimmed();
  const QString family = FamilyName->text().trimmed();
  QString full = FullName->text().trimmed();
  const QString email = EmailAddress->text().trimmed();
  const QString organization = Organization->text().trimmed();
  // The formatted name falls back to given plus family, then organization, then email. For
  // example, given "Ann" with an empty family gives "Ann" after the trim.
  if (full.isEmpty()) full = (given + " " + family).trimmed();
  if (full.isEmpty()) full = organization;
  if (full.isEmpty()) full = email;
  // OK fails only when all four are empty; the dialog stays open and the card is left untouched.
  if (full.isEmpty()) {
    dialogs().MessageBox(this, QMessageBox::Warning, "Address Book",
                         "Please enter a name or an e-mail address for this contact.",
                         QMessageBox::Ok, QMessageBox::Ok);
    GivenName->setFocus();
    return;
  }
  // The card is written only after the check passes. Names, email and organization are stored
  // trimmed, while phones and note are stored as typed.
  card_->SetName(family, given);
  card_->SetFormattedName(full);
  card_->SetEmailAddress(email);
  card_->SetHomeTelephoneNumber(HomePhone->text());
  card_->SetBusinessTelephoneNumber(BusinessPhone->text());
  card_->SetOrganization(organization);
  card_->SetNote(Note->toPlainText());
  QDialog::accept();
}

// ---------------------------------------------------------------------------------------
// Group

TGroupDialog::TGroupDialog(QWidget* parent, VCard* group, const std::vector<VCard*>& contacts,
                           bool is_new)
    : QDialog(parent), group_(group), contacts_(contacts) {
  setupUi(this);
  setWindowTitle(is_new ? QString("New Group") : group->DisplayName() + " Properties");
  GroupName->setText(group->FormattedName());
  // Row i of Members is built from contacts_[i], and accept relies on that order.
  const QStringList members = group->Members();
  for (const VCard* contact : contacts_) {
    QString text = contact->DisplayName();
    if (!contact->EmailAddress().isEmpty() && contact->EmailAddress() != text)
      text += " <" + contact->EmailAddress() + ">";
    auto* row = new QListWidgetItem(text, Members);
    bool member = false;
    // A contact is checked when any stored member string matches it through VCardMemberIs.
    for (const QString& m : members) member = member || VCardMemberIs(m, *contact);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(member ? Qt::Checked : Qt::Unchecked);
  }
  connect(ButtonBox, &QDialogButtonBox::accepted, this, &TGroupDialog::accept);
  connect(ButtonBox, &QDialogButtonBox::rejected, this, &TGroupDialog::reject);
}

void TGroupDialog::accept() {
  const QString name = GroupName->text().trimmed();
  if (name.isEmpty()) {
    dialogs().MessageBox(this, QMessageBox::Warning, "Address Book",
                         "Please enter a name for this group.", QMessageBox::Ok, QMessageBox::Ok);
    GroupName->setFocus();
    return;
  }
  // Members that are none of the listed contacts stay.
  QStringList members;
  // The member list is rebuilt in two steps. Strings that match none of contacts_ are kept first,
  // then the UIDs of checked rows are appended. Unchecked listed contacts are dropped, and kept
  // members move ahead of the listed ones.
  for (const QString& member : group_->Members()) {
    bool listed = false;
    for (const VCard* contact : contacts_) listed = listed || VCardMemberIs(member, *contact);
    if (!listed) members << member;
  }
  for (int i = 0; i < Members->count(); ++i) {
    // EnsureUid may give the contact copy a new UID, which is why the Run functions return the
    // ContactCopies as changes.
    if (Members->item(i)->checkState() == Qt::Checked) members << contacts_[i]->EnsureUid();
  }
  group_->SetFormattedName(name);
  group_->SetMembers(members);
  QDialog::accept();
}

// ---------------------------------------------------------------------------------------
// People search

TFindPeopleDialog::TFindPeopleDialog(QWidget* parent, AddressBookModel* book)
    : QDialog(parent), book_(book) {
  setupUi(this);
  connect(FindNow, &QPushButton::clicked, this, &TFindPeopleDialog::FindNowClick);
  connect(ResultProperties, &QPushButton::clicked, this, &TFindPeopleDialog::ResultPropertiesClick);
  connect(ResultDelete, &QPushButton::clicked, this, &TFindPeopleDialog::ResultDeleteClick);
  connect(CloseButton, &QPushButton::clicked, this, &TFindPeopleDialog::reject);
  connect(Results, &QTreeWidget::itemSelectionChanged, this, &TFindPeopleDialog::EnableButtons);
  connect(Results, &QTreeWidget::itemDoubleClicked, this,
          &TFindPeopleDialog::ResultPropertiesClick);
  EnableButtons();
}

void TFindPeopleDialog::FindNowClick() {
  // result_items_ is replaced wholesale, and row i of Results always stands for result_items_[i].
  Results->clear();
  result_items_ = book_->Search(SearchText->text().trimmed());
  for (int k : result_items_) {
    const VCard& entry = book_->Item(k);
    auto* row = new QTreeWidgetItem(Results);
    row->setText(0, entry.DisplayName());
    row->setText(1, entry.EmailAddress());
    row->setText(2, entry.HomeTelephoneNumber());
    row->setText(3, entry.BusinessTelephoneNumber());
  }
  // Making the first result current and selected lets SelectedItem return an index, so the buttons
  // are enabled.
  if (Results->topLevelItemCount() > 0) Results->setCurrentItem(Results->topLevelItem(0));
  EnableButtons();
}

int TFindPeopleDialog::SelectedItem() const {
  QTreeWidgetItem* row = Results->currentItem();
  // currentItem can remain after a deselect, so isSelected is checked too. The value returned is
  // an Items index, not a row.
  if (row == nullptr || !row->isSelected()) return -1;
  const int index = Results->indexOfTopLevelItem(row);
  return index >= 0 && index < static_cast<int>(result_items_.size()) ? result_items_[index] : -1;
}

void TFindPeopleDialog::EnableButtons() {
  const bool selected = SelectedItem() >= 0;
  ResultProperties->setEnabled(selected);
  ResultDelete->setEnabled(selected);
}

void TFindPeopleDialog::ResultPropertiesClick() {
  int k = SelectedItem();
  if (k < 0) return;
  RunPropertiesDialog(this, *book_, k);
  // The search runs again afterwards so that the rows show the edited name and the Items indices
  // are current.
  FindNowClick();
}

void TFindPeopleDialog::ResultDeleteClick() {
  const int k = SelectedItem();
  if (k < 0) return;
  // After the delete, the stored indices in result_items_ may point past or beside the right
  // entries, so the search is rerun.
  book_->DeleteItems(k);
  FindNowClick();
}

// ---------------------------------------------------------------------------------------
// Own contact

TOwnContactDialog::TOwnContactDialog(QWidget* parent, const QStringList& names, int current)
    : QDialog(parent) {
  setupUi(this);
  Contacts->addItems(names);
  // An out-of-range current, such as -1 when no contact IsMe, leaves no row selected.
  if (current >= 0 && current < Contacts->count()) Contacts->setCurrentRow(current);
  connect(ButtonBox, &QDialogButtonBox::accepted, this, &TOwnContactDialog::accept);
  connect(ButtonBox, &QDialogButtonBox::rejected, this, &TOwnContactDialog::reject);
  connect(Contacts, &QListWidget::itemDoubleClicked, this, &TOwnContactDialog::accept);
}

int TOwnContactDialog::Chosen() const {
  QListWidgetItem* row = Contacts->currentItem();
  // Returns -1 when nothing is selected; RunOwnContactDialog passes that value on to SetMeContact
  // unchanged.
  return row != nullptr && row->isSelected() ? Contacts->row(row) : -1;
}

// ---------------------------------------------------------------------------------------
// Running the dialogs on the address book

int RunNewContactDialog(QWidget* parent, AddressBookModel& book) {
  // The book is looked at again before NewEntry builds the card.
  if (!book.Active()) return -1;
  book.CheckForChanges();
  VCard card = book.NewEntry(false);
  TContactDialog dialog(parent, &card, true);
  if (ExecHeld(dialog, book) != QDialog::Accepted) return -1;
  // AddEntry's result is returned as it stands.
  return book.AddEntry(card);
}

int RunNewGroupDialog(QWidget* parent, AddressBookModel& book) {
  if (!book.Active()) return -1;
  book.CheckForChanges();
  VCard card = book.NewEntry(true);
  ContactCopies contacts(book);
  TGroupDialog dialog(parent, &card, contacts.pointers, true);
  if (ExecHeld(dialog, book) != QDialog::Accepted) return -1;
  // A member that got a UID is changed too.
  return book.AddEntry(card, contacts.Changes());
}

bool RunPropertiesDialog(QWidget* parent, AddressBookModel& book, int& k) {
  if (!book.Active() || k < 0 || k >= book.ItemCount()) return false;
  // The EntryId is kept because CheckForChanges may shift entries, and k is then found again by
  // id. For example, if an entry was inserted ahead of it, k 3 becomes 4.
  const std::uint64_t id = book.Item(k).EntryId();
  book.CheckForChanges();
  k = book.GetItemIndex(id);
  if (k < 0) return false;  // another program removed it meanwhile
  // The dialog edits a copy; the book's entry changes only through ReplaceItems.
  VCard copy = book.Item(k);
  std::vector<std::pair<int, VCard>> changes;
  if (copy.IsGroup()) {
    // The members are chosen among the contacts; a member that gets a UID is changed too.
    ContactCopies contacts(book);
    TGroupDialog dialog(parent, &copy, contacts.pointers, false);
    if (ExecHeld(dialog, book) != QDialog::Accepted) return false;
    // Changes are taken only after OK, so any UIDs that EnsureUid added are included.
    changes = contacts.Changes();
  } else {
    TContactDialog dialog(parent, &copy, false);
    if (ExecHeld(dialog, book) != QDialog::Accepted) return false;
  }
  // The edited entry itself goes last in the changes, after any member copies.
  changes.emplace_back(k, copy);
  book.ReplaceItems(changes);
  // k is looked up again by id after the replace, so the caller follows the entry.
  k = book.GetItemIndex(id);
  return true;
}

void RunFindPeopleDialog(QWidget* parent, AddressBookModel& book) {
  if (!book.Active()) return;
  book.CheckForChanges();
  TFindPeopleDialog dialog(parent, &book);
  ExecHeld(dialog, book);
}

bool RunOwnContactDialog(QWidget* parent, AddressBookModel& book) {
  if (!book.Active()) return false;
  book.CheckForChanges();
  QStringList names;
  int current = -1;
  // names[i] is Contact(i), so the chosen row is a Contacts index. If several contacts are IsMe,
  // the last one is preselected.
  for (int i = 0; i < book.ContactCount(); ++i) {
    names << book.Contact(i).DisplayName();
    if (book.Contact(i).IsMe()) current = i;
  }
  TOwnContactDialog dialog(parent, names, current);
  if (ExecHeld(dialog, book) != QDialog::Accepted) return false;
  // Chosen may be -1 when OK is pressed with no row selected.
  return book.SetMeContact(dialog.Chosen());
}
