// The check job without windows, against the scripted POP3 server: which mail is known,
// what is deleted on the server and when, a message that cannot be stored, failures that
// end a check, the index lock during a slow reply, large mailboxes and the bounded
// blacklist test.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/check_job.h"
#include "accounts/store_new_message.h"
#include "mail/mx_exception.h"
#include "mail/transport/mx_resolver.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/shared_helpers.h"
#include "tests/accounts/pop3_script.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

using namespace pop3_script;

// The window side of the job as a recorder.
class RecordingWindow : public TCheckJobWindow {
 public:
  TCheckSettings Settings;
  std::vector<std::string> Statuses;
  std::vector<int> Images;
  std::vector<std::string> Records;
  TCheckSummary Summary;
  bool Finished = false;
  bool NotFound = false;
  bool ReDownloadDone = false;
  int NewMail = 0;
  std::vector<std::string> Converted;

  TCheckSettings OpenEasy() override { return Settings; }
  void ShowStatus(const std::string& text) override { Statuses.push_back(text); }
  void ShowImage(int image) override { Images.push_back(image); }
  void NewMailFetched() override { ++NewMail; }
  void FinishCheck(const TCheckSummary& summary) override {
    Summary = summary;
    Finished = true;
  }
  void RecordStored(const std::string&, const std::string& line) override {
    Records.push_back(line);
  }
  void RecordsHandedOver() override {}
  void StartHtmlToText(const std::string&, const std::string& base) override {
    Converted.push_back(base);
  }
  void ReDownloadNotFound() override { NotFound = true; }
  void ReDownloadEnded(const std::string&, const std::string&) override { ReDownloadDone = true; }
};

class CheckJobWalkTest : public ::testing::Test {
 public:
  void SetUp() override {
    window_.Settings.ServerName = "127.0.0.1";
    window_.Settings.UserName = "bob";
    window_.Settings.PasswordName = "secret";
    window_.Settings.AccountName = "work";
    window_.Settings.AccountTitle = "work";
    window_.Settings.TimeoutInterVal = 10;
  }

  void Serve(ScriptedServer& server) {
    server.Start();
    window_.Settings.PortNumber = server.Port();
  }

  void RunCheck() {
    TCheckJob job(window_, busy_, home_.Path() + "/");
    job.RunCheck();
  }

  std::vector<TIndexRecord> Records() {
    TBrkApart splitter;
    std::vector<TIndexRecord> records;
    for (const auto& line : LoadIndexLines(busy_, Index())) {
      records.push_back(ParseRecordLine(splitter, line));
    }
    return records;
  }

  std::string Index() const { return AccountIndexFilePath(home_.Path(), "work"); }

  std::string ErrorLog() const {
    return ReadLineFile(home_ / "error.txt").has_value() ? ReadWholeFile(home_ / "error.txt")
                                                         : std::string();
  }

  // A record already stored with this UIDL and Message-ID and body lines.
  void StoreRecord(const std::string& uidl, const std::string& message_id,
                   const std::vector<std::string>& body = {"stored"}) {
    TMessageToStore message;
    TIndexRecord& record = message.Record;
    record.Folder = "IN";
    record.MessageID = message_id;
    record.UIDL = uidl;
    record.InternalID = "4A";
    record.Read = "0";
    record.Date = "12:00:00";
    record.UnixTime = "29000000";
    record.DeleteFromServer = "0";
    record.Size = "1";
    record.MessageType = "TEXT";
    message.BodyLines = body;
    TMailStore store(home_.Path(), "work", busy_);
    store.StoreNew(message);
  }

  TempFolder home_;
  IndexLock busy_;
  RecordingWindow window_;
};

// ---------------------------------------------------------------------------------------
// Known mail

