/*
 * Drives the main window's account commands (add, edit, delete, check one, check all and the tree
 * menu) against a program folder whose settings and message stores each test writes before
 * StartMainWindow. In most tests FakeCheckers stands in for the checker windows: each window it
 * makes is a FakeChecker that counts started checks and closer calls and is remembered in
 * created_; the last test uses the program's own checker layer instead. Commands that open a modal
 * dialog are answered in advance, through OnDialog or dialogs_->AnswerButton, because the command
 * does not return while the dialog is open. Results are read from form.Settings() for the store in
 * memory, SavedSettings() for what reached the file, and the account tree and checker registry for
 * the window state.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <thread>

#include "accounts/account_commands.h"
#include "accounts/account_dialog.h"
#include "accounts/checker_window.h"
#include "platform/thread_component.h"
#include "platform/window_slots.h"
#include "store/message_store.h"
#include "tests/mainwindow/program_folder_fixture.h"
#include "tests/support/modal_dialog.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_controls.h"

namespace {

// A checker window that records what the account commands ask of it. Its "job" is a
// worker thread that the test ends, making a synchronous call into the main thread first.
class FakeChecker : public QWidget, public CheckerWindowControl {
 public:
  explicit FakeChecker(int account_index) : index_(account_index) {}
  // Joins the worker first, because destroying a std::thread that is still joinable ends the
  // program.
  ~FakeChecker() override { EndJob(); }

  // closer_calls is atomic because the worker thread polls it while the main thread raises it.
  void FormCloser() override { ++closer_calls; }
  int CheckerAccountIndex() const override { return index_; }
  void SetCheckerAccountIndex(int account_index) override { index_ = account_index; }
  bool CheckIsRunning() const override { return check_running; }
  // A start while a check runs is ignored, so checks_started counts real starts only; tests clear
  // check_running by hand to allow a second one.
  void StartCheck() override {
    if (check_running) return;
    check_running = true;
    ++checks_started;
  }
  bool JobsRunning() const override { return job_running.load(); }
  // Closes first so that a running job ends, then sets check_running for good, so no later
  // StartCheck counts on a retired window.
  void RetireWindow() override {
    FormCloser();
    retired = true;
    check_running = true;
  }

  // A job that runs until FormCloser was called, then makes one synchronous call.
  void StartJob() {
    // Set before the thread exists, so JobsRunning is already true when StartJob returns.
    job_running = true;
    worker_ = std::thread([this] {
      while (closer_calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Per the class comment this is a synchronous call into the main thread: the job can only
      // finish once the main thread serves it, which the delete test relies on.
      Synchronize([this] { served_sync_call = true; });
      // Cleared only after the call was served, so a false JobsRunning proves the main thread
      // handled it.
      job_running = false;
    });
  }
  void EndJob() {
    // A second call does nothing, since a joined thread is no longer joinable.
    if (worker_.joinable()) worker_.join();
  }

  std::atomic<int> closer_calls{0};
  // Includes the one start that CreateCheckerWindow makes, so a freshly created window shows 1.
  int checks_started = 0;
  bool check_running = false;
  bool retired = false;
  bool served_sync_call = false;
  std::atomic<bool> job_running{false};

 private:
  int index_;
  std::thread worker_;
};

class AccountCommandsTest : public ProgramFolderFixture {
 protected:
  void SetUp() override {
    ProgramFolderFixture::SetUp();
    // Set before any test starts the main window; tests that need no checkers or the real layer
    // overwrite it before StartMainWindow.
    checker_windows_ = &fake_checkers_;
  }

  // Accounts with the given names, with their index files and message files.
  void WriteAccounts(const QStringList& names) {
    WriteSettings([&](SettingsStore& s) {
      // MailUserCount holds the highest account index, not the count: two names give 1, and the
      // tests expect -1 once the only account is deleted.
      s.WriteInteger("MailUserCount", names.size() - 1);
      for (int n = 0; n < names.size(); ++n) {
        s.WriteString(Key(n, "AccountName"), names[n]);
        s.WriteString(Key(n, "ServerName"), "pop." + names[n]);
        // 100 + n tells accounts apart after they move: "b" has 101 at index 1 and must keep 101
        // at index 0.
        s.WriteInteger(Key(n, "MailBoxSize"), 100 + n);
        // The key carries the account name, for example "MailFolderPosition/bIN" with 2 for "b",
        // so a delete must move it along with the account.
        s.WriteInteger(Key(n, "MailFolderPosition/" + names[n] + "IN"), n + 1);
      }
    });
  }

  static QString Key(int n, const QString& name) { return AccountKey(n, name); }

  FakeChecker* Checker(int slot) const {
    // dynamic_cast gives nullptr both for an empty slot and for a window that is not a
    // FakeChecker.
    return dynamic_cast<FakeChecker*>(form_->CheckerWindowRegistry()[slot]);
  }

  QStringList RootTexts(MainWindow& form) const {
    QStringList texts;
    // First-column text of each top-level node, which is the list of account names in tree order.
    for (int i = 0; i < ControlOf<QTreeWidget>(form, "accountTree")->topLevelItemCount(); ++i) {
      texts << ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(i)->text(0);
    }
    return texts;
  }

  void Select(MainWindow& form, int account, const QString& folder = {}) {
    // topLevelItem gives nullptr for an index out of range, which leaves nothing selected.
    QTreeWidgetItem* node = ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(account);
    // When no child carries the folder's text, the account node itself stays selected.
    for (int i = 0; node != nullptr && !folder.isEmpty() && i < node->childCount(); ++i) {
      if (node->child(i)->text(0) == folder) {
        node = node->child(i);
        break;
      }
    }
    ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(node);
  }

  // Answers the account dialog that the next command opens, once it is shown.
  static void OnDialog(std::function<void(AccountDialog&)> act) {
    // The callback runs once the dialog is shown; a dialog it left open is rejected so the command
    // always returns.
    torvane_test::WhenModal<AccountDialog>([act](AccountDialog* dialog) {
      act(*dialog);
      if (dialog->isVisible()) dialog->reject();
    });
  }

  static void FillNew(AccountDialog& d, const QString& name) {
    // Only the account name varies between callers; every other field gets a fixed value.
    d.findChild<QLineEdit*>("accountNameEdit")->setText(name);
    d.findChild<QLineEdit*>("incomingServerEdit")->setText("pop.example.org");
    d.findChild<QLineEdit*>("realNameEdit")->setText("Real Name");
    d.findChild<QLineEdit*>("userNameEdit")->setText("user");
    d.findChild<QLineEdit*>("passwordEdit")->setText("password");
    d.findChild<QLineEdit*>("outgoingServerEdit")->setText("smtp.example.org");
    d.findChild<QLineEdit*>("returnAddressEdit")->setText("user@example.org");
  }

  // An index file with one record whose files exist in the account's message store.
  void WriteStore(const QString& name) {
    const QString store = folder_ + "MAIL/DATA/" + name + "/";
    QDir().mkpath(store);
    // The record names its files by full path, built from this base.
    const QString base = store + "000000000000000000000000000000AB1";
    // Empty files, one per extension, so the delete can be seen removing them.
    for (const char* ext : {".msg", ".hdr", ".atc", ".txt"}) {
      QFile file(base + ext);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile index(folder_ + "MAIL/" + name + ".idx");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // Fields are joined by ";;;;;" and the last one is followed by the separator too, the form in
    // which TBrkApart returns exactly the fields; positions 14, 15 and 17 hold the file paths.
    QStringList fields = {"IN",   "id",   "uidl",        "hash",        "0",    "subject",
                          "date", "from", "EMPTY",       "to",          "1000", "0",
                          "1",    "TEXT", base + ".msg", base + ".hdr", "1",    base + ".atc"};
    index.write((fields.join(";;;;;") + ";;;;;\r\n").toUtf8());
    // A damaged record names no files and is passed over.
    index.write("IN;;;;;broken;;;;;\r\n");
    // Empty deletion and sizes lists, whose removal the delete test checks.
    QFile list(folder_ + "MAIL/" + name + "IDdelete.lst");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    QFile sizes(folder_ + "MAIL/" + name + "sizes.lst");
    ASSERT_TRUE(sizes.open(QIODevice::WriteOnly));
  }

  // Creates FakeCheckers and keeps them in created_.
  class FakeCheckers final : public TCheckerWindows {
   public:
    // Keeps a reference to the test's list, so the QPointers in it turn null when a window is
    // deleted.
    explicit FakeCheckers(QList<QPointer<FakeChecker>>& created) : created_(created) {}
    QWidget* CreateCheckerWindow(MainWindowControl&, int n) override {
      auto* checker = new FakeChecker(n);
      created_.append(checker);
      checker->StartCheck();  // the first showing starts a check
      return checker;
    }

   private:
    QList<QPointer<FakeChecker>>& created_;
  };

  // Declared before fake_checkers_ because members are built in declaration order and the factory
  // binds a reference to this list.
  QList<QPointer<FakeChecker>> created_;
  FakeCheckers fake_checkers_{created_};
};

// With no accounts, Add opens the dialog in add mode for index 0 with port 995, then writes the
// account, builds its node with four folders, selects it and creates checker window 0.
TEST_F(AccountCommandsTest, AddWithNoAccountsCreatesAccountZero) {
  MainWindow& form = StartMainWindow();
  OnDialog([](AccountDialog& d) {
    EXPECT_TRUE(d.AddMode);
    EXPECT_EQ(d.AccountIndex, 0);
    EXPECT_EQ(d.findChild<QLineEdit*>("incomingPortEdit")->text(), "995");
    FillNew(d, "Home");
    d.findChild<QPushButton*>("okButton")->click();
  });
  // The callback is registered before the click because the dialog is modal.
  ControlOf<QToolButton>(form, "addAccountButton")->click();
  SettingsStore& s = form.Settings();
  EXPECT_EQ(s.ReadInteger("MailUserCount", -9), 0);
  EXPECT_EQ(s.ReadString(Key(0, "AccountName"), ""), "Home");
  EXPECT_EQ(s.ReadInteger(Key(0, "MailCount"), -1), 0);
  ASSERT_EQ(RootTexts(form), QStringList({"Home"}));
  QTreeWidgetItem* node = ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0);
  EXPECT_EQ(MainWindow::NodeImage(node), kImageIdle);
  ASSERT_EQ(node->childCount(), 4);
  EXPECT_EQ(node->child(3)->text(0), "SPAM");
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->currentItem(), node);
  ASSERT_NE(Checker(0), nullptr);
  EXPECT_EQ(Checker(0)->CheckerAccountIndex(), 0);
  // The first showing started a check; Check account started no second one.
  EXPECT_EQ(Checker(0)->checks_started, 1);
  // The store reached the disk.
  EXPECT_EQ(SavedSettings()->ReadString(Key(0, "AccountName"), ""), "Home");
}

// Deleting "b" frees index 1; the next Add reuses it and must not see b's keys.
TEST_F(AccountCommandsTest, AddAfterADeleteStartsWithoutTheOldCounts) {
  WriteAccounts({"a", "b"});
  MainWindow& form = StartMainWindow();
  Select(form, 1);
  // The Ok answer for the delete confirmation is queued before the command asks.
  dialogs_->AnswerButton(QMessageBox::Ok);
  ControlOf<QToolButton>(form, "deleteAccountButton")->click();
  OnDialog([](AccountDialog& d) {
    EXPECT_EQ(d.AccountIndex, 1);
    EXPECT_EQ(d.findChild<QLineEdit*>("accountNameEdit")->text(), "");
    FillNew(d, "c");
    d.findChild<QPushButton*>("okButton")->click();
  });
  ControlOf<QAction>(form, "addAccountAction")->trigger();
  EXPECT_EQ(RootTexts(form), QStringList({"a", "c"}));
  // The dialog never writes MailBoxSize, so finding none shows the delete removed b's 101 instead
  // of leaving it to the next account.
  EXPECT_FALSE(form.Settings().ValueExists(Key(1, "MailBoxSize")));
  ASSERT_NE(Checker(1), nullptr);
  EXPECT_EQ(Checker(1)->CheckerAccountIndex(), 1);
}

TEST_F(AccountCommandsTest, CancelledAddChangesNothing) {
  WriteAccounts({"a"});
  MainWindow& form = StartMainWindow();
  // The bytes are taken after start-up, so the comparison shows a cancelled Add does not even
  // save.
  const QByteArray before = [&] {
    QFile f(folder_ + kSettingsFileName);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  OnDialog([](AccountDialog& d) {
    FillNew(d, "b");
    d.findChild<QPushButton*>("cancelButton")->click();
  });
  form.OnAddAccountClicked();
  EXPECT_EQ(RootTexts(form), QStringList({"a"}));
  EXPECT_EQ(form.Settings().ReadInteger("MailUserCount", -9), 0);
  EXPECT_FALSE(form.Settings().ValueExists(Key(1, "AccountName")));
  EXPECT_EQ(form.CheckerWindowRegistry()[1], nullptr);
  QFile f(folder_ + kSettingsFileName);
  f.open(QIODevice::ReadOnly);
  EXPECT_EQ(f.readAll(), before);
}

// Fifty accounts fill indexes 0 to 49; Add is refused with a message naming 50 and no dialog.
TEST_F(AccountCommandsTest, AFiftyFirstAccountIsRefused) {
  QStringList names;
  for (int n = 0; n < 50; ++n) names << "acc" + QString::number(n);
  WriteAccounts(names);
  MainWindow& form = StartMainWindow();
  ASSERT_NE(Checker(49), nullptr);
  form.OnAddAccountClicked();
  // No modal widget means the account dialog was never opened.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_TRUE(dialogs_->Messages()[0].contains("50"));
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItemCount(), 50);
  EXPECT_EQ(form.Settings().ReadInteger("MailUserCount", -9), 49);
}

TEST_F(AccountCommandsTest, EditWritesTheKeysChecksAndSaves) {
  WriteAccounts({"a", "b"});
  MainWindow& form = StartMainWindow();
  // Creation already started one check, so this lets the edit's check count from 1 to 2.
  Checker(1)->check_running = false;
  Select(form, 1);
  OnDialog([](AccountDialog& d) {
    EXPECT_FALSE(d.AddMode);
    EXPECT_EQ(d.AccountIndex, 1);
    EXPECT_EQ(d.findChild<QLineEdit*>("accountNameEdit")->text(), "b");
    EXPECT_EQ(d.findChild<QLineEdit*>("incomingServerEdit")->text(), "pop.b");
    FillNew(d, "b");
    d.findChild<QLineEdit*>("incomingServerEdit")->setText("pop.changed");
    d.findChild<QPushButton*>("okButton")->click();
  });
  ControlOf<QToolButton>(form, "editAccountButton")->setEnabled(true);
  ControlOf<QToolButton>(form, "editAccountButton")->click();
  EXPECT_EQ(form.Settings().ReadString(Key(1, "ServerName"), ""), "pop.changed");
  EXPECT_EQ(SavedSettings()->ReadString(Key(1, "ServerName"), ""), "pop.changed");
  EXPECT_EQ(Checker(1)->checks_started, 2);
  EXPECT_EQ(RootTexts(form), QStringList({"a", "b"}));
}

// Editing from a folder node opens nothing; a rejected edit of the account node writes nothing and
// starts no check.
TEST_F(AccountCommandsTest, EditOnAFolderNodeOrCancelledDoesNothing) {
  WriteAccounts({"a"});
  MainWindow& form = StartMainWindow();
  Select(form, 0, "IN");
  ControlOf<QAction>(form, "editAccountAction")->trigger();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  Select(form, 0);
  Checker(0)->check_running = false;
  OnDialog([](AccountDialog& d) {
    d.findChild<QLineEdit*>("incomingServerEdit")->setText("pop.changed");
    d.reject();
  });
  ControlOf<QAction>(form, "treeEditAccountAction")->trigger();
  EXPECT_EQ(form.Settings().ReadString(Key(0, "ServerName"), ""), "pop.a");
  EXPECT_EQ(Checker(0)->checks_started, 1);
}

// The first click selects the node; the double click must open the dialog and also expands the
// node.
TEST_F(AccountCommandsTest, DoubleClickOnAnAccountNodeEdits) {
  WriteAccounts({"a"});
  MainWindow& form = StartMainWindow();
  ShowAndActivate(form);
  bool opened = false;
  OnDialog([&](AccountDialog& d) {
    opened = true;
    EXPECT_EQ(d.findChild<QLineEdit*>("accountNameEdit")->text(), "a");
  });
  QTreeWidgetItem* node = ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0);
  const QRect rect = ControlOf<QTreeWidget>(form, "accountTree")->visualItemRect(node);
  QTest::mouseClick(ControlOf<QTreeWidget>(form, "accountTree")->viewport(), Qt::LeftButton, {},
                    rect.center());
  QTest::mouseDClick(ControlOf<QTreeWidget>(form, "accountTree")->viewport(), Qt::LeftButton, {},
                     rect.center());
  EXPECT_TRUE(opened);
  EXPECT_TRUE(node->isExpanded());
}

// Deleting index 0 of three moves b and c down one index in the settings, the registry, their own
// account indexes and the tree, and removes every key at index 2.
TEST_F(AccountCommandsTest, DeletingAccountZeroOfThreeMovesKeysWindowsAndNodes) {
  WriteAccounts({"a", "b", "c"});
  WriteStore("a");
  WriteStore("b");
  MainWindow& form = StartMainWindow();
  FakeChecker* b = Checker(1);
  FakeChecker* c = Checker(2);
  QPointer<FakeChecker> a = Checker(0);
  Select(form, 0, "TRASH");
  dialogs_->AnswerButton(QMessageBox::Ok);
  // The Delete key on the tree runs the delete command even with a folder node selected.
  QTest::keyClick(ControlOf<QTreeWidget>(form, "accountTree"), Qt::Key_Delete);

  const auto asked = dialogs_->Asked(ScriptedDialogs::Kind::MessageBox);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].caption, "Delete Account");
  EXPECT_EQ(asked[0].text,
            "Are you sure you want to delete the selected Account?\n"
            " All messages and account information will be deleted !!.");
  EXPECT_EQ(asked[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);

  SettingsStore& s = form.Settings();
  EXPECT_EQ(s.ReadInteger("MailUserCount", -9), 1);
  EXPECT_EQ(s.ReadString(Key(0, "AccountName"), ""), "b");
  EXPECT_EQ(s.ReadString(Key(0, "ServerName"), ""), "pop.b");
  EXPECT_EQ(s.ReadInteger(Key(0, "MailBoxSize"), 0), 101);
  EXPECT_EQ(s.ReadInteger(Key(0, "MailFolderPosition/bIN"), 0), 2);
  EXPECT_EQ(s.ReadString(Key(1, "AccountName"), ""), "c");
  EXPECT_FALSE(s.ValueExists(Key(2, "AccountName")));
  EXPECT_EQ(SavedSettings()->ReadInteger("MailUserCount", -9), 1);

  EXPECT_EQ(RootTexts(form), QStringList({"b", "c"}));
  EXPECT_EQ(form.CheckerWindowRegistry()[0], b);
  EXPECT_EQ(form.CheckerWindowRegistry()[1], c);
  EXPECT_EQ(form.CheckerWindowRegistry()[2], nullptr);
  EXPECT_EQ(b->CheckerAccountIndex(), 0);
  EXPECT_EQ(c->CheckerAccountIndex(), 1);
  EXPECT_EQ(b->closer_calls, 0);  // jobs of later accounts are not stopped
  // The deleted account's window goes by deferred deletion, so its QPointer is null only after
  // those events are sent.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(a.isNull());

  // The files of "a" are gone, those of "b" are not.
  EXPECT_FALSE(QFile::exists(folder_ + "MAIL/a.idx"));
  EXPECT_FALSE(QFile::exists(folder_ + "MAIL/aIDdelete.lst"));
  EXPECT_FALSE(QFile::exists(folder_ + "MAIL/asizes.lst"));
  EXPECT_FALSE(QDir(folder_ + "MAIL/DATA/a").exists());
  EXPECT_TRUE(QFile::exists(folder_ + "MAIL/bsizes.lst"));
  EXPECT_TRUE(QFile::exists(folder_ + "MAIL/b.idx"));
  EXPECT_TRUE(QFile::exists(folder_ + "MAIL/DATA/b/000000000000000000000000000000AB1.msg"));

  // A later Add creates account 2 with a checker window in slot 2.
  OnDialog([](AccountDialog& d) {
    EXPECT_EQ(d.AccountIndex, 2);
    FillNew(d, "d");
    d.findChild<QPushButton*>("okButton")->click();
  });
  form.OnAddAccountClicked();
  EXPECT_EQ(RootTexts(form), QStringList({"b", "c", "d"}));
  ASSERT_NE(Checker(2), nullptr);
  EXPECT_EQ(Checker(2)->CheckerAccountIndex(), 2);
}

// b's job runs until FormCloser and then makes a synchronous call; the delete has to close the
// window and keep serving the main thread until the job ends.
TEST_F(AccountCommandsTest, DeleteWaitsForTheRunningJobWhileServingItsCalls) {
  WriteAccounts({"a", "b"});
  MainWindow& form = StartMainWindow();
  QPointer<FakeChecker> b = Checker(1);
  b->StartJob();
  Select(form, 1, "IN");
  dialogs_->AnswerButton(QMessageBox::Ok);
  ControlOf<QAction>(form, "deleteAccountAction")->trigger();
  // The retired window still exists here, since it has not been through deferred deletion.
  ASSERT_FALSE(b.isNull());
  EXPECT_FALSE(b->job_running);
  EXPECT_TRUE(b->served_sync_call);
  EXPECT_TRUE(b->retired);
  EXPECT_TRUE(b->isHidden());
  EXPECT_EQ(form.CheckerWindowRegistry()[1], nullptr);
  EXPECT_EQ(RootTexts(form), QStringList({"a"}));
  // The worker has already ended, as job_running is false, so this join returns at once.
  if (b) b->EndJob();
}

// Deleting the highest index renumbers nothing and leaves account 0 and its window as they were.
TEST_F(AccountCommandsTest, DeletingTheLastAccountMovesNothing) {
  WriteAccounts({"a", "b"});
  MainWindow& form = StartMainWindow();
  FakeChecker* a = Checker(0);
  Select(form, 1);
  dialogs_->AnswerButton(QMessageBox::Ok);
  form.OnDeleteAccountClicked();
  EXPECT_EQ(form.CheckerWindowRegistry()[0], a);
  EXPECT_EQ(a->CheckerAccountIndex(), 0);
  EXPECT_EQ(form.Settings().ReadString(Key(0, "AccountName"), ""), "a");
  EXPECT_EQ(form.Settings().ReadInteger("MailUserCount", -9), 0);
  EXPECT_FALSE(form.Settings().ValueExists(Key(1, "ServerName")));
}

// Neither a cancelled confirmation nor a delete with nothing selected removes the account, its
// checker or its files.
TEST_F(AccountCommandsTest, CancelledOrUnselectedDeleteChangesNothing) {
  WriteAccounts({"a"});
  WriteStore("a");
  MainWindow& form = StartMainWindow();
  Select(form, 0);
  dialogs_->AnswerButton(QMessageBox::Cancel);
  form.OnDeleteAccountClicked();
  ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(nullptr);
  dialogs_->AnswerButton(QMessageBox::Ok);
  form.OnDeleteAccountClicked();
  EXPECT_EQ(dialogs_->Asked(ScriptedDialogs::Kind::MessageBox).size(), 2u);
  EXPECT_EQ(RootTexts(form), QStringList({"a"}));
  EXPECT_EQ(form.Settings().ReadInteger("MailUserCount", -9), 0);
  EXPECT_NE(Checker(0), nullptr);
  EXPECT_TRUE(QFile::exists(folder_ + "MAIL/a.idx"));
}

TEST_F(AccountCommandsTest, DeleteRemovesOnlyFilesInsideTheAccountsStore) {
  WriteAccounts({"a"});
  WriteStore("a");
  // A record naming a file outside the store deletes the file of that name in the store,
  // never the outside file.
  const QString outside = folder_ + "keep.txt";
  {
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QFile index(folder_ + "MAIL/a.idx");
    ASSERT_TRUE(index.open(QIODevice::Append));
    // Seventeen fields, with the outside path in both file positions.
    QStringList fields = {"IN", "id", "uidl", "hash", "0",    "s",     "d",     "f", "EMPTY",
                          "t",  "1",  "0",    "1",    "TEXT", outside, outside, "0"};
    index.write((fields.join(";;;;;") + ";;;;;\r\n").toUtf8());
  }
  MainWindow& form = StartMainWindow();
  Select(form, 0);
  dialogs_->AnswerButton(QMessageBox::Ok);
  form.OnDeleteAccountClicked();
  EXPECT_TRUE(QFile::exists(outside));
  EXPECT_FALSE(QFile::exists(folder_ + "MAIL/a.idx"));
}

// With 51 accounts, deleting index 3 moves acc50 to 49: the old window of 49 moves to slot 48 and
// slot 49 gets a new window for the account that arrived there.
TEST_F(AccountCommandsTest, DeletingBelowFiftyGivesTheAccountThatMovesTo49AChecker) {
  QStringList names;
  for (int n = 0; n < 51; ++n) names << "acc" + QString::number(n);
  WriteAccounts(names);
  MainWindow& form = StartMainWindow();
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItemCount(), 51);
  FakeChecker* old49 = Checker(49);
  Select(form, 3);
  dialogs_->AnswerButton(QMessageBox::Ok);
  form.OnDeleteAccountClicked();
  EXPECT_EQ(form.Settings().ReadString(Key(49, "AccountName"), ""), "acc50");
  EXPECT_EQ(Checker(48), old49);
  ASSERT_NE(Checker(49), nullptr);
  EXPECT_NE(Checker(49), old49);
  EXPECT_EQ(Checker(49)->CheckerAccountIndex(), 49);
}

// Return on a folder node checks only that folder's account.
TEST_F(AccountCommandsTest, EnterOnAFolderNodeChecksItsAccount) {
  WriteAccounts({"a", "b"});
  MainWindow& form = StartMainWindow();
  for (int slot : {0, 1}) Checker(slot)->check_running = false;
  Select(form, 1, "OUT");
  QTest::keyClick(ControlOf<QTreeWidget>(form, "accountTree"), Qt::Key_Return);
  EXPECT_EQ(Checker(1)->checks_started, 2);
  EXPECT_EQ(Checker(0)->checks_started, 1);
  // A running check is not started again.
  form.OnCheckAccountClicked();
  EXPECT_EQ(Checker(1)->checks_started, 2);
}

// Two accounts of one name, left by an older settings file: the second gets a name of its
// own at start (the user is told once), and each command acts on the account chosen.
TEST_F(AccountCommandsTest, TwoAccountsOfOneNameAreToldApartAtStart) {
  // "same" appears twice; the second is renamed "same (3)" because "same (2)" is already taken by
  // the fourth account.
  WriteAccounts({"same", "other", "same", "same (2)"});
  MainWindow& form = StartMainWindow();
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_TRUE(dialogs_->Messages()[0].contains("\"same\" is now \"same (3)\""))
      << dialogs_->Messages()[0].toStdString();
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(2)->text(0), "same (3)");
  EXPECT_EQ(form.Settings().ReadString(Key(2, "AccountName"), ""), "same (3)");
  EXPECT_EQ(AccountIndexByName(form.Settings(), "same (3)"), 2);
  // Every creation started one check, so only the command's own start raises a count to 2.
  for (int slot : {0, 1, 2, 3}) Checker(slot)->check_running = false;
  Select(form, 2);
  ControlOf<QAction>(form, "checkAccountAction")->trigger();
  EXPECT_EQ(Checker(0)->checks_started, 1);
  EXPECT_EQ(Checker(2)->checks_started, 2);

  // Saved at once: the next start finds nothing to rename and says nothing.
  const auto told = dialogs_->Messages().size();
  // Destroying the window and starting again reads the saved file; no new message shows that the
  // rename was written at once.
  form_.reset();
  StartMainWindow();
  EXPECT_EQ(dialogs_->Messages().size(), told);
}

// Check all starts a check on each window whose check is not running: 0 and 2 go to 2, 1 stays at
// 1.
TEST_F(AccountCommandsTest, CheckAllSkipsRunningCheckers) {
  WriteAccounts({"a", "b", "c"});
  MainWindow& form = StartMainWindow();
  Checker(0)->check_running = false;
  Checker(2)->check_running = false;
  ControlOf<QAction>(form, "trayCheckAllAction")->trigger();
  EXPECT_EQ(Checker(0)->checks_started, 2);
  EXPECT_EQ(Checker(1)->checks_started, 1);
  EXPECT_EQ(Checker(2)->checks_started, 2);
  form.CheckAllMail();
  EXPECT_EQ(Checker(0)->checks_started, 2);
}

// With no checker factory every command still runs; deleting the only account leaves MailUserCount
// at -1.
TEST_F(AccountCommandsTest, CommandsWithoutCheckerWindowsStillWork) {
  checker_windows_ = nullptr;
  WriteAccounts({"a"});
  MainWindow& form = StartMainWindow();
  Select(form, 0);
  form.OnCheckAccountClicked();
  form.CheckAllMail();
  dialogs_->AnswerButton(QMessageBox::Ok);
  form.OnDeleteAccountClicked();
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItemCount(), 0);
  EXPECT_EQ(form.Settings().ReadInteger("MailUserCount", -9), -1);
}

// The menu updates its actions on aboutToShow, emitted here by hand: with nothing selected only
// Add is enabled, on a folder node all of them are.
TEST_F(AccountCommandsTest, TreeMenuFollowsTheSelection) {
  WriteAccounts({"a"});
  MainWindow& form = StartMainWindow();
  ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(nullptr);
  emit ControlOf<QMenu>(form, "accountTreeMenu")->aboutToShow();
  for (QAction* a : {ControlOf<QAction>(form, "treeEditAccountAction"),
                     ControlOf<QAction>(form, "treeCheckAccountAction"),
                     ControlOf<QAction>(form, "treeNewMessageAction"),
                     ControlOf<QAction>(form, "treeDeleteAccountAction")}) {
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  }
  EXPECT_TRUE(ControlOf<QAction>(form, "treeAddAccountAction")->isEnabled());
  Select(form, 0, "IN");
  emit ControlOf<QMenu>(form, "accountTreeMenu")->aboutToShow();
  for (QAction* a : {ControlOf<QAction>(form, "treeEditAccountAction"),
                     ControlOf<QAction>(form, "treeCheckAccountAction"),
                     ControlOf<QAction>(form, "treeNewMessageAction"),
                     ControlOf<QAction>(form, "treeDeleteAccountAction")}) {
    EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
  }
}

// ---------------------------------------------------------------------------------------
// With the program's own checker windows

class RealCheckerAccountTest : public AccountCommandsTest {
 protected:
  void SetUp() override {
    AccountCommandsTest::SetUp();
    // Replaces the fake factory with the program's checker layer before any window starts.
    checker_windows_ = &checker_layer_;
  }

  TCheckerWindowLayer checker_layer_;
};

// The scripted server is never started and only listens, so a check that connects waits for a
// greeting that never comes.
TEST_F(RealCheckerAccountTest, AddedAccountIsCheckedAndDeletingItStopsTheWaitingCheck) {
  // Never started, the server only listens: a check that reaches it waits for the greeting.
  ScriptedServer server;
  MainWindow& form = StartMainWindow();
  OnDialog([&server](AccountDialog& d) {
    FillNew(d, "Loop");
    d.findChild<QLineEdit*>("incomingServerEdit")->setText("127.0.0.1");
    d.findChild<QLineEdit*>("incomingPortEdit")->setText(QString::number(server.Port()));
    d.findChild<QPushButton*>("okButton")->click();
  });
  form.OnAddAccountClicked();
  // With the real layer the registry holds AccountChecker windows.
  auto* checker = dynamic_cast<AccountChecker*>(form.CheckerWindowRegistry()[0]);
  ASSERT_NE(checker, nullptr);
  // The first check waits for the server's greeting.
  ASSERT_TRUE(torvane_test::WaitUntilProcessing([&] { return checker->JobsRunning(); }));
  EXPECT_TRUE(checker->CheckIsRunning());
  QPointer<AccountChecker> window = checker;

  Select(form, 0, "IN");
  dialogs_->AnswerButton(QMessageBox::Ok);
  QElapsedTimer deleting;
  deleting.start();
  form.OnDeleteAccountClicked();
  // Five seconds bounds the delete: it must stop the waiting check rather than wait for the
  // server.
  EXPECT_LT(deleting.elapsed(), 5000);
  EXPECT_EQ(form.CheckerWindowRegistry()[0], nullptr);
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItemCount(), 0);
  EXPECT_EQ(form.Settings().ReadInteger("MailUserCount", -9), -1);
  EXPECT_FALSE(QFile::exists(folder_ + "MAIL/Loop.idx"));
  // The window may already be gone by now, so it is only inspected while it still exists.
  if (window != nullptr) {
    EXPECT_FALSE(window->JobsRunning());
    EXPECT_TRUE(window->CheckIsRunning());  // retired for good
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
}

}  // namespace
