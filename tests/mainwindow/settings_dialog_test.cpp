/*
 * Tests for the settings dialog, which loads its check boxes, radio buttons and number edits from
 * a settings store and writes them back on "Ok". Each test points the program folder and the
 * autostart folder into a temporary folder, so the store file, the whitelist and the autostart
 * entry all live there. `Dialog()` builds a fresh dialog over the shared store, and `Forms()`
 * saves the store and reads the file back to see whether each key was written as an integer or as
 * text. `WhenModal` scripts the modal dialogs, and `ScopedScriptedDialogs` records the messages
 * the dialog reports. The last suite opens the dialog through the main window's toolbar button and
 * menu item.
 */
#include "mainwindow/settings_dialog.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <memory>

#include "mainwindow/main_window.h"
#include "mainwindow/whitelist_dialog.h"
#include "platform/autostart.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "program_folder_fixture.h"
#include "store/settings_store.h"
#include "tests/support/modal_dialog.h"
#include "tests/support/window_controls.h"

namespace {

// Every value of a settings file as "I:<number>" (written as an integer) or "S:<text>"
// (written as a text), by key.
std::map<QString, QString> StoredForms(const QString& settings_file) {
  // Each kept line has exactly three tab-separated fields: the type tag, the key and the value.
  // For example, "I", "RBLType", "0" gives forms["RBLType"] = "I:0".
  std::map<QString, QString> forms;
  QFile file(settings_file);
  // A missing or unreadable file gives an empty map, so a test comparing it with expected keys
  // fails instead of crashing.
  if (!file.open(QIODevice::ReadOnly)) return forms;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split('\t');
    // This skips the empty piece after the final newline, and any line that does not split into
    // exactly three fields.
    if (fields.size() != 3) continue;
    forms[QString::fromUtf8(fields[1])] =
        QString::fromUtf8(fields[0]) + ":" + QString::fromUtf8(fields[2]);
  }
  return forms;
}

using torvane_test::WhenModal;

// A settings store in a temporary program folder, the autostart folder beside it, and the
// scripted dialog service.
class SettingsDialogTest : public ::testing::Test {
 protected:
  // The old program folder is saved before it is redirected, so TearDown can restore it. The store
  // is created but never loaded, and its file does not exist yet, so each test starts from an
  // empty store.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    old_folder_ = ProgramFolder();
    SetProgramFolder(dir_.path());
    autostart_ = dir_.path() + "/autostart";
    SetAutostartFolder(autostart_);
    store_ = std::make_unique<SettingsStore>(dir_.path() + "/" + kSettingsFileName);
  }
  void TearDown() override {
    // The dialog is destroyed first, while the redirected folders are still in force. An empty
    // autostart folder is then passed to drop the override.
    dialog_.reset();
    SetAutostartFolder({});
    SetProgramFolder(old_folder_);
  }

  SettingsDialog& Dialog() {
    // Each call destroys the previous dialog, so a reference returned earlier becomes dangling.
    // Tests that reopen the dialog therefore take a new reference. The store is passed by pointer
    // and stays owned by the fixture.
    dialog_ = std::make_unique<SettingsDialog>(nullptr, store_.get());
    dialog_->LoadFromStore();
    return *dialog_;
  }

  // The values the store holds, by key, in their stored form.
  std::map<QString, QString> Forms() {
    // StoredForms reads the file, not the store in memory, so each call saves first.
    store_->SaveFile();
    return StoredForms(store_->FileName());
  }

  // This is the entry file that tests expect "Ok" to write into, or remove from, the autostart
  // folder.
  QString EntryFile() const { return autostart_ + "/Torvane.desktop"; }

  QTemporaryDir dir_;
  QString old_folder_;
  QString autostart_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<SettingsDialog> dialog_;
  ScopedScriptedDialogs dialogs_;
};

