// The check job through the real main window and a checker window per account, against
// the scripted POP3 server on 127.0.0.1: new mail stored and shown, an unchanged mailbox
// not walked, the size limit, queued deletions, a server that cannot be reached, and
// stopping a running check at shut-down.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../mainwindow/program_folder_fixture.h"
#include "accounts/checker_window.h"
#include "accounts/spam_filter.h"
#include "accounts/store_new_message.h"
#include "mail/mx_command_text.h"
#include "mail/transport/mx_resolver.h"
#include "mainwindow/folder_view.h"
#include "platform/sound.h"
#include "platform/window_slots.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "tests/accounts/pop3_script.h"
#include "tests/support/sample_record.h"
#include "tests/support/scripted_server.h"
#include "tests/support/window_controls.h"

namespace {

using namespace pop3_script;

class CheckJobTest : public ProgramFolderFixture {
 public:
  void SetUp() override {
    ProgramFolderFixture::SetUp();
    checker_windows_ = &checker_layer_;
    WavePlayer::SetMuted(true);
  }

  void TearDown() override {
    form_.reset();
    WavePlayer::SetMuted(false);
    ProgramFolderFixture::TearDown();
  }

  // Account 0, "work", served by `server`.
  void WriteAccount(int port, const std::function<void(SettingsStore&)>& more = {}) {
    WriteSettings([&](SettingsStore& s) {
      s.WriteInteger("MailUserCount", 0);
      s.WriteString("MailUser/0/AccountName", "work");
      s.WriteString("MailUser/0/ServerName", "127.0.0.1");
      s.WriteString("MailUser/0/PortNumber", QString::number(port));
      // The scripted server is on this machine and speaks no TLS.
      s.WriteString("MailUser/0/IncomingSecurity", "None");
      s.WriteString("MailUser/0/UserName", "bob");
      s.WriteString("MailUser/0/PasswordName", "secret");
      s.WriteString("MailUser/0/TimeoutInterVal", "10");
      s.WriteString("MailUser/0/CheckInterval", "3600");
      if (more) more(s);
    });
  }

  AccountChecker* Checker() {
    return dynamic_cast<AccountChecker*>(form_->CheckerWindowRegistry()[0]);
  }

  // Serves the main thread until `done` holds; fails after 20 s.
  void RunUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (clock.elapsed() > 20000) {
        ADD_FAILURE() << "the check did not end";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Waits for the check that `server` plays to end.
  // Serves the main thread until the first check against `server` has ended (the script
  // may go on with later sessions).
  void WaitForFirstCheck(ScriptedServer& server) {
    RunUntil([&]() {
      return Checker() != nullptr && server.Connections() >= 1 && !Checker()->CheckIsRunning();
    });
  }

  void WaitForCheck(ScriptedServer& server) {
    RunUntil([&]() {
      AccountChecker* checker = Checker();
      return server.Played() && checker != nullptr && !checker->CheckIsRunning() &&
             !checker->JobsRunning();
    });
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }

  // Starts the main window with "IN" of "work" shown and records the account node's
  // images.
  MainWindow& StartWithInbox() {
    MainWindow& form = StartMainWindow();
    // A node's image changes its data and its icon: two signals, one image.
    QObject::connect(ControlOf<QTreeWidget>(form, "accountTree"), &QTreeWidget::itemChanged,
                     ControlOf<QTreeWidget>(form, "accountTree"),
                     [this](QTreeWidgetItem* item, int) {
                       if (item->parent() != nullptr) return;
                       if (++signals_ % 2 == 0) images_.push_back(MainWindow::NodeImage(item));
                     });
    QTreeWidgetItem* root = ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0);
    ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(root->child(0));
    return form;
  }

  std::vector<std::string> IndexLines() const {
    return ReadLineFile((folder_ + "MAIL/work.idx").toStdString())
        .value_or(std::vector<std::string>());
  }

  std::vector<TIndexRecord> Records() const {
    TBrkApart splitter;
    std::vector<TIndexRecord> records;
    for (const auto& line : IndexLines()) records.push_back(ParseRecordLine(splitter, line));
    return records;
  }

  std::string ErrorLog() const {
    QFile file(folder_ + "error.txt");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
  }

