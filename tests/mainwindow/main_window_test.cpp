/*
 * Checks the main window built over a prepared program folder. It covers how the account tree
 * follows the MailUserCount and MailUser/<n> keys and how the count is written back. It covers the
 * state after start-up, damaged settings files, placement run after run, tray hiding, the close
 * button under each XButtonMinimizes value, the order of shut-down, and commands passed to the
 * layers attached above. Every test writes its settings before StartMainWindow, and form_.reset()
 * destroys the window. dialogs_ records each message and URL the window would have shown or
 * opened.
 */
#include <gtest/gtest.h>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include <functional>

#include "mail/mx_exception.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "platform/stored_names.h"
#include "platform/window_slots.h"
#include "program_folder_fixture.h"
#include "store/message_store.h"
#include "tests/support/window_controls.h"

namespace {

// One account-tree case. `settings` writes keys before the window starts, and `accounts` lists the
// root names the tree must show, in order.
struct TreeCase {
  const char* name;
  std::function<void(SettingsStore&)> settings;
  QStringList accounts;  // expected root nodes, in order
};

class AccountTreeTest : public ProgramFolderFixture,
                        public ::testing::WithParamInterface<TreeCase> {};

// Every root shown must be the node AccountNode(i) returns and carry the root image. Each root
// must have exactly the four kAccountFolders children, each with the folder image, an icon and no
// children of its own.
TEST_P(AccountTreeTest, BuiltFromTheAccountKeys) {
  WriteSettings(GetParam().settings);
  MainWindow& form = StartMainWindow();
  QTreeWidget* tree = ControlOf<QTreeWidget>(form, "accountTree");
  ASSERT_EQ(tree->topLevelItemCount(), GetParam().accounts.size());
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* root = tree->topLevelItem(i);
    EXPECT_EQ(root->text(0), GetParam().accounts[i]);
    EXPECT_EQ(form.AccountNode(i), root);
    EXPECT_EQ(MainWindow::NodeImage(root), 155);
    ASSERT_EQ(root->childCount(), 4);
    for (int f = 0; f < 4; ++f) {
      EXPECT_EQ(root->child(f)->text(0), kAccountFolders[f]);
      EXPECT_EQ(MainWindow::NodeImage(root->child(f)), 9);
      EXPECT_EQ(root->child(f)->childCount(), 0);
      EXPECT_FALSE(root->child(f)->icon(0).isNull());
    }
  }
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->headerItem()->text(0), "Accounts");
  // The count is mended to what the tree shows, in the file as well.
  if (!GetParam().accounts.isEmpty()) {
    SettingsStore saved(folder_ + kSettingsFileName);
    saved.LoadFile();
    EXPECT_EQ(saved.ReadString("MailUserCount", ""),
              QString::number(GetParam().accounts.size() - 1));
  }
}

