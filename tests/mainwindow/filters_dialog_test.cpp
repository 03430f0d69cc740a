/*
 * Drives FiltersDialog against a SettingsStore kept in a temporary directory, checking how it
 * loads filters, edits them in memory and writes them back only at Ok. The store keeps each filter
 * under FilterKey(n, ...) for name, sender and subject, and FilterCount holds the last index, so
 * -1 means none; the fixture's Put and Filters write and read that layout directly. A first group
 * opens the dialog on the fixture's store and works its controls. FiltersCommandTest then goes
 * through the real main window's toolbar, menu and Add To Filters action and checks what reached
 * the file on disk. Modal runs are scripted with WhenModal, whose callback works the dialog while
 * it is open.
 */
#include "mainwindow/filters_dialog.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "platform/dialogs.h"
#include "store/settings_store.h"
#include "store_window_fixture.h"
#include "tests/support/modal_dialog.h"
#include "tests/support/window_controls.h"

namespace {

using torvane_test::WhenModal;

// One filter's three texts as the store holds them; the defaulted == lets EXPECT_EQ compare whole
// filters and vectors of them.
struct Filter {
  QString name;
  QString sender;
  QString subject;
  bool operator==(const Filter&) const = default;
};

// googletest finds this function by name and uses it to print a Filter readably in failure
// messages.
void PrintTo(const Filter& f, std::ostream* out) {
  *out << "{" << f.name.toStdString() << ", " << f.sender.toStdString() << ", "
       << f.subject.toStdString() << "}";
}

// Each test gets an empty store file in a fresh temporary directory; tests read the messages and
// questions recorded through dialogs_.
class FiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    store_ = std::make_unique<SettingsStore>(dir_.path() + "/Torvane.cfg");
  }
  // The dialog is released first because members are destroyed in reverse order, so dialogs_,
  // declared last, would otherwise go while the dialog still exists.
  void TearDown() override { dialog_.reset(); }

  // Filters 0.. as the store holds them, "FilterCount" deciding how many.
  std::vector<Filter> Filters() const {
    std::vector<Filter> filters;
    // The bound is inclusive because FilterCount is the last index: a count of 2 reads filters 0,
    // 1 and 2, and a missing key (default -1) reads none.
    for (int n = 0; n <= store_->ReadInteger("FilterCount", -1); ++n) filters.push_back(At(n));
    return filters;
  }
  Filter At(int n) const {
    return {store_->ReadString(FilterKey(n, "FilterName"), "<none>"),
            store_->ReadString(FilterKey(n, "FilterSender"), "<none>"),
            store_->ReadString(FilterKey(n, "FilterSubject"), "<none>")};
  }
  void Put(const std::vector<Filter>& filters) {
    // Writes size - 1, so an empty list stores -1 and three filters store 2.
    store_->WriteInteger("FilterCount", static_cast<int>(filters.size()) - 1);
    for (int n = 0; n < static_cast<int>(filters.size()); ++n) {
      const Filter& f = filters[static_cast<std::size_t>(n)];
      store_->WriteString(FilterKey(n, "FilterName"), f.name);
      store_->WriteString(FilterKey(n, "FilterSender"), f.sender);
      store_->WriteString(FilterKey(n, "FilterSubject"), f.subject);
    }
  }

  // Each call builds a fresh dialog, replacing any earlier one, then loads it from the store and
  // shows it so clicks and item rectangles behave as on screen.
  FiltersDialog& Dialog() {
    dialog_ = std::make_unique<FiltersDialog>(nullptr, store_.get());
    dialog_->LoadFromStore();
    dialog_->show();
    return *dialog_;
  }

  // The names follow the Filter<index> pattern the dialog gives to new filters.
  const std::vector<Filter> three_ = {{"Filter0", "ann@example.org", "Offer"},
                                      {"Filter1", "Bob <bob@example.org>", "Win"},
                                      {"Filter2", "casino", "Jackpot"}};
  QTemporaryDir dir_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<FiltersDialog> dialog_;
  ScopedScriptedDialogs dialogs_;
};

