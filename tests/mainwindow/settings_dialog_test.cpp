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
  std::map<QString, QString> forms;
  QFile file(settings_file);
  if (!file.open(QIODevice::ReadOnly)) return forms;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split('\t');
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
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    old_folder_ = ProgramFolder();
    SetProgramFolder(dir_.path());
    autostart_ = dir_.path() + "/autostart";
    SetAutostartFolder(autostart_);
    store_ = std::make_unique<SettingsStore>(dir_.path() + "/" + kSettingsFileName);
  }
  void TearDown() override {
    dialog_.reset();
    SetAutostartFolder({});
    SetProgramFolder(old_folder_);
  }

  TForm6& Dialog() {
    dialog_ = std::make_unique<TForm6>(nullptr, store_.get());
    dialog_->LoadFromStore();
    return *dialog_;
  }

  // The values the store holds, by key, in their stored form.
  std::map<QString, QString> Forms() {
    store_->SaveFile();
    return StoredForms(store_->FileName());
  }

  QString EntryFile() const { return autostart_ + "/Torvane.desktop"; }

  QTemporaryDir dir_;
  QString old_folder_;
  QString autostart_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<TForm6> dialog_;
  ScopedScriptedDialogs dialogs_;
};

TEST_F(SettingsDialogTest, DefaultValues) {
  TForm6& d = Dialog();
  EXPECT_EQ(d.windowTitle(), "Settings");
  ASSERT_EQ(d.findChild<QTabWidget*>("JfPageControl1")->count(), 3);
  EXPECT_EQ(d.findChild<QTabWidget*>("JfPageControl1")->tabText(0), "General");
  EXPECT_EQ(d.findChild<QTabWidget*>("JfPageControl1")->tabText(1), "Mail");
  EXPECT_EQ(d.findChild<QTabWidget*>("JfPageControl1")->tabText(2), "Anti - Spam");
  EXPECT_EQ(d.findChild<QCheckBox*>("JfCheckBox5")->text(), "\"X\" Button Minimizes");
  EXPECT_EQ(d.findChild<QCheckBox*>("JfCheckBox5")->toolTip(),
            "If Checked the \"X\" button will minimize the application instead of closing it");
  EXPECT_EQ(d.findChild<QPushButton*>("JfBitBtn1")->text(), "Ok");
  EXPECT_EQ(d.findChild<QPushButton*>("JfBitBtn2")->text(), "Cancel");
  EXPECT_EQ(d.findChild<QPushButton*>("JfBitBtn3")->text(), "Manage Whitelist");
  EXPECT_EQ(d.findChild<QGroupBox*>("JfRadioGroup1")->title(), "Select Blacklist Type to Use");

  for (QCheckBox* box : d.findChildren<QCheckBox*>()) {
    EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
  }
  EXPECT_EQ(d.findChildren<QCheckBox*>().size(), 11);
  EXPECT_EQ(d.RBLType(), 1);
  EXPECT_TRUE(d.findChild<QRadioButton*>("JfRadioGroup1Item1")->isChecked());
  EXPECT_FALSE(d.findChild<QGroupBox*>("JfRadioGroup1")->isEnabled());
  EXPECT_EQ(d.findChild<QLineEdit*>("JfEdit1")->text(), "15");
  EXPECT_EQ(d.findChild<QLineEdit*>("JfEdit2")->text(), "15");
  EXPECT_EQ(d.findChild<QLineEdit*>("JfEdit11")->text(), "100");
  for (QLineEdit* edit : {d.findChild<QLineEdit*>("JfEdit1"), d.findChild<QLineEdit*>("JfEdit2"),
                          d.findChild<QLineEdit*>("JfEdit11")}) {
    EXPECT_FALSE(edit->isEnabled()) << edit->objectName().toStdString();
    EXPECT_FALSE(TForm6::Required(edit));
  }
  // Loading writes nothing.
  EXPECT_TRUE(store_->Keys().isEmpty());
}

TEST_F(SettingsDialogTest, CannotBeResized) {
  TForm6& d = Dialog();
  d.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_EQ(d.size(), d.minimumSize());
}