  TCheckerWindowLayer checker_layer_;
  std::vector<int> images_;
  int signals_ = 0;
};

TEST_F(CheckJobTest, FirstCheckStoresNewMailAndShowsItInTheInbox) {
  const Mailbox box{{300, 2100}, {"uid-one", "uid-two"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<m1@example.com>", "First"));
  Fetch(
      server, 2,
      MessageLines("<m2@example.com>", "Second", {"<html><body>", "<p>Hi</p>", "</body></html>"}));
  Ending(server, box);
  server.Start();
  WriteAccount(server.Port());
  // A converter in the program folder is started for the HTML message.
  const QString converter = folder_ + "HTMLtoTXT";
  {
    QFile file(converter);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
  }
  QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  MainWindow& form = StartWithInbox();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");

  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Folder, "IN");
  EXPECT_EQ(records[0].MessageID, "<m1@example.com>");
  EXPECT_EQ(records[0].UIDL, "uid-one");
  EXPECT_EQ(records[0].InternalID.size(), 64u);
  EXPECT_EQ(records[0].Read, "0");
  EXPECT_EQ(records[0].Subject, "First");
  EXPECT_EQ(records[0].DeleteFromServer, "0");
  EXPECT_EQ(records[0].Size, "1");
  EXPECT_EQ(records[0].MessageType, "TEXT");
  EXPECT_EQ(records[0].FileCount, "0");
  EXPECT_EQ(records[1].UIDL, "uid-two");
  EXPECT_EQ(records[1].Size, "2");
  EXPECT_EQ(records[1].MessageType, "HTML");
  EXPECT_EQ(records[1].MessageFileName.substr(records[1].MessageFileName.size() - 4), ".htm");
  EXPECT_EQ(ReadLineFile(records[0].MessageFileName).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"Hello Bob."});
  EXPECT_TRUE(FileExists(records[0].HeaderFileName));
  EXPECT_FALSE(FileExists((folder_ + "MAIL/workmsg.tmp").toStdString()));
  // The converter starts with the bodies stored around the same time.
  RunUntil([&]() { return !dialogs_->Asked(ScriptedDialogs::Kind::Start).empty(); });
  const auto starts = dialogs_->Asked(ScriptedDialogs::Kind::Start);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].text, converter);
  const std::string base =
      records[1].MessageFileName.substr(0, records[1].MessageFileName.size() - 4);
  EXPECT_EQ(starts[0].arguments, (QStringList{QString::fromStdString(base + ".htm"),
                                              QString::fromStdString(base + ".txt")}));

  // Both rows were handed to the inbox shown.
  ASSERT_EQ(form.FolderView().ListModel().rowCount(), 2);
  EXPECT_EQ(form.FolderView().ListModel().Text(0, mcSubject), "First");
  EXPECT_EQ(form.FolderView().ListModel().Text(1, mcSubject), "Second");

  SettingsStore& settings = form.Settings();
  EXPECT_EQ(settings.ReadInteger("MailUser/0/NewMail", 0), 1);
  EXPECT_EQ(settings.ReadInteger("MailUser/0/ServerMsgCount", -5), 2);
  EXPECT_EQ(settings.ReadInteger("MailUser/0/MailBoxSize", -5), 2400);
  // Checking, then idle (given twice, the second time no change), then new mail.
  EXPECT_EQ(images_, (std::vector<int>{12, 155, 154}));
  EXPECT_TRUE(ControlOf<TrayIcon>(form, "trayIcon")->CycleImages());
  EXPECT_EQ(form.StatusText(), "");
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(CheckJobTest, MessageCutOffInsideAPartHeaderIsStoredAndLoggedOnce) {
  const Mailbox box{{300}, {"uid-cut"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1,
        {"From: Ann Smith <ann@example.com>", "Subject: Cut off", "Message-ID: <cut@example.com>",
         "Content-Type: multipart/mixed; boundary=\"b\"", "", "--b", "Content-Type: text/plain", "",
         "readable text", "--b", "Content-Type: application/pdf;", " name=\"report.pdf\"", "."});
  Ending(server, box);
  server.Start();
  WriteAccount(server.Port());

  StartWithInbox();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 1u) << ErrorLog();
  EXPECT_EQ(records[0].UIDL, "uid-cut");
  EXPECT_EQ(records[0].FileCount, "0");
  EXPECT_EQ(ReadLineFile(records[0].MessageFileName).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"Content-Type: application/pdf;", " name=\"report.pdf\"",
                                      "readable text"}));
  const std::string log = ErrorLog();
  const std::size_t first = log.find("<cut@example.com>");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("<cut@example.com>", first + 1), std::string::npos) << log;
}