// A hand-edited "FilterCount" far beyond the filters kept, or a damaged one below -1: the
// dialog lists the filters there are, and "Add" appends one after them instead of
// overflowing or writing over a stored filter.
TEST_F(FiltersTest, ACountBeyondTheFiltersKeptIsBroughtToThem) {
  // Counts run from the largest int down past 2, and from below -1 down to the smallest int. In
  // each case Add must land at index 3, right after Filter2, and Ok must store 3, while the At
  // checks confirm filters 0 and 2 are left as they were.
  for (const int count : {2147483647, 2147483646, 50, -5, -2147483647 - 1}) {
    SCOPED_TRACE(count);
    // Clear keeps one pass's writes out of the next, since Dialog() reloads from the same store.
    store_->Clear();
    Put(three_);
    store_->WriteInteger("FilterCount", count);
    FiltersDialog& d = Dialog();
    EXPECT_EQ(d.Names(), (QStringList{"Filter0", "Filter1", "Filter2"}));
    // LastFilter must agree with the three filters kept, not with the count that was written.
    EXPECT_EQ(LastFilter(*store_), 2);
    d.findChild<QPushButton*>("addButton")->click();
    EXPECT_EQ(d.Names().size(), 4);
    d.findChild<QPushButton*>("okButton")->click();
    EXPECT_EQ(store_->ReadInteger("FilterCount", -9), 3);
    EXPECT_EQ(At(0), three_[0]);
    EXPECT_EQ(At(2), three_[2]);
    EXPECT_EQ(At(3), (Filter{"Filter3", kNewFilterText, kNewFilterText}));
  }
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
}

// A count that is no number: the dialog opens with the filters stored and says so once.
TEST_F(FiltersTest, OpensOnACountThatIsNoNumber) {
  // A count that is not a number and a UseFilters of "on" still open the dialog: the three filters
  // are listed, the box stays unchecked, and exactly one message is shown, the one about the
  // count.
  Put(three_);
  store_->WriteString("FilterCount", "three");
  store_->WriteString("UseFilters", "on");
  FiltersDialog& d = Dialog();
  EXPECT_EQ(d.Names().size(), 3);
  EXPECT_FALSE(d.findChild<QCheckBox*>("useFiltersBox")->isChecked());
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_EQ(dialogs_->Messages()[0], "'three' is not a valid integer value");
}

// On an empty store nothing is selected, the edits are blank, both switches are off, and loading
// writes no key.
TEST_F(FiltersTest, DefaultValues) {
  FiltersDialog& d = Dialog();
  EXPECT_EQ(d.windowTitle(), "Filters");
  EXPECT_EQ(d.findChild<QTableWidget*>("filterList")->columnCount(), 1);
  EXPECT_EQ(d.findChild<QTableWidget*>("filterList")->horizontalHeaderItem(0)->text(), "Filters");
  EXPECT_EQ(d.findChild<QTableWidget*>("filterList")->rowCount(), 0);
  EXPECT_EQ(d.SelectedFilter(), -1);
  EXPECT_TRUE(d.findChild<QLineEdit*>("fromEdit")->text().isEmpty());
  EXPECT_TRUE(d.findChild<QLineEdit*>("subjectEdit")->text().isEmpty());
  EXPECT_EQ(d.findChild<QLabel*>("fromLabel")->text(), "From:");
  EXPECT_EQ(d.findChild<QLabel*>("subjectLabel")->text(), "Subject");
  EXPECT_EQ(d.findChild<QCheckBox*>("useFiltersBox")->text(), "Use Filters");
  EXPECT_EQ(d.findChild<QCheckBox*>("deleteFromServerBox")->text(),
            "Delete Filtered Mail From Server");
  EXPECT_FALSE(d.findChild<QCheckBox*>("useFiltersBox")->isChecked());
  EXPECT_FALSE(d.findChild<QCheckBox*>("deleteFromServerBox")->isChecked());
  EXPECT_EQ(d.findChild<QPushButton*>("addButton")->text(), "Add");
  EXPECT_EQ(d.findChild<QPushButton*>("deleteButton")->text(), "Delete");
  EXPECT_EQ(d.findChild<QPushButton*>("okButton")->text(), "Ok");
  EXPECT_TRUE(d.findChild<QPushButton*>("okButton")->isDefault());
  EXPECT_EQ(d.findChild<QPushButton*>("cancelButton")->text(), "Cancel");
  EXPECT_TRUE(store_->Keys().isEmpty());
}