TEST_F(CheckJobWalkTest, AShortUidThatOccursInsideOtherFieldsIsStillNew) {
  // The index holds digits everywhere; "1", "2" and "3" are whole ids of new messages, so
  // all three are fetched and, although known mail is deleted, none is deleted unseen.
  StoreRecord("12", "<12@x>");
  const Mailbox box{{300, 300, 300}, {"1", "2", "3"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<1@x>", "One"));
  Fetch(server, 2, MessageLines("<2@x>", "Two"));
  Fetch(server, 3, MessageLines("<3@x>", "Three"));
  Ending(server, box);
  Serve(server);
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(Records().size(), 4u);
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(CheckJobWalkTest, KnownMailIsComparedByWholeFieldsAndDeletedWhenAsked) {
  StoreRecord("uid-1", "<one@x>");
  const Mailbox box{{300, 300}, {"uid-1", "uid-"}};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("DELE 1").Reply("+OK");
  Fetch(server, 2, MessageLines("<two@x>", "Two"));
  Ending(server, box);
  Serve(server);
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[1].UIDL, "uid-");
}

TEST_F(CheckJobWalkTest, WithoutUidlAMessageWithoutMessageIdIsNeverKnown) {
  StoreRecord("A1B2", "<old@x>");
  Mailbox box{{300, 300}, {}, false};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("TOP 1 0").Reply("+OK");
  Send(server, HeaderLines("<old@x>"));
  server.Expect("TOP 2 0").Reply("+OK");
  Send(server, {"From: Ann <ann@example.com>", "Subject: no id", "", "."});
  server.Expect("RETR 2").Reply("+OK");
  Send(server, {"From: Ann <ann@example.com>", "Subject: no id", "", "Body.", "."});
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[1].MessageID, "No Message ID");
}

TEST_F(CheckJobWalkTest, ReDownloadFindsItsMessageOnlyByTheWholeUid) {
  ScriptedServer server;
  Login(server);
  Uidl(server, Mailbox{{300}, {"17"}});
  server.Expect("QUIT");
  Serve(server);
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.RunReDownload(TReDownloadRequest{home_ / "MAIL/DATA/work/X", "<7@x>", "7"});
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(window_.NotFound);
  EXPECT_TRUE(window_.ReDownloadDone);
}

// ---------------------------------------------------------------------------------------
// Deletion on the server

TEST_F(CheckJobWalkTest, MailStoredAsHeaderOnlyStaysOnTheServer) {
  StoreRecord("uid-big", "<big@x>", {SkipNotice(250, 100)});
  StoreRecord("uid-small", "<small@x>");
  const Mailbox box{{256000, 300}, {"uid-big", "uid-small"}};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("DELE 2").Reply("+OK");
  Ending(server, box);
  Serve(server);
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
}

// What a power loss before a message's files were on disk leaves of its record's files.
enum class Lost { kBody, kHeaderEmptied, kHeader, kAttachListEmptied, kAttachment };

struct LostCase {
  const char* name;
  Lost lost;
  bool deleting;  // known mail is deleted on the server
};

class BrokenRecordTest : public CheckJobWalkTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(BrokenRecordTest, StaysOnTheServerIsFetchedAgainAndMendedInPlaceAndToldOnce) {
  const LostCase& param = GetParam();
  // A record with an attachment, filed by the user in TRASH and read.
  const std::string attachment = home_ / "attach/part.bin";
  ForceFolder(home_ / "attach");
  WriteLineFile(attachment, {"data"});
  {
    TMessageToStore message;
    message.Record.Folder = "TRASH";
    message.Record.MessageID = "<one@x>";
    message.Record.UIDL = "uid-1";
    message.Record.Read = "1";
    message.Record.InternalID = "4A";
    message.Record.Date = "12:00:00";
    message.Record.UnixTime = "29000000";
    message.Record.DeleteFromServer = "0";
    message.Record.Size = "1";
    message.Record.MessageType = "TEXT";
    message.BodyLines = {"old"};
    message.HeaderLines = {"Subject: old"};
    message.AttachmentPaths = {attachment};
    TMailStore store(home_.Path(), "work", busy_);
    store.StoreNew(message);
  }
  const TIndexRecord before = Records().at(0);
  const std::string base = before.MessageFileName.substr(0, before.MessageFileName.size() - 4);
  switch (param.lost) {
    case Lost::kBody:
      ::unlink(before.MessageFileName.c_str());
      break;
    case Lost::kHeaderEmptied:
      ASSERT_EQ(::truncate(before.HeaderFileName.c_str(), 0), 0);
      break;
    case Lost::kHeader:
      ::unlink(before.HeaderFileName.c_str());
      break;
    case Lost::kAttachListEmptied:
      ASSERT_EQ(::truncate(before.AttachList.c_str(), 0), 0);
      break;
    case Lost::kAttachment:
      ::unlink(attachment.c_str());
      break;
  }
  window_.Settings.DeleteMailFromServerAfter = param.deleting ? 0 : 1;
  window_.Settings.LeaveMailOnServer = param.deleting ? 0 : 1;
  // A lost attachment is looked for only before the server may delete the message.
  const bool mended = param.deleting || param.lost != Lost::kAttachment;

  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  if (mended) {
    Fetch(server, 1, MessageLines("<one@x>", "One"));
  } else if (param.deleting) {
    server.Expect("DELE 1").Reply("+OK");
  }
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 1u);
  const TIndexRecord after = Records()[0];
  if (mended) {
    EXPECT_EQ(after.MessageFileName, base + ".msg");
    EXPECT_EQ(after.Folder, "TRASH");
    EXPECT_EQ(after.Read, "1");
    EXPECT_EQ(after.Subject, "One");
    EXPECT_EQ(ReadLineFile(after.MessageFileName).value_or(std::vector<std::string>{}),
              std::vector<std::string>{"Hello Bob."});
    EXPECT_GT(ReadWholeFile(after.HeaderFileName).size(), 0u);
    // No new mail: the row the main window has stays the record's.
    EXPECT_TRUE(window_.Records.empty());
    EXPECT_EQ(window_.NewMail, 0);
  }
  const std::string told = "found with missing or empty files";
  const std::size_t at = ErrorLog().find(told);
  if (param.lost == Lost::kAttachment) {
    EXPECT_EQ(at, std::string::npos) << ErrorLog();
  } else {
    EXPECT_NE(at, std::string::npos) << ErrorLog();
  }

  // The next check deletes the mended message where known mail is deleted, and tells
  // nothing again.
  ScriptedServer again;
  Opening(again, box);
  if (param.deleting) again.Expect("DELE 1").Reply("+OK");
  Ending(again, box);
  Serve(again);
  window_.Settings.MailBoxSize = -2;  // walked again
  RunCheck();
  EXPECT_EQ(again.Finish(), "");
  EXPECT_EQ(ErrorLog().find(told, at == std::string::npos ? 0 : at + 1), std::string::npos)
      << ErrorLog();
}