struct BoxCase {
  const char* name;
  const char* key;
  const char* box;
};

class SettingsBoxTest : public SettingsDialogTest, public ::testing::WithParamInterface<BoxCase> {};

// Each box shows its key: checked for 1 (stored as text or integer), clear otherwise.
TEST_P(SettingsBoxTest, ShowsItsKey) {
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
    store_->Clear();
    value.write(*store_, GetParam().key);
    TForm6& d = Dialog();
    auto* box = d.findChild<QCheckBox*>(GetParam().box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->isChecked(), value.checked)
        << store_->ReadString(GetParam().key, "").toStdString();
    for (QCheckBox* other : d.findChildren<QCheckBox*>()) {
      if (other != box) {
        EXPECT_FALSE(other->isChecked()) << other->objectName().toStdString();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsBoxTest,
    ::testing::Values(
        BoxCase{"MinimizedOnStart", "MinimizedOnStart", "JfCheckBox1"},
        BoxCase{"LoadWithWindows", "LoadWithWindows", "JfCheckBox2"},
        BoxCase{"PlayWavesMinimized", "PlayWavesMinimized", "JfCheckBox3"},
        BoxCase{"SkipMessage", "SkipMessage", "JfCheckBox4"},
        BoxCase{"XButtonMinimizes", "XButtonMinimizes", "JfCheckBox5"},
        BoxCase{"UseRBL", "UseRBL", "JfCheckBox6"},
        BoxCase{"AutoDeleteSpam", "AutoDeleteSpam", "JfCheckBox7"},
        BoxCase{"AutoDeleteTrash", "AutoDeleteTrash", "JfCheckBox8"},
        BoxCase{"AutoDeleteFileAttach", "AutoDeleteFileAttach", "JfCheckBoxDeleteFileAttachments"},
        BoxCase{"DeleteDetectedSpamfromServer", "DeleteDetectedSpamfromServer", "JfCheckBox9"}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

TEST_F(SettingsDialogTest, HtmlAsTextIsCheckedWhenHtmlIsTextIsZero) {
  for (const auto& [stored, checked] : {std::pair{"0", true}, {"1", false}, {"2", false}}) {
    store_->WriteString("HtmlIsText", stored);
    EXPECT_EQ(Dialog().findChild<QCheckBox*>("JfCheckBoxHTML")->isChecked(), checked) << stored;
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
    TForm6& d = Dialog();
    EXPECT_EQ(d.RBLType(), c.shown) << c.rbl_type;
    EXPECT_EQ(d.findChild<QGroupBox*>("JfRadioGroup1")->isEnabled(), c.enabled) << c.use_rbl;
    EXPECT_EQ(d.findChild<QRadioButton*>("JfRadioGroup1Item0")->isChecked(), c.shown == 0);
  }
}

TEST_F(SettingsDialogTest, EditsShowTheirKeysAndFollowTheirBoxes) {
  store_->WriteString("SkipMessage", "1");
  store_->WriteString("SkipMessageSize", "250");
  store_->WriteInteger("AutoDeleteSpam", 1);
  store_->WriteInteger("AutoDeleteSpamInterVal", 7);
  store_->WriteInteger("AutoDeleteTrashInterVal", 30);
  TForm6& d = Dialog();
  EXPECT_EQ(d.findChild<QLineEdit*>("JfEdit11")->text(), "250");
  EXPECT_EQ(d.findChild<QLineEdit*>("JfEdit1")->text(), "7");
  EXPECT_EQ(d.findChild<QLineEdit*>("JfEdit2")->text(), "30");
  EXPECT_TRUE(d.findChild<QLineEdit*>("JfEdit11")->isEnabled());
  EXPECT_TRUE(TForm6::Required(d.findChild<QLineEdit*>("JfEdit11")));
  EXPECT_TRUE(d.findChild<QLineEdit*>("JfEdit1")->isEnabled());
  EXPECT_FALSE(d.findChild<QLineEdit*>("JfEdit2")->isEnabled());

  // The boxes switch their edits (and the blacklist choice) as the user clicks them.
  const std::pair<QCheckBox*, QWidget*> pairs[] = {
      {d.findChild<QCheckBox*>("JfCheckBox4"), d.findChild<QLineEdit*>("JfEdit11")},
      {d.findChild<QCheckBox*>("JfCheckBox7"), d.findChild<QLineEdit*>("JfEdit1")},
      {d.findChild<QCheckBox*>("JfCheckBox8"), d.findChild<QLineEdit*>("JfEdit2")},
      {d.findChild<QCheckBox*>("JfCheckBox6"), d.findChild<QGroupBox*>("JfRadioGroup1")}};
  d.show();
  d.findChild<QTabWidget*>("JfPageControl1")->setCurrentIndex(1);
  for (const auto& [box, follower] : pairs) {
    box->parentWidget()->show();
    for (int click = 0; click < 2; ++click) {
      box->click();
      EXPECT_EQ(follower->isEnabled(), box->isChecked()) << box->objectName().toStdString();
      if (auto* edit = qobject_cast<QLineEdit*>(follower)) {
        EXPECT_EQ(TForm6::Required(edit), box->isChecked());
      }
    }
  }
}

TEST_F(SettingsDialogTest, EditsTakeWholeNumbersOnly) {
  TForm6& d = Dialog();
  d.show();
  d.findChild<QTabWidget*>("JfPageControl1")->setCurrentIndex(1);
  d.findChild<QCheckBox*>("JfCheckBox8")->setChecked(true);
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
    d.findChild<QLineEdit*>("JfEdit2")->clear();
    QTest::keyClicks(d.findChild<QLineEdit*>("JfEdit2"), c.typed);
    EXPECT_EQ(d.findChild<QLineEdit*>("JfEdit2")->text(), c.kept) << c.typed;
  }
}

// Hand-edited values: the dialog opens on every one of them, shows each number within
// its meaning (the default for one that is no number), says once what it could not read,
// and "Ok" writes sound values.
TEST_F(SettingsDialogTest, OpensOnDamagedValuesAndShowsTheConversionErrorOnce) {
  store_->WriteString("AutoDeleteSpamInterVal", "two weeks");
  store_->WriteString("AutoDeleteTrashInterVal", "-40");
  store_->WriteString("UseRBL", "yes");
  store_->WriteInteger("RBLType", 7);
  store_->WriteInteger("SkipMessageSize", 2147483647);
  store_->WriteInteger("SkipMessage", 1);
  TForm6& d = Dialog();
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_EQ(dialogs_->Messages()[0], "'yes' is not a valid integer value");
  EXPECT_EQ(d.findChild<QLineEdit*>("JfEdit1")->text(), "15");
  EXPECT_EQ(d.findChild<QLineEdit*>("JfEdit2")->text(), "0");
  EXPECT_EQ(d.findChild<QLineEdit*>("JfEdit11")->text(), "2147483647");
  EXPECT_FALSE(d.findChild<QCheckBox*>("JfCheckBox6")->isChecked());
  EXPECT_EQ(d.RBLType(), 1);
  d.findChild<QPushButton*>("JfBitBtn1")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(store_->ReadInteger("SkipMessageSize", 0), 2147483647);
  EXPECT_EQ(store_->ReadString("UseRBL", ""), "0");
  EXPECT_EQ(dialogs_->Messages().size(), 1);
}

TEST_F(SettingsDialogTest, OkWritesEveryKeyInItsStoredForm) {
  TForm6& d = Dialog();
  d.findChild<QCheckBox*>("JfCheckBox1")->setChecked(true);
  d.findChild<QCheckBox*>("JfCheckBox3")->setChecked(true);
  d.findChild<QCheckBox*>("JfCheckBox4")->setChecked(true);
  d.findChild<QLineEdit*>("JfEdit11")->setText("250");
  d.findChild<QCheckBox*>("JfCheckBox6")->setChecked(true);
  d.findChild<QRadioButton*>("JfRadioGroup1Item0")->setChecked(true);
  d.findChild<QCheckBox*>("JfCheckBox8")->setChecked(true);
  d.findChild<QLineEdit*>("JfEdit2")->setText("30");
  d.findChild<QCheckBox*>("JfCheckBox9")->setChecked(true);
  d.findChild<QCheckBox*>("JfCheckBoxHTML")->setChecked(true);
  d.findChild<QPushButton*>("JfBitBtn1")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);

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
  EXPECT_TRUE(dialogs_->Asked().empty());
}

TEST_F(SettingsDialogTest, ReopeningShowsWhatOkLeft) {
  {
    TForm6& d = Dialog();
    d.findChild<QCheckBox*>("JfCheckBox8")->setChecked(true);
    d.findChild<QLineEdit*>("JfEdit2")->setText("30");
    d.findChild<QCheckBox*>("JfCheckBoxDeleteFileAttachments")->setChecked(true);
    d.findChild<QCheckBox*>("JfCheckBox6")->setChecked(true);
    d.findChild<QRadioButton*>("JfRadioGroup1Item0")->setChecked(true);
    d.findChild<QPushButton*>("JfBitBtn1")->click();
  }
  EXPECT_EQ(store_->ReadInteger("AutoDeleteTrash", 0), 1);
  EXPECT_EQ(store_->ReadInteger("AutoDeleteTrashInterVal", 15), 30);
  EXPECT_EQ(store_->ReadInteger("AutoDeleteFileAttach", 0), 1);
  TForm6& again = Dialog();
  EXPECT_TRUE(again.findChild<QCheckBox*>("JfCheckBox8")->isChecked());
  EXPECT_TRUE(again.findChild<QLineEdit*>("JfEdit2")->isEnabled());
  EXPECT_EQ(again.findChild<QLineEdit*>("JfEdit2")->text(), "30");
  EXPECT_TRUE(again.findChild<QCheckBox*>("JfCheckBoxDeleteFileAttachments")->isChecked());
  EXPECT_FALSE(again.findChild<QCheckBox*>("JfCheckBox7")->isChecked());
  EXPECT_EQ(again.RBLType(), 0);
  EXPECT_TRUE(again.findChild<QGroupBox*>("JfRadioGroup1")->isEnabled());
}

TEST_F(SettingsDialogTest, UncheckedSkipKeepsTheStoredSize) {
  store_->WriteString("SkipMessage", "1");
  store_->WriteString("SkipMessageSize", "250");
  TForm6& d = Dialog();
  d.findChild<QCheckBox*>("JfCheckBox4")->setChecked(false);
  d.findChild<QLineEdit*>("JfEdit11")->setText("999");
  d.findChild<QPushButton*>("JfBitBtn1")->click();
  EXPECT_EQ(store_->ReadString("SkipMessage", ""), "0");
  EXPECT_EQ(store_->ReadString("SkipMessageSize", ""), "250");
}

TEST_F(SettingsDialogTest, EmptyDayEditsOfClearBoxesAreNotWritten) {
  store_->WriteInteger("AutoDeleteSpamInterVal", 9);
  TForm6& d = Dialog();
  d.findChild<QLineEdit*>("JfEdit1")->clear();
  d.findChild<QLineEdit*>("JfEdit2")->clear();
  d.findChild<QPushButton*>("JfBitBtn1")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(Forms()["AutoDeleteSpamInterVal"], "I:9");
  EXPECT_EQ(Forms().count("AutoDeleteTrashInterVal"), 0u);
}

TEST_F(SettingsDialogTest, ARequiredEditLeftEmptyStopsOkBeforeAnythingIsWritten) {
  const struct {
    const char* box;
    const char* edit;
    const char* label;
  } cases[] = {{"JfCheckBox4", "JfEdit11", "Skip Messages Over"},
               {"JfCheckBox7", "JfEdit1", "Days"},
               {"JfCheckBox8", "JfEdit2", "Days"}};
  for (const auto& c : cases) {
    store_->Clear();
    store_->WriteString("Marker", "kept");
    TForm6& d = Dialog();
    d.show();
    d.findChild<QCheckBox*>("JfCheckBox2")
        ->setChecked(true);  // not even the autostart entry is written
    d.findChild<QCheckBox*>(c.box)->setChecked(true);
    auto* edit = d.findChild<QLineEdit*>(c.edit);
    edit->clear();
    const auto asked = dialogs_->Asked().size();
    d.findChild<QPushButton*>("JfBitBtn1")->click();
    ASSERT_EQ(dialogs_->Asked().size(), asked + 1) << c.box;
    EXPECT_TRUE(dialogs_->Messages().last().contains(QString("\"") + c.label + "\""))
        << dialogs_->Messages().last().toStdString();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.findChild<QTabWidget*>("JfPageControl1")->currentIndex(), 1);
    EXPECT_EQ(store_->Keys(), QStringList{"Marker"});
    EXPECT_FALSE(QFileInfo::exists(EntryFile()));
    // With a value the same "Ok" goes through.
    QTest::keyClicks(edit, "20");
    d.findChild<QPushButton*>("JfBitBtn1")->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(QFileInfo::exists(EntryFile()));
    QFile::remove(EntryFile());
  }
}

TEST_F(SettingsDialogTest, StartWithTheDesktopWritesOrRemovesTheEntryAtEveryOk) {
  TForm6& d = Dialog();
  d.findChild<QCheckBox*>("JfCheckBox2")->setChecked(true);
  d.findChild<QPushButton*>("JfBitBtn1")->click();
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

  TForm6& again = Dialog();
  EXPECT_TRUE(again.findChild<QCheckBox*>("JfCheckBox2")->isChecked());
  again.findChild<QCheckBox*>("JfCheckBox2")->setChecked(false);
  again.findChild<QPushButton*>("JfBitBtn1")->click();
  EXPECT_FALSE(QFileInfo::exists(EntryFile()));
  EXPECT_EQ(store_->ReadString("LoadWithWindows", ""), "0");
}

TEST_F(SettingsDialogTest, UncheckedStartRemovesAnEntryTheProgramNeverAdded) {
  QDir().mkpath(autostart_);
  QFile entry(EntryFile());
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  entry.close();
  Dialog().findChild<QPushButton*>("JfBitBtn1")->click();
  EXPECT_FALSE(QFileInfo::exists(EntryFile()));
}

TEST_F(SettingsDialogTest, AnEntryThatCannotBeWrittenIsReportedAndTheOtherKeysStillWritten) {
  // A file where the autostart folder should be.
  QFile blocker(autostart_);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  TForm6& d = Dialog();
  d.findChild<QCheckBox*>("JfCheckBox2")->setChecked(true);
  d.findChild<QCheckBox*>("JfCheckBoxHTML")->setChecked(true);
  d.findChild<QPushButton*>("JfBitBtn1")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_TRUE(dialogs_->Messages()[0].contains("autostart"))
      << dialogs_->Messages()[0].toStdString();
  EXPECT_EQ(store_->ReadString("LoadWithWindows", ""), "1");
  EXPECT_EQ(store_->ReadString("HtmlIsText", ""), "0");
}

TEST_F(SettingsDialogTest, ManageWhitelistShowsTheWhitelistSorted) {
  QFile list(dir_.path() + "/whitelist.dat");
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write("zed@example.org\r\nAnn@example.org\r\nbob@example.org\r\n");
  list.close();
  TForm6& d = Dialog();
  d.show();
  QStringList rows;
  WhenModal<TForm14>([&rows](TForm14* whitelist) {
    rows = whitelist->Rows();
    whitelist->reject();
  });
  d.findChild<QTabWidget*>("JfPageControl1")->setCurrentIndex(2);
  d.findChild<QPushButton*>("JfBitBtn3")->click();
  EXPECT_EQ(rows, (QStringList{"Ann@example.org", "bob@example.org", "zed@example.org"}));
  EXPECT_TRUE(d.isVisible());  // the settings dialog stays open
}

// "Ok" writes the lines the user left alone byte for byte, whatever charset they are in,
// so that the check's byte comparison with a sender still matches them; added lines are
// UTF-8.
TEST_F(SettingsDialogTest, WhitelistOkKeepsTheBytesOfUntouchedLines) {
  const QByteArray latin1 = "j\xF6rg@example.org";      // Windows-1252 "jörg"
  const QByteArray utf8 = "m\xC3\xBCller@example.org";  // UTF-8 "müller"
  const QByteArray broken = "caf\xC3@example.org";      // a cut UTF-8 sequence
  QFile list(dir_.path() + "/whitelist.dat");
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write(latin1 + "\r\n" + utf8 + "\r\n" + broken + "\r\n" + "zed@example.org\r\n");
  list.close();
  TForm6& d = Dialog();
  d.show();
  WhenModal<TForm14>([](TForm14* whitelist) {
    whitelist->findChild<QLineEdit*>("JfEdit1")->setText(
        QString::fromUtf8("\xC3\xA9lise@example.org"));
    whitelist->findChild<QPushButton*>("JfBitBtn1")->click();
    whitelist->findChild<QPushButton*>("JfBitBtn4")->click();
  });
  d.findChild<QTabWidget*>("JfPageControl1")->setCurrentIndex(2);
  d.findChild<QPushButton*>("JfBitBtn3")->click();
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = list.readAll().split('\n');
  QList<QByteArray> written;
  for (const QByteArray& line : lines) {
    if (!line.isEmpty()) written.append(line.chopped(line.endsWith('\r') ? 1 : 0));
  }
  EXPECT_EQ(written.size(), 5);
  for (const QByteArray& kept : {latin1, utf8, broken, QByteArray("zed@example.org"),
                                 QByteArray("\xC3\xA9lise@example.org")}) {
    EXPECT_TRUE(written.contains(kept)) << kept.toStdString();
  }
}

TEST_F(SettingsDialogTest, OpenerSavesTheStoreWhateverTheResult) {
  for (const bool ok : {false, true}) {
    QFile::remove(store_->FileName());
    store_->WriteString("Marker", ok ? "ok" : "cancel");
    WhenModal<TForm6>([ok](TForm6* d) {
      d->findChild<QCheckBox*>("JfCheckBox1")->setChecked(true);
      (ok ? d->findChild<QPushButton*>("JfBitBtn1") : d->findChild<QPushButton*>("JfBitBtn2"))
          ->click();
    });
    EXPECT_EQ(OpenSettingsDialog(nullptr, *store_), ok ? QDialog::Accepted : QDialog::Rejected);
    const auto saved = StoredForms(store_->FileName());
    EXPECT_EQ(saved.at("Marker"), ok ? "S:ok" : "S:cancel");
    // "Cancel" writes nothing.
    EXPECT_EQ(saved.count("MinimizedOnStart"), ok ? 1u : 0u);
  }
}

TEST_F(SettingsDialogTest, EscapeCancels) {
  TForm6& d = Dialog();
  d.show();
  d.findChild<QCheckBox*>("JfCheckBox1")->setChecked(true);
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
    SetAutostartFolder(folder_ + "autostart");
  }
  void TearDown() override {
    SetAutostartFolder({});
    ProgramFolderFixture::TearDown();
  }
};

TEST_F(SettingsCommandTest, ToolbarAndMenuOpenTheDialogAndTheFileIsSavedAfter) {
  TForm1& form = StartMainWindow();
  form.show();
  for (QAction* action :
       {static_cast<QAction*>(nullptr), ControlOf<QAction>(form, "JfMenuItem32")}) {
    const bool by_menu = action != nullptr;
    bool shown = false;
    WhenModal<TForm6>([&shown, by_menu](TForm6* d) {
      shown = true;
      EXPECT_FALSE(
          d->findChild<QCheckBox*>("JfCheckBox5")->isChecked());  // what the file held before
      d->findChild<QCheckBox*>("JfCheckBox5")->setChecked(!by_menu);
      d->findChild<QPushButton*>("JfBitBtn1")->click();
    });
    if (by_menu) {
      action->trigger();
    } else {
      ControlOf<QToolButton>(form, "JfSpeedButton12")->click();
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(SavedSettings()->ReadString("XButtonMinimizes", ""), by_menu ? "0" : "1");
    form.Settings().WriteString("XButtonMinimizes", "0");
  }
  EXPECT_EQ(ControlOf<QAction>(form, "JfMenuItem32")->text(), "&Settings");
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
}

}  // namespace