// Growing the window by 300 x 200 must grow the list by exactly that, while the edits keep their
// width and distance from the right edge and Ok keeps its distance from the bottom.
TEST_F(FiltersTest, TheListGrowsWithTheWindowAndTheButtonsStayAtTheBottom) {
  FiltersDialog& d = Dialog();
  d.resize(520, 320);
  QCoreApplication::processEvents();
  const QSize grid = d.findChild<QTableWidget*>("filterList")->size();
  const int edit_width = d.findChild<QLineEdit*>("fromEdit")->width();
  const int edit_right = d.width() - d.findChild<QLineEdit*>("fromEdit")->geometry().right();
  const int ok_bottom =
      d.height() - d.findChild<QPushButton*>("okButton")->mapTo(&d, QPoint(0, 0)).y();
  d.resize(820, 520);
  QCoreApplication::processEvents();
  EXPECT_EQ(d.findChild<QTableWidget*>("filterList")->width(), grid.width() + 300);
  EXPECT_EQ(d.findChild<QTableWidget*>("filterList")->height(), grid.height() + 200);
  EXPECT_EQ(d.findChild<QLineEdit*>("fromEdit")->width(), edit_width);
  EXPECT_EQ(d.width() - d.findChild<QLineEdit*>("fromEdit")->geometry().right(), edit_right);
  EXPECT_EQ(d.height() - d.findChild<QPushButton*>("okButton")->mapTo(&d, QPoint(0, 0)).y(),
            ok_bottom);
}

// A filter whose name key is missing is listed as ERROR rather than dropped, so rows keep their
// indexes; UseFilters stored as an integer and DeleteFilteresFromServer stored in text form both
// check their boxes.
TEST_F(FiltersTest, ListsTheFiltersByNameAndShowsTheSwitches) {
  Put(three_);
  store_->DeleteKey(FilterKey(1, "FilterName"));
  store_->WriteInteger("UseFilters", 1);
  store_->WriteString("DeleteFilteresFromServer", "1");  // a text that reads as 1
  FiltersDialog& d = Dialog();
  EXPECT_EQ(d.Names(), (QStringList{"Filter0", "ERROR", "Filter2"}));
  EXPECT_TRUE(d.findChild<QCheckBox*>("useFiltersBox")->isChecked());
  EXPECT_TRUE(d.findChild<QCheckBox*>("deleteFromServerBox")->isChecked());
  EXPECT_EQ(d.SelectedFilter(), -1);
  EXPECT_TRUE(d.findChild<QLineEdit*>("fromEdit")->text().isEmpty());
}

TEST_F(FiltersTest, SelectingARowShowsItsTexts) {
  Put(three_);
  store_->DeleteKey(FilterKey(2, "FilterSubject"));
  FiltersDialog& d = Dialog();
  // Clicks the centre of row 1 through the viewport, as a user would, rather than calling
  // SelectFilter.
  QTest::mouseClick(d.findChild<QTableWidget*>("filterList")->viewport(), Qt::LeftButton, {},
                    d.findChild<QTableWidget*>("filterList")
                        ->visualItemRect(d.findChild<QTableWidget*>("filterList")->item(1, 0))
                        .center());
  EXPECT_EQ(d.SelectedFilter(), 1);
  EXPECT_EQ(d.findChild<QLineEdit*>("fromEdit")->text(), "Bob <bob@example.org>");
  EXPECT_EQ(d.findChild<QLineEdit*>("subjectEdit")->text(), "Win");
  // Text typed for one filter stays with it when another is selected; the store hears of
  // it only at "Ok".
  d.findChild<QLineEdit*>("subjectEdit")->setText("typed");
  // Switching rows keeps "typed" with filter 1 inside the dialog only; At(1) below shows the store
  // still holds Win.
  d.SelectFilter(2);
  EXPECT_EQ(d.findChild<QLineEdit*>("fromEdit")->text(), "casino");
  // Filter 2's subject key was deleted, so the edit shows kNewFilterText.
  EXPECT_EQ(d.findChild<QLineEdit*>("subjectEdit")->text(), kNewFilterText);
  d.SelectFilter(1);
  EXPECT_EQ(d.findChild<QLineEdit*>("subjectEdit")->text(), "typed");
  EXPECT_EQ(At(1).subject, "Win");
}