// The lambda names each instance after TreeCase::name, so a failure reads as
// MailUserCount/AccountTreeTest.BuiltFromTheAccountKeys/GapInNumbers.
INSTANTIATE_TEST_SUITE_P(
    MailUserCount, AccountTreeTest,
    ::testing::Values(
        TreeCase{"Missing", [](SettingsStore&) {}, {}},
        TreeCase{"MinusOne", [](SettingsStore& s) { s.WriteInteger("MailUserCount", -1); }, {}},
        // A count that disagrees with the accounts stored hides none of them.
        TreeCase{"OtherNegative",
                 [](SettingsStore& s) {
                   // A negative count other than -1 does not hide named accounts, so both appear
                   // and "1" is written back.
                   s.WriteInteger("MailUserCount", -5);
                   s.WriteString("MailUser/0/AccountName", "Home");
                   s.WriteString("MailUser/1/AccountName", "Work");
                 },
                 {"Home", "Work"}},
        TreeCase{"NoNumber",
                 [](SettingsStore& s) {
                   // A count that is not a number still leaves account 0 in the tree.
                   s.WriteString("MailUserCount", "two");
                   s.WriteString("MailUser/0/AccountName", "Home");
                 },
                 {"Home"}},
        TreeCase{"BelowTheNamedAccounts",
                 [](SettingsStore& s) {
                   // A count below the named accounts grows to take in account 1 as well.
                   s.WriteInteger("MailUserCount", 0);
                   s.WriteString("MailUser/0/AccountName", "Home");
                   s.WriteString("MailUser/1/AccountName", "Work");
                 },
                 {"Home", "Work"}},
        TreeCase{"Zero",
                 [](SettingsStore& s) {
                   s.WriteInteger("MailUserCount", 0);
                   s.WriteString("MailUser/0/AccountName", "Home");
                 },
                 {"Home"}},
        TreeCase{"Two",
                 [](SettingsStore& s) {
                   // Shows that a count stored as text is read the same as an integer, and that
                   // the roots keep the order of their indexes.
                   s.WriteString("MailUserCount", "1");  // stored as text, read as integer
                   s.WriteString("MailUser/0/AccountName", "Work");
                   s.WriteString("MailUser/1/AccountName", "Home");
                 },
                 {"Work", "Home"}},
        // No key at all for account 1: no account is made of it, the next moves down.
        TreeCase{"GapInNumbers",
                 [](SettingsStore& s) {
                   // With nothing at index 1, Home moves from index 2 to root 1, and the count is
                   // saved as "1".
                   s.WriteInteger("MailUserCount", 2);
                   s.WriteString("MailUser/0/AccountName", "Work");
                   s.WriteString("MailUser/2/AccountName", "Home");
                 },
                 {"Work", "Home"}},
        // Account 1 has keys but no name: it is shown under the name the readers use.
        TreeCase{"MissingName",
                 [](SettingsStore& s) {
                   // The ServerName key alone is enough to make account 1 an account, whose name
                   // is then read as "ERROR".
                   s.WriteInteger("MailUserCount", 2);
                   s.WriteString("MailUser/0/AccountName", "Work");
                   s.WriteString("MailUser/1/ServerName", "pop.example.org");
                   s.WriteString("MailUser/2/AccountName", "Home");
                 },
                 {"Work", "ERROR", "Home"}}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

class MainWindowTest : public ProgramFolderFixture {};

// IdleRunning is set to 1 before start and must read 0 afterwards. The default of 1 in ReadInteger
// makes a missing key fail as well.
TEST_F(MainWindowTest, StartUpResetsSlotsFlagsAndButtons) {
  WriteSettings([](SettingsStore& s) { s.WriteInteger("IdleRunning", 1); });
  MainWindow& form = StartMainWindow();
  // Without the account layer attached, no checker window; no message window either.
  EXPECT_EQ(form.CheckerWindowRegistry().Count(), 0);
  EXPECT_EQ(form.CheckerWindowRegistry().Capacity(), 50);
  EXPECT_EQ(form.MessageWindowRegistry().Count(), 0);
  EXPECT_EQ(form.MessageWindowRegistry().Capacity(), 50);
  EXPECT_EQ(form.Settings().ReadInteger("IdleRunning", 1), 0);
  EXPECT_FALSE(form.IsClosing());
  EXPECT_FALSE(form.FolderView().FolderLoaded());
  EXPECT_FALSE(form.IsHiddenToTray());
  EXPECT_FALSE(form.MailIndexLock().Held());
  EXPECT_EQ(form.HelpFile(), folder_ + "help/Torvane.html");
  // Buttons that act on a selected account or message start disabled.
  for (QToolButton* b :
       {ControlOf<QToolButton>(form, "checkAccountButton"),
        ControlOf<QToolButton>(form, "deleteAccountButton"),
        ControlOf<QToolButton>(form, "editAccountButton"),
        ControlOf<QToolButton>(form, "replyButton"), ControlOf<QToolButton>(form, "forwardButton"),
        ControlOf<QToolButton>(form, "redirectButton"),
        ControlOf<QToolButton>(form, "deleteMessageButton")}) {
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  }
  // Buttons that need no selection start enabled.
  for (QToolButton* b : {ControlOf<QToolButton>(form, "checkAllButton"),
                         ControlOf<QToolButton>(form, "addAccountButton"),
                         ControlOf<QToolButton>(form, "newMessageButton"),
                         ControlOf<QToolButton>(form, "addressBookButton"),
                         ControlOf<QToolButton>(form, "settingsButton"),
                         ControlOf<QToolButton>(form, "filtersButton")}) {
    EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  }
  // The clock ticks every 250 ms, and housekeeping runs every 120000 ms, two minutes.
  EXPECT_TRUE(ControlOf<QTimer>(form, "clockTimer")->isActive());
  EXPECT_EQ(ControlOf<QTimer>(form, "clockTimer")->interval(), 250);
  EXPECT_TRUE(ControlOf<QTimer>(form, "housekeepingTimer")->isActive());
  EXPECT_EQ(ControlOf<QTimer>(form, "housekeepingTimer")->interval(), 120000);
  EXPECT_TRUE(ControlOf<TrayIcon>(form, "trayIcon")->Visible());
  EXPECT_FALSE(ControlOf<TrayIcon>(form, "trayIcon")->CycleImages());
  // Start-up over a sound folder asks nothing of the user.
  EXPECT_TRUE(dialogs_->Asked().empty());
}

// Of the kMessageListColumnCount model columns, exactly these five headers are visible, in this
// order; the first has an empty header.
TEST_F(MainWindowTest, FormHoldsListPreviewAndAttachments) {
  MainWindow& form = StartMainWindow();
  QAbstractItemModel* list = ControlOf<QTreeView>(form, "messageList")->model();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->columnCount(), kMessageListColumnCount);
  QStringList shown;
  for (int c = 0; c < list->columnCount(); ++c) {
    if (!ControlOf<QTreeView>(form, "messageList")->isColumnHidden(c))
      shown << list->headerData(c, Qt::Horizontal).toString();
  }
  EXPECT_EQ(shown, (QStringList{"", "Who", "Subject", "Date", "Size"}));
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "attachmentList")->headerItem()->text(0),
            "Attached file(s)");
  EXPECT_EQ(ControlOf<QTabWidget>(form, "previewTabs")->tabText(0), "Message");
  EXPECT_EQ(ControlOf<QTabWidget>(form, "previewTabs")->tabText(1), "Headers");
  EXPECT_TRUE(ControlOf<QTextBrowser>(form, "bodyView")->isReadOnly());
  EXPECT_TRUE(ControlOf<QPlainTextEdit>(form, "headersView")->isReadOnly());
  // The HTML view must not open links itself.
  EXPECT_FALSE(ControlOf<QTextBrowser>(form, "htmlView")->openExternalLinks());
  EXPECT_NE(form.findChild<QStatusBar*>("mainStatusBar"), nullptr);
  form.SetStatusText("Collecting Mail Information For Account Home");
  EXPECT_EQ(form.StatusText(), "Collecting Mail Information For Account Home");
}