TEST_F(CheckJobTest, SecondCheckWithUnchangedCountsWalksNothing) {
  const Mailbox box{{300}, {"uid-one"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<m1@example.com>", "First"));
  Ending(server, box, true);
  // The second check: the counts equal the saved ones, so no message is taken up.
  Opening(server, box, false);
  Ending(server, box);
  server.Start();
  WriteAccount(server.Port());

  MainWindow& form = StartWithInbox();
  WaitForFirstCheck(server);
  ASSERT_EQ(Records().size(), 1u);
  // The user has looked at the mail meanwhile.
  form.Settings().WriteInteger("MailUser/0/NewMail", 0);
  images_.clear();
  signals_ = 0;
  Checker()->StartCheck();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(form.Settings().ReadInteger("MailUser/0/ServerMsgCount", -5), 1);
  EXPECT_EQ(form.Settings().ReadInteger("MailUser/0/MailBoxSize", -5), 300);
  EXPECT_EQ(images_, (std::vector<int>{12, 155}));
}

TEST_F(CheckJobTest, SizeLimitStoresOnlyTheHeader) {
  const Mailbox box{{102400}, {"uid-big"}};
  ScriptedServer server;
  Opening(server, box);
  // The size limit and the record take the size from the opening LIST.
  server.Expect("TOP 1 0").Reply("+OK");
  Send(server,
       {"From: Ann Smith <ann@example.com>", "Subject: Big", "Message-ID: <big@x>", "", "."});
  Ending(server, box);
  server.Start();
  WriteAccount(server.Port(), [](SettingsStore& s) {
    s.WriteInteger("SkipMessage", 1);
    s.WriteInteger("SkipMessageSize", 100);
  });

  StartWithInbox();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Subject, "Big");
  EXPECT_EQ(records[0].Size, "100");
  EXPECT_EQ(ReadLineFile(records[0].MessageFileName).value_or(std::vector<std::string>{}),
            std::vector<std::string>{
                "This message was skipped because it was 100 KB in size. And you have "
                "currently set Torvane to skip messages larger than 100 KB"});
  const auto header = ReadLineFile(records[0].HeaderFileName).value_or(std::vector<std::string>{});
  ASSERT_FALSE(header.empty());
  EXPECT_EQ(header[0], "From: Ann Smith <ann@example.com>");
}

TEST_F(CheckJobTest, FailedDownloadIsLoggedNotRecordedAndWalkedAgain) {
  const Mailbox box{{300, 400}, {"uid-one", "uid-two"}};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("RETR 1").Reply("-ERR message locked");
  Fetch(server, 2, MessageLines("<m2@example.com>", "Second"));
  Ending(server, box, true);
  // The next check walks again although the mailbox is unchanged, and fetches message 1.
  Opening(server, box);
  Fetch(server, 1, MessageLines("<m1@example.com>", "First"));
  Ending(server, box);
  server.Start();
  WriteAccount(server.Port());

  MainWindow& form = StartWithInbox();
  WaitForFirstCheck(server);
  std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].UIDL, "uid-two");
  EXPECT_NE(ErrorLog().find(",bob,Message 1: -ERR message locked"), std::string::npos)
      << ErrorLog();
  EXPECT_EQ(form.Settings().ReadInteger("MailUser/0/MailBoxSize", 0), -1);

  Checker()->StartCheck();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");
  records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].UIDL, "uid-one");
  EXPECT_EQ(form.Settings().ReadInteger("MailUser/0/MailBoxSize", 0), 700);
}

// Messages over 1 KB are stored as header only.
void StoreHeaderOnlyAbove1KB(SettingsStore& s) {
  s.WriteInteger("SkipMessage", 1);
  s.WriteInteger("SkipMessageSize", 1);
}

// A first check that stores a message of 2048 octets as header only (limit 1 KB).
void ScriptHeaderOnlyCheck(ScriptedServer& server) {
  const Mailbox box{{2048}, {"uid-big"}};
  Opening(server, box);
  server.Expect("TOP 1 0").Reply("+OK");
  Send(server, {"From: Ann Smith <ann@example.com>", "Subject: Big",
                "Message-ID: <big@example.com>", "", "."});
  Ending(server, box, true);
}

TEST_F(CheckJobTest, ReDownloadReplacesAHeaderOnlyCopyInPlace) {
  ScriptedServer server;
  ScriptHeaderOnlyCheck(server);
  Login(server);
  Uidl(server, Mailbox{{300, 2048}, {"uid-other", "uid-big"}});
  server.Expect("RETR 2").Reply("+OK");
  Send(server, MessageLines("<big@example.com>", "Big", {"The whole body."}));
  server.Expect("LIST 2").Reply("+OK 2 2048");
  server.Expect("QUIT");
  server.Start();
  WriteAccount(server.Port(), StoreHeaderOnlyAbove1KB);
  // A record of another message before it keeps its place.
  TIndexRecord other = torvane_test::SampleRecord();
  other.Folder = "TRASH";
  other.Read = "1";
  other.Date = "12:00:00";
  other.UnixTime = "1";
  CompleteRecordFileNames(other, (folder_ + "MAIL/DATA/work/OTHER").toStdString(), false, 0);
  WriteLineFile((folder_ + "MAIL/work.idx").toStdString(), {BuildRecordLine(other)});

  MainWindow& form = StartWithInbox();
  WaitForFirstCheck(server);
  std::vector<TIndexRecord> before = Records();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(form.FolderView().ListModel().rowCount(), 1);
  form.FolderView().SelectRowAtPosition(0);
  form.OnRedownloadTriggered();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");

  const std::vector<TIndexRecord> after = Records();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].MessageFileName, before[0].MessageFileName);
  EXPECT_EQ(after[1].MessageFileName, before[1].MessageFileName);
  EXPECT_EQ(after[1].Folder, "IN");
  EXPECT_EQ(after[1].UIDL, "uid-big");
  EXPECT_EQ(after[1].DeleteFromServer, "0");
  EXPECT_EQ(ReadLineFile(after[1].MessageFileName).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"The whole body."});
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
  EXPECT_EQ(form.StatusText(), "");
}