// Without a selected filter there is nothing the edits could change.
TEST_F(FiltersTest, TheEditsServeOnlyASelectedFilter) {
  // The edits are disabled until a filter is selected, and Delete disables them again as it clears
  // the selection.
  Put(three_);
  FiltersDialog& d = Dialog();
  EXPECT_FALSE(d.findChild<QLineEdit*>("fromEdit")->isEnabled());
  EXPECT_FALSE(d.findChild<QLineEdit*>("subjectEdit")->isEnabled());
  d.SelectFilter(0);
  EXPECT_TRUE(d.findChild<QLineEdit*>("fromEdit")->isEnabled());
  EXPECT_TRUE(d.findChild<QLineEdit*>("subjectEdit")->isEnabled());
  d.findChild<QPushButton*>("deleteButton")->click();
  EXPECT_FALSE(d.findChild<QLineEdit*>("fromEdit")->isEnabled());
  EXPECT_FALSE(d.findChild<QLineEdit*>("subjectEdit")->isEnabled());
}

// On an empty store Add makes Filter0 and selects it with kNewFilterText in both edits; nothing is
// written until Ok stores FilterCount 0.
TEST_F(FiltersTest, AddOnAnEmptyStoreMakesFilterZero) {
  FiltersDialog& d = Dialog();
  d.findChild<QPushButton*>("addButton")->click();
  EXPECT_EQ(d.Names(), QStringList{"Filter0"});
  EXPECT_EQ(d.SelectedFilter(), 0);
  EXPECT_EQ(d.findChild<QLineEdit*>("fromEdit")->text(), kNewFilterText);
  EXPECT_EQ(d.findChild<QLineEdit*>("subjectEdit")->text(), kNewFilterText);
  EXPECT_TRUE(store_->Keys().isEmpty());
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(store_->ReadInteger("FilterCount", -9), 0);
  EXPECT_EQ(Filters(), (std::vector<Filter>{{"Filter0", kNewFilterText, kNewFilterText}}));
}

// The new filter becomes index 3 with default texts; filter 0's texts, shown in the edits at the
// time, are not copied into it.
TEST_F(FiltersTest, AddedFilterGetsNoTextsOfTheFilterSelectedBefore) {
  Put(three_);
  FiltersDialog& d = Dialog();
  d.SelectFilter(0);
  d.findChild<QPushButton*>("addButton")->click();
  EXPECT_EQ(d.SelectedFilter(), 3);
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(At(3), (Filter{"Filter3", kNewFilterText, kNewFilterText}));
  EXPECT_EQ(At(0), three_[0]);
}

// deleted is the row removed; left lists the indexes of three_ expected afterwards.
struct DeleteCase {
  const char* name;
  int deleted;
  std::vector<int> left;  // indexes of three_ that remain, in order
};

class FiltersDeleteTest : public FiltersTest, public ::testing::WithParamInterface<DeleteCase> {};

// Deleting Middle (1) and pressing Ok stores Filter0 at 0 and Filter2's name and texts at 1, with
// FilterCount 1. Index 2's old keys remain past the count, which is why At(2) still equals
// three_[2] in every case.
TEST_P(FiltersDeleteTest, ClosesTheGap) {
  Put(three_);
  FiltersDialog& d = Dialog();
  d.SelectFilter(GetParam().deleted);
  d.findChild<QPushButton*>("deleteButton")->click();
  EXPECT_EQ(Filters(), three_);  // nothing changes before "Ok"
  EXPECT_EQ(d.SelectedFilter(), -1);
  EXPECT_TRUE(d.findChild<QLineEdit*>("fromEdit")->text().isEmpty());
  EXPECT_TRUE(d.findChild<QLineEdit*>("subjectEdit")->text().isEmpty());
  d.findChild<QPushButton*>("okButton")->click();
  std::vector<Filter> expected;
  QStringList names;
  for (const int i : GetParam().left) {
    expected.push_back(three_[static_cast<std::size_t>(i)]);
    names << three_[static_cast<std::size_t>(i)].name;
  }
  EXPECT_EQ(Filters(), expected);
  EXPECT_EQ(d.Names(), names);
  // The keys of the former last index stay beyond "FilterCount".
  EXPECT_EQ(At(2), three_[2]);
  EXPECT_TRUE(dialogs_->Asked().empty());  // no question before deleting
}