// Without display.dis, StartMainWindow must throw EMxException naming the missing path. If it
// returns instead, FAIL ends the test.
TEST_F(MainWindowTest, MissingSkinFileEndsStartUp) {
  QFile::remove(folder_ + "display.dis");
  try {
    StartMainWindow();
    FAIL() << "started without a skin";
  } catch (const EMxException& e) {
    EXPECT_EQ(std::string(e.what()),
              "File '" + (folder_ + "display.dis").toStdString() + "' not found");
  }
}

// A file the reader cannot take at all gives an empty tree and one message. The message names both
// the file and the .damaged copy it was moved to.
TEST_F(MainWindowTest, DamagedSettingsFileIsKeptAsideAndTheUserTold) {
  QFile file(folder_ + kSettingsFileName);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("MailUserCount=1\ngarbage\n");
  file.close();
  MainWindow& form = StartMainWindow();
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItemCount(), 0);
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  const QString aside = folder_ + kSettingsFileName + ".damaged";
  EXPECT_TRUE(dialogs_->Messages()[0].contains(folder_ + kSettingsFileName));
  EXPECT_TRUE(dialogs_->Messages()[0].contains(aside));
  // Exits and destroys the window first, so whatever it writes at close has been written. The copy
  // must still hold the original bytes.
  form.OnExitTriggered();
  form_.reset();
  QFile kept(aside);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "MailUserCount=1\ngarbage\n");
}

// A settings file damaged in some lines: what could be read is under the file's name
// before the user has answered the warning (a kill then loses nothing), and the warning
// names the lines it left out, without their values.
TEST_F(MainWindowTest, DamagedLinesAreNamedAndTheSoundOnesWrittenBackAtOnce) {
  QFile file(folder_ + kSettingsFileName);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(
      "Torvane settings 1\nI\tMailUserCount\t0\nS\tMailUser/0/AccountName\tHome\n"
      "S\tMailUser/0/PasswordName\tpw-\\x\nI\tUseFilters\tone\n");
  file.close();
  MainWindow& form = StartMainWindow();
  // On disk while the program runs: a kill now keeps the account.
  SettingsStore on_disk(folder_ + kSettingsFileName);
  on_disk.LoadFile();
  // Reading the file back from disk finds no damage: the sound lines were rewritten at start,
  // before the warning was answered.
  EXPECT_TRUE(on_disk.DamagedFileKeptAs().isEmpty());
  EXPECT_EQ(on_disk.ReadString("MailUser/0/AccountName", ""), "Home");
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItemCount(), 1);
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  const QString told = dialogs_->Messages()[0];
  EXPECT_TRUE(told.contains("2 line(s)")) << told.toStdString();
  EXPECT_TRUE(told.contains("line 4 (MailUser/0/PasswordName), line 5 (UseFilters)"))
      << told.toStdString();
  // The warning names the key of each line it left out but never its value.
  EXPECT_FALSE(told.contains("pw-")) << told.toStdString();
}