// A check that starts while the re-download request waits for the index lock runs first;
// the request waits for it and then runs, instead of being dropped.
TEST_F(CheckJobTest, ReDownloadWaitsForACheckThatStartsWhileItWaitsForTheLock) {
  ScriptedServer server;
  ScriptHeaderOnlyCheck(server);
  // The check started meanwhile: the counts are unchanged, nothing is taken up.
  const Mailbox box{{2048}, {"uid-big"}};
  Opening(server, box, false);
  Ending(server, box, true);
  // Then the re-download.
  Login(server);
  Uidl(server, box);
  server.Expect("RETR 1").Reply("+OK");
  Send(server, MessageLines("<big@example.com>", "Big", {"The whole body."}));
  server.Expect("LIST 1").Reply("+OK 1 2048");
  server.Expect("QUIT");
  server.Start();
  WriteAccount(server.Port(), StoreHeaderOnlyAbove1KB);

  MainWindow& form = StartWithInbox();
  WaitForFirstCheck(server);
  ASSERT_EQ(form.FolderView().ListModel().rowCount(), 1);
  form.FolderView().SelectRowAtPosition(0);
  // Nothing runs, so the request's first pause is its wait for the lock held here: the
  // first tick of the watch comes from there.
  ASSERT_TRUE(form.MailIndexLock().TryAcquire());
  bool check_started = false;
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (check_started) return;
    check_started = true;
    watch.stop();
    Checker()->StartCheck();
    ASSERT_TRUE(Checker()->CheckIsRunning());
    form.MailIndexLock().Release();
  });
  watch.start();
  form.OnRedownloadTriggered();
  WaitForCheck(server);
  EXPECT_TRUE(check_started);
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> after = Records();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(ReadLineFile(after[0].MessageFileName).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"The whole body."});
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
}

TEST_F(CheckJobTest, ReDownloadOfAMessageGoneFromTheServerTellsTheUser) {
  ScriptedServer server;
  ScriptHeaderOnlyCheck(server);
  Login(server);
  Uidl(server, Mailbox{{300}, {"uid-other"}});
  server.Expect("QUIT");
  server.Start();
  WriteAccount(server.Port(), StoreHeaderOnlyAbove1KB);

  MainWindow& form = StartWithInbox();
  WaitForFirstCheck(server);
  const std::vector<std::string> before = IndexLines();
  ASSERT_EQ(form.FolderView().ListModel().rowCount(), 1);
  form.FolderView().SelectRowAtPosition(0);
  form.OnRedownloadTriggered();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(IndexLines(), before);
  EXPECT_EQ(dialogs_->Messages(), QStringList{"Cannot Locate Message On server"});
}

// A server that refuses TOP, with or without UIDL: a message over the size limit is listed
// as a note of its size, and "Re-Download This Message" fetches it whole: in its place by
// UIDL; without, a size and a place cannot tell it is the noted message, so it is listed as
// a message of its own beside the note.
class HeaderlessNoteListTest : public CheckJobTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HeaderlessNoteListTest, TheNoteIsListedAndReDownloadedWhole) {
  const bool uidl = GetParam();
  const Mailbox box = uidl ? Mailbox{{2048}, {"uid-big"}} : Mailbox{{2048}, {}, false};
  ScriptedServer server;
  Opening(server, box);
  if (!uidl) RefuseTop(server, 1);  // the header for the known test
  RefuseTop(server, 1);             // the header of a message over the limit
  Ending(server, box, true);
  Login(server);
  Uidl(server, box);
  if (!uidl) List(server, box);
  Fetch(server, 1, MessageLines("<big@example.com>", "Big", {"The whole body."}));
  if (uidl) server.Expect("LIST 1").Reply("+OK 1 2048");
  server.Expect("QUIT");
  server.Start();
  WriteAccount(server.Port(), StoreHeaderOnlyAbove1KB);

