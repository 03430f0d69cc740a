// Settings files as users, other programs and backups leave them, loaded by the main window's
// start: account names that would lead paths out of the account's own places, CR LF line
// ends, a byte-order mark, a last line cut short, gaps in the account numbers. Whatever the
// file, nothing outside the account's own places is written or removed (at start, by a
// check, by deleting an account), no sound account or record is lost, and the start-up box
// says what was mended.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>

#include <chrono>
#include <map>
#include <string>

#include "../mainwindow/program_folder_fixture.h"
#include "accounts/checker_window.h"
#include "platform/sound.h"
#include "store/account_settings.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/record_splitter.h"
#include "tests/accounts/pop3_script.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_controls.h"

namespace {

using namespace pop3_script;

// Every file and folder under a folder, by path: its kind and its bytes.
using Snapshot = std::map<QString, QByteArray>;

class HostileSettingsTest : public ProgramFolderFixture {
 protected:
  void SetUp() override {
    ProgramFolderFixture::SetUp();
    WavePlayer::SetMuted(true);
  }

  void TearDown() override {
    form_.reset();
    WavePlayer::SetMuted(false);
    ProgramFolderFixture::TearDown();
  }

  // A fresh program folder <root>/home/Torvane/ with, around it, files that no account of
  // it may touch: <root>/keep.txt and <root>/home/victim/precious.txt. The program folder
  // itself holds the shipped files and the mail of the account "Good".
  void NewProgramFolder(const QString& label) {
    root_ = dir_.path() + "/" + label + "/";
    folder_ = root_ + "home/Torvane/";
    ASSERT_TRUE(QDir().mkpath(folder_ + "MAIL"));
    ASSERT_TRUE(QDir().mkpath(root_ + "home/victim"));
    Write(root_ + "keep.txt", "keep");
    Write(root_ + "home/victim/precious.txt", "precious");
    CopyShippedFiles();
    SetProgramFolder(folder_);
    WriteGoodStore();
  }

  static void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
  }

  // The mail of account "Good": an index with one record, its files, a deletion list.
  void WriteGoodStore() {
    const QString store = folder_ + "MAIL/DATA/Good/";
    ASSERT_TRUE(QDir().mkpath(store));
    const QString base = store + "000000000000000000000000000000AB1";
    Write(base + ".msg", "Hello Good.\r\n");
    Write(base + ".hdr", "From: a@example.org\r\n");
    const QStringList fields = {
        "IN",          "<g@example.org>", "uid-g", "hash", "0", "subject", "date",
        "from",        "EMPTY",           "to",    "1",    "0", "1",       "TEXT",
        base + ".msg", base + ".hdr",     "0",     ""};
    Write(folder_ + "MAIL/Good.idx", (fields.join(";;;;;") + ";;;;;\r\n").toUtf8());
    Write(folder_ + "MAIL/GoodIDdelete.lst", "<old@example.org>\r\n");
  }

  // Everything under the test's root but the settings file and its damaged copies, which
  // the start may rewrite, and `also_changing` (paths that may change, each a prefix).
  Snapshot Take(const QStringList& also_changing = {}) const {
    Snapshot shot;
    QDirIterator it(dir_.path(),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path.startsWith(folder_ + kSettingsFileName)) continue;
      bool changing = false;
      for (const QString& prefix : also_changing) changing = changing || path.startsWith(prefix);
      if (changing) continue;
      const QFileInfo info(path);
      if (info.isDir() && !info.isSymLink()) {
        shot[path] = "<folder>";
      } else {
        QFile file(path);
        shot[path] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unread>");
      }
    }
    return shot;
  }

  static void ExpectSame(const Snapshot& before, const Snapshot& after) {
    for (const auto& [path, bytes] : before) {
      const auto found = after.find(path);
      if (found == after.end()) {
        ADD_FAILURE() << "removed: " << path.toStdString();
      } else if (found->second != bytes) {
        ADD_FAILURE() << "changed: " << path.toStdString();
      }
    }
    for (const auto& [path, bytes] : after) {
      if (before.count(path) == 0) ADD_FAILURE() << "written: " << path.toStdString();
    }
  }

  QStringList RootTexts(MainWindow& form) const {
    QStringList texts;
    auto* tree = ControlOf<QTreeWidget>(form, "accountTree");
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
  }

  // Deletes every account but "Good" through the main window's Delete Account.
  void DeleteAllButGood(MainWindow& form) {
    auto* tree = ControlOf<QTreeWidget>(form, "accountTree");
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
      if (tree->topLevelItem(i)->text(0) == "Good") continue;
      tree->setCurrentItem(tree->topLevelItem(i));
      dialogs_->AnswerButton(QMessageBox::Ok);
      form.OnDeleteAccountClicked();
    }
    EXPECT_EQ(RootTexts(form), QStringList{"Good"});
  }

  QString root_;
};