// The main window opens where it was left, run after run, also with a window frame (the
// offscreen platform draws a thin one, as a window manager draws a title bar).
TEST_F(MainWindowTest, TheWindowStaysWhereItWasLeftRunAfterRun) {
  // On the first run the window is moved to y = 41, and QTRY_COMPARE waits until the platform
  // applies the move. Runs 1 and 2 start fresh and must open at the same y.
  QPoint left_at;
  for (int run = 0; run < 3; ++run) {
    MainWindow& form = StartMainWindow();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    if (run == 0) {
      form.move(form.x(), 41);
      QTRY_COMPARE(form.y(), 41);
      left_at = form.pos();
    }
    // The window is wider than the offscreen screen, which decides where it stands across;
    // a frame's height would show as a creep downwards.
    EXPECT_EQ(form.y(), left_at.y()) << "run " << run;
    form_.reset();
  }
}

// A hand-edited account count far beyond the accounts kept: the program starts with the
// accounts there are.
TEST_F(MainWindowTest, AnAccountCountBeyondTheAccountsKeptIsBroughtToThem) {
  // 2147483647 is the largest int. The tree still shows the two accounts kept, and lookups by name
  // stay within them: Home is index 1, and an unknown name gives -1.
  WriteSettings([](SettingsStore& s) {
    s.WriteInteger("MailUserCount", 2147483647);
    s.WriteString("MailUser/0/AccountName", "Work");
    s.WriteString("MailUser/1/AccountName", "Home");
  });
  MainWindow& form = StartMainWindow();
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItemCount(), 2);
  EXPECT_EQ(AccountIndexByName(form.Settings(), "Nobody"), -1);
  EXPECT_EQ(AccountIndexByName(form.Settings(), "Home"), 1);
}

// WriteSettings produces a sound file first. The append then leaves a final line with no value and
// no line end.
TEST_F(MainWindowTest, SettingsFileCutShortKeepsTheAccountsItCouldRead) {
  WriteSettings([](SettingsStore& s) {
    s.WriteInteger("MailUserCount", 0);  // the highest account index
    s.WriteString("MailUser/0/AccountName", "Home");
  });
  QFile file(folder_ + kSettingsFileName);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("S\tMailUser/0/Serv");  // a last line cut short
  file.close();
  MainWindow& form = StartMainWindow();
  ASSERT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItemCount(), 1);
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0)->text(0), "Home");
  // One message names the .damaged copy and counts the single unreadable line, while account 0
  // stays in the tree.
  ASSERT_EQ(dialogs_->Messages().size(), 1) << dialogs_->Messages().join("|").toStdString();
  EXPECT_TRUE(dialogs_->Messages()[0].contains(folder_ + kSettingsFileName + ".damaged"));
  EXPECT_TRUE(dialogs_->Messages()[0].contains("1 line(s) could not be read"));
}

// With MinimizedOnStart "1", the first activation hides the window to the tray.
TEST_F(MainWindowTest, MinimizedOnStartHidesAfterTheFirstActivation) {
  WriteSettings([](SettingsStore& s) { s.WriteString("MinimizedOnStart", "1"); });
  MainWindow& form = StartMainWindow();
  ShowAndActivate(form);
  EXPECT_TRUE(form.IsHiddenToTray());
  EXPECT_FALSE(form.isVisible());
  // A double click on the tray icon brings it back and clears the flag.
  emit ControlOf<TrayIcon>(form, "trayIcon")->DblClick();
  QCoreApplication::processEvents();
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.IsHiddenToTray());
}

TEST_F(MainWindowTest, WithoutMinimizedOnStartTheWindowStays) {
  MainWindow& form = StartMainWindow();
  ShowAndActivate(form);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.IsHiddenToTray());
}