  MainWindow& form = StartWithInbox();
  WaitForFirstCheck(server);
  ASSERT_EQ(form.FolderView().ListModel().rowCount(), 1);
  EXPECT_EQ(form.FolderView().ListModel().Text(0, mcSubject).toStdString(), HeaderlessSubject(2));
  const TIndexRecord note = Records().at(0);
  form.FolderView().SelectRowAtPosition(0);
  form.OnRedownloadTriggered();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> after = Records();
  ASSERT_EQ(after.size(), uidl ? 1u : 2u);
  const TIndexRecord& fetched = after.back();
  EXPECT_EQ(fetched.MessageFileName == note.MessageFileName, uidl);
  EXPECT_EQ(after[0].UIDL, note.UIDL);
  EXPECT_EQ(ReadLineFile(fetched.MessageFileName).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"The whole body."});
  ASSERT_EQ(form.FolderView().ListModel().rowCount(), uidl ? 1 : 2);
  QStringList subjects;
  for (int row = 0; row < form.FolderView().ListModel().rowCount(); ++row) {
    subjects << form.FolderView().ListModel().Text(row, mcSubject);
  }
  EXPECT_TRUE(subjects.contains("Big")) << subjects.join("|").toStdString();
  if (!uidl) {
    EXPECT_TRUE(subjects.contains(QString::fromStdString(HeaderlessSubject(2))));
  }
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Servers, HeaderlessNoteListTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithUidl" : "WithoutUidl");
                         });

// Names resolve from a table; everything else fails as an unknown host does.
class TableResolver : public Resolver {
 public:
  explicit TableResolver(std::map<std::string, std::string> answers)
      : answers_(std::move(answers)) {}
  std::string ResolveIPv4(const std::string& host) override {
    const auto found = answers_.find(host);
    if (found == answers_.end()) throw EMxSocketError(0, "Host not found");
    return found->second;
  }
  std::string LocalHostName() override { return "localhost"; }
  bool IsIPv4(const std::string& text) override { return SystemResolver().IsIPv4(text); }

 private:
  std::map<std::string, std::string> answers_;
};

// Starts the main window with "IN" of "work" shown and waits for the check that `server`
// plays, the relay 192.0.2.7 listed on the blacklist of type 1.
void CheckWithListedRelay(CheckJobTest& test, ScriptedServer& server) {
  SetResolver(std::make_shared<TableResolver>(std::map<std::string, std::string>{
      {"192.0.2.7", "192.0.2.7"}, {"7.2.0.192" + BlacklistZone(1), "127.0.0.2"}}));
  test.StartWithInbox();
  test.WaitForCheck(server);
  SetResolver(nullptr);
}

TEST_F(CheckJobTest, FilteredMailGoesToTrashAndListedSenderToSpam) {
  // Message 1 matches the filter; message 2 came through a listed address and is deleted
  // on the server as it is stored.
  const Mailbox box{{300, 300}, {"uid-1", "uid-2"}};
  ScriptedServer server;
  Opening(server, box);
  const std::vector<std::string> header1 = {"From: Promo <deals@shop.example>", "Subject: Big sale",
                                            "Message-ID: <p@x>", "", "."};
  const std::vector<std::string> header2 = {
      "Received: from relay.bad.example ([192.0.2.7]) by mx.example",
      "From: Eve <eve@bad.example>",
      "Subject: Hi",
      "Message-ID: <e@x>",
      "",
      "."};
  server.Expect("TOP 1 0").Reply("+OK");
  Send(server, header1);
  server.Expect("TOP 1 0").Reply("+OK");
  Send(server, header1);
  Fetch(server, 1, MessageLines("<p@x>", "Big sale"));
  server.Expect("TOP 2 0").Reply("+OK");
  Send(server, header2);
  server.Expect("TOP 2 0").Reply("+OK");
  Send(server, header2);
  Fetch(server, 2, MessageLines("<e@x>", "Hi"));
  server.Expect("DELE 2").Reply("+OK");
  Ending(server, Mailbox{{300}, {"uid-1"}});
  server.Start();
  WriteAccount(server.Port(), [](SettingsStore& s) {
    s.WriteInteger("UseFilters", 1);
    s.WriteInteger("FilterCount", 0);
    s.WriteString("Filters/0/FilterSender", "deals@shop.example");
    s.WriteString("Filters/0/FilterSubject", "no such subject");
    s.WriteInteger("UseRBL", 1);
    s.WriteInteger("RBLType", 1);
    s.WriteInteger("DeleteDetectedSpamfromServer", 1);
  });
  CheckWithListedRelay(*this, server);
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Folder, "TRASH");
  EXPECT_EQ(records[0].DeleteFromServer, "0");
  EXPECT_EQ(records[1].Folder, "SPAM");
  EXPECT_EQ(records[1].DeleteFromServer, "1");
  QFile spam_log(folder_ + "spam.txt");
  ASSERT_TRUE(spam_log.open(QIODevice::ReadOnly));
  const QByteArray log = spam_log.readAll();
  EXPECT_TRUE(log.contains("Rejected IP Address: 192.0.2.7,7.2.0.192" +
                           QByteArray::fromStdString(BlacklistZone(1))))
      << log.toStdString();
}

