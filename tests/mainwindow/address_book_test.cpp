/*
 * Drives the address book window through its actions, tool buttons, list and modal dialogs, and
 * checks both what the window shows and what it writes to the vCard file. Each AddressBookTest
 * gets a new temporary directory set as the program folder. The test writes a contacts file there,
 * opens a window with Open and reads the saved file back through VCardStore. A WhenModal callback,
 * set before the action that opens a modal dialog, answers that dialog; the scripted answers in
 * dialogs_ answer message boxes, open-file and URL requests and record each one. Changes by other
 * programs arrive through the window's file watcher and reload timer, so those tests wait on the
 * event loop.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include "contacts/vcard_store.h"
#include "mail/mx_exception.h"
#include "mainwindow/address_book.h"
#include "mainwindow/address_book_dialogs.h"
#include "platform/dialogs.h"
#include "platform/help.h"
#include "platform/program_folder.h"
#include "program_folder_fixture.h"
#include "tests/support/modal_dialog.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_controls.h"

namespace {

// Three cards, listed in this order: Ann (version 4.0, a UID, home and work phones), Bob (version
// 3.0, a comma escaped in FN, no UID) and Cy (marked for the profile folder).
// FiltersFoldersAndProfiles expects Ann and Bob to count as shared and Cy as profile. The group
// tests depend on Bob having no UID.
const char kThreeContacts[] =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:ann\r\nFN:Ann Archer\r\n"
    "EMAIL:ann@example.org\r\nTEL;TYPE=home:111\r\nTEL;TYPE=work:112\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\\, the Builder\r\nN:Builder;Bob;;;\r\n"
    "EMAIL;TYPE=INTERNET:bob@example.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:cy\r\nFN:Cy\r\nEMAIL:cy@example.org\r\n"
    "X-TORVANE-FOLDER:profile\r\nEND:VCARD\r\n";

using torvane_test::WhenModal;

class AddressBookTest : public ::testing::Test {
 protected:
  // The program folder points at the temporary directory for the whole test, and the old one is
  // kept for TearDown. The trailing slash lets a file path be built by appending its name.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + "/";
    old_folder_ = ProgramFolder();
    SetProgramFolder(folder_);
  }

  // A window still open is closed first. Then the pending deferred deletes are delivered, so a
  // window deleted on close is destroyed before the program folder is switched back.
  void TearDown() override {
    if (window_) window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetProgramFolder(old_folder_);
  }

  // Replaces the whole file. The QFile closes when it leaves scope, so the text is on disk when
  // WriteFile returns. Because this is a void helper, a failed ASSERT ends only the helper, not
  // the test.
  void WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // A separate VCardStore reads the file, so the result is what was written to disk, not the
  // window's model in memory.
  std::vector<VCard> SavedCards(const QString& name = kAddressBookFileName) {
    VCardStore store;
    store.Load(folder_ + name);
    return store.Cards();
  }

  // Opens a window with the first three arguments null and the given pick mode, target and slot.
  // One round of event processing then lets the list fill before the test looks at it. window_ is
  // a QPointer, so it turns null once the window is destroyed.
  AddressBookWindow& Open(int pick_mode = 0, int pick_target = 0, int pick_slot = 0) {
    window_ = OpenAddressBookWindow(nullptr, nullptr, nullptr, pick_mode, pick_target, pick_slot);
    QCoreApplication::processEvents();
    return *window_;
  }

  // Column 0 of every top-level row, in list order.
  QStringList Names() const {
    QStringList names;
    for (int i = 0; i < window_->findChild<QTreeWidget*>("contactList")->topLevelItemCount(); ++i)
      names << window_->findChild<QTreeWidget*>("contactList")->topLevelItem(i)->text(0);
    return names;
  }

  // The selection is cleared first, so only the rows given end up selected, and an empty vector
  // leaves nothing selected.
  void SelectRows(const std::vector<int>& rows) {
    window_->findChild<QTreeWidget*>("contactList")->clearSelection();
    for (int row : rows)
      window_->findChild<QTreeWidget*>("contactList")->topLevelItem(row)->setSelected(true);
  }

  void DoubleClickRow(int row) {
    QTreeWidget* list = window_->findChild<QTreeWidget*>("contactList");
    // The rectangle is in viewport coordinates, and the mouse events are sent to the viewport
    // because the rows are drawn there.
    const QRect rect = list->visualItemRect(list->topLevelItem(row));
    // A double click comes after the press of its first click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  }

  // Waits for a condition the event loop brings about (a file watcher's report).
  static bool WaitFor(const std::function<bool()>& condition) {
    return torvane_test::WaitUntilProcessing(condition);
  }

  // Notes when the window has looked at its file again after the file watcher reported a
  // change (its reloadTimer firing after the report). Made before the file is changed.
  class WatcherRound {
   public:
    // Either watcher signal counts as a report. The connections use context_ as their receiver, so
    // they are dropped when the round is destroyed and never touch a round that is gone.
    explicit WatcherRound(AddressBookWindow& form) {
      auto reported = [this] { reported_ = true; };
      QObject::connect(form.findChild<QFileSystemWatcher*>("fileWatcher"),
                       &QFileSystemWatcher::fileChanged, &context_, reported);
      QObject::connect(form.findChild<QFileSystemWatcher*>("fileWatcher"),
                       &QFileSystemWatcher::directoryChanged, &context_, reported);
      // A timeout counts only after a report. A timer round that fires before the file changed is
      // therefore not taken for the window's response to the change.
      QObject::connect(form.findChild<QTimer*>("reloadTimer"), &QTimer::timeout, &context_, [this] {
        if (reported_) handled_ = true;
      });
    }
    // False when the wait ends without a timer round following a report.
    bool Wait() {
      return torvane_test::WaitUntilProcessing([this] { return handled_; });
    }

   private:
    QObject context_;
    bool reported_ = false;
    bool handled_ = false;
  };

  QTemporaryDir dir_;
  QString folder_;
  QString old_folder_;
  // Holds the scripted answers to message boxes, open-file and URL requests while the test runs,
  // and records each request so the test can check the captions, texts and buttons.
  ScopedScriptedDialogs dialogs_;
  QPointer<AddressBookWindow> window_;
};

TEST_F(AddressBookTest, DefaultsAndTheListOfTheProgramsAddressBook) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  // LastAddressBookWindow tracks the window opened most recently; the main window tests use it as
  // well.
  EXPECT_EQ(LastAddressBookWindow, &form);
  EXPECT_EQ(form.windowTitle(), "Address Book");
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.PickMode, 0);
  QTreeWidgetItem* header = form.findChild<QTreeWidget*>("contactList")->headerItem();
  EXPECT_EQ(header->text(0), "Name");
  EXPECT_EQ(header->text(1), "E-Mail Address");
  EXPECT_EQ(header->text(2), "Home Phone");
  EXPECT_EQ(header->text(3), "Business Phone");
  EXPECT_TRUE(form.Model().Active());
  EXPECT_TRUE(form.Model().EnableProfiles());
  // Bob's FN escapes its comma in the file, and the list shows the comma plainly.
  EXPECT_EQ(Names(), (QStringList{"Ann Archer", "Bob, the Builder", "Cy"}));
  QTreeWidgetItem* ann = form.findChild<QTreeWidget*>("contactList")->topLevelItem(0);
  EXPECT_EQ(ann->text(1), "ann@example.org");
  EXPECT_EQ(ann->text(2), "111");
  EXPECT_EQ(ann->text(3), "112");
  EXPECT_EQ(form.findChild<QLabel*>("statusTextLabel")->text(), "3 Items");
  // The first row is selected on open, so Properties and Delete start enabled.
  EXPECT_EQ(form.FirstSelectedRow(), 0);
  EXPECT_TRUE(form.findChild<QToolButton*>("propertiesButton")->isEnabled());
  EXPECT_TRUE(form.findChild<QAction*>("deleteAction")->isEnabled());
  for (QAction* checked :
       {form.findChild<QAction*>("useCurrentFileAction"),
        form.findChild<QAction*>("addToProfileFolderAction"),
        form.findChild<QAction*>("showAllAction"), form.findChild<QAction*>("useProfilesAction")})
    EXPECT_TRUE(checked->isChecked()) << checked->objectName().toStdString();
  EXPECT_FALSE(form.findChild<QAction*>("openFileAction")->isChecked());
}

TEST_F(AddressBookTest, PropertiesAndDeleteFollowASingleSelection) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  // No row, one row, then two rows. Only a single selected row enables Properties and Delete, in
  // the menu actions, the list's actions and the tool buttons alike.
  const std::vector<std::pair<std::vector<int>, bool>> cases = {
      {{}, false}, {{1}, true}, {{0, 2}, false}};
  for (const auto& [rows, enabled] : cases) {
    SelectRows(rows);
    for (QAction* a :
         {form.findChild<QAction*>("propertiesAction"),
          form.findChild<QAction*>("listPropertiesAction"),
          form.findChild<QAction*>("deleteAction"), form.findChild<QAction*>("listDeleteAction")})
      EXPECT_EQ(a->isEnabled(), enabled);
    EXPECT_EQ(form.findChild<QToolButton*>("propertiesButton")->isEnabled(), enabled);
    EXPECT_EQ(form.findChild<QToolButton*>("deleteButton")->isEnabled(), enabled);
  }
  // Select All selects every row, here three.
  form.findChild<QAction*>("selectAllAction")->trigger();
  EXPECT_EQ(form.SelectedRowCount(), 3);
}

TEST_F(AddressBookTest, MissingFileIsAnEmptyBookAndANewContactCreatesIt) {
  AddressBookWindow& form = Open();
  EXPECT_EQ(form.findChild<QTreeWidget*>("contactList")->topLevelItemCount(), 0);
  EXPECT_EQ(form.findChild<QLabel*>("statusTextLabel")->text(), "0 Items");
  // The callback runs when the dialog opens modally inside trigger, so it must be set before the
  // action is triggered.
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TContactDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "New Contact");
    dialog->GivenName->setText("Dora");
    dialog->FamilyName->setText("Dove");
    dialog->EmailAddress->setText("dora@example.org");
    dialog->BusinessPhone->setText("+1 555 0123");
    dialog->Note->setPlainText("likes; commas, and\nlines");
    dialog->ButtonBox->button(QDialogButtonBox::Ok)->click();
  });
  // The tool bar has its own New Contact action, separate from the menu action and the list action
  // used in other tests.
  form.findChild<QAction*>("toolBarNewContactAction")->trigger();
  EXPECT_EQ(Names(), QStringList{"Dora Dove"});
  EXPECT_EQ(form.FirstSelectedRow(), 0);
  EXPECT_EQ(form.findChild<QTreeWidget*>("contactList")->topLevelItem(0)->text(3), "+1 555 0123");
  const std::vector<VCard> saved = SavedCards();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].EmailAddress(), "dora@example.org");
  // The note keeps its semicolon, comma and line break through saving and reading back, so vCard
  // escaping makes the round trip.
  EXPECT_EQ(saved[0].Note(), "likes; commas, and\nlines");
  EXPECT_FALSE(saved[0].InSharedFolder());  // "Add To" starts at the profile folder
}

TEST_F(AddressBookTest, ContactNeedsANameOrAnAddress) {
  AddressBookWindow& form = Open();
  WhenModal([this](QWidget* modal) {
    auto* dialog = qobject_cast<TContactDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    // OK with every field empty is refused: the dialog stays open and exactly one message is
    // shown. Cancel then ends the dialog.
    dialog->ButtonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialogs_->Messages(),
              QStringList{"Please enter a name or an e-mail address for this contact."});
    dialog->ButtonBox->button(QDialogButtonBox::Cancel)->click();
  });
  form.findChild<QAction*>("newContactAction")->trigger();
  EXPECT_EQ(form.findChild<QTreeWidget*>("contactList")->topLevelItemCount(), 0);
  // Nothing was accepted, so the file is never created.
  EXPECT_FALSE(QFile::exists(folder_ + "contacts.vcf"));
}

TEST_F(AddressBookTest, CancelledNewContactChangesNothingAndOutsideChangesStillArrive) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  SelectRows({1});
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TContactDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->GivenName->setText("Never");
    // reject() closes the dialog the same way Cancel does, so the contact named Never is not
    // added.
    dialog->reject();
  });
  form.findChild<QAction*>("listNewContactAction")->trigger();
  EXPECT_EQ(Names().size(), 3);
  // The selection made before the dialog is unchanged.
  EXPECT_EQ(form.FirstSelectedRow(), 1);
  ASSERT_TRUE(form.Model().OnChangeAddressBook);

  // Another program replaces the file the way careful programs do: a new file renamed over.
  WriteFile(folder_ + "other.tmp",
            QByteArray(kThreeContacts) + "BEGIN:VCARD\r\nFN:Eve\r\nEND:VCARD\r\n");
  QFile::remove(folder_ + "contacts.vcf");
  ASSERT_TRUE(QFile::rename(folder_ + "other.tmp", folder_ + "contacts.vcf"));
  // The reload comes from the event loop some time after the rename, so the test waits on the row
  // count rather than checking at once.
  ASSERT_TRUE(WaitFor(
      [&]() { return form.findChild<QTreeWidget*>("contactList")->topLevelItemCount() == 4; }));
  EXPECT_EQ(Names().last(), "Eve");
  EXPECT_EQ(form.FirstSelectedRow(), 1);  // the selection is kept
  EXPECT_EQ(form.findChild<QLabel*>("statusTextLabel")->text(), "4 Items");

  // And a file emptied by another program empties the list.
  WriteFile(folder_ + "contacts.vcf", "");
  // An empty file is a valid empty book, not a read failure, so the list clears.
  ASSERT_TRUE(WaitFor(
      [&]() { return form.findChild<QTreeWidget*>("contactList")->topLevelItemCount() == 0; }));
  EXPECT_EQ(form.findChild<QLabel*>("statusTextLabel")->text(), "0 Items");
}

TEST_F(AddressBookTest, ChangesByOtherProgramsWaitUntilADialogIsDone) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  const QByteArray with_eve = QByteArray(kThreeContacts) + "BEGIN:VCARD\r\nFN:Eve\r\nEND:VCARD\r\n";
  // Cancelled: the change shows once the dialog is gone.
  WhenModal([&](QWidget* modal) {
    // The round is made inside the dialog callback, before the write. It therefore waits for a
    // reload timer round that follows this change while the dialog is still open.
    WatcherRound round(form);
    WriteFile(folder_ + "contacts.vcf", with_eve);
    EXPECT_TRUE(round.Wait());  // the watcher reports, the address book keeps its cards
    // Still three rows: the reload is held back while the dialog is open.
    EXPECT_EQ(form.findChild<QTreeWidget*>("contactList")->topLevelItemCount(), 3);
    qobject_cast<QDialog*>(modal)->reject();
  });
  form.findChild<QAction*>("newContactAction")->trigger();
  // Once the cancelled dialog has gone, the held-back change is applied and Eve becomes the fourth
  // row.
  EXPECT_EQ(Names().size(), 4);

  // Confirmed: the group dialog's contacts stay valid while the file changes under it.
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<TGroupDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    WatcherRound round(form);
    // The file goes back to the three cards without Eve while the group dialog still lists her.
    // Checking item 3 therefore picks Eve.
    WriteFile(folder_ + "contacts.vcf", kThreeContacts);
    EXPECT_TRUE(round.Wait());
    dialog->GroupName->setText("Pals");
    dialog->Members->item(3)->setCheckState(Qt::Checked);
    dialog->accept();
  });
  form.findChild<QAction*>("newGroupAction")->trigger();
  const std::vector<VCard> saved = SavedCards();
  // Five cards are saved: the window's four, including Eve though the file had lost her meanwhile,
  // and the new group. The group's only member is Eve, so the dialog's contacts stayed valid
  // through the reload.
  ASSERT_EQ(saved.size(), 5u);
  ASSERT_EQ(saved[4].Members().size(), 1);
  EXPECT_TRUE(VCardMemberIs(saved[4].Members()[0], saved[3]));
  EXPECT_EQ(Names().last(), "Pals");
}

// One deletion: the rows selected, the answer to the confirmation, the names left afterwards and
// the row selected afterwards.
struct DeleteCase {
  const char* name;
  std::vector<int> selected;
  QMessageBox::StandardButton answer;
  QStringList remaining;
  int selected_after;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const DeleteCase& c, std::ostream* os) {
  *os << c.name;
}

class AddressBookDeleteTest : public AddressBookTest,
                              public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(AddressBookDeleteTest, DeletesTheFirstSelectedEntryOnly) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  form.findChild<QTreeWidget*>("contactList")->clearSelection();
  for (int row : GetParam().selected)
    form.findChild<QTreeWidget*>("contactList")->topLevelItem(row)->setSelected(true);
  // The answer is queued before OnDeleteClicked. The call asks exactly once, however many rows are
  // selected.
  dialogs_->AnswerButton(GetParam().answer);
  form.OnDeleteClicked();
  ASSERT_EQ(dialogs_->Asked().size(), 1u);
  EXPECT_EQ(dialogs_->Asked()[0].caption, "Address Book");
  EXPECT_EQ(dialogs_->Asked()[0].text, "Are you sure you want to delete the selected item?");
  EXPECT_EQ(dialogs_->Asked()[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
  // Only the first selected row goes. With all three selected, only Ann is removed. Deleting row 2
  // of three leaves two rows, and the selection moves to the new last row, 1.
  EXPECT_EQ(Names(), GetParam().remaining);
  EXPECT_EQ(form.FirstSelectedRow(), GetParam().selected_after);
  EXPECT_EQ(form.findChild<QLabel*>("statusTextLabel")->text(),
            QString::number(GetParam().remaining.size()) + " Items");
  QStringList saved;
  for (const VCard& card : SavedCards()) saved << card.DisplayName();
  // The saved file holds the same names as the list, so a cancelled delete writes nothing
  // different.
  EXPECT_EQ(saved, GetParam().remaining);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressBookDeleteTest,
    ::testing::Values(
        DeleteCase{"Middle", {1}, QMessageBox::Ok, {"Ann Archer", "Cy"}, 1},
        DeleteCase{
            "LastSelectsNewLast", {2}, QMessageBox::Ok, {"Ann Archer", "Bob, the Builder"}, 1},
        DeleteCase{"ThreeSelected", {0, 1, 2}, QMessageBox::Ok, {"Bob, the Builder", "Cy"}, 0},
        DeleteCase{
            "Cancelled", {1}, QMessageBox::Cancel, {"Ann Archer", "Bob, the Builder", "Cy"}, 1}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return info.param.name; });

TEST_F(AddressBookTest, DeletingTheOnlyEntryLeavesAnEmptyList) {
  WriteFile(folder_ + "contacts.vcf", "BEGIN:VCARD\r\nFN:Solo\r\nEND:VCARD\r\n");
  AddressBookWindow& form = Open();
  dialogs_->AnswerButton(QMessageBox::Ok);
  form.findChild<QAction*>("listDeleteAction")->trigger();
  EXPECT_EQ(form.findChild<QTreeWidget*>("contactList")->topLevelItemCount(), 0);
  EXPECT_EQ(form.findChild<QLabel*>("statusTextLabel")->text(), "0 Items");
  EXPECT_TRUE(SavedCards().empty());
  // With nothing selected Delete asks nothing.
  form.OnDeleteClicked();
  // Still one request: the first delete asked, and the second, with nothing left to select, asked
  // nothing.
  EXPECT_EQ(dialogs_->Asked().size(), 1u);
}

TEST_F(AddressBookTest, PropertiesEditTheSelectedContact) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  SelectRows({1});
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TContactDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Bob, the Builder Properties");
    EXPECT_EQ(dialog->GivenName->text(), "Bob");
    EXPECT_EQ(dialog->EmailAddress->text(), "bob@example.org");
    dialog->EmailAddress->setText("robert@example.org");
    dialog->HomePhone->setText("222");
    dialog->accept();
  });
  // The button opens the properties of the single selected row, Bob.
  form.findChild<QToolButton*>("propertiesButton")->click();
  EXPECT_EQ(form.FirstSelectedRow(), 1);
  EXPECT_EQ(form.findChild<QTreeWidget*>("contactList")->topLevelItem(1)->text(1),
            "robert@example.org");
  EXPECT_EQ(form.findChild<QTreeWidget*>("contactList")->topLevelItem(1)->text(2), "222");
  const std::vector<VCard> saved = SavedCards();
  ASSERT_EQ(saved.size(), 3u);
  // Bob keeps version 3.0 after the edit, and Ann's UID shows that the untouched cards are written
  // back as they were.
  EXPECT_EQ(saved[1].Version(), "3.0");
  EXPECT_EQ(saved[1].EmailAddress(), "robert@example.org");
  EXPECT_EQ(saved[0].Uid(), "urn:uuid:ann");  // the others as they were
}

TEST_F(AddressBookTest, NewGroupWithMembersAndItsProperties) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TGroupDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->Members->count(), 3);
    dialog->GroupName->setText("Friends");
    dialog->Members->item(0)->setCheckState(Qt::Checked);
    dialog->Members->item(1)->setCheckState(Qt::Checked);  // Bob has no UID yet
    dialog->accept();
  });
  form.findChild<QAction*>("newGroupAction")->trigger();
  ASSERT_EQ(Names().size(), 4);
  EXPECT_EQ(Names()[3], "Friends");
  EXPECT_EQ(form.FirstSelectedRow(), 3);
  // A group row shows its member count in the e-mail column.
  EXPECT_EQ(form.findChild<QTreeWidget*>("contactList")->topLevelItem(3)->text(1), "(2 members)");
  std::vector<VCard> saved = SavedCards();
  ASSERT_EQ(saved.size(), 4u);
  ASSERT_TRUE(saved[3].IsGroup());
  ASSERT_EQ(saved[3].Members().size(), 2);
  // VCardMemberIs matches a member entry with a card. Bob is matched too, although his card had no
  // UID when he was checked.
  EXPECT_TRUE(VCardMemberIs(saved[3].Members()[0], saved[0]));
  EXPECT_TRUE(VCardMemberIs(saved[3].Members()[1], saved[1]));

  // Properties of the group: the members are checked; Bob is taken out.
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TGroupDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GroupName->text(), "Friends");
    EXPECT_EQ(dialog->Members->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog->Members->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog->Members->item(2)->checkState(), Qt::Unchecked);
    dialog->Members->item(1)->setCheckState(Qt::Unchecked);
    dialog->accept();
  });
  // A double click in browse mode opens the properties of the group in row 3.
  DoubleClickRow(3);
  saved = SavedCards();
  ASSERT_EQ(saved[3].Members().size(), 1);
  EXPECT_TRUE(VCardMemberIs(saved[3].Members()[0], saved[0]));

  // Deleting a contact takes it out of the group.
  SelectRows({0});
  dialogs_->AnswerButton(QMessageBox::Ok);
  // After Ann's card is deleted the group moves to index 2, and Ann's membership is removed from
  // it.
  form.OnDeleteClicked();
  saved = SavedCards();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_TRUE(saved[2].Members().isEmpty());
}

TEST_F(AddressBookTest, DoubleClickInBrowseModeShowsProperties) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  // AddressPicked must not fire in browse mode; a double click only shows the properties.
  QSignalSpy picked(&form, &AddressBookWindow::AddressPicked);
  bool shown = false;
  WhenModal([&shown](QWidget* modal) {
    shown = qobject_cast<TContactDialog*>(modal) != nullptr;
    modal->close();
  });
  DoubleClickRow(2);
  EXPECT_TRUE(shown);
  EXPECT_EQ(picked.count(), 0);
  EXPECT_TRUE(window_);
  // Nothing selected: nothing happens.
  form.findChild<QTreeWidget*>("contactList")->clearSelection();
  // Called directly with nothing selected, so nothing opens and the window stays.
  form.OnContactListDoubleClicked();
  EXPECT_TRUE(window_);
}

// One pick: the target passed to Open, the row double-clicked, whether anything is handed over,
// and the names and addresses expected in AddressPicked.
struct PickCase {
  const char* name;
  int target;
  int row;
  bool hands_over;
  QStringList display_names;
  QStringList emails;
};

void PrintTo(const PickCase& c, std::ostream* os) {
  *os << c.name;
}

class AddressBookPickTest : public AddressBookTest,
                            public ::testing::WithParamInterface<PickCase> {};

// A contact hands over its mailbox; a group those of its members, in their order: a
// contact named by its UID or by one of its addresses, an address no card holds, the
// members of a group it names, each address once; members without an address are left
// out, and a group with none hands over nothing.
TEST_P(AddressBookPickTest, DoubleClickHandsTheContactOrTheGroupToTheMessageWindow) {
  // The added rows are 3 Team, 4 No Mail, 5 Inner and 6 Nobody. Team's members in order are Ann by
  // UID, Bob by address, an outside address, No Mail, Inner (Cy and Ann) and Team itself. That
  // gives Ann, Bob, the outside address with an empty name, then Cy; No Mail has no address, Ann
  // is not repeated and Team's reference to itself adds nothing.
  WriteFile(folder_ + "contacts.vcf",
            QByteArray(kThreeContacts) +
                "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
                "UID:urn:uuid:team\r\nMEMBER:urn:uuid:ann\r\nMEMBER:mailto:bob@example.org\r\n"
                "MEMBER:mailto:outside@example.net\r\nMEMBER:urn:uuid:nomail\r\n"
                "MEMBER:urn:uuid:inner\r\nMEMBER:urn:uuid:team\r\nEND:VCARD\r\n"
                "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:nomail\r\nFN:No Mail\r\nEND:VCARD\r\n"
                "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Inner\r\nUID:urn:uuid:inner\r\n"
                "MEMBER:urn:uuid:cy\r\nMEMBER:urn:uuid:ann\r\nEND:VCARD\r\n"
                "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Nobody\r\n"
                "MEMBER:urn:uuid:nomail\r\nEND:VCARD\r\n");
  // Pick mode 1 with slot 7. The slot comes back unchanged as the signal's first argument and the
  // target as its second.
  AddressBookWindow& form = Open(1, GetParam().target, 7);
  QSignalSpy picked(&form, &AddressBookWindow::AddressPicked);
  DoubleClickRow(GetParam().row);
  // After handing over, the window closes. Its deferred delete is delivered here, so window_ shows
  // whether it is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (!GetParam().hands_over) {
    EXPECT_EQ(picked.count(), 0);
    EXPECT_TRUE(window_);
    return;
  }
  ASSERT_EQ(picked.count(), 1);
  EXPECT_EQ(picked[0][0].toInt(), 7);
  EXPECT_EQ(picked[0][1].toInt(), GetParam().target);
  EXPECT_EQ(picked[0][2].toStringList(), GetParam().display_names);
  EXPECT_EQ(picked[0][3].toStringList(), GetParam().emails);
  EXPECT_FALSE(window_);  // closed and gone
  // A successful pick shows no message box.
  EXPECT_EQ(dialogs_->Asked().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressBookPickTest,
    ::testing::Values(PickCase{"To", 1, 0, true, {"Ann Archer"}, {"ann@example.org"}},
                      PickCase{"Cc", 2, 1, true, {"Bob, the Builder"}, {"bob@example.org"}},
                      PickCase{"Bcc", 3, 2, true, {"Cy"}, {"cy@example.org"}},
                      PickCase{"Group",
                               2,
                               3,
                               true,
                               {"Ann Archer", "Bob, the Builder", "", "Cy"},
                               {"ann@example.org", "bob@example.org", "outside@example.net",
                                "cy@example.org"}},
                      PickCase{"ContactWithoutAddress", 2, 4, false, {}, {}},
                      PickCase{"GroupWithoutAddresses", 1, 6, false, {}, {}},
                      PickCase{"NoTarget", 0, 0, false, {}, {}}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return info.param.name; });

// Target 1 replaces the field with a single mailbox. A name with a comma is quoted, with quotes
// and backslashes inside escaped, and an empty name, or one equal to the address, gives the bare
// address. Targets 2 and 3 append the bare address after a comma with no space, and target 4
// leaves the text as it is.
TEST(AddressFieldAfterPick, FillsTheBoxesAsTheMessageWindowShows) {
  struct Case {
    int target;
    QString before;
    QString name;
    QString email;
    QString after;
  };
  const Case cases[] = {
      {1, "", "Ann Archer", "ann@x.org", "Ann Archer <ann@x.org>"},
      {1, "Old <old@x.org>", "Ann Archer", "ann@x.org", "Ann Archer <ann@x.org>"},
      {1, "", "Bob, the Builder", "bob@x.org", "\"Bob, the Builder\" <bob@x.org>"},
      {1, "", "Say \"hi\" \\o", "s@x.org", "\"Say \\\"hi\\\" \\\\o\" <s@x.org>"},
      {1, "", "", "n@x.org", "n@x.org"},
      {1, "", "n@x.org", "n@x.org", "n@x.org"},
      {2, "", "Ann", "ann@x.org", "ann@x.org"},
      {2, "ann@x.org", "Bob", "bob@x.org", "ann@x.org,bob@x.org"},
      {3, "a@x", "Bob", "bob@x.org", "a@x,bob@x.org"},
      {4, "keep", "Bob", "bob@x.org", "keep"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressFieldAfterPick(c.target, c.before, c.name, c.email), c.after)
        << c.target << " " << c.name.toStdString();
  }
  // A group's members: To holds their mailboxes, Cc and Bcc get their addresses.
  const QStringList names = {"Ann Archer", "", "Bob, the Builder"};
  const QStringList emails = {"ann@x.org", "n@x.org", "bob@x.org"};
  // With lists, target 1 joins mailboxes with a comma and a space, and the empty name gives the
  // bare address. Targets 2 and 3 join bare addresses with a comma alone, and empty lists change
  // nothing.
  EXPECT_EQ(AddressFieldAfterPick(1, "Old <old@x.org>", names, emails),
            "Ann Archer <ann@x.org>, n@x.org, \"Bob, the Builder\" <bob@x.org>");
  EXPECT_EQ(AddressFieldAfterPick(2, "", names, emails), "ann@x.org,n@x.org,bob@x.org");
  EXPECT_EQ(AddressFieldAfterPick(3, "a@x", names, emails), "a@x,ann@x.org,n@x.org,bob@x.org");
  EXPECT_EQ(AddressFieldAfterPick(1, "keep", QStringList{}, QStringList{}), "keep");
}

TEST_F(AddressBookTest, OpenAnotherFileAndBackToTheProgramsOwn) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  WriteFile(folder_ + "other.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zed\r\nEND:VCARD\r\n");
  AddressBookWindow& form = Open();
  // Cancelled: nothing changes.
  form.findChild<QAction*>("openFileAction")->trigger();
  EXPECT_FALSE(form.findChild<QAction*>("openFileAction")->isChecked());
  EXPECT_TRUE(form.findChild<QAction*>("useCurrentFileAction")->isChecked());
  EXPECT_EQ(Names().size(), 3);

  dialogs_->AnswerFile(folder_ + "other.vcf");
  form.findChild<QAction*>("openFileAction")->trigger();
  // Two requests were made: the cancelled one and this one.
  const auto asked = dialogs_->Asked(ScriptedDialogs::Kind::OpenFile);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].caption, "Open Address Book");
  EXPECT_TRUE(form.findChild<QAction*>("openFileAction")->isChecked());
  EXPECT_EQ(form.Model().WABMode(), wmWABFile);
  EXPECT_EQ(Names(), QStringList{"Zed"});
  EXPECT_EQ(form.findChild<QLabel*>("statusTextLabel")->text(), "1 Items");

  // A new contact goes into the opened file.
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TContactDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->FullName->setText("Yan");
    dialog->accept();
  });
  form.findChild<QAction*>("newContactAction")->trigger();
  // The new contact is written to other.vcf, and contacts.vcf keeps its three cards.
  EXPECT_EQ(SavedCards("other.vcf").size(), 2u);
  EXPECT_EQ(SavedCards().size(), 3u);

  form.findChild<QAction*>("useCurrentFileAction")->trigger();
  EXPECT_TRUE(form.findChild<QAction*>("useCurrentFileAction")->isChecked());
  // Back on the program's own book, the list shows its three cards again.
  EXPECT_EQ(form.Model().WABMode(), wmCurrentWAB);
  EXPECT_EQ(Names().size(), 3);
}

TEST_F(AddressBookTest, AFileThatCannotBeReadKeepsTheOpenAddressBook) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  // A directory named like a vCard file cannot be read as one.
  ASSERT_TRUE(QDir().mkpath(folder_ + "folder.vcf"));
  AddressBookWindow& form = Open();
  dialogs_->AnswerFile(folder_ + "folder.vcf");
  // The exception passes out of trigger, and the window keeps its own book, its check marks and an
  // active model.
  EXPECT_THROW(form.findChild<QAction*>("openFileAction")->trigger(), EMxException);
  EXPECT_TRUE(form.findChild<QAction*>("useCurrentFileAction")->isChecked());
  EXPECT_FALSE(form.findChild<QAction*>("openFileAction")->isChecked());
  EXPECT_EQ(form.Model().WABMode(), wmCurrentWAB);
  EXPECT_TRUE(form.Model().Active());
  EXPECT_EQ(Names().size(), 3);
}

TEST_F(AddressBookTest, FiltersFoldersAndProfiles) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  form.findChild<QAction*>("showProfileOnlyAction")->trigger();  // profile contacts only
  EXPECT_TRUE(form.findChild<QAction*>("showProfileOnlyAction")->isChecked());
  EXPECT_TRUE(form.Model().Active());
  // Only Cy is in the profile folder.
  EXPECT_EQ(Names(), QStringList{"Cy"});
  form.findChild<QAction*>("showSharedOnlyAction")->trigger();  // shared contacts only
  EXPECT_EQ(Names(), (QStringList{"Ann Archer", "Bob, the Builder"}));

  // New entries go to the folder chosen under "Add To".
  form.findChild<QAction*>("addToSharedFolderAction")->trigger();
  EXPECT_TRUE(form.findChild<QAction*>("addToSharedFolderAction")->isChecked());
  EXPECT_EQ(form.Model().AddToFolder(), wafSharedFolder);
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TContactDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->FullName->setText("Shared Sue");
    dialog->accept();
  });
  form.findChild<QAction*>("newContactAction")->trigger();
  EXPECT_EQ(Names().last(), "Shared Sue");
  EXPECT_EQ(form.FirstSelectedRow(), 2);
  // The file index is 3, not 2: the new card is appended after the three in the file, while the
  // shared-only list shows it at row 2.
  EXPECT_TRUE(SavedCards()[3].InSharedFolder());

  // Profiles off: every entry, whatever the filter.
  form.findChild<QAction*>("useProfilesAction")->trigger();
  EXPECT_FALSE(form.findChild<QAction*>("useProfilesAction")->isChecked());
  EXPECT_FALSE(form.Model().EnableProfiles());
  EXPECT_TRUE(form.Model().Active());
  // With profiles off, all four rows show even though shared-only is still chosen.
  EXPECT_EQ(Names().size(), 4);
  form.findChild<QAction*>("useProfilesAction")->trigger();
  EXPECT_TRUE(form.findChild<QAction*>("useProfilesAction")->isChecked());
  // With profiles back on, the shared-only filter applies again.
  EXPECT_EQ(Names().size(), 3);
  form.findChild<QAction*>("showAllAction")->trigger();
  EXPECT_EQ(Names().size(), 4);
}

TEST_F(AddressBookTest, FindPeopleDeletesWithTheNameOfTheEntryItDeletes) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  SelectRows({0});
  // Two answers are queued in order: No for the first Delete in the dialog and Yes for the second.
  dialogs_->AnswerButton(QMessageBox::No);
  dialogs_->AnswerButton(QMessageBox::Yes);
  WhenModal([this](QWidget* modal) {
    auto* dialog = qobject_cast<TFindPeopleDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    // The search ignores case, so BUILDER finds Bob through his name.
    dialog->SearchText->setText("BUILDER");
    dialog->FindNow->click();
    ASSERT_EQ(dialog->Results->topLevelItemCount(), 1);
    EXPECT_EQ(dialog->Results->topLevelItem(0)->text(1), "bob@example.org");
    dialog->ResultDelete->click();  // answered No
    EXPECT_EQ(dialog->Results->topLevelItemCount(), 1);
    dialog->ResultDelete->click();  // answered Yes
    EXPECT_EQ(dialog->Results->topLevelItemCount(), 0);
    // "555" matches neither card left, and an empty search lists every card left.
    dialog->SearchText->setText("555");
    dialog->FindNow->click();
    EXPECT_EQ(dialog->Results->topLevelItemCount(), 0);
    dialog->SearchText->clear();
    dialog->FindNow->click();
    EXPECT_EQ(dialog->Results->topLevelItemCount(), 2);
    dialog->CloseButton->click();
    // The list followed the deletion while the search was open.
    EXPECT_EQ(Names(), (QStringList{"Ann Archer", "Cy"}));
  });
  form.findChild<QToolButton*>("findPeopleButton")->click();
  const auto asked = dialogs_->Asked(ScriptedDialogs::Kind::MessageBox);
  ASSERT_EQ(asked.size(), 2u);
  // The question names the entry it deletes, and offers Yes and No rather than OK and Cancel.
  EXPECT_EQ(asked[0].text, "Delete Bob, the Builder item?");
  EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(SavedCards().size(), 2u);
}

TEST_F(AddressBookTest, ProfileChoosesTheUsersOwnContact) {
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  AddressBookWindow& form = Open();
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TOwnContactDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->Contacts->count(), 3);
    // -1 means no card is marked as the user's own yet.
    EXPECT_EQ(dialog->Chosen(), -1);
    dialog->Contacts->setCurrentRow(2);
    dialog->accept();
  });
  form.findChild<QAction*>("profileAction")->trigger();
  std::vector<VCard> saved = SavedCards();
  EXPECT_FALSE(saved[0].IsMe());
  EXPECT_TRUE(saved[2].IsMe());
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TOwnContactDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    // The earlier choice comes back as Cy's row.
    EXPECT_EQ(dialog->Chosen(), 2);
    dialog->Contacts->setCurrentRow(0);
    dialog->accept();
  });
  form.findChild<QAction*>("profileAction")->trigger();
  saved = SavedCards();
  // Choosing Ann clears the mark on Cy, so one card at a time is the user's own.
  EXPECT_TRUE(saved[0].IsMe());
  EXPECT_FALSE(saved[2].IsMe());
}

TEST_F(AddressBookTest, EscapeAndExitCloseAndDestroyTheWindow) {
  // Each pass opens a new window, and window_ then holds that one. Escape on the list and the Exit
  // action both must close and destroy it.
  for (int way = 0; way < 2; ++way) {
    AddressBookWindow& form = Open();
    if (way == 0) {
      QTest::keyClick(form.findChild<QTreeWidget*>("contactList"), Qt::Key_Escape);
    } else {
      form.findChild<QAction*>("exitAction")->trigger();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window_) << way;
  }
}

TEST_F(AddressBookTest, RefreshReadsTheFileAgainAndKeepsTheSelection) {
  AddressBookWindow& form = Open();
  form.findChild<QFileSystemWatcher*>("fileWatcher")
      ->blockSignals(true);  // only the command reads the file here
  WriteFile(folder_ + "contacts.vcf", kThreeContacts);
  form.findChild<QAction*>("refreshAction")->trigger();
  EXPECT_EQ(Names().size(), 3);
  // Going from an empty list to three rows, the first row is selected.
  EXPECT_EQ(form.FirstSelectedRow(), 0);
  SelectRows({2});
  WriteFile(folder_ + "contacts.vcf",
            QByteArray(kThreeContacts) + "BEGIN:VCARD\r\nFN:Eve\r\nEND:VCARD\r\n");
  form.findChild<QAction*>("listRefreshAction")->trigger();
  EXPECT_EQ(Names().size(), 4);
  // The chosen row stays selected across the reload.
  EXPECT_EQ(form.FirstSelectedRow(), 2);
  EXPECT_EQ(form.findChild<QLabel*>("statusTextLabel")->text(), "4 Items");
}

TEST_F(AddressBookTest, HelpAndAbout) {
  AddressBookWindow& form = Open();
  form.findChild<QAction*>("helpContentsAction")->trigger();
  const auto urls = dialogs_->Asked(ScriptedDialogs::Kind::OpenUrl);
  ASSERT_EQ(urls.size(), 1u);
  // The Help command opens the help URL through the scripted dialogs rather than a browser.
  EXPECT_EQ(urls[0].text, HelpUrl(1).toString());
  bool modal_about = false;
  WhenModal([&](QWidget* modal) {
    modal_about = modal->inherits("AboutBox");
    modal->close();
  });
  form.findChild<QAction*>("aboutAction")->trigger();
  EXPECT_TRUE(modal_about);
  // Closing the About box leaves the address book open.
  EXPECT_TRUE(window_);
}

// Files of other programs: a byte-order mark or UTF-16 loses no contact, and a file read
// only in part is shown, reported once and never overwritten by a new contact.
TEST_F(AddressBookTest, FilesOfOtherProgramsLoseNothing) {
  const QByteArray cards =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEND:VCARD\r\n";
  QStringEncoder utf16(QStringConverter::Utf16LE);
  // The second case holds the same cards encoded as UTF-16LE, with a byte-order mark in front.
  const QByteArray in_utf16 = "\xFF\xFE" + QByteArray(utf16(QString::fromUtf8(cards)));
  // The first case puts a UTF-8 byte-order mark in front of the cards. Each window is closed and
  // deleted before the next case opens one, and neither case may show a message.
  for (const QByteArray& text : {"\xEF\xBB\xBF" + cards, in_utf16}) {
    WriteFile(folder_ + kAddressBookFileName, text);
    AddressBookWindow& form = Open();
    EXPECT_EQ(Names(), (QStringList{"Ann", "Bob"}));
    form.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_TRUE(dialogs_->Messages().isEmpty());

  // A first line that is not part of any card means the file can be read only in part.
  const QByteArray partly = "Exported by an old program\r\n" + cards;
  WriteFile(folder_ + kAddressBookFileName, partly);
  AddressBookWindow& form = Open();
  EXPECT_EQ(Names(), (QStringList{"Ann", "Bob"}));
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_TRUE(dialogs_->Messages()[0].contains("read only in part"));
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TContactDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->GivenName->setText("Dora");
    dialog->ButtonBox->button(QDialogButtonBox::Ok)->click();
  });
  // Saving the new contact throws rather than overwrite a file read only in part. The file keeps
  // its bytes and the list its two rows.
  EXPECT_THROW(form.findChild<QAction*>("toolBarNewContactAction")->trigger(), EMxException);
  QFile file(folder_ + kAddressBookFileName);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), partly);
  EXPECT_EQ(Names(), (QStringList{"Ann", "Bob"}));
}

TEST_F(AddressBookTest, AnUnreadableFileIsReportedByTheApplication) {
  ASSERT_TRUE(QDir().mkpath(folder_ + "contacts.vcf"));
  // Made directly rather than through Open, so FormShow can be called and its exception caught.
  // window_ takes the window so TearDown closes it.
  AddressBookWindow* form = new AddressBookWindow;
  window_ = form;
  EXPECT_THROW(form->FormShow(), EMxException);
  // After the failure the model stays inactive.
  EXPECT_FALSE(form->Model().Active());
}

// Starts the main window in a program folder. form_ owns the main window, and dialogs_ comes from
// this fixture.
class AddressBookMainWindowTest : public ProgramFolderFixture {};

TEST_F(AddressBookMainWindowTest, AddressBookButtonOpensABrowsingWindow) {
  MainWindow& form = StartMainWindow();
  ControlOf<QToolButton>(form, "addressBookButton")->click();
  QPointer<AddressBookWindow> book = LastAddressBookWindow;
  ASSERT_TRUE(book);
  EXPECT_EQ(book->PickMode, 0);
  EXPECT_TRUE(book->isVisible());
  EXPECT_EQ(book->Owner(), &form);
  EXPECT_EQ(book->parentWidget(), nullptr);  // a window of its own in the taskbar
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
  ControlOf<QToolButton>(form, "addressBookButton")->click();
  EXPECT_NE(LastAddressBookWindow, book);  // each press opens a new one
  // Resetting form_ destroys the main window, and the address book window goes with it.
  form_.reset();
  EXPECT_FALSE(book);  // gone with the main window
}

TEST_F(AddressBookMainWindowTest, TheWindowOpensWhereItWasLeft) {
  ControlOf<QToolButton>(StartMainWindow(), "addressBookButton")->click();
  QPointer<AddressBookWindow> book = LastAddressBookWindow;
  ASSERT_TRUE(book);
  // The size set before closing is the size the next window opens with.
  book->resize(700, 450);
  book->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(book);
  ControlOf<QToolButton>(*form_, "addressBookButton")->click();
  ASSERT_TRUE(LastAddressBookWindow);
  EXPECT_EQ(LastAddressBookWindow->size(), QSize(700, 450));
}

}  // namespace