INSTANTIATE_TEST_SUITE_P(
    PowerLoss, BrokenRecordTest,
    ::testing::Values(LostCase{"BodyGone", Lost::kBody, true},
                      LostCase{"HeaderEmptied", Lost::kHeaderEmptied, true},
                      LostCase{"HeaderGoneLeavingMail", Lost::kHeader, false},
                      LostCase{"AttachListEmptiedLeavingMail", Lost::kAttachListEmptied, false},
                      LostCase{"AttachmentGone", Lost::kAttachment, true},
                      LostCase{"AttachmentGoneLeavingMail", Lost::kAttachment, false}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

// A program folder whose message store cannot be made: a file stands where its folder
// would be.
void BlockMessageStore(const TempFolder& home) {
  ForceFolder(home / "MAIL/DATA");
  std::ofstream(home / "MAIL/DATA/work") << "not a folder";
}

TEST_F(CheckJobWalkTest, SpamIsDeletedOnTheServerOnlyOnceItIsStored) {
  // Message 1 is filtered and set to be deleted; its store fails, so no DELE is sent and
  // the QUIT commits nothing.
  BlockMessageStore(home_);
  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("TOP 1 0").Reply("+OK");
  Send(server, HeaderLines("<p@x>"));
  Fetch(server, 1, MessageLines("<p@x>", "Big sale"));
  Ending(server, box);
  Serve(server);
  window_.Settings.UseFilters = 1;
  window_.Settings.FilterCount = 0;
  window_.Settings.Filters = {TMessageFilter{"ann@example.com", "nothing"}};
  window_.Settings.DeleteFilteresFromServer = 1;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(Records().empty());
  EXPECT_NE(ErrorLog().find("Message 1 could not be stored"), std::string::npos) << ErrorLog();
  EXPECT_EQ(window_.Summary.MailBoxSize, -1);  // walked again at the next check
}

TEST_F(CheckJobWalkTest, FilteredMailIsDeletedAfterItsRecordIsWritten) {
  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("TOP 1 0").Reply("+OK");
  Send(server, HeaderLines("<p@x>"));
  Fetch(server, 1, MessageLines("<p@x>", "Big sale"));
  server.Expect("DELE 1").Reply("+OK");
  Ending(server, Mailbox{});
  Serve(server);
  window_.Settings.UseFilters = 1;
  window_.Settings.FilterCount = 0;
  window_.Settings.Filters = {TMessageFilter{"ann@example.com", "nothing"}};
  window_.Settings.DeleteFilteresFromServer = 1;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].Folder, "TRASH");
  EXPECT_EQ(Records()[0].DeleteFromServer, "1");
}