// Unlike the double click, "Open Main Window" shows the window but leaves IsHiddenToTray set.
TEST_F(MainWindowTest, OpenMainWindowLeavesTheHiddenFlagSet) {
  MainWindow& form = StartMainWindow();
  ShowAndActivate(form);
  form.OnMinimizeToTray();  // the caption button "Minimize"
  EXPECT_TRUE(form.IsHiddenToTray());
  EXPECT_FALSE(form.isVisible());
  ControlOf<QAction>(form, "openMainWindowAction")->trigger();  // tray "Open Main Window"
  QCoreApplication::processEvents();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.IsHiddenToTray());
}

// Minimizing by the window system ends in the same hidden-to-tray state as the caption button.
TEST_F(MainWindowTest, MinimizingTheWindowHidesItToTheTray) {
  MainWindow& form = StartMainWindow();
  ShowAndActivate(form);
  form.showMinimized();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(form.IsHiddenToTray());
  EXPECT_FALSE(form.isVisible());
}

// With no tray forced, hiding falls back to an ordinary minimize, yet the hidden flag is still
// set.
TEST_F(MainWindowTest, WithoutATrayHidingMinimizes) {
  TrayIcon::SetTrayAvailableOverride(false);
  MainWindow& form = StartMainWindow();
  ShowAndActivate(form);
  form.OnMinimizeToTray();
  QCoreApplication::processEvents();
  EXPECT_TRUE(form.isMinimized());
  EXPECT_TRUE(form.IsHiddenToTray());
}

// One close-button case. `closes` expects one Closed signal and IsClosing true, and `hidden`
// expects the window hidden to the tray. `message` is the only dialog text expected, and nullptr
// means none.
struct CloseCase {
  const char* name;
  const char* x_button_minimizes;  // nullptr: key missing
  bool closes;
  bool hidden;
  const char* message = nullptr;  // shown by the close button
};

class CloseButtonTest : public ProgramFolderFixture,
                        public ::testing::WithParamInterface<CloseCase> {};

// The key is written only when the case gives a value, so "Missing" starts without it.
TEST_P(CloseButtonTest, FollowsXButtonMinimizes) {
  const CloseCase& c = GetParam();
  WriteSettings([&](SettingsStore& s) {
    if (c.x_button_minimizes != nullptr) s.WriteString("XButtonMinimizes", c.x_button_minimizes);
  });
  MainWindow& form = StartMainWindow();
  QSignalSpy closed(&form, &MainWindow::Closed);
  ShowAndActivate(form);
  form.close();  // the title bar's close button
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), c.closes ? 1 : 0);
  EXPECT_EQ(form.IsClosing(), c.closes);
  EXPECT_EQ(form.IsHiddenToTray(), c.hidden);
  // The window stays visible only when the close button neither closed nor hid it. The clock timer
  // stops only on a real close.
  EXPECT_EQ(form.isVisible(), !c.closes && !c.hidden);
  EXPECT_EQ(ControlOf<QTimer>(form, "clockTimer")->isActive(), !c.closes);
  EXPECT_EQ(dialogs_->Messages(),
            c.message == nullptr ? QStringList() : QStringList{QString(c.message)});
  // "&Exit" always ends the program.
  ControlOf<QAction>(form, "exitAction")->trigger();
  // Exactly one Closed in total, so cases that already closed must not emit a second one on Exit.
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(form.IsClosing());
}

// Only "1" hides to the tray. Any other integer except 0 keeps the window as it is. A value that
// is not an integer also keeps it, but adds the conversion message.
INSTANTIATE_TEST_SUITE_P(Values, CloseButtonTest,
                         ::testing::Values(CloseCase{"Missing", nullptr, true, false},
                                           CloseCase{"Zero", "0", true, false},
                                           CloseCase{"One", "1", false, true},
                                           CloseCase{"Other", "2", false, false},
                                           CloseCase{"NotANumber", "yes", false, false,
                                                     "'yes' is not a valid integer value"}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                           return info.param.name;
                         });

// A message window that may refuse to close, and one that gives its place back.
class FakeMessageWindow : public QWidget {
 public:
  // Registers itself in `slot` of the registry as soon as it is built.
  FakeMessageWindow(WindowRegistry& registry, int slot, bool refuse, int* destroyed)
      : registry_(registry), slot_(slot), refuse_(refuse), destroyed_(destroyed) {
    registry_.Set(slot_, this);
  }
  // Counts destructions into the shared counter, so the test can tell which windows the shut-down
  // destroyed.
  ~FakeMessageWindow() override { ++*destroyed_; }
  int close_requests = 0;