INSTANTIATE_TEST_SUITE_P(Rows, FiltersDeleteTest,
                         ::testing::Values(DeleteCase{"First", 0, {1, 2}},
                                           DeleteCase{"Middle", 1, {0, 2}},
                                           DeleteCase{"Last", 2, {0, 1}}),
                         [](const ::testing::TestParamInfo<DeleteCase>& info) {
                           return info.param.name;
                         });

// With the only filter gone, Ok stores FilterCount -1; the second Delete, with nothing selected,
// changes nothing.
TEST_F(FiltersTest, DeletingTheOnlyFilterLeavesNone) {
  Put({three_[0]});
  FiltersDialog& d = Dialog();
  d.SelectFilter(0);
  d.findChild<QPushButton*>("deleteButton")->click();
  EXPECT_EQ(d.findChild<QTableWidget*>("filterList")->rowCount(), 0);
  // Nothing selected: a second "Delete" does nothing.
  d.findChild<QPushButton*>("deleteButton")->click();
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(store_->ReadInteger("FilterCount", -9), -1);
}

TEST_F(FiltersTest, DeleteWithoutASelectedRowDoesNothing) {
  Put(three_);
  FiltersDialog& d = Dialog();
  d.findChild<QPushButton*>("deleteButton")->click();
  EXPECT_EQ(Filters(), three_);
  EXPECT_EQ(d.findChild<QTableWidget*>("filterList")->rowCount(), 3);
}

// Three Adds give Filter0 to Filter2, and deleting row 0 leaves Filter1 and Filter2 with their
// names. The next Add lands at index 2 and is named Filter2 again, so two rows share the name and
// that name is stored at index 2.
TEST_F(FiltersTest, NamesMoveWithTheirFilters) {
  FiltersDialog& d = Dialog();
  for (int i = 0; i < 3; ++i) d.findChild<QPushButton*>("addButton")->click();
  d.SelectFilter(0);
  d.findChild<QPushButton*>("deleteButton")->click();
  d.findChild<QPushButton*>("addButton")->click();
  EXPECT_EQ(d.Names(), (QStringList{"Filter1", "Filter2", "Filter2"}));
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(store_->ReadInteger("FilterCount", -9), 2);
  EXPECT_EQ(At(2).name, "Filter2");
}

// Edits to two filters made before switching rows both reach the store at Ok; the switches are
// written as the texts 1 and 0, and the untouched filter 2 is written unchanged.
TEST_F(FiltersTest, OkWritesTheSwitchesAndEveryFilterAsShown) {
  Put(three_);
  FiltersDialog& d = Dialog();
  d.SelectFilter(1);
  d.findChild<QLineEdit*>("subjectEdit")->setText("Lottery");
  d.SelectFilter(0);
  d.findChild<QLineEdit*>("fromEdit")->setText("ann@example.net");
  d.findChild<QCheckBox*>("useFiltersBox")->setChecked(true);
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(At(0), (Filter{"Filter0", "ann@example.net", "Offer"}));
  EXPECT_EQ(At(1), (Filter{"Filter1", "Bob <bob@example.org>", "Lottery"}));
  EXPECT_EQ(store_->ReadString("UseFilters", "?"), "1");
  EXPECT_EQ(store_->ReadString("DeleteFilteresFromServer", "?"), "0");
  EXPECT_EQ(At(2), three_[2]);
}

// An emptied text is saved as shown: empty, it names no mail. A key that was missing is
// written as the dialog showed it.
TEST_F(FiltersTest, AnEmptiedTextIsSavedEmpty) {
  // Filter 2's cleared sender is stored as an empty text, not replaced by a default; filter 1's
  // missing subject, shown as kNewFilterText, is written as that text.
  Put(three_);
  store_->DeleteKey(FilterKey(1, "FilterSubject"));
  FiltersDialog& d = Dialog();
  d.SelectFilter(2);
  d.findChild<QLineEdit*>("fromEdit")->clear();
  d.findChild<QLineEdit*>("subjectEdit")->setText("Big Win");
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(At(2), (Filter{"Filter2", "", "Big Win"}));
  EXPECT_EQ(At(1), (Filter{"Filter1", "Bob <bob@example.org>", kNewFilterText}));
}