// A settings file: the header and `lines`, each ended by `end`.
QByteArray SettingsFile(const QList<QByteArray>& lines, const QByteArray& end = "\n") {
  QByteArray file = "Torvane settings 1" + end;
  for (const QByteArray& line : lines) file += line + end;
  return file;
}

QByteArray Text(int n, const char* key, const QByteArray& value) {
  return "S\tMailUser/" + QByteArray::number(n) + "/" + key + "\t" + value;
}

// Account n named `name` (as written in the file), whose server refuses connections.
QList<QByteArray> Account(int n, const QByteArray& name) {
  return {Text(n, "AccountName", name), Text(n, "ServerName", "127.0.0.1"),
          "I\tMailUser/" + QByteArray::number(n) + "/PortNumber\t1"};
}

struct HostileFile {
  const char* label;
  QByteArray bytes;
  // The accounts the main window shows, in order.
  QStringList accounts;
  // Texts the start-up boxes hold, and texts none may hold; no box at all when both are
  // empty.
  QStringList told;
  QStringList not_told;
};

// Account 0 named `name` in the file, account 1 "Good": the name is unusable, and account 0
// is renamed to `renamed`.
HostileFile UnusableName(const char* label, const QByteArray& name, const QString& renamed) {
  QList<QByteArray> lines = {"I\tMailUserCount\t1"};
  lines += Account(0, name);
  lines += Account(1, "Good");
  return {label,
          SettingsFile(lines),
          {renamed, "Good"},
          {"cannot name the account's files", "is now \"" + renamed + "\""},
          {"same name"}};
}

// The same two accounts "Good" and "Other" in a file with `end` line ends after `mark`.
QByteArray TwoAccounts(const QByteArray& mark, const QByteArray& end) {
  QList<QByteArray> lines = {"I\tMailUserCount\t1"};
  lines += Account(0, "Good");
  lines += Account(1, "Other");
  return mark + SettingsFile(lines, end);
}

std::vector<HostileFile> HostileFiles() {
  std::vector<HostileFile> files = {
      UnusableName("dot dot", "..", "Account"),
      UnusableName("dot", ".", "Account"),
      UnusableName("dot dot slash", "../x", ".._x"),
      UnusableName("slash", "a/b", "a_b"),
      UnusableName("beside the program folder", "../../../victim", ".._.._.._victim"),
      UnusableName("the program folder", "../..", ".._.."),
      UnusableName("empty", "", "Account"),
      UnusableName("300 bytes", QByteArray(300, 'n'), QString(243, 'n')),
      UnusableName("control character", "Ctl\x01Name", "Ctl_Name"),
      UnusableName("escaped line feed", "line\\nfeed", "line_feed"),
      {"crlf", TwoAccounts("", "\r\n"), {"Good", "Other"}, {}, {}},
      {"byte-order mark", TwoAccounts("\xEF\xBB\xBF", "\n"), {"Good", "Other"}, {}, {}},
      {"byte-order mark and crlf", TwoAccounts("\xEF\xBB\xBF", "\r\n"), {"Good", "Other"}, {}, {}},
  };
  // Cut inside its last line, a port whose number reads well.
  QByteArray cut = TwoAccounts("", "\n");
  cut.chop(3);  // "...PortNumber\t1\n" loses "\t1\n"
  cut += "\t350";
  files.push_back({"cut last line",
                   cut,
                   {"Good", "Other"},
                   {"line 8 (MailUser/1/PortNumber)", "damaged"},
                   {"same name"}});
  // Accounts 0 and 47, nothing between them.
  QList<QByteArray> gap = {"I\tMailUserCount\t47"};
  gap += Account(0, "Good");
  gap += Account(47, "Other");
  files.push_back({"gap in the numbers",
                   SettingsFile(gap),
                   {"Good", "Other"},
                   {"gaps", "account 48 is now account 2"},
                   {"same name", "ERROR"}});
  return files;
}