 protected:
  // Counts every close request. A refusing window ignores the event and keeps its slot, while any
  // other window clears its slot before accepting.
  void closeEvent(QCloseEvent* event) override {
    ++close_requests;
    if (refuse_) {
      event->ignore();
      return;
    }
    registry_.Clear(slot_);
    event->accept();
  }

 private:
  WindowRegistry& registry_;
  int slot_;
  bool refuse_;
  int* destroyed_;
};

// Records, in one shared log, each FormCloser call and each close it receives, tagged with its
// object name.
class FakeCheckerWindow : public QWidget, public CheckerWindowControl {
 public:
  explicit FakeCheckerWindow(std::vector<QString>* log) : log_(log) {}
  void FormCloser() override { log_->push_back("FormCloser " + objectName()); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    log_->push_back("close " + objectName());
    event->accept();
  }

 private:
  std::vector<QString>* log_;
};

// The count 1 makes two accounts, and one checker window is made for each.
TEST_F(MainWindowTest, ShutDownSavesTheStoreAndClosesEveryWindow) {
  WriteSettings([](SettingsStore& s) {
    s.WriteInteger("MailUserCount", 1);
    s.WriteString("MailUser/0/AccountName", "Work");
    s.WriteString("MailUser/1/AccountName", "Home");
  });
  std::vector<QString> log;
  // The creator names each window "checker<n>", so the log shows which account's window was
  // called.
  struct : TCheckerWindows {
    QWidget* CreateCheckerWindow(MainWindowControl&, int n) override {
      auto* checker = new FakeCheckerWindow(log);
      checker->setObjectName("checker" + QString::number(n));
      return checker;
    }
    std::vector<QString>* log = nullptr;
  } checkers;
  checkers.log = &log;
  MainWindow& form = StartMainWindow();
  form.SetCheckerWindows(&checkers);
  // Windows created while the creator was attached stay registered after it is detached: slots 0
  // and 1 are filled, and slot 2 is empty.
  form.SetCheckerWindows(nullptr);
  const WindowRegistry& registry = form.CheckerWindowRegistry();
  ASSERT_NE(registry[0], nullptr);
  ASSERT_NE(registry[1], nullptr);
  EXPECT_EQ(registry[2], nullptr);
  // The QPointer turns null when checker0 is destroyed, which the last check relies on.
  QPointer<QWidget> checker(registry[0]);

  int destroyed = 0;
  WindowRegistry& messages = form.MessageWindowRegistry();
  // The refusing window is left to the form, and the accepting one is kept so the test can inspect
  // it after exit.
  new FakeMessageWindow(messages, 0, true, &destroyed);  // keeps open
  auto* closes = new FakeMessageWindow(messages, 1, false, &destroyed);
  // A marker written just before Exit shows whether the settings are saved at close.
  form.Settings().WriteString("Marker", "saved at close");

  ControlOf<QAction>(form, "exitAction")->trigger();
  EXPECT_TRUE(form.IsClosing());
  EXPECT_EQ(SavedSettings()->ReadString("Marker", ""), "saved at close");
  // Each checker gets FormCloser before its close, and checker0 is handled entirely before
  // checker1.
  EXPECT_EQ(log, (std::vector<QString>{"FormCloser checker0", "close checker0",
                                       "FormCloser checker1", "close checker1"}));
  // The refusing window was asked and destroyed anyway; the other gave its slot back.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(messages[0], nullptr);
  EXPECT_EQ(messages[1], nullptr);
  EXPECT_EQ(closes->close_requests, 1);
  delete closes;

  // A second marker shows that destroying the window saves the settings again.
  form.Settings().WriteString("Marker", "saved when destroyed");
  form_.reset();
  EXPECT_EQ(SavedSettings()->ReadString("Marker", ""), "saved when destroyed");
  EXPECT_TRUE(checker.isNull());  // checker windows destroyed with the window
}

// The size set before Exit is the size the next start opens with.
TEST_F(MainWindowTest, WindowPlacementIsRemembered) {
  {
    MainWindow& form = StartMainWindow();
    form.setGeometry(60, 50, 900, 600);
    ControlOf<QAction>(form, "exitAction")->trigger();
    form_.reset();
  }
  MainWindow& again = StartMainWindow();
  EXPECT_EQ(again.size(), QSize(900, 600));
}

