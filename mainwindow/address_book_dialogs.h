// The address book's own dialogs: a contact's properties (also for a new contact), a
// group's properties (name and members), the people search and the choice of the contact
// that stands for the user. Each edits copies of cards; the Run... functions open them on
// an address book (contacts/address_book_model.h) and hand what they changed to it.
#pragma once

#include <QDialog>

#include <vector>

#include "contacts/address_book_model.h"
#include "contacts/vcard_store.h"
#include "ui_address_book_contact.h"
#include "ui_address_book_find.h"
#include "ui_address_book_group.h"
#include "ui_address_book_me.h"

class TContactDialog : public QDialog, public Ui::TContactDialog {
  Q_OBJECT

 public:
  // Shows `card`'s fields; on OK writes them back into it.
  TContactDialog(QWidget* parent, VCard* card, bool is_new);

  void accept() override;

 private:
  VCard* card_;
};

class TGroupDialog : public QDialog, public Ui::TGroupDialog {
  Q_OBJECT

 public:
  // Shows `group`'s name and, as a checked list, which of `contacts` belong to it; on OK
  // writes the name and the members back (a member gets a UID when it has none). Members
  // that are none of `contacts` (addresses without a card, contacts of another folder)
  // are kept.
  TGroupDialog(QWidget* parent, VCard* group, const std::vector<VCard*>& contacts, bool is_new);

  void accept() override;

 private:
  VCard* group_;
  std::vector<VCard*> contacts_;
};

class TFindPeopleDialog : public QDialog, public Ui::TFindPeopleDialog {
  Q_OBJECT

 public:
  TFindPeopleDialog(QWidget* parent, AddressBookModel* book);

  // Lists the entries whose name, addresses, telephone numbers or company contain the
  // search text, ignoring letter case (every entry when the text is empty).
  void FindNowClick();
  void ResultPropertiesClick();
  void ResultDeleteClick();
  // The entry index (in the address book's Items) of each result row.
  const std::vector<int>& ResultItems() const { return result_items_; }

 private:
  int SelectedItem() const;
  void EnableButtons();

  AddressBookModel* book_;
  std::vector<int> result_items_;
};

class TOwnContactDialog : public QDialog, public Ui::TOwnContactDialog {
  Q_OBJECT

 public:
  // Lists `names`, `current` selected (-1: none).
  TOwnContactDialog(QWidget* parent, const QStringList& names, int current);
  int Chosen() const;
};

// The dialogs as the address book window runs them, each with `parent` as parent, on an
// open address book (nothing happens on a closed one). Each looks at the file again first
// (CheckForChanges) and holds the address book while the dialog is open.
//
// A new contact or group; returns its index in the address book's Contacts or Groups, -1
// when cancelled (or when the contents filter does not show it).
int RunNewContactDialog(QWidget* parent, AddressBookModel& book);
int RunNewGroupDialog(QWidget* parent, AddressBookModel& book);
// The properties of entry k of Items; true when they were changed. k follows the entry
// (-1 when another program removed it meanwhile).
bool RunPropertiesDialog(QWidget* parent, AddressBookModel& book, int& k);
// The people search.
void RunFindPeopleDialog(QWidget* parent, AddressBookModel& book);
// Lets the user choose the contact that stands for the user; true when it was set.
bool RunOwnContactDialog(QWidget* parent, AddressBookModel& book);
