/*
 * Tests the main window's spam commands. It covers pulling a bare address out of a sender field,
 * the tail-matching whitelist lookup, and the whitelist dialog's load, edit and save behaviour. It
 * also checks that UnSpam moves a message from SPAM to IN and offers its sender for whitelisting,
 * and that Report Spam depends on the RBLType setting. WhitelistDialogWatcher polls for the modal
 * dialog on a zero-interval timer while a blocking command runs, so a test can act on the dialog
 * from inside its modal loop. WhitelistDialogTest works in a temporary folder, and
 * SpamCommandsTest uses the status store fixture's home folder, which holds whitelist.dat.
 */
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "mainwindow/main_window.h"
#include "mainwindow/spam_commands.h"
#include "mainwindow/whitelist_dialog.h"
#include "platform/dialogs.h"
#include "store/line_file.h"
#include "tests/mainwindow/status_store_fixture.h"
#include "tests/support/modal_dialog.h"
#include "tests/support/window_controls.h"

namespace {

// The cases cover a name with and without a space before the brackets, a bare address, brackets
// alone, a quoted name holding a comma, and two inputs with no address, which give an empty
// string.
TEST(GetSenderAddressTest, GivesTheBareAddress) {
  const struct {
    const char* who;
    const char* address;
  } cases[] = {
      {"Prize <win@spam.example>", "win@spam.example"},
      {"Spammer<spam3@bulk.example>", "spam3@bulk.example"},
      {"plain@example.org", "plain@example.org"},
      {"<only@example.org>", "only@example.org"},
      {"\"Archer, Ann\" <ann@example.org>", "ann@example.org"},
      {"No From Address", ""},
      {"Name <not-an-address>", ""},
  };
  // Streaming c.who labels a failure with the input that caused it.
  for (const auto& c : cases) EXPECT_EQ(GetSenderAddress(c.who), c.address) << c.who;
}

TEST(WhitelistContainsTest, AnEntryCoversEveryTailOfItself) {
  const std::vector<std::string> lines = {"xwin@spam.example", "Ann@Example.org"};
  EXPECT_TRUE(WhitelistContains(lines, "win@spam.example"));
  EXPECT_TRUE(WhitelistContains(lines, "xwin@spam.example"));
  EXPECT_FALSE(WhitelistContains(lines, "ann@example.org"));  // case-sensitive
  EXPECT_FALSE(WhitelistContains({}, "win@spam.example"));
}

// SenderIsNewToWhitelist only reads. An empty address is never new, and a missing file acts as an
// empty list and is not created. SaveWhitelist ends each line with CRLF.
TEST(SenderIsNewToWhitelistTest, OnlyANewAddressIsOfferedAndTheFileIsLeftAlone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = WhitelistPath(dir.path().toStdString());
  EXPECT_EQ(path, (dir.path() + "/whitelist.dat").toStdString());
  EXPECT_FALSE(SenderIsNewToWhitelist("", path));
  EXPECT_TRUE(SenderIsNewToWhitelist("ann@example.org", path));  // no file yet
  EXPECT_FALSE(FileExists(path));
  SaveWhitelist(path, {"ann@example.org"});
  EXPECT_FALSE(SenderIsNewToWhitelist("ann@example.org", path));
  EXPECT_FALSE(SenderIsNewToWhitelist("nn@example.org", path));  // a tail of an entry
  EXPECT_TRUE(SenderIsNewToWhitelist("bob@example.org", path));
  EXPECT_EQ(ReadWholeFile(path), "ann@example.org\r\n");
}

// Watches for the whitelist dialog while a command runs: records its rows each time it is
// shown, lets `act` work on it, and closes it with "Cancel" when `act` left it open.
class WhitelistDialogWatcher {
 public:
  // With no act, the watcher only records the rows and then cancels.
  explicit WhitelistDialogWatcher(std::function<void(WhitelistDialog&)> act = {})
      : act_(std::move(act)) {
    // The command blocks in the dialog's modal loop, so the timer's ticks are the only chance to
    // inspect or drive the dialog.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<WhitelistDialog*>(QApplication::activeModalWidget());
      // Ticks with no visible whitelist dialog, such as those before the command opens it, are
      // ignored.
      if (dialog == nullptr || !dialog->isVisible()) return;
      ++shown_;
      rows_ = dialog->Rows();
      if (act_) act_(*dialog);
      // Clicking Cancel lets the blocking command return instead of hanging the test. When act
      // already closed the dialog with Ok or Escape, nothing is clicked.
      if (dialog->isVisible()) dialog->findChild<QPushButton*>("cancelButton")->click();
    });
    // An interval of zero makes the timer fire on every pass of the event loop.
    timer_.start(0);
  }
  int Shown() const { return shown_; }
  QStringList Rows() const { return rows_; }

 private:
  std::function<void(WhitelistDialog&)> act_;
  torvane_test::ExpectModal expected_;
  QTimer timer_;
  // Each tick that finds the dialog visible leaves it closed, so each showing is counted once.
  int shown_ = 0;
  QStringList rows_;
};

class WhitelistDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + "/";
    path_ = (folder_ + "whitelist.dat").toStdString();
  }
  // The "(absent)" result tells a missing file apart from an empty one.
  QByteArray FileBytes() const {
    QFile file(QString::fromStdString(path_));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(absent)");
  }

  QTemporaryDir dir_;
  QString folder_;
  std::string path_;
  // dialogs_ records the message boxes raised during a test, and Messages() returns their texts.
  ScopedScriptedDialogs dialogs_;
};

// The dialog is built directly and never shown. Although WA_DeleteOnClose is set, it is never
// closed, so the test deletes it.
TEST_F(WhitelistDialogTest, DefaultValues) {
  auto* dialog = new WhitelistDialog(nullptr, QString::fromStdString(path_));
  EXPECT_EQ(dialog->findChild<QLabel*>("titleLabel")->text(), "Whitelistings");
  EXPECT_EQ(dialog->findChild<QTreeWidget*>("addressList")->columnCount(), 1);
  EXPECT_EQ(dialog->findChild<QTreeWidget*>("addressList")->headerItem()->text(0),
            "WhiteListed Addresses");
  EXPECT_EQ(dialog->findChild<QTreeWidget*>("addressList")->topLevelItemCount(), 0);
  EXPECT_EQ(dialog->findChild<QLabel*>("addressLabel")->text(), "Email Address To Whitelist");
  EXPECT_TRUE(dialog->findChild<QLineEdit*>("addressEdit")->text().isEmpty());
  EXPECT_EQ(dialog->findChild<QPushButton*>("addButton")->text(), "Add Address To Whitelist");
  EXPECT_EQ(dialog->findChild<QPushButton*>("removeButton")->text(),
            "Remove Address From Whitelist");
  EXPECT_EQ(dialog->findChild<QPushButton*>("okButton")->text(), "Ok");
  EXPECT_EQ(dialog->findChild<QPushButton*>("cancelButton")->text(), "Cancel");
  EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
  delete dialog;
}

TEST_F(WhitelistDialogTest, ShowsTheFileSortedAndOkWritesTheRowsInTheirOrder) {
  SaveWhitelist(path_, {"b@x.example", "A@y.example", "c@z.example"});
  WhitelistDialogWatcher watcher([](WhitelistDialog& dialog) {
    dialog.findChild<QLineEdit*>("addressEdit")->setText("0@first.example");
    dialog.findChild<QPushButton*>("addButton")->click();
    EXPECT_TRUE(dialog.findChild<QLineEdit*>("addressEdit")->text().isEmpty());
    dialog.findChild<QPushButton*>("okButton")->click();
  });
  ShowWhitelistDialog(nullptr, folder_);
  EXPECT_EQ(watcher.Shown(), 1);
  EXPECT_EQ(watcher.Rows(), (QStringList{"A@y.example", "b@x.example", "c@z.example"}));
  EXPECT_EQ(FileBytes(), "A@y.example\r\nb@x.example\r\nc@z.example\r\n0@first.example\r\n");
}