// What the spam log says became of a listed message: deleted only when the spam switch,
// or a filter that matched with its own switch, takes it off the server.
struct SpamLogCase {
  const char* name;
  bool delete_spam;
  bool filtered_and_deleted;
  const char* folder;
  bool deleted;
};

void PrintTo(const SpamLogCase& c, std::ostream* out) {
  *out << c.name;
}

class SpamLogCheckTest : public CheckJobTest, public ::testing::WithParamInterface<SpamLogCase> {};

TEST_P(SpamLogCheckTest, TheLogSaysWhetherTheMessageLeftTheServer) {
  const SpamLogCase& c = GetParam();
  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  const std::vector<std::string> header = {
      "Received: from relay.bad.example ([192.0.2.7]) by mx.example",
      "From: Eve <eve@bad.example>",
      "Subject: Hi",
      "Message-ID: <e@x>",
      "",
      "."};
  Top(server, 1, header);
  if (c.filtered_and_deleted) Top(server, 1, header);  // the filters, then the blacklist
  Fetch(server, 1, MessageLines("<e@x>", "Hi"));
  if (c.deleted) Dele(server, 1);
  Ending(server, c.deleted ? Mailbox{} : box);
  server.Start();
  WriteAccount(server.Port(), [&c](SettingsStore& s) {
    s.WriteInteger("UseRBL", 1);
    s.WriteInteger("RBLType", 1);
    s.WriteInteger("DeleteDetectedSpamfromServer", c.delete_spam ? 1 : 0);
    if (c.filtered_and_deleted) {
      s.WriteInteger("UseFilters", 1);
      s.WriteInteger("FilterCount", 0);
      s.WriteString("Filters/0/FilterSender", "eve@bad.example");
      s.WriteString("Filters/0/FilterSubject", "");
      s.WriteInteger("DeleteFilteresFromServer", 1);
    }
  });
  CheckWithListedRelay(*this, server);
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Folder, c.folder);
  EXPECT_EQ(records[0].DeleteFromServer, c.deleted ? "1" : "0");
  QFile spam_log(folder_ + "spam.txt");
  ASSERT_TRUE(spam_log.open(QIODevice::ReadOnly));
  const QByteArray log = spam_log.readAll();
  EXPECT_EQ(log.count(":The following SpamMail was deleted:\r\n"), c.deleted ? 1 : 0)
      << log.toStdString();
  EXPECT_EQ(log.count(":The following SpamMail was left on the server:\r\n"), c.deleted ? 0 : 1)
      << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SpamLogCheckTest,
    ::testing::Values(SpamLogCase{"KeptOnTheServer", false, false, "SPAM", false},
                      SpamLogCase{"DeletedAsSpam", true, false, "SPAM", true},
                      SpamLogCase{"DeletedAsFiltered", false, true, "TRASH", true}),
    [](const ::testing::TestParamInfo<SpamLogCase>& info) { return info.param.name; });

TEST_F(CheckJobTest, RunProgramStartsOncePerCheckThatStoredMail) {
  const Mailbox box{{300, 300}, {"uid-1", "uid-2"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<1@x>", "One"));
  Fetch(server, 2, MessageLines("<2@x>", "Two"));
  Ending(server, box);
  server.Start();
  const QString program = folder_ + "notify me";
  {
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
  }
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  WriteAccount(server.Port(), [&](SettingsStore& s) {
    s.WriteInteger("MailUser/0/RadioNumber", 2);
    s.WriteString("MailUser/0/RunProgram", program);
  });

  StartWithInbox();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");
  const auto starts = dialogs_->Asked(ScriptedDialogs::Kind::Start);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].text, program);
  EXPECT_TRUE(starts[0].arguments.isEmpty());
}