TEST_F(HostileSettingsTest, StartAndDeleteStayInsideTheAccountsOwnPlaces) {
  for (const HostileFile& c : HostileFiles()) {
    SCOPED_TRACE(c.label);
    NewProgramFolder(QString(c.label).replace(' ', '_'));
    Write(folder_ + kSettingsFileName, c.bytes);
    const Snapshot before = Take();
    const auto told_before = dialogs_->Messages().size();

    MainWindow& form = StartMainWindow();
    EXPECT_EQ(RootTexts(form), c.accounts);
    const QStringList told = dialogs_->Messages().mid(static_cast<qsizetype>(told_before));
    if (c.told.isEmpty()) {
      EXPECT_TRUE(told.isEmpty()) << told.join("|").toStdString();
    }
    const QString all = told.join("\n");
    for (const QString& text : c.told) {
      EXPECT_TRUE(all.contains(text)) << text.toStdString() << " not in: " << all.toStdString();
    }
    for (const QString& text : c.not_told) {
      EXPECT_FALSE(all.contains(text)) << text.toStdString() << " in: " << all.toStdString();
    }
    // Every name the window shows can name files, and the file says so too.
    const std::unique_ptr<SettingsStore> saved = SavedSettings();
    EXPECT_EQ(LastAccountIndex(*saved), c.accounts.size() - 1);
    for (int n = 0; n < c.accounts.size(); ++n) {
      EXPECT_EQ(saved->ReadString(AccountKey(n, account_key::AccountName), ""), c.accounts[n]);
    }
    ExpectSame(before, Take());

    DeleteAllButGood(form);
    ExpectSame(before, Take());
    form_.reset();
  }
}

// Deleting an account removes its own files, never those of an account whose name starts
// with its name, nor a folder an older program made inside its store folder (for an account
// then named "Work/Personal", now renamed).
TEST_F(HostileSettingsTest, DeletingWorkLeavesAccountsWhoseNamesStartWithIt) {
  NewProgramFolder("prefix");
  QList<QByteArray> lines = {"I\tMailUserCount\t4"};
  lines += Account(0, "Work");
  lines += Account(1, "Work2");
  lines += Account(2, "Work Personal");
  lines += Account(3, "Work/Personal");
  lines += Account(4, "Good");
  Write(folder_ + kSettingsFileName, SettingsFile(lines));
  for (const QString name : {"Work", "Work2", "Work Personal"}) {
    const QString store = folder_ + "MAIL/DATA/" + name + "/";
    ASSERT_TRUE(QDir().mkpath(store));
    Write(store + "00000000000000000000000000000000A.msg", name.toUtf8());
    Write(folder_ + "MAIL/" + name + ".idx", "");
    Write(folder_ + "MAIL/" + name + "IDdelete.lst", "");
    Write(folder_ + "MAIL/" + name + "msg.tmp", "");
  }
  // What an older program stored for the account then named "Work/Personal".
  ASSERT_TRUE(QDir().mkpath(folder_ + "MAIL/DATA/Work/Personal"));
  Write(folder_ + "MAIL/DATA/Work/Personal/00000000000000000000000000000000B.msg", "personal");
  ASSERT_TRUE(QDir().mkpath(folder_ + "MAIL/Work"));
  Write(folder_ + "MAIL/Work/Personal.idx", "");

  MainWindow& form = StartMainWindow();
  EXPECT_EQ(RootTexts(form),
            (QStringList{"Work", "Work2", "Work Personal", "Work_Personal", "Good"}));
  const Snapshot before = Take({folder_ + "MAIL/Work.idx", folder_ + "MAIL/WorkIDdelete.lst",
                                folder_ + "MAIL/Workmsg.tmp", folder_ + "MAIL/DATA/Work/0"});
  auto* tree = ControlOf<QTreeWidget>(form, "accountTree");
  tree->setCurrentItem(tree->topLevelItem(0));
  dialogs_->AnswerButton(QMessageBox::Ok);
  form.OnDeleteAccountClicked();
  EXPECT_EQ(RootTexts(form), (QStringList{"Work2", "Work Personal", "Work_Personal", "Good"}));
  for (const char* gone : {"MAIL/Work.idx", "MAIL/WorkIDdelete.lst", "MAIL/Workmsg.tmp",
                           "MAIL/DATA/Work/00000000000000000000000000000000A.msg"}) {
    EXPECT_FALSE(QFileInfo::exists(folder_ + gone)) << gone;
  }
  ExpectSame(before, Take());
}