TEST_F(FiltersTest, OkWithoutASelectedFilterWritesOnlyTheSwitches) {
  // Text set into the disabled edit while nothing is selected must not create or change a filter.
  // On an empty store only the two switch keys appear, and a stored list stays as it was.
  for (const bool with_filters : {false, true}) {
    store_->Clear();
    if (with_filters) Put(three_);
    FiltersDialog& d = Dialog();
    d.findChild<QLineEdit*>("fromEdit")->setText("typed");
    d.findChild<QCheckBox*>("deleteFromServerBox")->setChecked(true);
    d.findChild<QPushButton*>("okButton")->click();
    QStringList expected = {"DeleteFilteresFromServer", "UseFilters"};
    if (with_filters) {
      EXPECT_EQ(Filters(), three_);
    } else {
      EXPECT_EQ(store_->Keys(), expected);
    }
    EXPECT_EQ(store_->ReadInteger("DeleteFilteresFromServer", 0), 1);
    EXPECT_EQ(store_->ReadInteger("UseFilters", 1), 0);
  }
}

// Delete, Add, typing and unchecking all stay inside the dialog: Escape rejects it, and the store
// keeps the three filters, has no index 3 and keeps UseFilters at 1.
TEST_F(FiltersTest, CancelLeavesTheStoreAsItWas) {
  Put(three_);
  store_->WriteInteger("UseFilters", 1);
  FiltersDialog& d = Dialog();
  d.SelectFilter(0);
  d.findChild<QPushButton*>("deleteButton")->click();
  d.findChild<QPushButton*>("addButton")->click();
  d.findChild<QLineEdit*>("fromEdit")->setText("typed");
  d.findChild<QCheckBox*>("useFiltersBox")->setChecked(false);
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(Filters(), three_);
  EXPECT_FALSE(store_->ValueExists(FilterKey(3, "FilterName")));
  EXPECT_EQ(store_->ReadInteger("UseFilters", 0), 1);
}

// The file is removed first, so what a fresh SettingsStore loads back can only be what
// OpenFiltersDialog saved. After Ok that includes the added filter and UseFilters, after Cancel
// neither; the dialog's result is returned either way.
TEST_F(FiltersTest, OpenerSavesTheStoreWhateverTheResult) {
  for (const bool ok : {false, true}) {
    QFile::remove(store_->FileName());
    WhenModal<FiltersDialog>([ok](FiltersDialog* d) {
      d->findChild<QPushButton*>("addButton")->click();
      (ok ? d->findChild<QPushButton*>("okButton") : d->findChild<QPushButton*>("cancelButton"))
          ->click();
    });
    EXPECT_EQ(OpenFiltersDialog(nullptr, *store_), ok ? QDialog::Accepted : QDialog::Rejected);
    SettingsStore saved(store_->FileName());
    saved.LoadFile();
    EXPECT_EQ(saved.ReadInteger("FilterCount", -9), ok ? 0 : -9);
    EXPECT_EQ(saved.ValueExists("UseFilters"), ok);
  }
}

// A filter made from a message: a text the message lacks shows as a new filter's.
TEST_F(FiltersTest, AddFilterFromMessageSelectsTheFilterItMade) {
  store_->WriteInteger("FilterCount", -4);  // below -1: no filter
  FiltersDialog& d = Dialog();
  // Each call adds and selects a filter; the second message has no sender, so its From edit shows
  // kNewFilterText and Ok stores that text.
  d.AddFilterFromMessage("Ann Archer <ann@example.org>", "Quarterly report");
  d.AddFilterFromMessage("", "Only subject");
  EXPECT_EQ(d.Names(), (QStringList{"Filter0", "Filter1"}));
  EXPECT_EQ(d.SelectedFilter(), 1);
  EXPECT_EQ(d.findChild<QLineEdit*>("fromEdit")->text(), kNewFilterText);
  EXPECT_EQ(d.findChild<QLineEdit*>("subjectEdit")->text(), "Only subject");
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(At(0), (Filter{"Filter0", "Ann Archer <ann@example.org>", "Quarterly report"}));
  EXPECT_EQ(At(1), (Filter{"Filter1", kNewFilterText, "Only subject"}));
  EXPECT_EQ(store_->ReadInteger("FilterCount", -9), 1);
}