TEST_F(SettingsDialogTest, DefaultValues) {
  SettingsDialog& d = Dialog();
  EXPECT_EQ(d.windowTitle(), "Settings");
  ASSERT_EQ(d.findChild<QTabWidget*>("pages")->count(), 3);
  EXPECT_EQ(d.findChild<QTabWidget*>("pages")->tabText(0), "General");
  EXPECT_EQ(d.findChild<QTabWidget*>("pages")->tabText(1), "Mail");
  EXPECT_EQ(d.findChild<QTabWidget*>("pages")->tabText(2), "Anti - Spam");
  EXPECT_EQ(d.findChild<QCheckBox*>("closeButtonMinimizesBox")->text(), "\"X\" Button Minimizes");
  EXPECT_EQ(d.findChild<QCheckBox*>("closeButtonMinimizesBox")->toolTip(),
            "If Checked the \"X\" button will minimize the application instead of closing it");
  EXPECT_EQ(d.findChild<QPushButton*>("okButton")->text(), "Ok");
  EXPECT_EQ(d.findChild<QPushButton*>("cancelButton")->text(), "Cancel");
  EXPECT_EQ(d.findChild<QPushButton*>("whitelistButton")->text(), "Manage Whitelist");
  EXPECT_EQ(d.findChild<QGroupBox*>("blacklistGroup")->title(), "Select Blacklist Type to Use");

  // With an empty store every box is clear, htmlAsTextBox included. An absent HtmlIsText is
  // therefore not read like a stored "0", which checks that box.
  for (QCheckBox* box : d.findChildren<QCheckBox*>()) {
    EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
  }
  // There are eleven boxes: the ten listed in the parameterised suite plus htmlAsTextBox.
  EXPECT_EQ(d.findChildren<QCheckBox*>().size(), 11);
  // Blacklist type 1 is the summit button. The group is disabled because the spam filter box is
  // clear.
  EXPECT_EQ(d.RBLType(), 1);
  EXPECT_TRUE(d.findChild<QRadioButton*>("summitBlacklistButton")->isChecked());
  EXPECT_FALSE(d.findChild<QGroupBox*>("blacklistGroup")->isEnabled());
  EXPECT_EQ(d.findChild<QLineEdit*>("deleteSpamDaysEdit")->text(), "15");
  EXPECT_EQ(d.findChild<QLineEdit*>("deleteTrashDaysEdit")->text(), "15");
  EXPECT_EQ(d.findChild<QLineEdit*>("skipSizeEdit")->text(), "100");
  for (QLineEdit* edit :
       {d.findChild<QLineEdit*>("deleteSpamDaysEdit"),
        d.findChild<QLineEdit*>("deleteTrashDaysEdit"), d.findChild<QLineEdit*>("skipSizeEdit")}) {
    EXPECT_FALSE(edit->isEnabled()) << edit->objectName().toStdString();
    // None of the three edits is required while its box is clear.
    EXPECT_FALSE(SettingsDialog::Required(edit));
  }
  // Loading writes nothing.
  EXPECT_TRUE(store_->Keys().isEmpty());
}

TEST_F(SettingsDialogTest, CannotBeResized) {
  SettingsDialog& d = Dialog();
  d.show();
  // Processing events lets the shown dialog settle its size before the fixed size is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_EQ(d.size(), d.minimumSize());
}

// `name` becomes the suffix of the test name, `key` is the store key, and `box` is the object name
// of the check box.
struct BoxCase {
  const char* name;
  const char* key;
  const char* box;
};

class SettingsBoxTest : public SettingsDialogTest, public ::testing::WithParamInterface<BoxCase> {};

// Each box shows its key: checked for 1 (stored as text or integer), clear otherwise.
TEST_P(SettingsBoxTest, ShowsItsKey) {
  // Only the value 1 checks a box, whether it is stored as text or as an integer. Both "0" and 2
  // leave it clear.
  const struct {
    std::function<void(SettingsStore&, const QString&)> write;
    bool checked;
  } values[] = {
      {[](SettingsStore& s, const QString& k) { s.WriteString(k, "1"); }, true},
      {[](SettingsStore& s, const QString& k) { s.WriteInteger(k, 1); }, true},
      {[](SettingsStore& s, const QString& k) { s.WriteString(k, "0"); }, false},
      {[](SettingsStore& s, const QString& k) { s.WriteInteger(k, 2); }, false},
  };
  for (const auto& value : values) {
    // The store is cleared each round so that only the one key is present. Dialog() then rebuilds
    // the dialog from it.
    store_->Clear();
    value.write(*store_, GetParam().key);
    SettingsDialog& d = Dialog();
    auto* box = d.findChild<QCheckBox*>(GetParam().box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->isChecked(), value.checked)
        << store_->ReadString(GetParam().key, "").toStdString();
    // One key affects only its own box; every other box stays clear.
    for (QCheckBox* other : d.findChildren<QCheckBox*>()) {
      if (other != box) {
        EXPECT_FALSE(other->isChecked()) << other->objectName().toStdString();
      }
    }
  }
}

