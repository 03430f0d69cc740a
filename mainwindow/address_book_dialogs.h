// The address book's own dialogs: a contact's properties (also for a new contact), a
// group's properties (name and members), the people search and the choice of the contact
// that stands for the user. Each edits cards of the address book's file; the address book
// (TAddressBook) opens them and saves what they changed.
#pragma once

#include <QDialog>

#include <vector>

#include "platform/vcard_store.h"
#include "ui_address_book_contact.h"
#include "ui_address_book_find.h"
#include "ui_address_book_group.h"
#include "ui_address_book_me.h"

class TAddressBook;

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
  TFindPeopleDialog(QWidget* parent, TAddressBook* book);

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

  TAddressBook* book_;
  std::vector<int> result_items_;
};

class TOwnContactDialog : public QDialog, public Ui::TOwnContactDialog {
  Q_OBJECT

 public:
  // Lists `names`, `current` selected (-1: none).
  TOwnContactDialog(QWidget* parent, const QStringList& names, int current);
  int Chosen() const;
};