// "Filters" and "Add To Filters" in the real main window, over the store of account "work".
class FiltersCommandTest : public StoreWindowTest {
 protected:
  // Reads the account store back from disk into a new SettingsStore, so checks see only what the
  // window saved, not state still held in memory.
  std::unique_ptr<SettingsStore> Saved() const {
    auto saved = std::make_unique<SettingsStore>(home_.path() + "/Torvane.cfg");
    saved->LoadFile();
    return saved;
  }
};

// Each path opens the dialog once, counted by opened; the toolbar run cancels and the menu run
// accepts.
TEST_F(FiltersCommandTest, ToolbarAndMenuOpenTheDialog) {
  MainWindow& form = Window();
  int opened = 0;
  for (const bool by_menu : {false, true}) {
    WhenModal<FiltersDialog>([&opened, by_menu](FiltersDialog* d) {
      ++opened;
      d->findChild<QPushButton*>("addButton")->click();
      d->findChild<QPushButton*>(by_menu ? "okButton" : "cancelButton")->click();
    });
    if (by_menu) {
      ControlOf<QAction>(form, "filtersAction")->trigger();
    } else {
      ControlOf<QToolButton>(form, "filtersButton")->click();
    }
    // "Add" then "Cancel" keeps no filter; "Add" then "Ok" keeps the one added.
    EXPECT_EQ(Saved()->ReadInteger("FilterCount", -9), by_menu ? 0 : -9);
  }
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(ControlOf<QToolButton>(form, "filtersButton")->toolTip(), "Filters");
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
}

// The user's steps in the window: Add, type a sender, Add, type a subject, click the first
// filter, Ok: both filters keep what was typed for them.
TEST_F(FiltersCommandTest, TextTypedForEachFilterIsSavedByOk) {
  MainWindow& form = Window();
  // Focus and selectAll make the typed keys replace the kNewFilterText that Add put in the edit
  // rather than append to it.
  const auto type_into = [](QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  };
  QString first_shown;
  // The click on row 0 must show the sender typed for that filter, not the text of filter 1, which
  // was selected; first_shown keeps it for checking after the dialog closes.
  WhenModal<FiltersDialog>([&](FiltersDialog* d) {
    auto* list = d->findChild<QTableWidget*>("filterList");
    QTest::mouseClick(d->findChild<QPushButton*>("addButton"), Qt::LeftButton);
    type_into(d->findChild<QLineEdit*>("fromEdit"), "spamshop.test");
    QTest::mouseClick(d->findChild<QPushButton*>("addButton"), Qt::LeftButton);
    type_into(d->findChild<QLineEdit*>("subjectEdit"), "lottery");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0, 0)).center());
    first_shown = d->findChild<QLineEdit*>("fromEdit")->text();
    QTest::mouseClick(d->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  });
  ControlOf<QToolButton>(form, "filtersButton")->click();
  EXPECT_EQ(first_shown, "spamshop.test");
  auto saved = Saved();
  // Each filter keeps only what was typed for it; its other text stays kNewFilterText.
  EXPECT_EQ(saved->ReadInteger("FilterCount", -9), 1);
  EXPECT_EQ(saved->ReadString(FilterKey(0, "FilterSender"), ""), "spamshop.test");
  EXPECT_EQ(saved->ReadString(FilterKey(0, "FilterSubject"), ""), kNewFilterText);
  EXPECT_EQ(saved->ReadString(FilterKey(1, "FilterSender"), ""), kNewFilterText);
  EXPECT_EQ(saved->ReadString(FilterKey(1, "FilterSubject"), ""), "lottery");
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
}