// Each case's `name` names its instance, for example Keys/SettingsBoxTest.ShowsItsKey/UseRBL.
INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsBoxTest,
    ::testing::Values(BoxCase{"MinimizedOnStart", "MinimizedOnStart", "minimizedOnStartBox"},
                      BoxCase{"LoadWithWindows", "LoadWithWindows", "startWithSessionBox"},
                      BoxCase{"PlayWavesMinimized", "PlayWavesMinimized", "wavesOnlyMinimizedBox"},
                      BoxCase{"SkipMessage", "SkipMessage", "skipLargeMessagesBox"},
                      BoxCase{"XButtonMinimizes", "XButtonMinimizes", "closeButtonMinimizesBox"},
                      BoxCase{"UseRBL", "UseRBL", "useSpamFilterBox"},
                      BoxCase{"AutoDeleteSpam", "AutoDeleteSpam", "deleteSpamAfterBox"},
                      BoxCase{"AutoDeleteTrash", "AutoDeleteTrash", "deleteTrashAfterBox"},
                      BoxCase{"AutoDeleteFileAttach", "AutoDeleteFileAttach",
                              "deleteAttachmentsBox"},
                      BoxCase{"DeleteDetectedSpamfromServer", "DeleteDetectedSpamfromServer",
                              "deleteSpamFromServerBox"}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

TEST_F(SettingsDialogTest, HtmlAsTextIsCheckedWhenHtmlIsTextIsZero) {
  // HtmlIsText works the other way round from the other boxes: only "0" checks htmlAsTextBox, and
  // "1" or "2" leave it clear.
  for (const auto& [stored, checked] : {std::pair{"0", true}, {"1", false}, {"2", false}}) {
    store_->WriteString("HtmlIsText", stored);
    EXPECT_EQ(Dialog().findChild<QCheckBox*>("htmlAsTextBox")->isChecked(), checked) << stored;
  }
}

TEST_F(SettingsDialogTest, BlacklistChoiceFollowsRblTypeAndUseRbl) {
  const struct {
    int use_rbl;
    int rbl_type;
    int shown;
    bool enabled;
  } cases[] = {
      {1, 0, 0, true}, {1, 1, 1, true}, {0, 0, 0, false}, {1, 7, 1, true}, {1, -1, 1, true}};
  for (const auto& c : cases) {
    store_->WriteInteger("UseRBL", c.use_rbl);
    store_->WriteInteger("RBLType", c.rbl_type);
    SettingsDialog& d = Dialog();
    EXPECT_EQ(d.RBLType(), c.shown) << c.rbl_type;
    EXPECT_EQ(d.findChild<QGroupBox*>("blacklistGroup")->isEnabled(), c.enabled) << c.use_rbl;
    EXPECT_EQ(d.findChild<QRadioButton*>("extremeBlacklistButton")->isChecked(), c.shown == 0);
  }
}

TEST_F(SettingsDialogTest, EditsShowTheirKeysAndFollowTheirBoxes) {
  // SkipMessage is stored as text and AutoDeleteSpam as an integer, and both check their boxes.
  // AutoDeleteTrash is absent, so the trash edit shows the stored 30 but stays disabled.
  store_->WriteString("SkipMessage", "1");
  store_->WriteString("SkipMessageSize", "250");
  store_->WriteInteger("AutoDeleteSpam", 1);
  store_->WriteInteger("AutoDeleteSpamInterVal", 7);
  store_->WriteInteger("AutoDeleteTrashInterVal", 30);
  SettingsDialog& d = Dialog();
  EXPECT_EQ(d.findChild<QLineEdit*>("skipSizeEdit")->text(), "250");
  EXPECT_EQ(d.findChild<QLineEdit*>("deleteSpamDaysEdit")->text(), "7");
  EXPECT_EQ(d.findChild<QLineEdit*>("deleteTrashDaysEdit")->text(), "30");
  EXPECT_TRUE(d.findChild<QLineEdit*>("skipSizeEdit")->isEnabled());
  EXPECT_TRUE(SettingsDialog::Required(d.findChild<QLineEdit*>("skipSizeEdit")));
  EXPECT_TRUE(d.findChild<QLineEdit*>("deleteSpamDaysEdit")->isEnabled());
  EXPECT_FALSE(d.findChild<QLineEdit*>("deleteTrashDaysEdit")->isEnabled());

  // The boxes switch their edits (and the blacklist choice) as the user clicks them.
  const std::pair<QCheckBox*, QWidget*> pairs[] = {
      {d.findChild<QCheckBox*>("skipLargeMessagesBox"), d.findChild<QLineEdit*>("skipSizeEdit")},
      {d.findChild<QCheckBox*>("deleteSpamAfterBox"),
       d.findChild<QLineEdit*>("deleteSpamDaysEdit")},
      {d.findChild<QCheckBox*>("deleteTrashAfterBox"),
       d.findChild<QLineEdit*>("deleteTrashDaysEdit")},
      {d.findChild<QCheckBox*>("useSpamFilterBox"), d.findChild<QGroupBox*>("blacklistGroup")}};
  d.show();
  // The Mail page is made current, and each box's parent is shown, before the boxes are clicked.
  d.findChild<QTabWidget*>("pages")->setCurrentIndex(1);
  for (const auto& [box, follower] : pairs) {
    box->parentWidget()->show();
    // Two clicks move each box away from its loaded state and back, so both directions are
    // checked. For example, the skip box starts checked: the first click clears it and disables
    // its edit, and the second restores both.
    for (int click = 0; click < 2; ++click) {
      box->click();
      EXPECT_EQ(follower->isEnabled(), box->isChecked()) << box->objectName().toStdString();
      if (auto* edit = qobject_cast<QLineEdit*>(follower)) {
        EXPECT_EQ(SettingsDialog::Required(edit), box->isChecked());
      }
    }
  }
}

TEST_F(SettingsDialogTest, EditsTakeWholeNumbersOnly) {
  SettingsDialog& d = Dialog();
  d.show();
  d.findChild<QTabWidget*>("pages")->setCurrentIndex(1);
  // Checking the box enables the trash days edit, so the typed keys reach it.
  d.findChild<QCheckBox*>("deleteTrashAfterBox")->setChecked(true);
  const struct {
    const char* typed;
    const char* kept;
  } cases[] = {{"30", "30"},
               {"-5", "5"},
               {"1.5", "15"},
               {"12ab3", "123"},
               {"1234567890123", "1234567890"},
               {"2147483647", "2147483647"},  // the largest integer the store keeps
               {"2147483648", "214748364"},
               {"9999999999", "999999999"}};
  for (const auto& c : cases) {
    // The edit is cleared before each case so that earlier digits do not count toward the limit.
    d.findChild<QLineEdit*>("deleteTrashDaysEdit")->clear();
    QTest::keyClicks(d.findChild<QLineEdit*>("deleteTrashDaysEdit"), c.typed);
    EXPECT_EQ(d.findChild<QLineEdit*>("deleteTrashDaysEdit")->text(), c.kept) << c.typed;
  }
}

// Hand-edited values: the dialog opens on every one of them, shows each number within
// its meaning (the default for one that is no number), says once what it could not read,
// and "Ok" writes sound values.
TEST_F(SettingsDialogTest, OpensOnDamagedValuesAndShowsTheConversionErrorOnce) {
  // The spam interval is not a number, the trash interval is negative, UseRBL is text, RBLType is
  // out of range, and the size is the largest integer.
  store_->WriteString("AutoDeleteSpamInterVal", "two weeks");
  store_->WriteString("AutoDeleteTrashInterVal", "-40");
  store_->WriteString("UseRBL", "yes");
  store_->WriteInteger("RBLType", 7);
  store_->WriteInteger("SkipMessageSize", 2147483647);
  store_->WriteInteger("SkipMessage", 1);
  SettingsDialog& d = Dialog();
  // Exactly one message is reported, and it is about UseRBL, although the spam interval text is
  // not a number either.
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_EQ(dialogs_->Messages()[0], "'yes' is not a valid integer value");
  EXPECT_EQ(d.findChild<QLineEdit*>("deleteSpamDaysEdit")->text(), "15");
  // "-40" is shown as 0, "two weeks" is shown as the default 15, and RBLType 7 is shown as 1.
  EXPECT_EQ(d.findChild<QLineEdit*>("deleteTrashDaysEdit")->text(), "0");
  EXPECT_EQ(d.findChild<QLineEdit*>("skipSizeEdit")->text(), "2147483647");
  EXPECT_FALSE(d.findChild<QCheckBox*>("useSpamFilterBox")->isChecked());
  EXPECT_EQ(d.RBLType(), 1);
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(store_->ReadInteger("SkipMessageSize", 0), 2147483647);
  // "Ok" writes the clear filter box back as "0" and reports nothing further.
  EXPECT_EQ(store_->ReadString("UseRBL", ""), "0");
  EXPECT_EQ(dialogs_->Messages().size(), 1);
}

TEST_F(SettingsDialogTest, OkWritesEveryKeyInItsStoredForm) {
  SettingsDialog& d = Dialog();
  d.findChild<QCheckBox*>("minimizedOnStartBox")->setChecked(true);
  d.findChild<QCheckBox*>("wavesOnlyMinimizedBox")->setChecked(true);
  d.findChild<QCheckBox*>("skipLargeMessagesBox")->setChecked(true);
  d.findChild<QLineEdit*>("skipSizeEdit")->setText("250");
  d.findChild<QCheckBox*>("useSpamFilterBox")->setChecked(true);
  d.findChild<QRadioButton*>("extremeBlacklistButton")->setChecked(true);
  d.findChild<QCheckBox*>("deleteTrashAfterBox")->setChecked(true);
  d.findChild<QLineEdit*>("deleteTrashDaysEdit")->setText("30");
  d.findChild<QCheckBox*>("deleteSpamFromServerBox")->setChecked(true);
  d.findChild<QCheckBox*>("htmlAsTextBox")->setChecked(true);
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);

  // The general-page boxes, SkipMessage and SkipMessageSize are written as text, and the rest as
  // integers. HtmlIsText is "0" because its box is checked. AutoDeleteSpamInterVal is written as
  // 15 even though its box is clear, because its edit still holds the default.
  const std::map<QString, QString> expected = {
      {"MinimizedOnStart", "S:1"},
      {"LoadWithWindows", "S:0"},
      {"PlayWavesMinimized", "S:1"},
      {"SkipMessage", "S:1"},
      {"SkipMessageSize", "S:250"},
      {"XButtonMinimizes", "S:0"},
      {"UseRBL", "S:1"},
      {"RBLType", "I:0"},
      {"AutoDeleteSpamInterVal", "I:15"},
      {"AutoDeleteTrashInterVal", "I:30"},
      {"AutoDeleteSpam", "I:0"},
      {"AutoDeleteTrash", "I:1"},
      {"AutoDeleteFileAttach", "I:0"},
      {"DeleteDetectedSpamfromServer", "I:1"},
      {"HtmlIsText", "S:0"},
  };
  EXPECT_EQ(Forms(), expected);
  // A filled-in "Ok" asks the user nothing.
  EXPECT_TRUE(dialogs_->Asked().empty());
}

