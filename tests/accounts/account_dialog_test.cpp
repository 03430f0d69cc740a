/*
 * Tests the account setup dialog and its file picker by driving their widgets and reading back
 * what lands in a settings store. Each test gets a fresh SettingsStore, a temporary directory set
 * as the program folder, muted sound, and a ScopedScriptedDialogs that records message boxes and
 * URL requests instead of showing them. Tests find widgets by object name, set text or press keys,
 * then click Ok or Cancel. They check the result with per-account keys built by Key, including
 * which keys were left unwritten. Picker tests open the picker through the dialog's "..." buttons
 * and run their checks in a callback while it is modal.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "accounts/account_dialog.h"
#include "accounts/account_file_picker.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "platform/sound.h"
#include "store/settings_store.h"
#include "tests/support/modal_dialog.h"
#include "tests/support/wait_until.h"

namespace {

// Builds the per-account setting name for account index n, so tests read and write the same keys
// the dialog uses.
QString Key(int n, const QString& name) {
  return AccountKey(n, name);
}

class AccountDialogTest : public ::testing::Test {
 protected:
  // ASSERT here stops the test before any dialog exists if the temporary directory could not be
  // made. The program folder is saved and then pointed at that directory, so folders the dialog
  // derives from it (the picker expects home_/waves/) are created in a place each test owns.
  // Muting WavePlayer lets the play button be clicked without sound.
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    old_folder_ = ProgramFolder();
    SetProgramFolder(home_.path());
    WavePlayer::SetMuted(true);
  }
  // Restores the saved program folder so later tests and suites start from the original value.
  void TearDown() override { SetProgramFolder(old_folder_); }

  // AddMode and AccountIndex are set before FillFromSettings, which runs last, so the widgets show
  // the stored or default values for that index and mode. The dialog has no parent; the returned
  // unique_ptr owns it.
  std::unique_ptr<AccountDialog> Dialog(bool add_mode, int index) {
    auto dialog = std::make_unique<AccountDialog>(nullptr, settings_);
    dialog->AddMode = add_mode;
    dialog->AccountIndex = index;
    dialog->FillFromSettings();
    return dialog;
  }

  // Fills every field the dialog always requires.
  static void FillRequired(AccountDialog& d, const QString& name = "Home") {
    // findChild returns null for an unknown object name, so a renamed widget makes this helper
    // crash rather than fail an expectation.
    d.findChild<QLineEdit*>("accountNameEdit")->setText(name);
    d.findChild<QLineEdit*>("incomingServerEdit")->setText("pop.example.org");
    d.findChild<QLineEdit*>("realNameEdit")->setText("Joe User");
    d.findChild<QLineEdit*>("userNameEdit")->setText("joe");
    d.findChild<QLineEdit*>("passwordEdit")->setText("s3cret");
    d.findChild<QLineEdit*>("outgoingServerEdit")->setText("smtp.example.org");
    d.findChild<QLineEdit*>("returnAddressEdit")->setText("joe@example.org");
  }

  // Removed with its contents when the fixture is destroyed; its path is the program folder for
  // the test.
  QTemporaryDir home_;
  QString old_folder_;
  // Starts empty in each test, which is why several tests can assert that Keys() is empty after a
  // refused or cancelled dialog.
  SettingsStore settings_;
  // Records each message the dialog shows and each URL it asks to open; the -> operator reaches
  // the recorder.
  ScopedScriptedDialogs dialogs_;
};

// An added account starts with an empty name, TLS for both directions with ports 995 and 465, a
// 300 check interval, a 30 timeout, 15 delete days, no action, and mail left on the server.
TEST_F(AccountDialogTest, DefaultValuesOfAnAddedAccount) {
  auto d = Dialog(true, 0);
  EXPECT_EQ(d->windowTitle(), "Account Setup");
  EXPECT_EQ(d->findChild<QLineEdit*>("accountNameEdit")->text(), "");
  EXPECT_EQ(d->findChild<QLineEdit*>("incomingPortEdit")->text(), "995");
  EXPECT_EQ(d->findChild<QLineEdit*>("outgoingPortEdit")->text(), "465");
  EXPECT_EQ(d->findChild<QComboBox*>("incomingSecurityBox")->currentText(), "TLS");
  EXPECT_EQ(d->findChild<QComboBox*>("outgoingSecurityBox")->currentText(), "TLS");
  EXPECT_EQ(d->findChild<QLineEdit*>("checkIntervalEdit")->text(), "300");
  EXPECT_EQ(d->findChild<QLineEdit*>("timeoutEdit")->text(), "30");
  EXPECT_EQ(d->findChild<QLineEdit*>("deleteAfterDaysEdit")->text(), "15");
  EXPECT_EQ(d->ActionValue(), naNone);
  EXPECT_TRUE(d->findChild<QCheckBox*>("leaveMailOnServerBox")->isChecked());
  EXPECT_FALSE(d->findChild<QCheckBox*>("deleteFromServerAfterBox")->isChecked());
  EXPECT_FALSE(d->findChild<QLineEdit*>("deleteAfterDaysEdit")->isEnabled());
  // The days field is both disabled and not required while the delete-after box is unchecked.
  EXPECT_FALSE(d->IsRequired(d->findChild<QLineEdit*>("deleteAfterDaysEdit")));
  EXPECT_FALSE(d->findChild<QCheckBox*>("playWaveOnceBox")->isChecked());
  EXPECT_EQ(d->findChild<QLineEdit*>("passwordEdit")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(d->findChild<QPushButton*>("okButton")->isDefault());
  // The seven fields FillRequired sets, plus the outgoing port, are required. Streaming the object
  // name labels which field failed.
  for (QWidget* f :
       {d->findChild<QLineEdit*>("accountNameEdit"), d->findChild<QLineEdit*>("incomingServerEdit"),
        d->findChild<QLineEdit*>("realNameEdit"), d->findChild<QLineEdit*>("userNameEdit"),
        d->findChild<QLineEdit*>("passwordEdit"), d->findChild<QLineEdit*>("outgoingServerEdit"),
        d->findChild<QLineEdit*>("returnAddressEdit"),
        d->findChild<QLineEdit*>("outgoingPortEdit")}) {
    EXPECT_TRUE(d->IsRequired(f)) << f->objectName().toStdString();
  }
  // The incoming port, check interval and timeout may stay blank; a later test shows blanks then
  // write nothing.
  for (QWidget* f :
       {d->findChild<QLineEdit*>("incomingPortEdit"), d->findChild<QLineEdit*>("checkIntervalEdit"),
        d->findChild<QLineEdit*>("timeoutEdit")})
    EXPECT_FALSE(d->IsRequired(f));
  // Each field carries its own help context number; the F1 test below checks that the same numbers
  // end up in the opened URL.
  EXPECT_EQ(d->HelpContext(d->findChild<QLineEdit*>("accountNameEdit")), 14);
  EXPECT_EQ(d->HelpContext(d->findChild<QLineEdit*>("realNameEdit")), 62);
  EXPECT_EQ(d->findChild<QLabel*>("trashDeletesFromServerLabel")->text(),
            "Mail Will Always Be Deleted From Server When Deleted From Trash Folder");
}

// One row of the action table. action is passed to SetActionValue as a plain int, 0 to 3 in the
// order of the case names below.
struct ActionCase {
  const char* name;
  int action;
  bool wave;     // once-only box, wave file, its button and the repeat period
  bool program;  // program and its button
};

class ActionRuleTest : public AccountDialogTest,
                       public ::testing::WithParamInterface<ActionCase> {};

// For each action, only its own group of fields is enabled and required. The wave group is enabled
// only for PlayWave, and the program group only for RunProgram. None and DefaultMailer disable and
// free both groups.
TEST_P(ActionRuleTest, FieldsFollowTheAction) {
  auto d = Dialog(true, 0);
  // Start from the opposite state so that every rule has to act.
  d->SetActionValue(GetParam().wave ? naRunProgram : naPlayWave);
  d->SetActionValue(GetParam().action);
  const ActionCase& c = GetParam();
  EXPECT_EQ(d->findChild<QCheckBox*>("playWaveOnceBox")->isEnabled(), c.wave);
  EXPECT_EQ(d->findChild<QLineEdit*>("waveFileEdit")->isEnabled(), c.wave);
  EXPECT_EQ(d->findChild<QPushButton*>("browseWaveButton")->isEnabled(), c.wave);
  EXPECT_EQ(d->findChild<QLineEdit*>("waveRepeatEdit")->isEnabled(), c.wave);
  EXPECT_EQ(d->IsRequired(d->findChild<QLineEdit*>("waveFileEdit")), c.wave);
  EXPECT_EQ(d->IsRequired(d->findChild<QLineEdit*>("waveRepeatEdit")), c.wave);
  EXPECT_EQ(d->findChild<QLineEdit*>("programEdit")->isEnabled(), c.program);
  EXPECT_EQ(d->findChild<QPushButton*>("browseProgramButton")->isEnabled(), c.program);
  EXPECT_EQ(d->IsRequired(d->findChild<QLineEdit*>("programEdit")), c.program);
}

// The lambda names each instance after its case, so a failure reads as, for example,
// Actions/ActionRuleTest.FieldsFollowTheAction/PlayWave.
INSTANTIATE_TEST_SUITE_P(Actions, ActionRuleTest,
                         ::testing::Values(ActionCase{"None", 0, false, false},
                                           ActionCase{"PlayWave", 1, true, false},
                                           ActionCase{"RunProgram", 2, false, true},
                                           ActionCase{"DefaultMailer", 3, false, false}),
                         [](const auto& info) { return info.param.name; });

// Checking the box alone, with no further call, enables the days field and makes it required.
// Unchecking it reverses both, so the dialog follows the box's own state change.
TEST_F(AccountDialogTest, DeleteFromServerBoxMakesTheDaysRequired) {
  auto d = Dialog(true, 0);
  d->findChild<QCheckBox*>("deleteFromServerAfterBox")->setChecked(true);
  EXPECT_TRUE(d->findChild<QLineEdit*>("deleteAfterDaysEdit")->isEnabled());
  EXPECT_TRUE(d->IsRequired(d->findChild<QLineEdit*>("deleteAfterDaysEdit")));
  d->findChild<QCheckBox*>("deleteFromServerAfterBox")->setChecked(false);
  EXPECT_FALSE(d->findChild<QLineEdit*>("deleteAfterDaysEdit")->isEnabled());
  EXPECT_FALSE(d->IsRequired(d->findChild<QLineEdit*>("deleteAfterDaysEdit")));
}

// Ok with one required field cleared keeps the dialog open with result Rejected and writes no key.
// It shows exactly one message, which quotes that field's label.
TEST_F(AccountDialogTest, AnEmptyRequiredFieldRefusesOkAndWritesNothing) {
  auto d = Dialog(true, 0);
  FillRequired(*d);
  d->findChild<QLineEdit*>("userNameEdit")->clear();
  // Shown so that isVisible and the focus check below mean something.
  d->show();
  d->findChild<QPushButton*>("okButton")->click();
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_TRUE(settings_.Keys().isEmpty());
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_TRUE(dialogs_->Messages()[0].contains("\"User Name\""))
      << dialogs_->Messages()[0].toStdString();
  // Either kind of focus is accepted: the application focus moves only when the window is active,
  // while the dialog's own focus widget is recorded in either case.
  EXPECT_EQ(QApplication::focusWidget() == d->findChild<QLineEdit*>("userNameEdit") ||
                d->focusWidget() == d->findChild<QLineEdit*>("userNameEdit"),
            true);
}

// After the wave action is chosen, the repeat field starts blank and is required. The first Ok is
// refused with a message naming it, and AccountName is still absent. Entering 45 lets Ok through,
// writing WaveInterval 45, the file, and RunWaveOnce 0 because the once box was left unchecked.
TEST_F(AccountDialogTest, AddModeWithWaveActionBlocksOkUntilTheRepeatPeriodIsGiven) {
  auto d = Dialog(true, 0);
  FillRequired(*d);
  d->SetActionValue(naPlayWave);
  d->findChild<QLineEdit*>("waveFileEdit")->setText("/sounds/ring.wav");
  EXPECT_EQ(d->findChild<QLineEdit*>("waveRepeatEdit")->text(), "");
  d->findChild<QPushButton*>("okButton")->click();
  EXPECT_TRUE(dialogs_->Messages().value(0).contains("\"Wave Repeat Interval Seconds\""));
  EXPECT_FALSE(settings_.ValueExists(Key(0, "AccountName")));
  d->findChild<QLineEdit*>("waveRepeatEdit")->setText("45");
  d->findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(settings_.ReadInteger(Key(0, "WaveInterval"), 0), 45);
  EXPECT_EQ(settings_.ReadString(Key(0, "WaveFile"), ""), "/sounds/ring.wav");
  EXPECT_EQ(settings_.ReadInteger(Key(0, "RunWaveOnce"), -1), 0);
}

// Add at index 2 into an empty store: every key is written under index 2. Ports are read back as a
// string (1110) and as an integer (587). The untouched defaults are stored as strings, 300 and 30.
// RadioNumber holds the action number, 2 for RunProgram. WaveFile stays absent because the action
// is not wave. MailUserCount becomes 2, the index given, not one more than it.
TEST_F(AccountDialogTest, OkWritesTheAccountKeysAndTheCountInAddMode) {
  auto d = Dialog(true, 2);
  FillRequired(*d);
  d->findChild<QLineEdit*>("incomingPortEdit")->setText("1110");
  d->findChild<QLineEdit*>("outgoingPortEdit")->setText("587");
  d->findChild<QCheckBox*>("leaveMailOnServerBox")->setChecked(false);
  d->findChild<QCheckBox*>("deleteFromServerAfterBox")->setChecked(true);
  d->findChild<QLineEdit*>("deleteAfterDaysEdit")->setText("7");
  d->SetActionValue(naRunProgram);
  d->findChild<QLineEdit*>("programEdit")->setText("/usr/bin/mailer");
  d->findChild<QPushButton*>("okButton")->click();
  ASSERT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(settings_.ReadString(Key(2, "AccountName"), ""), "Home");
  EXPECT_EQ(settings_.ReadString(Key(2, "ServerName"), ""), "pop.example.org");
  EXPECT_EQ(settings_.ReadString(Key(2, "UserName"), ""), "joe");
  EXPECT_EQ(settings_.ReadString(Key(2, "PasswordName"), ""), "s3cret");
  EXPECT_EQ(settings_.ReadString(Key(2, "PortNumber"), ""), "1110");
  EXPECT_EQ(settings_.ReadString(Key(2, "CheckInterval"), ""), "300");
  EXPECT_EQ(settings_.ReadString(Key(2, "TimeoutInterVal"), ""), "30");
  EXPECT_EQ(settings_.ReadInteger(Key(2, "RadioNumber"), -1), 2);
  EXPECT_EQ(settings_.ReadInteger(Key(2, "SmptPortNumber"), 0), 587);
  EXPECT_EQ(settings_.ReadString(Key(2, "OutGoingSmptServer"), ""), "smtp.example.org");
  EXPECT_EQ(settings_.ReadString(Key(2, "ReturnAddress"), ""), "joe@example.org");
  EXPECT_EQ(settings_.ReadString(Key(2, "RealName"), ""), "Joe User");
  EXPECT_EQ(settings_.ReadString(Key(2, "RunProgram"), ""), "/usr/bin/mailer");
  EXPECT_EQ(settings_.ReadInteger(Key(2, "LeaveMailOnServer"), -1), 0);
  EXPECT_EQ(settings_.ReadInteger(Key(2, "DeleteMailFromServerAfter"), -1), 1);
  EXPECT_EQ(settings_.ReadInteger(Key(2, "DeleteMailFromServerAfterX"), -1), 7);
  EXPECT_FALSE(settings_.ValueExists(Key(2, "WaveFile")));
  EXPECT_EQ(settings_.ReadInteger("MailUserCount", -9), 2);
}

// The stored values load into edit mode: RadioNumber 1 shows as PlayWave, RunWaveOnce 1 checks the
// once box, and WaveInterval 90 fills the repeat field. Switching to None writes RadioNumber 0 but
// keeps the old wave and program keys. Unchecking delete writes 0 but keeps the 21 days.
TEST_F(AccountDialogTest, ActionNoneAndUncheckedDeleteKeepEarlierValues) {
  settings_.WriteInteger("MailUserCount", 0);
  settings_.WriteString(Key(0, "AccountName"), "Home");
  settings_.WriteString(Key(0, "WaveFile"), "/sounds/old.wav");
  settings_.WriteInteger(Key(0, "WaveInterval"), 90);
  settings_.WriteInteger(Key(0, "RunWaveOnce"), 1);
  settings_.WriteString(Key(0, "RunProgram"), "/bin/old");
  settings_.WriteInteger(Key(0, "RadioNumber"), 1);
  settings_.WriteInteger(Key(0, "DeleteMailFromServerAfter"), 1);
  settings_.WriteInteger(Key(0, "DeleteMailFromServerAfterX"), 21);
  auto d = Dialog(false, 0);
  EXPECT_EQ(d->ActionValue(), naPlayWave);
  EXPECT_TRUE(d->findChild<QCheckBox*>("playWaveOnceBox")->isChecked());
  EXPECT_EQ(d->findChild<QLineEdit*>("waveRepeatEdit")->text(), "90");
  FillRequired(*d);
  d->SetActionValue(naNone);
  d->findChild<QCheckBox*>("deleteFromServerAfterBox")->setChecked(false);
  d->findChild<QPushButton*>("okButton")->click();
  ASSERT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(settings_.ReadInteger(Key(0, "RadioNumber"), -1), 0);
  EXPECT_EQ(settings_.ReadString(Key(0, "WaveFile"), ""), "/sounds/old.wav");
  EXPECT_EQ(settings_.ReadInteger(Key(0, "WaveInterval"), 0), 90);
  EXPECT_EQ(settings_.ReadInteger(Key(0, "RunWaveOnce"), 0), 1);
  EXPECT_EQ(settings_.ReadString(Key(0, "RunProgram"), ""), "/bin/old");
  EXPECT_EQ(settings_.ReadInteger(Key(0, "DeleteMailFromServerAfter"), -1), 0);
  EXPECT_EQ(settings_.ReadInteger(Key(0, "DeleteMailFromServerAfterX"), -1), 21);
  // Edit does not change the count.
  EXPECT_EQ(settings_.ReadInteger("MailUserCount", -9), 0);
}

// PortNumber 110 and CheckInterval 600 already exist for index 0. Clearing the three optional
// fields and clicking Ok removes those keys rather than keeping the old values. A reader then gets
// whatever default it passes.
TEST_F(AccountDialogTest, BlankOptionalNumbersLeaveTheReadersDefaults) {
  settings_.WriteString(Key(0, "PortNumber"), "110");
  settings_.WriteString(Key(0, "CheckInterval"), "600");
  auto d = Dialog(true, 0);
  FillRequired(*d);
  for (QLineEdit* f :
       {d->findChild<QLineEdit*>("incomingPortEdit"), d->findChild<QLineEdit*>("checkIntervalEdit"),
        d->findChild<QLineEdit*>("timeoutEdit")})
    f->clear();
  d->findChild<QPushButton*>("okButton")->click();
  ASSERT_EQ(d->result(), QDialog::Accepted);
  for (const char* key : {"PortNumber", "CheckInterval", "TimeoutInterVal"}) {
    EXPECT_FALSE(settings_.ValueExists(Key(0, key))) << key;
  }
}

// Only digits get through: "1a-2 3" becomes "123". Eleven typed digits are cut to nine, giving
// "123456789".
TEST_F(AccountDialogTest, NumberFieldsTakeDigitsOnly) {
  auto d = Dialog(true, 0);
  d->findChild<QLineEdit*>("incomingPortEdit")->clear();
  d->findChild<QLineEdit*>("incomingPortEdit")->setFocus();
  QTest::keyClicks(d->findChild<QLineEdit*>("incomingPortEdit"), "1a-2 3");
  EXPECT_EQ(d->findChild<QLineEdit*>("incomingPortEdit")->text(), "123");
  d->findChild<QLineEdit*>("outgoingPortEdit")->clear();
  QTest::keyClicks(d->findChild<QLineEdit*>("outgoingPortEdit"), "12345678901");
  EXPECT_EQ(d->findChild<QLineEdit*>("outgoingPortEdit")->text(), "123456789");
}

// Three names are refused in add mode: "Home", already stored at index 0, and "a/b" and "..",
// which the test name calls no file name. Each gets a fresh dialog and one message, so three in
// all. AccountName at index 1 is never written and MailUserCount stays 0.
TEST_F(AccountDialogTest, AddRefusesANameThatIsTakenOrNoFileName) {
  settings_.WriteInteger("MailUserCount", 0);
  settings_.WriteString(Key(0, "AccountName"), "Home");
  for (const QString& name : {QString("Home"), QString("a/b"), QString("..")}) {
    auto d = Dialog(true, 1);
    FillRequired(*d, name);
    d->findChild<QPushButton*>("okButton")->click();
    EXPECT_NE(d->result(), QDialog::Accepted) << name.toStdString();
    EXPECT_FALSE(settings_.ValueExists(Key(1, "AccountName")));
  }
  EXPECT_EQ(dialogs_->Messages().size(), 3);
  EXPECT_EQ(settings_.ReadInteger("MailUserCount", -9), 0);
}

// In edit mode a changed name is refused before anything is written: ServerName stays absent and
// one message is shown. The same dialog accepts once the stored name is back, so a refused Ok
// leaves it usable.
TEST_F(AccountDialogTest, EditRefusesToRenameTheAccount) {
  settings_.WriteInteger("MailUserCount", 0);
  settings_.WriteString(Key(0, "AccountName"), "Home");
  auto d = Dialog(false, 0);
  FillRequired(*d, "Work");
  d->findChild<QPushButton*>("okButton")->click();
  EXPECT_NE(d->result(), QDialog::Accepted);
  EXPECT_EQ(settings_.ReadString(Key(0, "AccountName"), ""), "Home");
  EXPECT_FALSE(settings_.ValueExists(Key(0, "ServerName")));
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  FillRequired(*d, "Home");
  d->findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(d->result(), QDialog::Accepted);
}

// The dialog is shown and activated so that the F1 key reaches the focused field. Each press adds
// an OpenUrl request, and back() is the one just made. It must end in "context-" plus that field's
// number, checked for two line edits and a radio button.
TEST_F(AccountDialogTest, HelpKeyOpensTheTopicOfTheFocusedField) {
  auto d = Dialog(true, 0);
  d->show();
  d->activateWindow();
  for (const auto& [field, context] :
       {std::pair<QWidget*, int>{d->findChild<QLineEdit*>("accountNameEdit"), 14},
        {d->findChild<QLineEdit*>("outgoingPortEdit"), 36},
        {d->findChild<QRadioButton*>("runProgramButton"), 24}}) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_F1);
    const auto asked = dialogs_->Asked(ScriptedDialogs::Kind::OpenUrl);
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.back().text.endsWith("context-" + QString::number(context)))
        << asked.back().text.toStdString();
  }
}

// The zero-delay timer fires only once ShowModal's event loop is running, and then clicks Cancel.
// ShowModal returns Rejected and the store stays empty.
TEST_F(AccountDialogTest, CancelWritesNothing) {
  auto d = Dialog(true, 0);
  FillRequired(*d);
  QTimer::singleShot(0, d.get(), [&d] { d->findChild<QPushButton*>("cancelButton")->click(); });
  EXPECT_EQ(d->ShowModal(), QDialog::Rejected);
  EXPECT_TRUE(settings_.Keys().isEmpty());
}

// ---------------------------------------------------------------------------------------
// The file picker

class FilePickerTest : public AccountDialogTest {
 protected:
  // The base SetUp runs first so that home_ is already the program folder. This builds waves/ with
  // a subfolder "more" and three empty files (each QFile closes at the end of its iteration). The
  // listing test shows that the .wav files are listed in either case and notes.txt is not.
  void SetUp() override {
    AccountDialogTest::SetUp();
    waves_ = home_.path() + "/waves/";
    ASSERT_TRUE(QDir().mkpath(waves_ + "more"));
    for (const char* name : {"ring.wav", "BELL.WAV", "notes.txt"}) {
      QFile file(waves_ + name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
  }

  // Opens the picker of a "..." button and runs `act` on it while it is shown.
  void WithPicker(AccountDialog& d, bool wave, const std::function<void(FilePickerDialog&)>& act) {
    // The callback is registered before the button is clicked because the click does not return
    // while the picker is modal. Rejecting a picker that act left open ends that modal run, so the
    // click returns.
    torvane_test::WhenModal<FilePickerDialog>([act](FilePickerDialog* picker) {
      act(*picker);
      if (picker->isVisible()) picker->reject();
    });
    // A "..." button is enabled only while its action is chosen.
    d.SetActionValue(wave ? naPlayWave : naRunProgram);
    // The "..." button used matches the action just chosen; the other button stays disabled.
    if (wave) {
      d.findChild<QPushButton*>("browseWaveButton")->click();
    } else {
      d.findChild<QPushButton*>("browseProgramButton")->click();
    }
  }

  // Waits until the folder list reports itself loaded, because its file system model fills in the
  // background; an ASSERT failure here ends the calling callback.
  static void WaitLoaded(FilePickerDialog& picker) {
    ASSERT_TRUE(torvane_test::WaitUntilProcessing(
        [&] { return picker.findChild<TShellList*>("folderList")->Loaded(); }));
    // The events the model posted with its report (sorting, filtering).
    QCoreApplication::processEvents();
  }

  // Ends in a slash, the same form the picker's Folder() and path label report.
  QString waves_;
};

// With no stored wave file, the wave picker shows its wave title and opens in the program folder's
// waves/ with an empty name. The play button is visible but disabled until a file is picked. The
// listing holds the subfolder and both wave files, whatever their case, but not notes.txt. ran
// proves the callback actually ran.
TEST_F(FilePickerTest, WavePickerStartsInTheWavesFolderWithAnEmptyName) {
  auto d = Dialog(true, 0);
  bool ran = false;
  WithPicker(*d, true, [&](FilePickerDialog& p) {
    ran = true;
    EXPECT_TRUE(p.PickWave);
    EXPECT_EQ(p.findChild<QLabel*>("titleLabel")->text(), "Browse For Wave File");
    EXPECT_EQ(p.findChild<TShellList*>("folderList")->Folder(), waves_);
    EXPECT_EQ(p.findChild<QLabel*>("folderPathLabel")->text(), waves_);
    EXPECT_EQ(p.findChild<QLineEdit*>("fileNameEdit")->text(), "");
    EXPECT_FALSE(p.findChild<QPushButton*>("playWaveButton")->isHidden());
    EXPECT_FALSE(p.findChild<QPushButton*>("playWaveButton")->isEnabled());
    WaitLoaded(p);
    QStringList listed;
    QFileSystemModel* model = p.findChild<TShellList*>("folderList")->Model();
    const QModelIndex root = model->index(waves_);
    for (int r = 0; r < model->rowCount(root); ++r)
      listed << model->index(r, 0, root).data().toString();
    listed.sort();
    EXPECT_EQ(listed, QStringList({"BELL.WAV", "more", "ring.wav"}));
  });
  EXPECT_TRUE(ran);
}

// Selecting ring.wav fills its bare name and enables play. A double click on a file neither plays
// it nor closes the picker. Play passes the full path, and Ok writes that full path into the wave
// field.
TEST_F(FilePickerTest, SelectingAWaveFillsTheNameAndOkWritesTheFullPath) {
  auto d = Dialog(true, 0);
  d->SetActionValue(naPlayWave);
  WithPicker(*d, true, [&](FilePickerDialog& p) {
    WaitLoaded(p);
    ASSERT_TRUE(p.findChild<TShellList*>("folderList")->SelectName("ring.wav"));
    EXPECT_EQ(p.findChild<QLineEdit*>("fileNameEdit")->text(), "ring.wav");
    EXPECT_TRUE(p.findChild<QPushButton*>("playWaveButton")->isEnabled());
    // A double click neither plays nor chooses the file.
    emit p.findChild<TShellList*>("folderList")->DoubleClicked();
    EXPECT_TRUE(p.isVisible());
    EXPECT_EQ(p.findChild<WavePlayer*>("wavePlayer")->PlayCount(), 0);
    p.findChild<QPushButton*>("playWaveButton")->click();
    EXPECT_EQ(p.findChild<WavePlayer*>("wavePlayer")->LastPlayed(), waves_ + "ring.wav");
    p.findChild<QPushButton*>("okButton")->click();
  });
  EXPECT_EQ(d->findChild<QLineEdit*>("waveFileEdit")->text(), waves_ + "ring.wav");
}

// Selecting a folder gives no name, and a double click enters it, with the path label following.
// Up returns to waves/ and clears the typed "x.wav". The details button switches the view. Ok with
// an empty name writes the folder path, trailing slash included.
TEST_F(FilePickerTest, DoubleClickOpensAFolderAndUpGoesBack) {
  auto d = Dialog(true, 0);
  WithPicker(*d, true, [&](FilePickerDialog& p) {
    WaitLoaded(p);
    ASSERT_TRUE(p.findChild<TShellList*>("folderList")->SelectName("more"));
    EXPECT_EQ(p.findChild<QLineEdit*>("fileNameEdit")->text(),
              "");  // a folder gives no file name
    emit p.findChild<TShellList*>("folderList")->DoubleClicked();
    EXPECT_EQ(p.findChild<TShellList*>("folderList")->Folder(), waves_ + "more/");
    EXPECT_EQ(p.findChild<QLabel*>("folderPathLabel")->text(), waves_ + "more/");
    p.findChild<QLineEdit*>("fileNameEdit")->setText("x.wav");
    p.findChild<QPushButton*>("upOneLevelButton")->click();
    EXPECT_EQ(p.findChild<TShellList*>("folderList")->Folder(), waves_);
    EXPECT_EQ(p.findChild<QLineEdit*>("fileNameEdit")->text(), "");
    p.findChild<QPushButton*>("detailsButton")->click();
    EXPECT_TRUE(p.findChild<TShellList*>("folderList")->InDetailView());
    // Ok with no file name gives the folder.
    p.findChild<QPushButton*>("okButton")->click();
  });
  EXPECT_EQ(d->findChild<QLineEdit*>("waveFileEdit")->text(), waves_);
}

// The picker opens at the stored program, waves/more/ with the name "run-me", even though the
// field was retyped to "typed". A file without an extension can be selected. Cancel leaves the
// typed text, and the last picker stays a child of the dialog.
TEST_F(FilePickerTest, ProgramPickerStartsAtTheStoredProgramAndCancelChangesNothing) {
  const QString program = waves_ + "more/run-me";
  {
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  settings_.WriteString(Key(0, "RunProgram"), program);
  auto d = Dialog(false, 0);
  d->SetActionValue(naRunProgram);
  EXPECT_EQ(d->findChild<QLineEdit*>("programEdit")->text(), program);
  d->findChild<QLineEdit*>("programEdit")->setText("typed");
  WithPicker(*d, false, [&](FilePickerDialog& p) {
    EXPECT_FALSE(p.PickWave);
    EXPECT_EQ(p.findChild<QLabel*>("titleLabel")->text(), "Browse For Program to Run");
    EXPECT_TRUE(p.findChild<QPushButton*>("playWaveButton")->isHidden());
    EXPECT_EQ(p.findChild<TShellList*>("folderList")->Folder(), waves_ + "more/");
    EXPECT_EQ(p.findChild<QLineEdit*>("fileNameEdit")->text(), "run-me");
    WaitLoaded(p);
    // Files without an extension are listed for programs.
    EXPECT_TRUE(p.findChild<TShellList*>("folderList")->SelectName("run-me"));
    p.findChild<QPushButton*>("cancelButton")->click();
  });
  EXPECT_EQ(d->findChild<QLineEdit*>("programEdit")->text(), "typed");
  ASSERT_NE(d->LastPicker(), nullptr);
  EXPECT_EQ(d->LastPicker()->parent(), d.get());
}

// The stored wave path names two folders that do not exist. The picker opens in waves/, the
// nearest existing folder above them, and still offers the name x.wav.
TEST_F(FilePickerTest, AMissingFolderShowsItsNearestExistingParent) {
  settings_.WriteString(Key(0, "WaveFile"), waves_ + "gone/away/x.wav");
  auto d = Dialog(false, 0);
  WithPicker(*d, true, [&](FilePickerDialog& p) {
    EXPECT_EQ(p.findChild<TShellList*>("folderList")->Folder(), waves_);
    EXPECT_EQ(p.findChild<QLineEdit*>("fileNameEdit")->text(), "x.wav");
  });
}

}  // namespace

// Choosing how to connect, as the user does it: the combo box takes the focus and the
// arrow keys move through its choices.
void Choose(QComboBox* box, const QString& text) {
  // Arrow keys are used so the box changes as it would for a user, which is what moves the port.
  // Each press goes toward the target's index: down if it lies after the current item, up if
  // before. Eight tries at most, then the ASSERT fails if the text was not reached.
  box->setFocus();
  for (int tries = 0; tries < 8 && box->currentText() != text; ++tries) {
    const bool forward = box->findText(text) > box->currentIndex();
    QTest::keyClick(box, forward ? Qt::Key_Down : Qt::Key_Up);
  }
  ASSERT_EQ(box->currentText(), text);
}

// One row of the port table: the starting port, the protection chosen, and the port expected
// afterwards.
struct PortCase {
  const char* name;
  bool sending;      // the SMTP choice and port, else the POP3 ones
  const char* port;  // the port field before the choice
  const char* chosen;
  const char* expected_port;
};

class SecurityPortTest : public AccountDialogTest,
                         public ::testing::WithParamInterface<PortCase> {};

// A usual port follows the new protection, while any other port stays. Examples: POP3 995 becomes
// 110 under STARTTLS, and an empty field becomes 995 under TLS. SMTP 465 becomes 587 under
// STARTTLS and 25 under plain. The own ports 1110 and 2525 stay as they were.
TEST_P(SecurityPortTest, ChoosingAProtectionMovesOnlyAUsualPort) {
  const PortCase& c = GetParam();
  auto d = Dialog(true, 0);
  QComboBox* box = c.sending ? d->findChild<QComboBox*>("outgoingSecurityBox")
                             : d->findChild<QComboBox*>("incomingSecurityBox");
  QLineEdit* port = c.sending ? d->findChild<QLineEdit*>("outgoingPortEdit")
                              : d->findChild<QLineEdit*>("incomingPortEdit");
  // Start from another choice than the one made, so that the choice is a change.
  box->setCurrentIndex(box->findText(QString(c.chosen) == "TLS" ? "None (plain)" : "TLS"));
  port->setText(c.port);
  d->show();
  Choose(box, c.chosen);
  EXPECT_EQ(port->text(), c.expected_port);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SecurityPortTest,
    ::testing::Values(PortCase{"Pop3TlsToStarttls", false, "995", "STARTTLS", "110"},
                      PortCase{"Pop3PlainToTls", false, "110", "TLS", "995"},
                      PortCase{"Pop3TlsToPlain", false, "995", "None (plain)", "110"},
                      PortCase{"Pop3EmptyToTls", false, "", "TLS", "995"},
                      PortCase{"Pop3OwnPortStays", false, "1110", "TLS", "1110"},
                      PortCase{"SmtpTlsToStarttls", true, "465", "STARTTLS", "587"},
                      PortCase{"SmtpPlainToStarttls", true, "25", "STARTTLS", "587"},
                      PortCase{"SmtpStarttlsToTls", true, "587", "TLS", "465"},
                      PortCase{"SmtpTlsToPlain", true, "465", "None (plain)", "25"},
                      PortCase{"SmtpOwnPortStays", true, "2525", "None (plain)", "2525"}),
    [](const auto& info) { return info.param.name; });

// "None (plain)" is stored as "None", and STARTTLS as itself. The ports move with the choices: 995
// becomes 110 and 465 becomes 587. Editing the account shows both choices again, from a box of
// three items.
TEST_F(AccountDialogTest, OkWritesTheChosenProtections) {
  auto d = Dialog(true, 0);
  FillRequired(*d);
  d->show();
  Choose(d->findChild<QComboBox*>("incomingSecurityBox"), "None (plain)");
  Choose(d->findChild<QComboBox*>("outgoingSecurityBox"), "STARTTLS");
  d->findChild<QPushButton*>("okButton")->click();
  ASSERT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(settings_.ReadString(Key(0, "IncomingSecurity"), ""), "None");
  EXPECT_EQ(settings_.ReadString(Key(0, "OutgoingSecurity"), ""), "STARTTLS");
  EXPECT_EQ(settings_.ReadString(Key(0, "PortNumber"), ""), "110");
  EXPECT_EQ(settings_.ReadInteger(Key(0, "SmptPortNumber"), 0), 587);
  // The new account's choice shows again when it is edited.
  auto edit = Dialog(false, 0);
  EXPECT_EQ(edit->findChild<QComboBox*>("incomingSecurityBox")->currentText(), "None (plain)");
  EXPECT_EQ(edit->findChild<QComboBox*>("outgoingSecurityBox")->currentText(), "STARTTLS");
  EXPECT_EQ(edit->findChild<QComboBox*>("incomingSecurityBox")->count(), 3);
}

// An account stored without security keys shows a fourth item, "STARTTLS when offered, else
// plain", in both boxes. Ok without a choice writes neither key, and ReceivingSecurityMode reads
// smSTARTTLSIfOffered. Choosing TLS later moves port 110 to 995 and writes only IncomingSecurity.
TEST_F(AccountDialogTest, AnOlderAccountKeepsItsWayUntilTheUserChooses) {
  settings_.WriteInteger("MailUserCount", 0);
  settings_.WriteString(Key(0, "AccountName"), "Home");
  settings_.WriteString(Key(0, "PortNumber"), "110");
  settings_.WriteInteger(Key(0, "SmptPortNumber"), 25);
  auto d = Dialog(false, 0);
  for (QComboBox* box : {d->findChild<QComboBox*>("incomingSecurityBox"),
                         d->findChild<QComboBox*>("outgoingSecurityBox")}) {
    EXPECT_EQ(box->currentText(), "STARTTLS when offered, else plain");
    EXPECT_EQ(box->count(), 4);
  }
  FillRequired(*d);
  d->show();
  d->findChild<QPushButton*>("okButton")->click();
  ASSERT_EQ(d->result(), QDialog::Accepted);
  EXPECT_FALSE(settings_.ValueExists(Key(0, "IncomingSecurity")));
  EXPECT_FALSE(settings_.ValueExists(Key(0, "OutgoingSecurity")));
  EXPECT_EQ(ReceivingSecurityMode(settings_, 0), smSTARTTLSIfOffered);

  auto again = Dialog(false, 0);
  FillRequired(*again);
  again->show();
  Choose(again->findChild<QComboBox*>("incomingSecurityBox"), "TLS");
  EXPECT_EQ(again->findChild<QLineEdit*>("incomingPortEdit")->text(), "995");
  again->findChild<QPushButton*>("okButton")->click();
  ASSERT_EQ(again->result(), QDialog::Accepted);
  EXPECT_EQ(settings_.ReadString(Key(0, "IncomingSecurity"), ""), "TLS");
  EXPECT_EQ(settings_.ReadString(Key(0, "PortNumber"), ""), "995");
  EXPECT_FALSE(settings_.ValueExists(Key(0, "OutgoingSecurity")));
}

// With no secret store, the storage label appears in both modes with the same text. The password
// is written to PasswordName in the settings and read back into a field that still masks it.
TEST_F(AccountDialogTest, WithoutASecretStoreTheDialogSaysWhereThePasswordStays) {
  // The tests install no secret store, as on a desktop without one.
  for (const bool add_mode : {true, false}) {
    auto d = Dialog(add_mode, 0);
    // isVisibleTo is used because the dialog is never shown here, so isVisible would be false.
    EXPECT_TRUE(d->findChild<QLabel*>("LabelPasswordStorage")->isVisibleTo(d.get()));
    EXPECT_EQ(d->findChild<QLabel*>("LabelPasswordStorage")->text(),
              "No secret store answers: the password is kept in the settings file, "
              "readable by you only.");
  }
  auto d = Dialog(true, 0);
  FillRequired(*d);
  d->findChild<QPushButton*>("okButton")->click();
  ASSERT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(settings_.ReadString(Key(0, "PasswordName"), ""), "s3cret");
  auto edit = Dialog(false, 0);
  EXPECT_EQ(edit->findChild<QLineEdit*>("passwordEdit")->text(), "s3cret");
  EXPECT_EQ(edit->findChild<QLineEdit*>("passwordEdit")->echoMode(), QLineEdit::Password);
}