// A check of an account renamed at start stores its mail, and the text form of its HTML
// mail, in the places of its new name only.
struct RenamedCheck {
  const char* label;
  QByteArray name;
  QString renamed;
};

class HostileNameCheckTest : public HostileSettingsTest,
                             public ::testing::WithParamInterface<RenamedCheck> {
 protected:
  void SetUp() override {
    HostileSettingsTest::SetUp();
    checker_windows_ = &checker_layer_;
  }

  TCheckerWindowLayer checker_layer_;
};

TEST_P(HostileNameCheckTest, MailOfARenamedAccountGoesToItsNewPlaces) {
  const RenamedCheck& c = GetParam();
  NewProgramFolder(QString("check_") + c.label);
  const Mailbox box{{300, 2100}, {"uid-one", "uid-two"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<m1@example.com>", "First"));
  Fetch(
      server, 2,
      MessageLines("<m2@example.com>", "Second", {"<html><body>", "<p>Hi</p>", "</body></html>"}));
  Ending(server, box);
  server.Start();
  QList<QByteArray> lines = {"I\tMailUserCount\t1"};
  lines += {Text(0, "AccountName", c.name),
            Text(0, "ServerName", "127.0.0.1"),
            "I\tMailUser/0/PortNumber\t" + QByteArray::number(server.Port()),
            Text(0, "IncomingSecurity", "None"),
            Text(0, "UserName", "bob"),
            Text(0, "PasswordName", "secret"),
            Text(0, "CheckInterval", "3600"),
            Text(0, "TimeoutInterVal", "10")};
  // "Good" is checked at start too; its server refuses the connection.
  lines += Account(1, "Good");
  Write(folder_ + kSettingsFileName, SettingsFile(lines));
  // A converter in the program folder is asked for the text form of the HTML message.
  Write(folder_ + "HTMLtoTXT", "#!/bin/sh\n");
  QFile::setPermissions(folder_ + "HTMLtoTXT",
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString own_index = folder_ + "MAIL/" + c.renamed + ".idx";
  const QString own_store = folder_ + "MAIL/DATA/" + c.renamed + "/";
  // The check writes the account's own places, the error log (for "Good") and the
  // journal and spool of "Good" beside its index.
  const QStringList own = {folder_ + "MAIL/" + c.renamed, folder_ + "MAIL/DATA/" + c.renamed,
                           folder_ + "error.txt", folder_ + "MAIL/Goodstore.jnl",
                           folder_ + "MAIL/Good.receiving"};
  const Snapshot before = Take(own);

  StartMainWindow();
  auto checker = [this] {
    return dynamic_cast<AccountChecker*>(form_->CheckerWindowRegistry()[0]);
  };
  ASSERT_TRUE(torvane_test::WaitUntilProcessing([&] {
    return server.Played() && checker() != nullptr && !checker()->CheckIsRunning() &&
           !checker()->JobsRunning();
  })) << "the check did not end";
  EXPECT_EQ(server.Finish(), "");
  TBrkApart splitter;
  const std::vector<std::string> index =
      ReadLineFile(own_index.toStdString()).value_or(std::vector<std::string>{});
  ASSERT_EQ(index.size(), 2u);
  for (const std::string& line : index) {
    const TIndexRecord record = ParseRecordLine(splitter, line);
    EXPECT_EQ(record.MessageFileName.rfind(own_store.toStdString(), 0), 0u)
        << record.MessageFileName;
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(record.MessageFileName)));
  }
  ASSERT_TRUE(torvane_test::WaitUntilProcessing(
      [&] { return !dialogs_->Asked(ScriptedDialogs::Kind::Start).empty(); }));
  for (const auto& start : dialogs_->Asked(ScriptedDialogs::Kind::Start)) {
    for (const QString& argument : start.arguments) {
      EXPECT_TRUE(argument.startsWith(own_store)) << argument.toStdString();
    }
  }
  ExpectSame(before, Take(own));
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameCheckTest,
    ::testing::Values(RenamedCheck{"slash", "a/b", "a_b"}, RenamedCheck{"dot_dot", "..", "Account"},
                      RenamedCheck{"climbs", "../../../victim", ".._.._.._victim"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