TEST_F(SettingsDialogTest, ReopeningShowsWhatOkLeft) {
  {
    SettingsDialog& d = Dialog();
    d.findChild<QCheckBox*>("deleteTrashAfterBox")->setChecked(true);
    d.findChild<QLineEdit*>("deleteTrashDaysEdit")->setText("30");
    d.findChild<QCheckBox*>("deleteAttachmentsBox")->setChecked(true);
    d.findChild<QCheckBox*>("useSpamFilterBox")->setChecked(true);
    d.findChild<QRadioButton*>("extremeBlacklistButton")->setChecked(true);
    // The block ends here, but the dialog stays alive in dialog_ until the next Dialog() call
    // replaces it.
    d.findChild<QPushButton*>("okButton")->click();
  }
  EXPECT_EQ(store_->ReadInteger("AutoDeleteTrash", 0), 1);
  EXPECT_EQ(store_->ReadInteger("AutoDeleteTrashInterVal", 15), 30);
  EXPECT_EQ(store_->ReadInteger("AutoDeleteFileAttach", 0), 1);
  SettingsDialog& again = Dialog();
  EXPECT_TRUE(again.findChild<QCheckBox*>("deleteTrashAfterBox")->isChecked());
  EXPECT_TRUE(again.findChild<QLineEdit*>("deleteTrashDaysEdit")->isEnabled());
  EXPECT_EQ(again.findChild<QLineEdit*>("deleteTrashDaysEdit")->text(), "30");
  EXPECT_TRUE(again.findChild<QCheckBox*>("deleteAttachmentsBox")->isChecked());
  EXPECT_FALSE(again.findChild<QCheckBox*>("deleteSpamAfterBox")->isChecked());
  // Choosing the extreme button was stored as 0, and reopening shows it again.
  EXPECT_EQ(again.RBLType(), 0);
  EXPECT_TRUE(again.findChild<QGroupBox*>("blacklistGroup")->isEnabled());
}