TEST_F(CheckJobTest, WithoutUidlKnownMailIsRecognisedByItsMessageId) {
  const Mailbox box{{300, 300}, {}, false};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("TOP 1 0").Reply("+OK");
  Send(server, HeaderLines("<old@example.com>"));
  server.Expect("TOP 2 0").Reply("+OK");
  Send(server, HeaderLines("<new@example.com>"));
  Fetch(server, 2, MessageLines("<new@example.com>", "New"));
  Ending(server, box);
  server.Start();
  WriteAccount(server.Port());
  TIndexRecord old = torvane_test::SampleRecord();
  old.MessageID = "<old@example.com>";
  old.Read = "1";
  old.Date = "12:00:00";
  old.UnixTime = "1";
  CompleteRecordFileNames(old, (folder_ + "MAIL/DATA/work/OLD").toStdString(), false, 0);
  WriteLineFile((folder_ + "MAIL/work.idx").toStdString(), {BuildRecordLine(old)});
  // Its files are there (a record whose files are lost would be fetched again).
  ForceFolder((folder_ + "MAIL/DATA/work").toStdString());
  WriteLineFile(old.MessageFileName, {"Old body."});
  WriteLineFile(old.HeaderFileName, {"Message-ID: <old@example.com>"});

  StartWithInbox();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].MessageID, "<new@example.com>");
  // Without unique ids the digest of the message as the server sent it stands in for one.
  EXPECT_EQ(records[1].UIDL.size(), 64u);
  EXPECT_NE(records[1].UIDL, std::string(kNoHashString));
}

TEST_F(CheckJobTest, QueuedDeletionIsCarriedOut) {
  const Mailbox box{{300, 400}, {"uid-old", "uid-new"}};
  ScriptedServer server;
  Opening(server, box);
  // Message 1 is queued for deletion: its header names it, DELE removes it.
  server.Expect("TOP 1 0").Reply("+OK");
  Send(server, {"From: x@example.com", "Message-ID: <old@example.com>", "", "."});
  server.Expect("DELE 1").Reply("+OK deleted");
  // The list still holds an entry, so message 2's header is looked at too.
  server.Expect("TOP 2 0").Reply("+OK");
  Send(server, {"From: x@example.com", "Message-ID: <new@example.com>", "", "."});
  Fetch(server, 2, MessageLines("<new@example.com>", "New"));
  Ending(server, Mailbox{{400}, {"uid-new"}});
  server.Start();
  WriteAccount(server.Port());
  WriteLineFile((folder_ + "MAIL/workIDdelete.lst").toStdString(),
                {"<old@example.com>", "<gone@example.com>"});

  StartWithInbox();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");
  // The entry for a message no longer on the server goes once a whole walk missed it.
  EXPECT_EQ(ReadLineFile((folder_ + "MAIL/workIDdelete.lst").toStdString())
                .value_or(std::vector<std::string>{"missing"}),
            std::vector<std::string>{});
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].MessageID, "<new@example.com>");
}