// All three open through dialogs_ as URLs, in the order triggered. The help URL points at
// help/Torvane.html with the fragment "context-1", and that file must exist. The error log's path
// need not exist.
TEST_F(MainWindowTest, HelpHomePageAndErrorLogGoToTheDesktop) {
  MainWindow& form = StartMainWindow();
  ControlOf<QAction>(form, "helpContentsAction")->trigger();
  ControlOf<QAction>(form, "homePageAction")->trigger();
  ControlOf<QAction>(form, "errorLogAction")->trigger();
  const auto opened = dialogs_->Asked(ScriptedDialogs::Kind::OpenUrl);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(QUrl(opened[0].text).toLocalFile(), folder_ + "help/Torvane.html");
  EXPECT_EQ(QUrl(opened[0].text).fragment(), "context-1");
  EXPECT_TRUE(QFileInfo::exists(QUrl(opened[0].text).toLocalFile()));
  EXPECT_TRUE(opened[1].text.startsWith("https://"));
  EXPECT_EQ(QUrl(opened[2].text).toLocalFile(), folder_ + "error.txt");  // need not exist
}

// The checks run inside the about box's modal loop, queued by singleShot(0). The OK click ends
// that loop, so trigger() returns and the captured values are compared after it.
TEST_F(MainWindowTest, AboutBoxIsModalWithVersionAndLinks) {
  MainWindow& form = StartMainWindow();
  QString title, version;
  QStringList links;
  QTimer::singleShot(0, [&]() {
    auto* about = form.findChild<QDialog*>("AboutBox");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isModal());
    title = about->windowTitle();
    version = about->findChild<QLabel*>("LabelVersion")->text();
    for (const char* name : {"homePageLabel", "supportLabel", "infoLabel"}) {
      links << about->findChild<QLabel*>(name)->text();
    }
    about->findChild<QPushButton*>("okButton")->click();
  });
  ControlOf<QAction>(form, "aboutAction")->trigger();
  EXPECT_EQ(title, "About Torvane");
  // TORVANE_VERSION is the version the build defines.
  EXPECT_EQ(version, TORVANE_VERSION);
  ASSERT_EQ(links.size(), 3);
  EXPECT_TRUE(links[0].contains("Torvane Home Page"));
  EXPECT_TRUE(links[1].contains("Torvane Support"));
  EXPECT_TRUE(links[2].contains("Torvane General Info / Suggestions"));
}

TEST_F(MainWindowTest, ClockShowsTheTime) {
  MainWindow& form = StartMainWindow();
  // The label is cleared first, so the text read afterwards can only come from the tick.
  ControlOf<QLabel>(form, kClockLabelSkinName)->clear();
  form.OnClockTick();
  const QString text = ControlOf<QLabel>(form, kClockLabelSkinName)->text();
  EXPECT_FALSE(text.isEmpty());
  // Two colons mean hours, minutes and seconds.
  EXPECT_EQ(text.count(':'), 2) << text.toStdString();  // hours, minutes and seconds
}

// Starting the animation cycles the tray images from index 0, and UpdateTray stops the cycling and
// leaves index 0.
TEST_F(MainWindowTest, TrayGoesIdleAndAnimates) {
  MainWindow& form = StartMainWindow();
  form.StartTrayAnimation();
  EXPECT_TRUE(ControlOf<TrayIcon>(form, "trayIcon")->CycleImages());
  EXPECT_EQ(ControlOf<TrayIcon>(form, "trayIcon")->ImageIndex(), 0);
  form.UpdateTray();
  EXPECT_FALSE(ControlOf<TrayIcon>(form, "trayIcon")->CycleImages());
  EXPECT_EQ(ControlOf<TrayIcon>(form, "trayIcon")->ImageIndex(), 0);
}