TEST_F(SettingsDialogTest, UncheckedSkipKeepsTheStoredSize) {
  store_->WriteString("SkipMessage", "1");
  store_->WriteString("SkipMessageSize", "250");
  SettingsDialog& d = Dialog();
  d.findChild<QCheckBox*>("skipLargeMessagesBox")->setChecked(false);
  d.findChild<QLineEdit*>("skipSizeEdit")->setText("999");
  d.findChild<QPushButton*>("okButton")->click();
  // With its box clear, the size edit is ignored: "999" is not written and the stored "250" stays.
  EXPECT_EQ(store_->ReadString("SkipMessage", ""), "0");
  EXPECT_EQ(store_->ReadString("SkipMessageSize", ""), "250");
}

TEST_F(SettingsDialogTest, EmptyDayEditsOfClearBoxesAreNotWritten) {
  store_->WriteInteger("AutoDeleteSpamInterVal", 9);
  SettingsDialog& d = Dialog();
  d.findChild<QLineEdit*>("deleteSpamDaysEdit")->clear();
  d.findChild<QLineEdit*>("deleteTrashDaysEdit")->clear();
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // An empty edit behind a clear box writes nothing. The stored 9 survives, and the absent trash
  // interval stays absent.
  EXPECT_EQ(Forms()["AutoDeleteSpamInterVal"], "I:9");
  EXPECT_EQ(Forms().count("AutoDeleteTrashInterVal"), 0u);
}