// ---------------------------------------------------------------------------------------
// A message that cannot be stored

// A message with one attachment of this name.
std::vector<std::string> WithAttachment(const std::string& id, const std::string& name) {
  return {"From: Ann <ann@example.com>",
          "Subject: files",
          "Message-ID: " + id,
          "MIME-Version: 1.0",
          "Content-Type: multipart/mixed; boundary=\"b\"",
          "",
          "--b",
          "Content-Type: text/plain",
          "",
          "See the file.",
          "--b",
          "Content-Type: application/octet-stream",
          "Content-Disposition: attachment; filename=\"" + name + "\"",
          "Content-Transfer-Encoding: base64",
          "",
          "aGVsbG8=",
          "--b--",
          "."};
}

TEST_F(CheckJobWalkTest, AMessageThatCannotBeStoredIsLoggedOnceAndTheWalkGoesOn) {
  // The attachment folder cannot be made: message 1 fails, message 2 (no attachment) is
  // stored, message 1 stays on the server and the next check walks again.
  std::ofstream(home_ / "attach") << "not a folder";
  const Mailbox box{{300, 300}, {"uid-1", "uid-2"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, WithAttachment("<a@x>", "report.pdf"));
  Fetch(server, 2, MessageLines("<b@x>", "Plain"));
  Ending(server, box);
  Serve(server);
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].UIDL, "uid-2");
  const std::string log = ErrorLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find(",bob,Message 1 could not be stored: "), std::string::npos) << log;
  EXPECT_EQ(window_.Summary.MailBoxSize, -1);
  EXPECT_EQ(window_.Statuses.back(), "");
}