// Records which command of the layers above the main window ran, with its arguments.
class RecordingCommands : public TAccountCommands, public TMessageCommands {
 public:
  // Each override appends its own name to `calls`, so a test sees which command arrived and how
  // often.
  void AddAccount(MainWindowControl&) override { calls.append("AddAccount"); }
  void EditAccount(MainWindowControl&) override { calls.append("EditAccount"); }
  void DeleteAccount(MainWindowControl&) override { calls.append("DeleteAccount"); }
  void CheckAccount(MainWindowControl&) override { calls.append("CheckAccount"); }
  void CheckAllAccounts(MainWindowControl&) override { calls.append("CheckAllAccounts"); }
  void ReDownload(MainWindowControl&) override { calls.append("ReDownload"); }
  void HousekeepingTick(MainWindowControl&, QTimer&) override { calls.append("HousekeepingTick"); }
  void WriteNewEmail(MainWindowControl&) override { calls.append("WriteNewEmail"); }
  // The reply kind is appended as its integer. The test expects 0 for reply, 1 for forward and 2
  // for redirect.
  void ReplyToListRow(MainWindowControl&, TReplyKind kind) override {
    calls.append(QString("ReplyToListRow %1").arg(static_cast<int>(kind)));
  }
  // The window variant also appends the number it was given, such as "ReplyToWindow 1 5" for
  // ForwardMessage(5).
  void ReplyToWindow(MainWindowControl&, TReplyKind kind, int k) override {
    calls.append(QString("ReplyToWindow %1 %2").arg(static_cast<int>(kind)).arg(k));
  }
  void OpenStoredMessage(MainWindowControl&) override { calls.append("OpenStoredMessage"); }
  void ReportSpam(MainWindowControl&) override { calls.append("ReportSpam"); }
  QStringList calls;
};

TEST_F(MainWindowTest, CommandsReachTheAttachedLayers) {
  MainWindow& form = StartMainWindow();
  // Each entry pairs a way of giving a command, through an action, a button or a slot, with the
  // one call it must produce.
  const struct {
    std::function<void(MainWindow&)> command;
    const char* call;
  } cases[] = {
      {[](MainWindow& f) { ControlOf<QAction>(f, "checkAccountAction")->trigger(); },
       "CheckAccount"},
      {[](MainWindow& f) { ControlOf<QToolButton>(f, "checkAllButton")->click(); },
       "CheckAllAccounts"},
      {[](MainWindow& f) { ControlOf<QAction>(f, "trayCheckAllAction")->trigger(); },
       "CheckAllAccounts"},
      {[](MainWindow& f) { ControlOf<QToolButton>(f, "addAccountButton")->click(); }, "AddAccount"},
      {[](MainWindow& f) { ControlOf<QAction>(f, "editAccountAction")->trigger(); }, "EditAccount"},
      {[](MainWindow& f) { ControlOf<QAction>(f, "deleteAccountAction")->trigger(); },
       "DeleteAccount"},
      {[](MainWindow& f) { f.OnRedownloadTriggered(); }, "ReDownload"},
      {[](MainWindow& f) { f.OnHousekeepingTick(); }, "HousekeepingTick"},
      {[](MainWindow& f) { ControlOf<QToolButton>(f, "newMessageButton")->click(); },
       "WriteNewEmail"},
      {[](MainWindow& f) { f.OnReplyClicked(); }, "ReplyToListRow 0"},
      {[](MainWindow& f) { f.OnForwardClicked(); }, "ReplyToListRow 1"},
      {[](MainWindow& f) { f.OnRedirectClicked(); }, "ReplyToListRow 2"},
      {[](MainWindow& f) { f.ReplyToMessage(4); }, "ReplyToWindow 0 4"},
      {[](MainWindow& f) { f.ForwardMessage(5); }, "ReplyToWindow 1 5"},
      {[](MainWindow& f) { f.RedirectMessage(6); }, "ReplyToWindow 2 6"},
      {[](MainWindow& f) { f.OnMessageListDoubleClicked(); }, "OpenStoredMessage"},
  };
  // Without attached layers the commands do nothing and say nothing.
  for (const auto& c : cases) c.command(form);
  // With no layers attached, every command must pass without any message to the user.
  EXPECT_TRUE(dialogs_->Messages().isEmpty());

  // One recorder serves as both the account and the message layer.
  RecordingCommands layers;
  form.SetAccountCommands(&layers);
  form.SetMessageCommands(&layers);
  for (const auto& c : cases) {
    layers.calls.clear();
    c.command(form);
    // Each command must produce exactly its own call, once.
    EXPECT_EQ(layers.calls, QStringList{c.call}) << c.call;
  }
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
  // The recorder is a local of this test, while the window lives on in the fixture. Detaching it
  // leaves the window without a pointer to it.
  form.SetAccountCommands(nullptr);
  form.SetMessageCommands(nullptr);
}

}  // namespace