TEST_F(SettingsDialogTest, ARequiredEditLeftEmptyStopsOkBeforeAnythingIsWritten) {
  const struct {
    const char* box;
    const char* edit;
    const char* label;
  } cases[] = {{"skipLargeMessagesBox", "skipSizeEdit", "Skip Messages Over"},
               {"deleteSpamAfterBox", "deleteSpamDaysEdit", "Days"},
               {"deleteTrashAfterBox", "deleteTrashDaysEdit", "Days"}};
  for (const auto& c : cases) {
    // Each case starts from a store holding only Marker, so any write at all would show up in
    // Keys().
    store_->Clear();
    store_->WriteString("Marker", "kept");
    SettingsDialog& d = Dialog();
    d.show();
    d.findChild<QCheckBox*>("startWithSessionBox")
        ->setChecked(true);  // not even the autostart entry is written
    d.findChild<QCheckBox*>(c.box)->setChecked(true);
    auto* edit = d.findChild<QLineEdit*>(c.edit);
    edit->clear();
    // The count is taken before "Ok", so exactly one new prompt is expected, naming the edit's
    // label in quotes.
    const auto asked = dialogs_->Asked().size();
    d.findChild<QPushButton*>("okButton")->click();
    ASSERT_EQ(dialogs_->Asked().size(), asked + 1) << c.box;
    EXPECT_TRUE(dialogs_->Messages().last().contains(QString("\"") + c.label + "\""))
        << dialogs_->Messages().last().toStdString();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // The dialog stays open, rejected, on the Mail page, with Marker the only key and no autostart
    // entry.
    EXPECT_EQ(d.findChild<QTabWidget*>("pages")->currentIndex(), 1);
    EXPECT_EQ(store_->Keys(), QStringList{"Marker"});
    EXPECT_FALSE(QFileInfo::exists(EntryFile()));
    // With a value the same "Ok" goes through.
    QTest::keyClicks(edit, "20");
    d.findChild<QPushButton*>("okButton")->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(QFileInfo::exists(EntryFile()));
    QFile::remove(EntryFile());
  }
}

TEST_F(SettingsDialogTest, StartWithTheDesktopWritesOrRemovesTheEntryAtEveryOk) {
  SettingsDialog& d = Dialog();
  d.findChild<QCheckBox*>("startWithSessionBox")->setChecked(true);
  d.findChild<QPushButton*>("okButton")->click();
  ASSERT_TRUE(QFileInfo::exists(EntryFile()));
  QFile entry(EntryFile());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  // The program runs on a folder of its own (as with --home or TORVANE_HOME): started with
  // the desktop, it opens that folder again.
  EXPECT_TRUE(entry.readAll().contains(
      "Exec=" +
      DesktopEntryExec(QCoreApplication::applicationFilePath(), {"--home", dir_.path()}).toUtf8() +
      "\n"));
  entry.close();
  EXPECT_EQ(store_->ReadString("LoadWithWindows", ""), "1");

  SettingsDialog& again = Dialog();
  // The reopened dialog reads LoadWithWindows "1" back as a checked box. Clearing it and pressing
  // "Ok" removes the entry and writes "0".
  EXPECT_TRUE(again.findChild<QCheckBox*>("startWithSessionBox")->isChecked());
  again.findChild<QCheckBox*>("startWithSessionBox")->setChecked(false);
  again.findChild<QPushButton*>("okButton")->click();
  EXPECT_FALSE(QFileInfo::exists(EntryFile()));
  EXPECT_EQ(store_->ReadString("LoadWithWindows", ""), "0");
}