TEST_F(CheckJobWalkTest, AttachmentNamesFromMailAreMadeSafeForOneFileAndOneLine) {
  // A name longer than the file system takes, and one with an encoded line break.
  const Mailbox box{{300, 300}, {"uid-1", "uid-2"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, WithAttachment("<a@x>", std::string(300, 'r') + ".pdf"));
  Fetch(server, 2, WithAttachment("<b@x>", "=?UTF-8?B?YQ0KYi5wZGY=?="));
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  for (const TIndexRecord& record : records) {
    const std::vector<std::string> listed = ReadLineFile(record.AttachList).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rfind(home_ / "attach/", 0), 0u) << listed[0];
    EXPECT_TRUE(FileExists(listed[0])) << listed[0];
  }
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(CheckJobWalkTest, AFullDiskFailsOneMessageAndTheNextIsStored) {
  TempFolder outer;
  const std::string mount_point = outer / "small";
  ForceFolder(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=96k") != 0) {
    GTEST_SKIP() << "this machine cannot mount a small tmpfs";
  }
  {
    const Mailbox box{{120000, 300}, {"uid-big", "uid-small"}};
    std::vector<std::string> big = {"From: Ann <ann@example.com>", "Subject: big",
                                    "Message-ID: <big@x>", ""};
    for (int i = 0; i < 1500; ++i) big.push_back(std::string(78, 'b'));
    big.push_back(".");
    ScriptedServer server;
    Opening(server, box);
    Fetch(server, 1, big);
    Fetch(server, 2, MessageLines("<small@x>", "Small"));
    Ending(server, box);
    Serve(server);
    TCheckJob job(window_, busy_, mount_point + "/");
    job.RunCheck();
    EXPECT_EQ(server.Finish(), "");
    IndexLock busy;
    const std::vector<std::string> lines =
        LoadIndexLines(busy, AccountIndexFilePath(mount_point, "work"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("uid-small"), std::string::npos);
    // No part of the big message stays behind.
    int files = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(MessageStoreFolder(mount_point, "work"))) {
      files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 2);  // the small message's body and header
  }
  ::umount2(mount_point.c_str(), MNT_DETACH);
}

// ---------------------------------------------------------------------------------------
// Failures that end a check

TEST_F(CheckJobWalkTest, ADroppedConnectionDuringAFetchIsLoggedAndShown) {
  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("RETR 1").Reply("+OK").Reply("From: Ann <ann@example.com>").Close();
  Serve(server);
  RunCheck();
  server.Finish();
  const std::string log = ErrorLog();
  EXPECT_NE(log.find(",bob,Message 1: "), std::string::npos) << log;
  EXPECT_NE(log.find("was lost"), std::string::npos) << log;
  EXPECT_TRUE(Records().empty());
  ASSERT_FALSE(window_.Images.empty());
  EXPECT_EQ(window_.Images.back(), 13);
  EXPECT_FALSE(window_.Finished);  // the counts are not saved: the next check walks
}

TEST_F(CheckJobWalkTest, TheIndexLockIsFreeWhileTheServerIsSlowToAnswer) {
  ForceFolder(home_ / "MAIL");
  WriteLineFile(IdDeleteListPath(home_.Path(), "work"), {"<gone@x>"});
  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("TOP 1 0").Delay(1500).Reply("+OK");
  Send(server, HeaderLines("<one@x>"));
  Fetch(server, 1, MessageLines("<one@x>", "One"));
  Ending(server, box);
  Serve(server);
  std::thread check([this]() { RunCheck(); });
  // While the server sits on its answer to TOP, another account can take the lock.
  ASSERT_TRUE(torvane_test::WaitUntil([&]() {
    const auto received = server.Received();
    return std::find(received.begin(), received.end(), "TOP 1 0") != received.end();
  }));
  const bool taken = busy_.TryAcquire();
  if (taken) busy_.Release();
  check.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(Records().size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Counts

TEST_F(CheckJobWalkTest, AMailboxOfMoreThanTwoGibibytesIsNotWalkedWhenUnchanged) {
  const Mailbox box{{3000000000LL, 300}, {"uid-1", "uid-2"}};
  ScriptedServer server;
  Opening(server, box, false);
  Ending(server, box);
  Serve(server);
  window_.Settings.MailBoxSize = box.Total();
  window_.Settings.ServerMsgCount = 2;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(window_.Summary.MailBoxSize, 3000000300LL);
}

// ---------------------------------------------------------------------------------------
// Security

TEST_F(CheckJobWalkTest, AnOlderAccountAtAServerWithoutStlsChecksAndSaysOnceThatItWentUnprotected) {
  // An account from before the security choice asks the server's capabilities and upgrades
  // when STLS is offered; this server offers none, so the check goes on plain and the log
  // says so once a run, not at every check.
  window_.Settings.SecurityMode = smSTARTTLSIfOffered;
  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  for (int round = 0; round < 2; ++round) {
    server.Script({"S: +OK ready", "C: CAPA", "S: +OK capabilities", "S: USER", "S: UIDL", "S: .",
                   "C: USER bob", "S: +OK", "C: PASS secret", "S: +OK logged in"});
    List(server, box);
    Stat(server, box);
    Uidl(server, box);
    Stat(server, box);
    Ending(server, box, round == 0);
  }
  Serve(server);
  window_.Settings.MailBoxSize = box.Total();
  window_.Settings.ServerMsgCount = 1;
  RunCheck();
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  const std::string log = ErrorLog();
  const std::string notice = "went unprotected";
  ASSERT_NE(log.find(notice), std::string::npos) << log;
  EXPECT_EQ(log.find(notice), log.rfind(notice)) << log;
}

// ---------------------------------------------------------------------------------------
// Blacklist test

// A resolver whose look-ups never answer until the test ends.
class SilentResolver : public Resolver {
 public:
  ~SilentResolver() override { Release(); }
  std::string ResolveIPv4(const std::string&) override {
    std::unique_lock<std::mutex> hold(mutex_);
    released_cv_.wait(hold, [this]() { return released_; });
    throw EMxSocketError(0, "Host not found");
  }
  std::string LocalHostName() override { return "localhost"; }
  bool IsIPv4(const std::string& text) override { return SystemResolver().IsIPv4(text); }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

TEST_F(CheckJobWalkTest, AResolverThatNeverAnswersDoesNotHoldTheCheck) {
  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("TOP 1 0").Reply("+OK");
  Send(server, {"Received: from a.example by b.example by c.example by d.example",
                "From: Ann <ann@example.com>", "Message-ID: <r@x>", "", "."});
  Fetch(server, 1, MessageLines("<r@x>", "Routed"));
  Ending(server, box);
  Serve(server);
  window_.Settings.UseRBL = 1;
  auto resolver = std::make_shared<SilentResolver>();
  {
    TCheckJob job(window_, busy_, home_.Path() + "/");
    job.SetResolver(resolver);
    job.SetBlacklistBounds(50, 200);
    job.RunCheck();
  }
  resolver->Release();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].Folder, "IN");
}

// ---------------------------------------------------------------------------------------
// Interrupted stores

TEST_F(CheckJobWalkTest, TheKnownTestReadsWholeRecordsOnly) {
  StoreRecord("uid-a", "<a@x>");
  StoreRecord("uid-b", "<b@x>");
  // A third record whose append was cut short by a kill.
  std::ofstream(Index(), std::ios::binary | std::ios::app) << "IN;;;;;<c@x>;;;;;uid-c;;;;;";
  TMailStore store(home_.Path(), "work", busy_);
  store.Open();
  EXPECT_TRUE(store.KnowsUidl("uid-a"));
  EXPECT_TRUE(store.KnowsMessageId("<b@x>"));
  EXPECT_FALSE(store.KnowsUidl("uid-c"));
  EXPECT_FALSE(store.KnowsUidl("uid"));
  EXPECT_FALSE(store.KnowsMessageId("<c@x>"));
  EXPECT_FALSE(store.KnowsUidl("No UIDL"));
  // Another writer's change is seen at the next test.
  StoreRecord("uid-d", "<d@x>");
  EXPECT_TRUE(store.KnowsUidl("uid-d"));
}

TEST_F(CheckJobWalkTest, WhatAnInterruptedStoreLeftIsClearedAtTheNextOpening) {
  StoreRecord("uid-kept", "<kept@x>");
  IndexLock busy;
  std::string attachment;
  std::string base;
  {
    // A store that got as far as its attachment and its files, and no further.
    TMailStore store(home_.Path(), "work", busy);
    store.BeginMessage();
    WriteLineFile(home_ / "source.bin", {"bytes"});
    attachment = store.SaveAttachment(home_ / "source.bin", "a.pdf");
    ASSERT_TRUE(FileExists(attachment));
    // The journal as a kill would leave it: copied aside before the store object cleans up.
    std::filesystem::copy_file(TMailStore::JournalPath(home_.Path(), "work"), home_ / "jnl");
  }
  std::filesystem::copy_file(home_ / "jnl", TMailStore::JournalPath(home_.Path(), "work"),
                             std::filesystem::copy_options::overwrite_existing);
  WriteLineFile(attachment, {"bytes"});
  base = MessageStoreFolder(home_.Path(), "work") + "0123456789ABCDEF0123456789ABCDEF0";
  ForceFolder(MessageStoreFolder(home_.Path(), "work"));
  WriteLineFile(base + ".msg", {"half"});
  {
    std::ofstream journal(TMailStore::JournalPath(home_.Path(), "work"), std::ios::app);
    journal << "B " << base << "\r\n";
  }
  WriteLineFile(home_ / "MAIL/.tvtmp-abc123", {"half an index"});

  TMailStore store(home_.Path(), "work", busy);
  store.Open();
  EXPECT_FALSE(FileExists(attachment));
  EXPECT_FALSE(FileExists(base + ".msg"));
  EXPECT_FALSE(FileExists(home_ / "MAIL/.tvtmp-abc123"));
  EXPECT_FALSE(FileExists(TMailStore::JournalPath(home_.Path(), "work")));
  EXPECT_TRUE(store.KnowsUidl("uid-kept"));
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(CheckJobWalkTest, AKilledBatchKeepsTheRecordsThatWereWrittenAndClearsTheRest) {
  // A child stores three messages with an attachment each in one batch and is killed
  // before its records are appended (it ends without cleaning up).
  IndexLock busy;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    {
      TMailStore store(home_.Path(), "work", busy);
      store.Open();
      for (int k = 0; k < 3; ++k) {
        store.BeginMessage();
        WriteLineFile(home_ / "source.bin", {"bytes"});
        TMessageToStore message;
        message.Record.Folder = "IN";
        message.Record.MessageID = "<" + std::to_string(k) + "@x>";
        message.Record.UIDL = "uid-" + std::to_string(k);
        message.Record.InternalID = "4A";
        message.Record.Read = "0";
        message.Record.Date = "12:00:00";
        message.Record.UnixTime = "29000000";
        message.Record.DeleteFromServer = "0";
        message.Record.Size = "1";
        message.Record.MessageType = "TEXT";
        message.BodyLines = {"body"};
        message.AttachmentPaths = {store.SaveAttachment(home_ / "source.bin", "a.pdf")};
        out += store.StoreDeferred(message) + "\n" + message.AttachmentPaths[0] + "\n";
      }
      if (::write(pipe_fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
        ::_exit(1);
      }
      ::_exit(0);
    }
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> parts = SplitLines(got);
  ASSERT_EQ(parts.size(), 6u);
  // The append of the batch got as far as its first record.
  WriteLineFile(Index(), {parts[0]});

  TMailStore store(home_.Path(), "work", busy);
  store.Open();
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(FileExists(records[0].MessageFileName));
  EXPECT_TRUE(FileExists(records[0].HeaderFileName));
  EXPECT_TRUE(FileExists(records[0].AttachList));
  EXPECT_TRUE(FileExists(parts[1]));
  EXPECT_TRUE(store.StoredWhole("uid-0", true));
  TBrkApart splitter;
  for (int k = 1; k < 3; ++k) {
    const TIndexRecord lost = ParseRecordLine(splitter, parts[static_cast<std::size_t>(2 * k)]);
    EXPECT_FALSE(FileExists(lost.MessageFileName)) << k;
    EXPECT_FALSE(FileExists(lost.HeaderFileName)) << k;
    EXPECT_FALSE(FileExists(lost.AttachList)) << k;
    EXPECT_FALSE(FileExists(parts[static_cast<std::size_t>(2 * k + 1)])) << k;
  }
  EXPECT_FALSE(FileExists(TMailStore::JournalPath(home_.Path(), "work")));
}

}  // namespace