TEST_F(FiltersCommandTest, AddToFiltersShowsTheNewFilterSelectedAndCancelDropsIt) {
  MainWindow& form = Window();
  form.Settings().WriteInteger("DeleteFilteresFromServer", 1);
  // Row 0 of account 0's IN folder must have a sender with an angle-bracket address, so the test
  // sees the full From text carried over, not just the address.
  SelectFolder(0, "IN");
  form.FolderView().SelectRowAtPosition(0);
  const QString who = SelectedText(mcWho);
  const QString subject = SelectedText(mcSubject);
  ASSERT_TRUE(who.contains('<')) << who.toStdString();
  QStringList names;
  bool delete_box = false;
  int selected = -1;
  QString shown_sender;
  QString shown_subject;
  WhenModal<FiltersDialog>([&](FiltersDialog* d) {
    names = d->Names();
    delete_box = d->findChild<QCheckBox*>("deleteFromServerBox")->isChecked();
    selected = d->SelectedFilter();
    shown_sender = d->findChild<QLineEdit*>("fromEdit")->text();
    shown_subject = d->findChild<QLineEdit*>("subjectEdit")->text();
    d->findChild<QPushButton*>("cancelButton")->click();
  });
  // The dialog opens on a new Filter0 made from the selected message, with the delete box
  // reflecting the stored 1. Cancel leaves no filter key on disk, while the switch already stored
  // stays.
  ControlOf<QAction>(form, "addToFiltersAction")->trigger();
  EXPECT_EQ(names, QStringList{"Filter0"});
  EXPECT_TRUE(delete_box);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(shown_sender, who);
  EXPECT_EQ(shown_subject, subject);
  auto saved = Saved();
  EXPECT_FALSE(saved->ValueExists("FilterCount"));
  EXPECT_FALSE(saved->ValueExists(FilterKey(0, "FilterName")));
  EXPECT_FALSE(saved->ValueExists(FilterKey(0, "FilterSender")));
  EXPECT_EQ(saved->ReadInteger("DeleteFilteresFromServer", 0), 1);
}

// Ok with the delete box untouched must write back the stored 1, and the filter made from row 1 is
// saved as Filter0 with that message's subject.
TEST_F(FiltersCommandTest, OkAfterAddToFiltersKeepsTheDeleteSwitchAsStored) {
  MainWindow& form = Window();
  form.Settings().WriteInteger("DeleteFilteresFromServer", 1);
  SelectFolder(0, "IN");
  form.FolderView().SelectRowAtPosition(1);
  WhenModal<FiltersDialog>([](FiltersDialog* d) {
    // The new filter is the last row, selected.
    EXPECT_EQ(d->SelectedFilter(), d->findChild<QTableWidget*>("filterList")->rowCount() - 1);
    d->findChild<QPushButton*>("okButton")->click();
  });
  ControlOf<QAction>(form, "addToFiltersAction")->trigger();
  auto saved = Saved();
  EXPECT_EQ(saved->ReadInteger("DeleteFilteresFromServer", 0), 1);
  EXPECT_EQ(saved->ReadInteger("FilterCount", -9), 0);
  EXPECT_EQ(saved->ReadString(FilterKey(0, "FilterName"), ""), "Filter0");
  EXPECT_EQ(saved->ReadString(FilterKey(0, "FilterSubject"), ""), SelectedText(mcSubject));
}

TEST_F(FiltersCommandTest, AddToFiltersInOutTakesTheRecipients) {
  MainWindow& form = Window();
  SelectFolder(0, "OUT");
  ASSERT_GT(form.FolderView().ListModel().rowCount(), 0);
  form.FolderView().SelectRowAtPosition(0);
  WhenModal<FiltersDialog>(
      [](FiltersDialog* d) { d->findChild<QPushButton*>("okButton")->click(); });
  ControlOf<QAction>(form, "addToFiltersAction")->trigger();
  EXPECT_EQ(Saved()->ReadString(FilterKey(0, "FilterSender"), ""), "ann@example.org");
}

// Account home's IN folder is empty, so Add To Filters must neither open the dialog nor write
// FilterCount.
TEST_F(FiltersCommandTest, AddToFiltersOnAnEmptyListDoesNothing) {
  MainWindow& form = Window();
  SelectFolder(1, "IN");  // account "home" has no messages
  ASSERT_EQ(form.FolderView().ListModel().rowCount(), 0);
  bool opened = false;
  const auto watch = torvane_test::WhileModalMayShow<FiltersDialog>([&opened](FiltersDialog* d) {
    opened = true;
    d->reject();
  });
  ControlOf<QAction>(form, "addToFiltersAction")->trigger();
  // Several event passes give a dialog opened through a queued call the chance to show before
  // opened is checked.
  for (int i = 0; i < 60; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(opened);
  EXPECT_FALSE(form.Settings().ValueExists("FilterCount"));
}

}  // namespace