TEST_F(SettingsDialogTest, UncheckedStartRemovesAnEntryTheProgramNeverAdded) {
  // An empty entry is placed by hand. Because the box is clear at "Ok", the entry is removed
  // anyway.
  QDir().mkpath(autostart_);
  QFile entry(EntryFile());
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  entry.close();
  Dialog().findChild<QPushButton*>("okButton")->click();
  EXPECT_FALSE(QFileInfo::exists(EntryFile()));
}

TEST_F(SettingsDialogTest, AnEntryThatCannotBeWrittenIsReportedAndTheOtherKeysStillWritten) {
  // A file where the autostart folder should be.
  QFile blocker(autostart_);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  SettingsDialog& d = Dialog();
  d.findChild<QCheckBox*>("startWithSessionBox")->setChecked(true);
  d.findChild<QCheckBox*>("htmlAsTextBox")->setChecked(true);
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // The failure gives one message mentioning autostart, yet "Ok" is accepted and the other keys
  // are written. HtmlIsText is "0" because its box was checked.
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_TRUE(dialogs_->Messages()[0].contains("autostart"))
      << dialogs_->Messages()[0].toStdString();
  EXPECT_EQ(store_->ReadString("LoadWithWindows", ""), "1");
  EXPECT_EQ(store_->ReadString("HtmlIsText", ""), "0");
}

TEST_F(SettingsDialogTest, ManageWhitelistShowsTheWhitelistSorted) {
  QFile list(dir_.path() + "/whitelist.dat");
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  // The whitelist file sits in the program folder, one address per CRLF-terminated line, out of
  // order.
  list.write("zed@example.org\r\nAnn@example.org\r\nbob@example.org\r\n");
  list.close();
  SettingsDialog& d = Dialog();
  d.show();
  QStringList rows;
  // The handler is registered before the click because the click blocks in the modal whitelist
  // dialog until the handler rejects it.
  WhenModal<WhitelistDialog>([&rows](WhitelistDialog* whitelist) {
    rows = whitelist->Rows();
    whitelist->reject();
  });
  // Page 2, "Anti - Spam", holds the whitelist button.
  d.findChild<QTabWidget*>("pages")->setCurrentIndex(2);
  d.findChild<QPushButton*>("whitelistButton")->click();
  EXPECT_EQ(rows, (QStringList{"Ann@example.org", "bob@example.org", "zed@example.org"}));
  EXPECT_TRUE(d.isVisible());  // the settings dialog stays open
}

// "Ok" writes the lines the user left alone byte for byte, whatever charset they are in,
// so that the check's byte comparison with a sender still matches them; added lines are
// UTF-8.
TEST_F(SettingsDialogTest, WhitelistOkKeepsTheBytesOfUntouchedLines) {
  // These lines mix charsets on purpose: one is not UTF-8, one is valid UTF-8, and one ends with a
  // cut UTF-8 sequence.
  const QByteArray latin1 = "j\xF6rg@example.org";      // Windows-1252 "jörg"
  const QByteArray utf8 = "m\xC3\xBCller@example.org";  // UTF-8 "müller"
  const QByteArray broken = "caf\xC3@example.org";      // a cut UTF-8 sequence
  QFile list(dir_.path() + "/whitelist.dat");
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write(latin1 + "\r\n" + utf8 + "\r\n" + broken + "\r\n" + "zed@example.org\r\n");
  list.close();
  SettingsDialog& d = Dialog();
  d.show();
  // The handler adds one address typed as UTF-8 text and confirms, which rewrites the file while
  // the settings dialog waits.
  WhenModal<WhitelistDialog>([](WhitelistDialog* whitelist) {
    whitelist->findChild<QLineEdit*>("addressEdit")
        ->setText(QString::fromUtf8("\xC3\xA9lise@example.org"));
    whitelist->findChild<QPushButton*>("addButton")->click();
    whitelist->findChild<QPushButton*>("okButton")->click();
  });
  d.findChild<QTabWidget*>("pages")->setCurrentIndex(2);
  d.findChild<QPushButton*>("whitelistButton")->click();
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = list.readAll().split('\n');
  QList<QByteArray> written;
  for (const QByteArray& line : lines) {
    // Each line's CR is removed and empty pieces are skipped. Only membership is checked, so the
    // order the file is written in does not matter.
    if (!line.isEmpty()) written.append(line.chopped(line.endsWith('\r') ? 1 : 0));
  }
  // Five lines are expected: the four untouched lines plus the one added.
  EXPECT_EQ(written.size(), 5);
  for (const QByteArray& kept : {latin1, utf8, broken, QByteArray("zed@example.org"),
                                 QByteArray("\xC3\xA9lise@example.org")}) {
    EXPECT_TRUE(written.contains(kept)) << kept.toStdString();
  }
}