// The file uses LF endings and unsorted lines, so any rewrite would change its bytes. Cancel and
// Escape must discard the removal made in the dialog.
TEST_F(WhitelistDialogTest, CancelAndEscapeLeaveTheFileAsItWas) {
  const QByteArray original = "z@last.example\na@first.example\n";
  QFile file(QString::fromStdString(path_));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(original);
  file.close();
  for (bool escape : {false, true}) {
    WhitelistDialogWatcher watcher([escape](WhitelistDialog& dialog) {
      dialog.findChild<QPushButton*>("removeButton")->click();
      // Without Escape, the watcher's Cancel click closes the dialog.
      if (escape) QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    ShowWhitelistDialog(nullptr, folder_);
    EXPECT_EQ(watcher.Shown(), 1);
    EXPECT_EQ(FileBytes(), original);
  }
}

// An empty Add shows a message box and adds no row. Remove with no rows does nothing, and the same
// address can be added twice.
TEST_F(WhitelistDialogTest, AddWithAnEmptyEditAsksForAnAddress) {
  auto* dialog = new WhitelistDialog(nullptr, QString::fromStdString(path_));
  dialog->findChild<QPushButton*>("addButton")->click();
  EXPECT_EQ(dialogs_->Messages(),
            QStringList{"You have to input an Address\n before it can be added !"});
  EXPECT_TRUE(dialog->Rows().isEmpty());
  dialog->findChild<QPushButton*>("removeButton")->click();  // nothing to remove
  EXPECT_TRUE(dialog->Rows().isEmpty());
  dialog->findChild<QLineEdit*>("addressEdit")->setText("twice@example.org");
  dialog->findChild<QPushButton*>("addButton")->click();
  dialog->findChild<QLineEdit*>("addressEdit")->setText("twice@example.org");
  dialog->findChild<QPushButton*>("addButton")->click();
  EXPECT_EQ(dialog->Rows(), (QStringList{"twice@example.org", "twice@example.org"}));
  delete dialog;
}

// Ok with no rows writes an empty file rather than removing it, so FileBytes gives "" and not
// "(absent)".
TEST_F(WhitelistDialogTest, OkAfterRemovingEveryRowLeavesAnEmptyFile) {
  SaveWhitelist(path_, {"one@example.org", "two@example.org"});
  WhitelistDialogWatcher watcher([](WhitelistDialog& dialog) {
    // Remove acts on the current item, so the first row is made current on each pass.
    while (dialog.findChild<QTreeWidget*>("addressList")->topLevelItemCount() > 0) {
      dialog.findChild<QTreeWidget*>("addressList")
          ->setCurrentItem(dialog.findChild<QTreeWidget*>("addressList")->topLevelItem(0));
      dialog.findChild<QPushButton*>("removeButton")->click();
    }
    dialog.findChild<QPushButton*>("okButton")->click();
  });
  ShowWhitelistDialog(nullptr, folder_);
  EXPECT_EQ(FileBytes(), "");
}

class SpamCommandsTest : public StatusStoreTest {
 protected:
  QByteArray Whitelist() const {
    QFile file(home_.path() + "/whitelist.dat");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(absent)");
  }
};

// The record's first field is its folder, and UnSpam replaces it while keeping the rest: "SPAM" is
// four characters, so "SPAM;..." becomes "IN" plus spam.substr(4). The new-mail setting and node
// image are set first to show that UnSpam leaves them as they were.
TEST_F(SpamCommandsTest, UnSpamMovesTheMessageToInAndWhitelistsItsSender) {
  Window().Settings().WriteInteger("MailUser/0/NewMail", 1);
  Window().SetNodeImage(Window().AccountNode(0), kImageNewMail);
  const std::string spam = RecordOf("D1");
  SelectFolder(0, "SPAM");
  SelectSubject("You have won");
  QByteArray while_shown;
  QString current;
  WhitelistDialogWatcher watcher([&](WhitelistDialog& dialog) {
    // The file is read while the dialog is open to show it has not been written yet.
    while_shown = Whitelist();
    // The sender's address is the dialog's current row.
    current = dialog.CurrentRow();
    dialog.findChild<QPushButton*>("okButton")->click();
  });
  ControlOf<QAction>(Window(), "unspamAction")->trigger();
  EXPECT_EQ(RecordOf("D1"), "IN" + spam.substr(4));
  EXPECT_FALSE(Shown(mcSubject).contains("You have won"));
  EXPECT_EQ(while_shown, "(absent)");  // written only by "Ok"
  EXPECT_EQ(current, "win@spam.example");
  EXPECT_EQ(Whitelist(), "win@spam.example\r\n");
  EXPECT_EQ(watcher.Shown(), 1);
  EXPECT_EQ(watcher.Rows(), QStringList{"win@spam.example"});
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/NewMail", -1), 1);
  EXPECT_EQ(MainWindow::NodeImage(Window().AccountNode(0)), kImageNewMail);
  // The mail index lock must be released once the command finishes.
  EXPECT_FALSE(Window().MailIndexLock().Held());

  // The same sender again: already whitelisted, nothing appended, no dialog.
  SelectSubject("You have won again");
  // Calling the slot directly acts like triggering unspamAction.
  Window().OnUnspamTriggered();
  // rfind with a start of 0 returning 0 means the record begins with "IN;;;;;".
  EXPECT_EQ(RecordOf("D4").rfind("IN;;;;;", 0), 0u);
  EXPECT_EQ(Whitelist(), "win@spam.example\r\n");
  EXPECT_EQ(watcher.Shown(), 1);
}

// The saved entry ends with the sender's address, so the sender is not new and no dialog opens.
TEST_F(SpamCommandsTest, UnSpamOfASenderCoveredByALongerEntryAddsNothing) {
  SaveWhitelist((home_.path() + "/whitelist.dat").toStdString(), {"xwin@spam.example"});
  SelectFolder(0, "SPAM");
  SelectSubject("You have won");
  WhitelistDialogWatcher watcher;
  Window().OnUnspamTriggered();
  EXPECT_EQ(Whitelist(), "xwin@spam.example\r\n");
  EXPECT_EQ(watcher.Shown(), 0);
  EXPECT_EQ(RecordOf("D1").rfind("IN;;;;;", 0), 0u);
}

// This message's sender gives no address, so no whitelist file is created and no dialog opens.
TEST_F(SpamCommandsTest, UnSpamWithoutASenderOnlyMovesTheMessage) {
  SelectFolder(0, "SPAM");
  SelectSubject("Cheap watches");
  WhitelistDialogWatcher watcher;
  Window().OnUnspamTriggered();
  EXPECT_EQ(RecordOf("D2").rfind("IN;;;;;", 0), 0u);
  EXPECT_EQ(Whitelist(), "(absent)");
  EXPECT_EQ(watcher.Shown(), 0);
}

// The new address appears among the rows in sorted order, and Ok writes it there rather than at
// the end.
TEST_F(SpamCommandsTest, UnSpamOfANameFollowedByItsAddressAppendsTheAddress) {
  SaveWhitelist((home_.path() + "/whitelist.dat").toStdString(), {"zed@example.org"});
  SelectFolder(0, "SPAM");
  SelectSubject("Act now");
  WhitelistDialogWatcher watcher(
      [](WhitelistDialog& dialog) { dialog.findChild<QPushButton*>("okButton")->click(); });
  Window().OnUnspamTriggered();
  // "Ok" writes the rows as the dialog shows them, the new address among the others.
  EXPECT_EQ(Whitelist(), "spam3@bulk.example\r\nzed@example.org\r\n");
  EXPECT_EQ(watcher.Rows(), (QStringList{"spam3@bulk.example", "zed@example.org"}));
}

// Cancel (or Escape) in the dialog UnSpam opened leaves the whitelist as it was: absent, or
// its bytes as the user wrote them; the message is back in "IN" all the same, and the next
// UnSpam of that sender offers it again.
TEST_F(SpamCommandsTest, UnSpamThenCancelLeavesTheWhitelistAsItWas) {
  const QString path = home_.path() + "/whitelist.dat";
  // The first pass runs with no file and closes the dialog with the watcher's Cancel. The second
  // runs with an LF-ended file and closes it with Escape.
  for (const bool with_file : {false, true}) {
    SCOPED_TRACE(with_file);
    QFile::remove(path);
    const QByteArray original = with_file ? "zed@example.org\nAnn@Example.org\n" : "(absent)";
    if (with_file) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(original);
    }
    SelectFolder(0, "SPAM");
    // Each pass picks a different message because the first pass moves "You have won" to IN.
    SelectSubject(with_file ? "Act now" : "You have won");
    QStringList rows;
    WhitelistDialogWatcher watcher([&rows, with_file](WhitelistDialog& dialog) {
      rows = dialog.Rows();
      if (with_file) QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    ControlOf<QAction>(Window(), "unspamAction")->trigger();
    EXPECT_EQ(watcher.Shown(), 1);
    // The rows are sorted and include the sender's address, which the cancelled dialog never
    // saved.
    EXPECT_EQ(rows, with_file
                        ? QStringList({"Ann@Example.org", "spam3@bulk.example", "zed@example.org"})
                        : QStringList{"win@spam.example"});
    EXPECT_EQ(Whitelist(), original);
  }
  EXPECT_EQ(RecordOf("D1").rfind("IN;;;;;", 0), 0u);
  EXPECT_EQ(RecordOf("D3").rfind("IN;;;;;", 0), 0u);
  SelectFolder(0, "SPAM");
  // The cancelled sender is still not whitelisted, so UnSpam of another message from that sender
  // opens the dialog again.
  SelectSubject("You have won again");
  WhitelistDialogWatcher again;
  Window().OnUnspamTriggered();
  EXPECT_EQ(again.Shown(), 1);
}

// In any folder other than SPAM, the index file's bytes and the whitelist stay untouched.
TEST_F(SpamCommandsTest, UnSpamOutsideSpamDoesNothing) {
  SelectFolder(0, "IN");
  const QByteArray before = ReadFile(IndexPath());
  Window().OnUnspamTriggered();
  EXPECT_EQ(ReadFile(IndexPath()), before);
  EXPECT_EQ(Whitelist(), "(absent)");
}

// Counts the spam reports the main window asks the message windows' layer for.
class SpamReportCounter : public TMessageCommands {
 public:
  // Only ReportSpam is counted; the other commands do nothing.
  void WriteNewEmail(MainWindowControl&) override {}
  void ReplyToListRow(MainWindowControl&, TReplyKind) override {}
  void ReplyToWindow(MainWindowControl&, TReplyKind, int) override {}
  void OpenStoredMessage(MainWindowControl&) override {}
  void ReportSpam(MainWindowControl&) override { ++reports; }
  int reports = 0;
};

// Only RBLType 1 with a current row asks for a report. Type 0 shows the unavailable message
// whether or not a row is selected, and type 2 does nothing.
TEST_F(SpamCommandsTest, ReportTellsWhichBlacklistTakesReports) {
  const QString unavailable =
      "At present Spam Reporting is only available\n      When using the SummitBlocking List";
  const struct {
    int rbl_type;
    bool current_row;
    QStringList messages;
    int reports;
  } cases[] = {
      {0, true, {unavailable}, 0},
      {0, false, {unavailable}, 0},
      {1, false, {}, 0},
      {1, true, {}, 1},
      {2, true, {}, 0},
  };
  SpamReportCounter counter;
  Window().SetMessageCommands(&counter);
  SelectFolder(0, "IN");
  for (const auto& c : cases) {
    Window().Settings().WriteInteger("RBLType", c.rbl_type);
    if (c.current_row) {
      Window().FolderView().SelectRowAtPosition(0);
    } else {
      ControlOf<QTreeView>(Window(), "messageList")->selectionModel()->clear();
    }
    // Messages from earlier cases are skipped, so each case compares only its own.
    const int before = static_cast<int>(dialogs_->Messages().size());
    counter.reports = 0;
    Window().OnReportSpamTriggered();
    EXPECT_EQ(dialogs_->Messages().mid(before), c.messages) << c.rbl_type << " " << c.current_row;
    EXPECT_EQ(counter.reports, c.reports) << c.rbl_type << " " << c.current_row;
  }
  // Reporting leaves all three rows in the list.
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 3);
  // The window holds a pointer to the local counter, so it is cleared before the counter goes out
  // of scope.
  Window().SetMessageCommands(nullptr);
}

}  // namespace