TEST_F(CheckJobTest, UnreachableServerIsLoggedAndShowsTheErrorImage) {
  ScriptedServer server;
  server.Close();  // the connection ends before the greeting
  server.Start();
  WriteAccount(server.Port());

  MainWindow& form = StartWithInbox();
  WaitForCheck(server);
  server.Finish();
  const std::string log = ErrorLog();
  EXPECT_NE(log.find(",bob,"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_EQ(images_, (std::vector<int>{12, 13, 155}));
  EXPECT_TRUE(Records().empty());
  // Nothing was walked: the next check walks.
  EXPECT_EQ(form.Settings().ReadInteger("MailUser/0/MailBoxSize", 0), -1);
  EXPECT_EQ(form.Settings().ReadInteger("MailUser/0/ServerMsgCount", -5), 0);
}

// A one-letter password refused by the server: error.txt holds the refusal without the
// server's text, and no log line is masked letter by letter.
TEST_F(CheckJobTest, AShortPasswordIsNeverSpelledOutInTheLog) {
  ScriptedServer server;
  server.Script({"S: +OK ready", "C: USER bob", "S: +OK", "C: PASS a",
                 "S: -ERR [AUTH] Authentication failed.", "C: QUIT"});
  server.Start();
  WriteAccount(server.Port(),
               [](SettingsStore& s) { s.WriteString("MailUser/0/PasswordName", "a"); });
  StartWithInbox();
  WaitForCheck(server);
  EXPECT_EQ(server.Finish(), "");
  const std::string log = ErrorLog();
  EXPECT_NE(log.find(kLeftOutReplyText), std::string::npos) << log;
  EXPECT_EQ(log.find('*'), std::string::npos) << log;
  EXPECT_EQ(log.find("Authentication failed"), std::string::npos) << log;
}

// Security values as a hand edit may leave them: read without regard to letter case, and a
// value that names no choice means TLS. Either way the first bytes to the server are a TLS
// handshake, never USER and PASS in clear; an unknown value is logged once a run.
TEST_F(CheckJobTest, SecurityValuesInAnyCaseAndUnknownOnesMeanTls) {
  // An empty value (present in the file, emptied by hand or by another program) is no
  // account from before the choice: it means TLS too.
  for (const char* stored : {"tls", "Tls-Please", ""}) {
    SCOPED_TRACE(stored);
    for (int round = 0; round < 2; ++round) {
      ScriptedServer server;
      server.Swallow().Close();
      server.Start();
      WriteAccount(server.Port(), [&](SettingsStore& s) {
        s.WriteString("MailUser/0/IncomingSecurity", stored);
        s.WriteString("MailUser/0/AccountName", QString("security ") + stored);
      });
      StartWithInbox();
      WaitForCheck(server);
      EXPECT_EQ(server.Finish(), "");
      ASSERT_FALSE(server.Blocks().empty());
      ASSERT_FALSE(server.Blocks()[0].empty());
      EXPECT_EQ(server.Blocks()[0][0].substr(0, 1), "\x16");  // a TLS handshake record
      EXPECT_TRUE(server.Received().empty());
      form_.reset();
    }
  }
  const std::string log = ErrorLog();
  const std::string notice = "names no known protection for its incoming (POP3) server";
  // Once for each account whose value names no choice, not at every check.
  std::size_t notices = 0;
  for (std::size_t at = log.find(notice); at != std::string::npos; at = log.find(notice, at + 1)) {
    ++notices;
  }
  EXPECT_EQ(notices, 2u) << log;
  EXPECT_NE(log.find("\"Tls-Please\""), std::string::npos) << log;
  EXPECT_NE(log.find("holds \"\")"), std::string::npos) << log;
}

TEST_F(CheckJobTest, ShutDownStopsARunningCheck) {
  ScriptedServer server;
  Login(server);
  server.Expect("LIST").Stall();  // the server stops answering
  server.Start();
  WriteAccount(server.Port(),
               [](SettingsStore& s) { s.WriteString("MailUser/0/TimeoutInterVal", "120"); });

  MainWindow& form = StartWithInbox();
  RunUntil([&]() { return server.Played(); });
  ASSERT_TRUE(Checker()->JobsRunning());
  QPointer<AccountChecker> checker = Checker();
  QElapsedTimer clock;
  clock.start();
  form.OnExitTriggered();
  form_.reset();
  // Far below the two minutes the server's silence would otherwise hold the check.
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_TRUE(checker.isNull());
  EXPECT_EQ(ErrorLog(), "");
  server.Finish();
}

TEST_F(CheckJobTest, RetiredWindowStopsItsCheckAndNeverStartsAgain) {
  ScriptedServer server;
  Login(server);
  server.Expect("LIST").Stall();
  server.Start();
  WriteAccount(server.Port(),
               [](SettingsStore& s) { s.WriteString("MailUser/0/TimeoutInterVal", "120"); });

  StartWithInbox();
  RunUntil([&]() { return server.Played(); });
  AccountChecker* checker = Checker();
  ASSERT_TRUE(checker->JobsRunning());
  checker->RetireWindow();
  RunUntil([&]() { return !checker->JobsRunning(); });
  EXPECT_TRUE(checker->CheckIsRunning());
  EXPECT_FALSE(checker->findChild<QTimer*>("checkTimer")->isActive());
  checker->StartCheck();
  EXPECT_FALSE(checker->JobsRunning());
  EXPECT_EQ(ErrorLog(), "");
  server.Finish();
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(CheckJobTest, RenumberedWindowChecksWithTheKeysOfItsNewIndex) {
  ScriptedServer first;
  first.Close();
  first.Start();
  ScriptedServer second;
  Opening(second, Mailbox{}, false);
  Ending(second, Mailbox{});
  second.Start();
  WriteAccount(first.Port());

  MainWindow& form = StartWithInbox();
  WaitForCheck(first);
  first.Finish();
  // The keys of index 1 come after start, so that no checker of its own checks it.
  SettingsStore& s = form.Settings();
  s.WriteString("MailUser/1/AccountName", "home");
  s.WriteString("MailUser/1/ServerName", "127.0.0.1");
  s.WriteString("MailUser/1/PortNumber", QString::number(second.Port()));
  s.WriteString("MailUser/1/IncomingSecurity", "None");
  s.WriteString("MailUser/1/UserName", "bob");
  s.WriteString("MailUser/1/PasswordName", "secret");
  s.WriteString("MailUser/1/TimeoutInterVal", "10");
  Checker()->SetCheckerAccountIndex(1);
  EXPECT_EQ(Checker()->CheckerAccountIndex(), 1);
  Checker()->StartCheck();
  WaitForCheck(second);
  EXPECT_EQ(second.Finish(), "");
  EXPECT_EQ(form.Settings().ReadInteger("MailUser/1/MailBoxSize", -5), 0);
  EXPECT_EQ(form.Settings().ReadInteger("MailUser/0/MailBoxSize", -5), -1);
}

}  // namespace