TEST_F(SettingsDialogTest, OpenerSavesTheStoreWhateverTheResult) {
  for (const bool ok : {false, true}) {
    // The old file is removed first, so what is read afterwards is only what this call saved.
    QFile::remove(store_->FileName());
    store_->WriteString("Marker", ok ? "ok" : "cancel");
    WhenModal<SettingsDialog>([ok](SettingsDialog* d) {
      d->findChild<QCheckBox*>("minimizedOnStartBox")->setChecked(true);
      (ok ? d->findChild<QPushButton*>("okButton") : d->findChild<QPushButton*>("cancelButton"))
          ->click();
    });
    // OpenSettingsDialog returns the dialog's result and saves the store either way. Marker, which
    // was set only in memory, reaches the file in both rounds.
    EXPECT_EQ(OpenSettingsDialog(nullptr, *store_), ok ? QDialog::Accepted : QDialog::Rejected);
    const auto saved = StoredForms(store_->FileName());
    EXPECT_EQ(saved.at("Marker"), ok ? "S:ok" : "S:cancel");
    // "Cancel" writes nothing.
    EXPECT_EQ(saved.count("MinimizedOnStart"), ok ? 1u : 0u);
  }
}

TEST_F(SettingsDialogTest, EscapeCancels) {
  SettingsDialog& d = Dialog();
  d.show();
  d.findChild<QCheckBox*>("minimizedOnStartBox")->setChecked(true);
  // Escape rejects and hides the dialog, and the store stays empty.
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_FALSE(d.isVisible());
  EXPECT_TRUE(store_->Keys().isEmpty());
}

// Through the main window: the toolbar button and the "Tools" menu item open the dialog,
// and the settings file holds what "Ok" wrote once it has closed.
class SettingsCommandTest : public ProgramFolderFixture {
 protected:
  void SetUp() override {
    ProgramFolderFixture::SetUp();
    // The autostart folder is redirected after the base SetUp and reset before the base TearDown,
    // in mirror order.
    SetAutostartFolder(folder_ + "autostart");
  }
  void TearDown() override {
    SetAutostartFolder({});
    ProgramFolderFixture::TearDown();
  }
};

TEST_F(SettingsCommandTest, ToolbarAndMenuOpenTheDialogAndTheFileIsSavedAfter) {
  MainWindow& form = StartMainWindow();
  form.show();
  // The null action stands for the toolbar button in the first round. The second round triggers
  // the "Tools" menu action.
  for (QAction* action :
       {static_cast<QAction*>(nullptr), ControlOf<QAction>(form, "settingsAction")}) {
    const bool by_menu = action != nullptr;
    bool shown = false;
    // Each opening must see the box clear. The file starts without XButtonMinimizes, and after the
    // first round the test writes "0" back into the window's store.
    WhenModal<SettingsDialog>([&shown, by_menu](SettingsDialog* d) {
      shown = true;
      EXPECT_FALSE(d->findChild<QCheckBox*>("closeButtonMinimizesBox")
                       ->isChecked());  // what the file held before
      d->findChild<QCheckBox*>("closeButtonMinimizesBox")->setChecked(!by_menu);
      d->findChild<QPushButton*>("okButton")->click();
    });
    if (by_menu) {
      action->trigger();
    } else {
      ControlOf<QToolButton>(form, "settingsButton")->click();
    }
    EXPECT_TRUE(shown);
    // The toolbar round checks the box and the file then holds "1". The menu round leaves it clear
    // and the file holds "0", which shows the file was saved after each "Ok".
    EXPECT_EQ(SavedSettings()->ReadString("XButtonMinimizes", ""), by_menu ? "0" : "1");
    form.Settings().WriteString("XButtonMinimizes", "0");
  }
  // The ampersand in the menu text gives the Settings item its keyboard mnemonic.
  EXPECT_EQ(ControlOf<QAction>(form, "settingsAction")->text(), "&Settings");
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
}

}  // namespace
