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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/check_job.h"
#include "accounts/store_new_message.h"
#include "mail/mx_exception.h"
#include "mail/mx_pop3.h"
#include "mail/transport/mx_resolver.h"
#include "store/deletion_queue.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/record_splitter.h"
#include "store/settings_numbers.h"
#include "store/settings_store.h"
#include "tests/accounts/pop3_script.h"
#include "tests/support/sample_message.h"
#include "tests/support/sample_record.h"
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

  // Runs a check with the blacklist test on, its look-ups going to `resolver`: each given
  // up after `lookup_ms`, those of one message after `message_ms`.
  void RunBlacklistCheck(std::shared_ptr<Resolver> resolver, int lookup_ms, int message_ms) {
    window_.Settings.UseRBL = 1;
    TCheckJob job(window_, busy_, home_.Path() + "/");
    job.SetResolver(std::move(resolver));
    job.SetBlacklistBounds(lookup_ms, message_ms);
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
    record = torvane_test::SampleRecord();
    record.MessageID = message_id;
    record.UIDL = uidl;
    record.InternalID = "4A";
    record.Date = "12:00:00";
    record.UnixTime = "29000000";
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
  // all three are fetched, and each leaves the server only once it is stored.
  StoreRecord("12", "<12@x>");
  const Mailbox box{{300, 300, 300}, {"1", "2", "3"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<1@x>", "One"));
  Fetch(server, 2, MessageLines("<2@x>", "Two"));
  Fetch(server, 3, MessageLines("<3@x>", "Three"));
  for (int n = 1; n <= 3; ++n) DeleWhenever(server, n);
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
  DeleWhenever(server, 2);
  Ending(server, box);
  Serve(server);
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[1].UIDL, "uid-");
}

TEST_F(CheckJobWalkTest, WithoutUidlAMessageWithoutMessageIdIsKnownByItsHeader) {
  // Message 2 has no Message-ID: its record names it by the digest of its header, so the
  // next check knows it from its header alone and, as asked, deletes it.
  StoreRecord("A1B2", "<old@x>");
  const std::vector<std::string> no_id = {"From: Ann <ann@example.com>",
                                          "Subject: no id",
                                          "Date: Mon, 7 Dec 2026 10:30:00 +0000",
                                          "",
                                          "Body.",
                                          "."};
  Mailbox box{{300, 300}, {}, false};
  ScriptedServer server;
  Opening(server, box);
  Top(server, 1, HeaderLines("<old@x>"));
  Top(server, 2, HeaderOf(no_id));
  Fetch(server, 2, no_id);
  Ending(server, box, true);
  Opening(server, box);
  Top(server, 1, HeaderLines("<old@x>"));
  Dele(server, 1);
  Top(server, 2, HeaderOf(no_id));
  Dele(server, 2);
  Ending(server, box);
  Serve(server);
  RunCheck();
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[1].MessageID.rfind("Header digest ", 0), 0u) << Records()[1].MessageID;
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

TEST_F(CheckJobWalkTest, ReDownloadFromAServerWithoutUidlAndTopLooksAtWholeMessages) {
  StoreRecord("A1B2", "<want@x>");
  const std::string file = Records()[0].MessageFileName;
  const std::string base = file.substr(0, file.rfind('.'));
  ScriptedServer server;
  Login(server);
  Uidl(server, Mailbox{{300, 300}, {}, false});
  server.Expect("STAT").Reply("+OK 2 600");
  RefuseTop(server, 1);
  Fetch(server, 1, MessageLines("<other@x>", "Other"));
  server.Expect("STAT").Reply("+OK 2 600");
  RefuseTop(server, 2);
  Fetch(server, 2, MessageLines("<want@x>", "Wanted", {"The whole text."}));
  server.Expect("LIST 2").Reply("+OK 2 300");
  server.Expect("QUIT");
  Serve(server);
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.RunReDownload(TReDownloadRequest{base, "<want@x>", "A1B2"});
  EXPECT_EQ(server.Finish(), "");
  EXPECT_FALSE(window_.NotFound);
  EXPECT_TRUE(window_.ReDownloadDone);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].Subject, "Wanted");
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

// What a power loss before a message's files were on disk, or damage done since, leaves of
// its record's files.
enum class Lost {
  kBody,
  kBodyEmptied,
  kHeaderEmptied,
  kHeader,
  kAttachListEmptied,
  kAttachment,
  kAttachmentEmptied
};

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
    message.Record = torvane_test::SampleRecord();
    message.Record.Folder = "TRASH";
    message.Record.MessageID = "<one@x>";
    message.Record.UIDL = "uid-1";
    message.Record.Read = "1";
    message.Record.InternalID = "4A";
    message.Record.Date = "12:00:00";
    message.Record.UnixTime = "29000000";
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
    case Lost::kBodyEmptied:
      ASSERT_EQ(::truncate(before.MessageFileName.c_str(), 0), 0);
      break;
    case Lost::kAttachmentEmptied:
      ASSERT_EQ(::truncate(attachment.c_str(), 0), 0);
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

  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  // Whether or not known mail is deleted, the opening of the store looks at every file of
  // every record, and the check walks the mailbox to mend what it found.
  Fetch(server, 1, MessageLines("<one@x>", "One"));
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 1u);
  const TIndexRecord after = Records()[0];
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
  const std::string told = "found with missing or empty files";
  const std::size_t at = ErrorLog().find(told);
  EXPECT_NE(at, std::string::npos) << ErrorLog();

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
                      LostCase{"AttachmentGoneLeavingMail", Lost::kAttachment, false},
                      LostCase{"BodyEmptied", Lost::kBodyEmptied, true},
                      LostCase{"BodyEmptiedLeavingMail", Lost::kBodyEmptied, false},
                      LostCase{"AttachmentEmptied", Lost::kAttachmentEmptied, true},
                      LostCase{"AttachmentEmptiedLeavingMail", Lost::kAttachmentEmptied, false}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

TEST_F(CheckJobWalkTest, DamageDoneWhileTheProgramRunsIsMendedByTheNextCheckOfAnUnchangedBox) {
  // Mail left on the server; the mailbox does not change between the checks.
  StoreRecord("uid-1", "<one@x>", {"Hello Bob."});
  window_.Settings.DeleteMailFromServerAfter = 1;
  window_.Settings.LeaveMailOnServer = 1;
  const Mailbox box{{300}, {"uid-1"}};
  window_.Settings.MailBoxSize = box.Total();
  window_.Settings.ServerMsgCount = box.Count();
  {
    // Nothing is broken: the unchanged mailbox is not walked.
    ScriptedServer server;
    Opening(server, box, false);
    Ending(server, box);
    Serve(server);
    RunCheck();
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(ErrorLog(), "");
  }
  // The body is emptied while the program runs.
  const TIndexRecord before = Records().at(0);
  ASSERT_EQ(::truncate(before.MessageFileName.c_str(), 0), 0);
  {
    // The next check tells it, walks the mailbox all the same and mends the record.
    ScriptedServer server;
    Opening(server, box);
    Fetch(server, 1, MessageLines("<one@x>", "One"));
    Ending(server, box);
    Serve(server);
    RunCheck();
    EXPECT_EQ(server.Finish(), "");
  }
  EXPECT_EQ(ReadLineFile(before.MessageFileName).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"Hello Bob."});
  const std::string log = ErrorLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("1 stored message of account work found with missing or empty files"),
            std::string::npos)
      << log;
  {
    // Whole again: the check after it walks nothing and tells nothing.
    ScriptedServer server;
    Opening(server, box, false);
    Ending(server, box);
    Serve(server);
    RunCheck();
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(ErrorLog(), log);
  }
}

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
  EXPECT_NE(ErrorLog().find("1 message could not be stored (message 1): "), std::string::npos)
      << ErrorLog();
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

// Which mail the filters file in "TRASH" and delete on the server: the filters as the store
// holds them (a sender filter, a subject filter and one left as "Add" made it), read as a
// check reads them, against messages that hold the filters' texts and messages whose
// texts only lie inside them or that lack the field.
struct FilterRuleCase {
  const char* name;
  std::vector<std::string> header;  // header lines, without the empty line
  bool filed;
};

TEST_F(CheckJobWalkTest, FiltersFileAndDeleteOnlyTheMailTheyName) {
  const std::vector<FilterRuleCase> cases = {
      {"NoFromHeader", {"Subject: Meeting", "Message-ID: <m1@x>"}, false},
      {"EmptyFromAddress", {"From: <>", "Subject: Minutes", "Message-ID: <m2@x>"}, false},
      {"SubjectInsideTheNewFilterText",
       {"From: Ann <ann@example.com>", "Subject: Here", "Message-ID: <m3@x>"},
       false},
      {"SubjectInsideTheSubjectText",
       {"From: Ann <ann@example.com>", "Subject: lot", "Message-ID: <m4@x>"},
       false},
      {"FromInsideTheSenderText", {"From: e", "Subject: Note", "Message-ID: <m5@x>"}, false},
      {"SenderNamed",
       {"From: Deals <deals@spamshop.test>", "Subject: Offer", "Message-ID: <m6@x>"},
       true},
      {"SubjectNamed",
       {"From: Ann <ann@example.com>", "Subject: Win the lottery today", "Message-ID: <m7@x>"},
       true},
      {"NoSubjectHeader", {"From: Ann <ann@example.com>", "Message-ID: <m8@x>"}, false},
      {"NothingNamed",
       {"From: Bob <bob@example.com>", "Subject: Lunch", "Message-ID: <m9@x>"},
       false},
      {"SubjectIsTheNewFilterText",
       {"From: Cy <cy@example.com>", "Subject: Write Your Filter Here", "Message-ID: <m10@x>"},
       false},
      {"SenderNamedInTheDisplayName",
       {"From: \"spamshop.test news\" <news@example.org>", "Subject: News", "Message-ID: <m11@x>"},
       true},
      {"NeitherFromNorSubject", {"Message-ID: <m12@x>"}, false},
  };
  Mailbox box;
  Mailbox after;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    box.sizes.push_back(300);
    box.uids.push_back("uid-" + std::to_string(i + 1));
    if (!cases[i].filed) {
      after.sizes.push_back(300);
      after.uids.push_back(box.uids.back());
    }
  }
  ScriptedServer server;
  Opening(server, box);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    std::vector<std::string> message = cases[i].header;
    message.insert(message.end(), {"", "Hello.", "."});
    Top(server, number, HeaderOf(message));
    Fetch(server, number, message);
    if (cases[i].filed) Dele(server, number);
  }
  Ending(server, after);
  Serve(server);

  SettingsStore settings;
  settings.WriteInteger("UseFilters", 1);
  settings.WriteInteger("DeleteFilteresFromServer", 1);
  settings.WriteInteger("FilterCount", 2);
  const std::vector<std::pair<QString, QString>> texts = {{"spamshop.test", kNewFilterText},
                                                          {kNewFilterText, "lottery"},
                                                          {kNewFilterText, kNewFilterText}};
  for (int k = 0; k < 3; ++k) {
    const QString prefix = "Filters/" + QString::number(k) + "/";
    settings.WriteString(prefix + "FilterName", "Filter" + QString::number(k));
    settings.WriteString(prefix + "FilterSender", texts[static_cast<std::size_t>(k)].first);
    settings.WriteString(prefix + "FilterSubject", texts[static_cast<std::size_t>(k)].second);
  }
  const TCheckSettings loaded = TCheckSettings::Load(settings, 0);
  window_.Settings.UseFilters = loaded.UseFilters;
  window_.Settings.FilterCount = loaded.FilterCount;
  window_.Settings.Filters = loaded.Filters;
  window_.Settings.DeleteFilteresFromServer = loaded.DeleteFilteresFromServer;
  ASSERT_EQ(window_.Settings.Filters.size(), 3u);
  RunCheck();

  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(records[i].Folder, cases[i].filed ? "TRASH" : "IN");
    EXPECT_EQ(records[i].DeleteFromServer, cases[i].filed ? "1" : "0");
  }
}

// ---------------------------------------------------------------------------------------
// A message that cannot be stored

// A message with one attachment of this name.
std::vector<std::string> WithAttachment(const std::string& id, const std::string& name) {
  std::vector<std::string> lines =
      torvane_test::SampleMessage()
          .From("Ann <ann@example.com>")
          .Subject("files")
          .MessageId(id)
          .Body("See the file.\n")
          .Attach({.FileName = name, .Data = "aGVsbG8=\n", .NameInContentType = false})
          .Boundary("b")
          .Lines();
  lines.push_back(".");
  return lines;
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
  DeleWhenever(server, 2);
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
  EXPECT_NE(log.find(",bob,1 message could not be stored (message 1): "), std::string::npos) << log;
  EXPECT_EQ(window_.Summary.MailBoxSize, -1);
  EXPECT_EQ(window_.Statuses.back(), "");
}

TEST_F(CheckJobWalkTest, MessagesThatCannotBeStoredAreToldInOneLineACheck) {
  // No message can be stored (as on a full disk): each stays on the server, and each check
  // writes one line that says how many and why.
  BlockMessageStore(home_);
  const Mailbox box{{300, 300, 300}, {"uid-1", "uid-2", "uid-3"}};
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  for (int check = 1; check <= 2; ++check) {
    SCOPED_TRACE(check);
    ScriptedServer server;
    Opening(server, box);
    Fetch(server, 1, MessageLines("<a@x>", "One"));
    Fetch(server, 2, MessageLines("<b@x>", "Two"));
    Fetch(server, 3, MessageLines("<c@x>", "Three"));
    Ending(server, box);
    Serve(server);
    RunCheck();
    EXPECT_EQ(server.Finish(), "");
    EXPECT_TRUE(Records().empty());
    const std::string log = ErrorLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), check) << log;
    EXPECT_NE(log.rfind(",bob,3 messages could not be stored (messages 1, 2, 3): Cannot create "
                        "folder"),
              std::string::npos)
        << log;
    EXPECT_EQ(window_.Summary.MailBoxSize, -1);
  }
}

// A fixture of tests/data/mail as the server sends it: its lines, dot-stuffed, then ".".
std::vector<std::string> SampleLines(const std::string& name) {
  std::vector<std::string> lines =
      SplitLines(ReadWholeFile(std::string(TORVANE_TEST_DATA) + "/mail/" + name));
  for (std::string& line : lines) {
    if (!line.empty() && line[0] == '.') line.insert(0, 1, '.');
  }
  lines.push_back(".");
  return lines;
}

long long WireSize(const std::vector<std::string>& lines) {
  long long size = 0;
  for (const std::string& line : lines) size += static_cast<long long>(line.size()) + 2;
  return size;
}

// The files in the attachment folder.
std::vector<std::string> AttachmentFiles(const std::filesystem::path& home) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(home / "attach", error)) {
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(CheckJobWalkTest, AttachmentsAreWrittenOnceWhereTheyStayAndALargeMessageSpills) {
  // Real-world shapes (RFC 2231 names; a related part in an alternative in a mixed), two
  // attachments of one name in one message, and a plain message beyond what is held in
  // memory while it arrives. The attachment folder ends up holding exactly the files the
  // attachment lists name, with their bytes; the large body is stored whole, and no
  // spill file is left.
  std::vector<std::string> two_of_one_name = WithAttachment("<two@x>", "a.pdf");
  two_of_one_name.insert(two_of_one_name.end() - 2,
                         {"--b", "Content-Type: application/pdf",
                          "Content-Disposition: attachment; filename=\"a.pdf\"",
                          "Content-Transfer-Encoding: base64", "", "d29ybGQ="});
  std::vector<std::string> large = MessageLines("<large@x>", "Large");
  large.pop_back();
  const std::string text(70, 'x');
  const std::size_t lines = TMxReceivedMessage::kMemoryBound / (text.size() + 2) + 10;
  for (std::size_t k = 0; k < lines; ++k) large.push_back(text);
  large.push_back(".");
  // A large Latin-1 text part beside an attachment: the part, too, goes through a file.
  std::vector<std::string> large_part = WithAttachment("<part@x>", "b.pdf");
  std::vector<std::string> part_lines = {"Content-Type: text/plain; charset=ISO-8859-1",
                                         "Content-Transfer-Encoding: quoted-printable", ""};
  for (std::size_t k = 0; k < lines; ++k) part_lines.push_back("Gr=FC=DFe " + text);
  large_part.erase(large_part.begin() + 7, large_part.begin() + 10);
  large_part.insert(large_part.begin() + 7, part_lines.begin(), part_lines.end());
  const std::vector<std::vector<std::string>> messages = {
      SampleLines("rfc2231_file_names.eml"), SampleLines("nested_related_in_alternative.eml"),
      two_of_one_name, large, large_part};
  Mailbox box;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    box.sizes.push_back(WireSize(messages[k]));
    box.uids.push_back("uid-" + std::to_string(k + 1));
  }
  ScriptedServer server;
  Opening(server, box);
  for (std::size_t k = 0; k < messages.size(); ++k) {
    Fetch(server, static_cast<int>(k + 1), messages[k]);
  }
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(ErrorLog(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 5u);
  std::vector<std::string> listed;
  for (const TIndexRecord& record : records) {
    if (record.AttachList.empty()) continue;
    const std::vector<std::string> paths = ReadLineFile(record.AttachList).value();
    listed.insert(listed.end(), paths.begin(), paths.end());
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, AttachmentFiles(home_.Path()));
  EXPECT_EQ(listed.size(), 7u);
  const std::string attach = home_ / "attach/";
  EXPECT_EQ(ReadWholeFile(attach + "a.pdf"), "hello");
  EXPECT_EQ(ReadWholeFile(attach + "a(1).pdf"), "world");
  EXPECT_EQ(ReadWholeFile(attach + "report.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(ReadWholeFile(attach + "Grüße an alle.bin"), "hi");
  const std::vector<std::string> body = ReadLineFile(records[3].MessageFileName).value();
  ASSERT_EQ(body.size(), lines + 1);
  EXPECT_EQ(body.back(), text);
  const std::vector<std::string> part_body = ReadLineFile(records[4].MessageFileName).value();
  ASSERT_EQ(part_body.size(), lines);
  EXPECT_EQ(part_body.front(), "Grüße " + text);
  EXPECT_EQ(ReadWholeFile(attach + "b.pdf"), "hello");
  EXPECT_FALSE(FileExists(home_ / "MAIL/work.receiving"));
}

TEST_F(CheckJobWalkTest, AMessageNotStoredLeavesNoneOfItsAttachmentFiles) {
  // Its attachment was written into the attachment folder while it was read; the store
  // folder cannot be made, so the message is not stored, and the file goes with it.
  std::filesystem::create_directories(home_ / "MAIL/DATA");
  std::ofstream(home_ / "MAIL/DATA/work") << "not a folder";
  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, WithAttachment("<a@x>", "report.pdf"));
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(Records().empty());
  EXPECT_NE(ErrorLog().find("1 message could not be stored (message 1): "), std::string::npos)
      << ErrorLog();
  EXPECT_EQ(AttachmentFiles(home_.Path()), std::vector<std::string>());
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

TEST_F(CheckJobWalkTest, AttachmentsOfOneNameAreNamedInTurnAndBoundedPerMessage) {
  // 1,200 parts all named "a.bin": the first 1,000 are saved as a.bin, a(1).bin ...
  // a(999).bin; the rest are noted in the body and in error.txt, and the message is stored.
  torvane_test::SampleMessage many;
  many.From("Ann <ann@example.com>").Subject("many").MessageId("<many@x>").Boundary("b");
  for (int k = 0; k < 1200; ++k) {
    many.Attach({.FileName = "a.bin", .Data = "aGVsbG8=\n", .NameInContentType = false});
  }
  std::vector<std::string> message = many.WithoutTextPart().Lines();
  message.push_back(".");
  const Mailbox box{{200000}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, message);
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(30000), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].FileCount, "1000");
  const std::vector<std::string> listed = ReadLineFile(records[0].AttachList).value();
  ASSERT_EQ(listed.size(), 1000u);
  EXPECT_EQ(listed[0], home_ / "attach/a.bin");
  EXPECT_EQ(listed[999], home_ / "attach/a(999).bin");
  EXPECT_FALSE(FileExists(home_ / "attach/a(1000).bin"));
  const std::vector<std::string> body = ReadLineFile(records[0].MessageFileName).value();
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.back(), AttachmentsLeftOutNotice(200));
  EXPECT_NE(ErrorLog().find("Message 1: 200 attachments beyond the first 1000 were not saved."),
            std::string::npos)
      << ErrorLog();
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
  std::string Name() override { return "name server 192.0.2.53"; }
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
  auto resolver = std::make_shared<SilentResolver>();
  RunBlacklistCheck(resolver, 50, 200);
  resolver->Release();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].Folder, "IN");
}

// ---------------------------------------------------------------------------------------
// Servers at their edges: no TOP, DELE refused, UIDL listings out of order or repeated,
// ids no record field holds

TEST_F(CheckJobWalkTest, WithoutUidlAndTopEveryMessageIsFetchedWholeAndStoredOnce) {
  // Each message's header is refused, so none can be known before it is fetched: each is
  // fetched whole and stored once; at the next check the whole message shows it is known.
  const Mailbox box{{300, 300, 300}, {}, false};
  const std::vector<std::vector<std::string>> mail = {
      MessageLines("<1@x>", "One"), MessageLines("<2@x>", "Two"), MessageLines("<3@x>", "Three")};
  ScriptedServer server;
  for (int round = 0; round < 2; ++round) {
    Opening(server, box);
    for (int n = 1; n <= 3; ++n) {
      RefuseTop(server, n);
      Fetch(server, n, mail[static_cast<std::size_t>(n - 1)]);
    }
    Ending(server, box, round == 0);
  }
  Serve(server);
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.RunCheck();
  job.RunCheck();
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].MessageID, "<1@x>");
  EXPECT_EQ(records[1].MessageID, "<2@x>");
  EXPECT_EQ(records[2].MessageID, "<3@x>");
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("refused the header of message 1"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(CheckJobWalkTest, AnUnreadableAnswerToCapaCountsAsNoCapabilitiesWhileInStep) {
  // STAT answers as it did as the walk began: the connection is in step, and the mail is
  // fetched one message at a time.
  const Mailbox box{{300, 300}, {"uid-1", "uid-2"}};
  ScriptedServer odd;
  Login(odd);
  List(odd, box);
  Stat(odd, box);
  Uidl(odd, box);
  Stat(odd, box);
  Stat(odd, box);
  odd.Expect("CAPA").Reply("What?");
  Stat(odd, box);
  Fetch(odd, 1, MessageLines("<1@x>", "One"));
  Fetch(odd, 2, MessageLines("<2@x>", "Two"));
  Ending(odd, box);
  Serve(odd);
  RunCheck();
  EXPECT_EQ(odd.Finish(), "");
  EXPECT_EQ(Records().size(), 2u);
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("answer to CAPA was neither +OK nor -ERR"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(CheckJobWalkTest, AnUnreadableAnswerToCapaOutOfStepEndsTheCheck) {
  // The answer runs on over several lines: STAT's answer is one of them, and nothing the
  // server says is taken for mail.
  const Mailbox box{{300, 300}, {"uid-1", "uid-2"}};
  ScriptedServer server;
  Login(server);
  List(server, box);
  Stat(server, box);
  Uidl(server, box);
  Stat(server, box);
  Stat(server, box);
  server.Expect("CAPA");
  Send(server, {"TOP", "UIDL", "."});
  Stat(server, box);
  Serve(server);
  RunCheck();
  server.Finish();
  EXPECT_EQ(Records().size(), 0u);
  EXPECT_NE(ErrorLog().find("Unrecognized POP3 Response Header"), std::string::npos) << ErrorLog();
}

TEST_F(CheckJobWalkTest, WhereTheServerRefusesHeadersTheFiltersLookAtTheWholeMessage) {
  // An empty header would match every filter: message 1 would go to TRASH with message 2.
  std::vector<std::string> listed = MessageLines("<2@x>", "Offer");
  listed[0] = "From: Seller <seller@spam.example>";
  const Mailbox box{{300, 300}, {"uid-1", "uid-2"}};
  ScriptedServer server;
  Opening(server, box);
  RefuseTop(server, 1);
  Fetch(server, 1, MessageLines("<1@x>", "One"));
  RefuseTop(server, 2);
  Fetch(server, 2, listed);
  Ending(server, box);
  Serve(server);
  window_.Settings.UseFilters = 1;
  window_.Settings.FilterCount = 0;
  window_.Settings.Filters = {TMessageFilter{"seller@spam.example", "No such subject"}};
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Folder, "IN");
  EXPECT_EQ(records[1].Folder, "TRASH");
}

// Header lines of a record stored for the deletion tests, and the entry made for it as
// removing it for good makes one.
TDeletionEntry EntryForStoredMessage(const TempFolder& home, const std::string& uidl,
                                     const std::string& message_id,
                                     const std::vector<std::string>& header) {
  const std::string header_file = home / "removed.hdr";
  WriteLineFile(header_file, header);
  std::vector<std::string> fields(kRecordFieldCount, "x");
  fields[rfMessageID] = message_id;
  fields[rfUIDL] = uidl;
  fields[rfInternalID] = uidl.empty() ? std::string(64, 'D') : std::string(64, 'E');
  if (uidl.empty()) fields[rfUIDL] = fields[rfInternalID];
  fields[rfHeaderFileName] = header_file;
  return DeletionEntryForRecord(fields);
}

TEST_F(CheckJobWalkTest, ARemovalIsCarriedOutOnlyOnItsOwnMessageByUidlWithoutTop) {
  // The queue names uid-2 and a message that has left the server. The server sends no
  // TOP, which the UIDL match never needs. Message 3 shares the Message-ID of the removed
  // message but is another message: it is fetched, not deleted. The entry for the message
  // gone is dropped after this complete walk.
  const std::vector<std::string> two = MessageLines("<two@x>", "Two");
  const TDeletionEntry own = EntryForStoredMessage(home_, "uid-2", "<two@x>", {"Subject: a"});
  const TDeletionEntry gone = EntryForStoredMessage(home_, "uid-9", "<dup@x>", {"Subject: b"});
  ForceFolder(home_ / "MAIL");
  WriteLineFile(IdDeleteListPath(home_.Path(), "work"), {own.Line(), gone.Line()});
  const Mailbox box{{300, 300, 300}, {"uid-1", "uid-2", "uid-3"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<one@x>", "One"));
  Dele(server, 2);
  Fetch(server, 3, MessageLines("<dup@x>", "Resent"));
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_EQ(ReadLineFile(IdDeleteListPath(home_.Path(), "work")).value(),
            std::vector<std::string>{});
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(CheckJobWalkTest, WithoutUidlARemovalNeedsTheMessageIdAndTheSameHeader) {
  // The removed message and message 1 share a Message-ID but not their header: message 1
  // is fetched; message 2 is the removed message itself and is deleted. A refused DELE
  // would have left its entry in the list.
  const std::vector<std::string> same = MessageLines("<same@x>", "First");
  const std::vector<std::string> resent = MessageLines("<same@x>", "Resent");
  std::vector<std::string> header = HeaderOf(same);
  header.pop_back();  // the "." line
  header.pop_back();  // the empty line
  const TDeletionEntry entry = EntryForStoredMessage(home_, "", "<same@x>", header);
  ForceFolder(home_ / "MAIL");
  WriteLineFile(IdDeleteListPath(home_.Path(), "work"), {entry.Line()});
  const Mailbox box{{300, 300}, {}, false};
  ScriptedServer server;
  Opening(server, box);
  Top(server, 1, HeaderOf(resent));
  Fetch(server, 1, resent);
  Top(server, 2, HeaderOf(same));
  Dele(server, 2);
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].Subject, "Resent");
  EXPECT_EQ(ReadLineFile(IdDeleteListPath(home_.Path(), "work")).value(),
            std::vector<std::string>{});
}

TEST_F(CheckJobWalkTest, WithoutUidlAndTopARemovalIsMatchedOnTheWholeMessage) {
  // Message 1 is the removed message: fetched whole, it is recognised and deleted, not
  // stored again. The entry for a message gone is dropped, since every message was
  // compared.
  const std::vector<std::string> removed = MessageLines("<removed@x>", "Removed");
  std::vector<std::string> header = HeaderOf(removed);
  header.resize(header.size() - 2);  // without the empty line and the "." line
  const TDeletionEntry own = EntryForStoredMessage(home_, "", "<removed@x>", header);
  const TDeletionEntry gone = EntryForStoredMessage(home_, "", "<gone@x>", {"Subject: b"});
  ForceFolder(home_ / "MAIL");
  WriteLineFile(IdDeleteListPath(home_.Path(), "work"), {own.Line(), gone.Line()});
  const Mailbox box{{300, 300}, {}, false};
  ScriptedServer server;
  Opening(server, box);
  RefuseTop(server, 1);
  Fetch(server, 1, removed);
  Dele(server, 1);
  RefuseTop(server, 2);
  Fetch(server, 2, MessageLines("<new@x>", "New"));
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].MessageID, "<new@x>");
  EXPECT_EQ(ReadLineFile(IdDeleteListPath(home_.Path(), "work")).value(),
            std::vector<std::string>{});
}

TEST_F(CheckJobWalkTest, ARefusedDeleIsLoggedOnceAndTheWalkGoesOnToNewMail) {
  StoreRecord("uid-1", "<one@x>");
  StoreRecord("uid-2", "<two@x>");
  const TDeletionEntry queued = EntryForStoredMessage(home_, "uid-3", "<three@x>", {"S: c"});
  ForceFolder(home_ / "MAIL");
  WriteLineFile(IdDeleteListPath(home_.Path(), "work"), {queued.Line()});
  const Mailbox box{{300, 300, 300, 300}, {"uid-1", "uid-2", "uid-3", "uid-4"}};
  ScriptedServer server;
  Opening(server, box);
  Dele(server, 1, true);
  Dele(server, 2, true);
  Dele(server, 3, true);
  Fetch(server, 4, MessageLines("<four@x>", "Four"));
  DeleWhenever(server, 4);
  Ending(server, box);
  Serve(server);
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 3u);
  EXPECT_EQ(Records()[2].UIDL, "uid-4");
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("refused to delete message 1"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The entry's message is still there: the entry stays for the next check.
  EXPECT_EQ(ReadLineFile(IdDeleteListPath(home_.Path(), "work")).value(),
            std::vector<std::string>{queued.Line()});
}

// ---------------------------------------------------------------------------------------
// Pipelined fetches

// The replies to RETR n for each n of `numbers`, in turn.
void SendMessages(ScriptedServer& server, const std::vector<int>& numbers) {
  for (int n : numbers) {
    server.Reply("+OK");
    Send(server, MessageLines("<m" + std::to_string(n) + "@x>", "M" + std::to_string(n)));
  }
}

// The RETR lines of `numbers` expected together, before any reply, then the replies.
void PipelinedFetch(ScriptedServer& server, const std::vector<int>& numbers) {
  for (int n : numbers) server.Expect("RETR " + std::to_string(n));
  SendMessages(server, numbers);
}

struct PipelineCase {
  const char* name;
  bool pipelining;
  std::vector<std::vector<int>> windows;  // the RETR lines the server sees together
};

class PipelinedFetchTest : public CheckJobWalkTest,
                           public ::testing::WithParamInterface<PipelineCase> {};

TEST_P(PipelinedFetchTest, EveryNewMessageIsStoredOnceInTheOrderOfTheMailbox) {
  const PipelineCase& param = GetParam();
  Mailbox box;
  box.pipelining = param.pipelining;
  for (const auto& window : param.windows) {
    for (int n : window) {
      box.sizes.push_back(300);
      box.uids.push_back("uid-" + std::to_string(n));
    }
  }
  ScriptedServer server;
  Opening(server, box);
  for (const auto& window : param.windows) PipelinedFetch(server, window);
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  std::vector<std::string> stored;
  for (const TIndexRecord& record : Records()) stored.push_back(record.UIDL);
  std::vector<std::string> expected = box.uids;
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(ErrorLog(), "");
  EXPECT_FALSE(FileExists(home_ / "MAIL/work.receiving"));
}

INSTANTIATE_TEST_SUITE_P(Windows, PipelinedFetchTest,
                         ::testing::Values(
                             // A window holds at most eight messages; the rest follow in the next.
                             PipelineCase{"Pipelining", true, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10}}},
                             // Without it, each RETR waits for the reply before.
                             PipelineCase{"NoPipelining", false, {{1}, {2}, {3}}}),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CheckJobWalkTest, PipelinedFetchesWaitForKnownMailAndHeadersToBeHandledFirst) {
  // Message 2 is known and deleted, message 4 is over the size limit (its header only):
  // each ends a window, and DELE and TOP come after the replies before them.
  StoreRecord("uid-2", "<m2@x>");
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  window_.Settings.SkipMessage = 1;
  window_.Settings.SkipMessageSize = 4;
  Mailbox box{{300, 300, 300, 9000, 300, 300},
              {"uid-1", "uid-2", "uid-3", "uid-4", "uid-5", "uid-6"}};
  box.pipelining = true;
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<m1@x>", "M1"));
  Dele(server, 2);
  Fetch(server, 3, MessageLines("<m3@x>", "M3"));
  Top(server, 4, HeaderLines("<m4@x>"));
  PipelinedFetch(server, {5, 6});
  // The stored messages leave the server once on disk; the header-only one stays.
  for (const int n : {1, 3, 5, 6}) DeleWhenever(server, n);
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  std::vector<std::string> stored;
  for (const TIndexRecord& record : Records()) stored.push_back(record.UIDL);
  EXPECT_EQ(stored,
            (std::vector<std::string>{"uid-2", "uid-1", "uid-3", "uid-4", "uid-5", "uid-6"}));
}

TEST_F(CheckJobWalkTest, AConnectionCutInsideAWindowKeepsTheWholeMessagesAndDeletesNoOther) {
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  Mailbox box{{300, 300, 300}, {"uid-1", "uid-2", "uid-3"}};
  box.pipelining = true;
  ScriptedServer server;
  Opening(server, box);
  server.Expect("RETR 1").Expect("RETR 2").Expect("RETR 3");
  SendMessages(server, {1});
  server.Reply("+OK").Reply("From: Ann <ann@example.com>").Reply("Subject: cut").Close();
  // The next check deletes the message stored whole and fetches the others again, which
  // leave the server once stored.
  Opening(server, box);
  Dele(server, 1);
  PipelinedFetch(server, {2, 3});
  DeleWhenever(server, 2);
  DeleWhenever(server, 3);
  Ending(server, box);
  Serve(server);
  RunCheck();
  std::vector<std::string> stored;
  for (const TIndexRecord& record : Records()) stored.push_back(record.UIDL);
  EXPECT_EQ(stored, std::vector<std::string>{"uid-1"});
  EXPECT_FALSE(FileExists(home_ / "MAIL/work.receiving"));
  EXPECT_NE(ErrorLog().find("was lost"), std::string::npos) << ErrorLog();

  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  stored.clear();
  for (const TIndexRecord& record : Records()) stored.push_back(record.UIDL);
  EXPECT_EQ(stored, (std::vector<std::string>{"uid-1", "uid-2", "uid-3"}));
}

// What asks the server to delete message 3 after messages 1 and 2 were fetched.
enum class Deletes { kQueuedRemoval, kKnownMail };

struct DeletionCase {
  const char* name;
  Deletes by;
};

class DeletionAfterStoredMailTest : public CheckJobWalkTest,
                                    public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(DeletionAfterStoredMailTest, TheRecordsOfTheMessagesBeforeAreOnDiskWhenDeleIsSent) {
  if (GetParam().by == Deletes::kQueuedRemoval) {
    const TDeletionEntry queued = EntryForStoredMessage(home_, "uid-3", "<three@x>", {"S: c"});
    ForceFolder(home_ / "MAIL");
    WriteLineFile(IdDeleteListPath(home_.Path(), "work"), {queued.Line()});
  } else {
    StoreRecord("uid-3", "<three@x>");
    window_.Settings.DeleteMailFromServerAfter = 0;
    window_.Settings.LeaveMailOnServer = 0;
  }
  const Mailbox box{{300, 300, 300}, {"uid-1", "uid-2", "uid-3"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<one@x>", "One"));
  // Where known mail is deleted, message 1 leaves the server once its record is on disk.
  if (GetParam().by == Deletes::kKnownMail) DeleWhenever(server, 1);
  Fetch(server, 2, MessageLines("<two@x>", "Two"));
  // The server holds its answer while the store is looked at.
  server.Expect("DELE 3").Stall();
  Serve(server);
  TCheckJob job(window_, busy_, home_.Path() + "/");
  std::thread check([&job]() { job.RunCheck(); });
  const bool asked = torvane_test::WaitUntil([&]() { return server.Played(); });
  std::vector<std::string> stored;
  for (const TIndexRecord& record : Records()) stored.push_back(record.UIDL);
  job.Cancel();
  check.join();
  server.Finish();
  ASSERT_TRUE(asked);
  EXPECT_NE(std::find(stored.begin(), stored.end(), "uid-1"), stored.end());
  EXPECT_NE(std::find(stored.begin(), stored.end(), "uid-2"), stored.end());
}

INSTANTIATE_TEST_SUITE_P(Deletions, DeletionAfterStoredMailTest,
                         ::testing::Values(DeletionCase{"QueuedRemoval", Deletes::kQueuedRemoval},
                                           DeletionCase{"KnownMail", Deletes::kKnownMail}),
                         [](const ::testing::TestParamInfo<DeletionCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CheckJobWalkTest, ALostRecordOfARepeatedUidlIsMendedByItsHeaderAndNeverDeleted) {
  // Messages 1 and 2 share one UIDL; message 1 is known by its Message-ID, but its body
  // was lost: it is fetched again and mended in place, and stays on the server although
  // known mail is deleted.
  StoreRecord("uid-same", "<same-1@x>");
  const TIndexRecord before = Records().at(0);
  ::unlink(before.MessageFileName.c_str());
  const Mailbox box{{300, 300}, {"uid-same", "uid-same"}};
  const std::vector<std::string> first = MessageLines("<same-1@x>", "First");
  const std::vector<std::string> second = MessageLines("<same-2@x>", "Second");
  ScriptedServer server;
  Opening(server, box);
  Top(server, 1, HeaderOf(first));
  Fetch(server, 1, first);
  Top(server, 2, HeaderOf(second));
  Fetch(server, 2, second);
  Ending(server, box);
  Serve(server);
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].MessageFileName, before.MessageFileName);
  EXPECT_EQ(records[0].Subject, "First");
  EXPECT_EQ(ReadLineFile(records[0].MessageFileName).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"Hello Bob."});
  EXPECT_EQ(records[1].MessageID, "<same-2@x>");
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("found with missing or empty files"), std::string::npos) << log;
}

TEST_F(CheckJobWalkTest, IdsNoRecordFieldHoldsAreKnownAtTheNextCheck) {
  // Stored at the first check and known (so deleted, as asked) at the second.
  struct Case {
    const char* name;
    Mailbox box;
    std::vector<std::string> message;
  };
  const std::string long_uid(1200, 'u');
  const std::string long_id = "<" + std::string(1500, 'm') + "@x>";
  const std::vector<Case> cases = {
      {"a UIDL over a thousand bytes", Mailbox{{300}, {long_uid}}, MessageLines("<a@x>", "A")},
      {"a UIDL holding the record separator", Mailbox{{300}, {"a;;;;;b"}},
       MessageLines("<b@x>", "B")},
      {"a Message-ID over a thousand bytes without UIDL", Mailbox{{300}, {}, false},
       MessageLines(long_id, "C")},
      {"a Message-ID holding the record separator without UIDL", Mailbox{{300}, {}, false},
       MessageLines("<c;;;;;d@x>", "D")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    window_.Settings.DeleteMailFromServerAfter = 1;
    window_.Settings.LeaveMailOnServer = 1;
    ScriptedServer server;
    Opening(server, c.box);
    if (!c.box.uidl) Top(server, 1, HeaderOf(c.message));
    Fetch(server, 1, c.message);
    Ending(server, c.box, true);
    Opening(server, c.box);
    if (!c.box.uidl) Top(server, 1, HeaderOf(c.message));
    Dele(server, 1);
    Ending(server, Mailbox{{}, {}, c.box.uidl});
    Serve(server);
    TCheckJob job(window_, busy_, home.Path() + "/");
    job.RunCheck();
    window_.Settings.DeleteMailFromServerAfter = 0;
    window_.Settings.LeaveMailOnServer = 0;
    job.RunCheck();
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(LoadIndexLines(busy_, AccountIndexFilePath(home.Path(), "work")).size(), 1u);
  }
}

TEST_F(CheckJobWalkTest, UidlLinesNameTheirMessagesByNumberAndARepeatedUidlDeletesNothing) {
  // The listing comes in another order: message 1 is uid-a (known, deleted as asked),
  // message 2 uid-b (new). Messages 3 and 4 share one UIDL: they are told apart by their
  // header, and the known one of them is not deleted.
  StoreRecord("uid-a", "<a@x>");
  StoreRecord("uid-same", "<same-1@x>");
  const Mailbox box{{300, 300, 300, 300}, {"uid-a", "uid-b", "uid-same", "uid-same"}};
  const std::vector<std::string> fourth = MessageLines("<same-2@x>", "Four");
  ScriptedServer server;
  Opening(server, box, true, {"2 uid-b", "4 uid-same", "1 uid-a", "3 uid-same"});
  Dele(server, 1);
  Fetch(server, 2, MessageLines("<b@x>", "B"));
  DeleWhenever(server, 2);
  Top(server, 3, HeaderLines("<same-1@x>"));
  Top(server, 4, HeaderOf(fourth));
  Fetch(server, 4, fourth);
  Ending(server, box);
  Serve(server);
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].UIDL, "uid-b");
  EXPECT_EQ(records[2].MessageID, "<b@x>");
  EXPECT_EQ(records[3].MessageID, "<same-2@x>");
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("same unique id for more than one message (\"uid-same\")"), std::string::npos)
      << log;
}

TEST_F(CheckJobWalkTest, AMessageTheUidlListingLeavesOutIsRecognisedByItsHeader) {
  // The listing has no line for message 2: it is told by its header, fetched when new,
  // and never deleted as known mail; message 1 is still known by its UIDL.
  StoreRecord("uid-a", "<a@x>");
  StoreRecord("A1B2", "<old@x>");
  const Mailbox box{{300, 300, 300}, {"uid-a", "", "uid-c"}};
  const std::vector<std::string> third = MessageLines("<c@x>", "C");
  ScriptedServer server;
  Opening(server, box, true, {"1 uid-a", "3 uid-c"});
  Dele(server, 1);
  Top(server, 2, HeaderLines("<old@x>"));
  Fetch(server, 3, third);
  DeleWhenever(server, 3);
  Ending(server, box);
  Serve(server);
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(Records().size(), 3u);
  EXPECT_EQ(Records()[2].UIDL, "uid-c");
  EXPECT_EQ(ErrorLog(), "");
}

// A server that refuses TOP, with or without UIDL, and a message over the size limit.
struct HeaderlessCase {
  const char* name;
  bool uidl;
};

class HeaderlessNoteTest : public CheckJobWalkTest,
                           public ::testing::WithParamInterface<HeaderlessCase> {
 protected:
  // Message 1 (500 KB) is over the limit, message 2 is small; `known`: both are stored.
  void TakeUp(ScriptedServer& server, bool known, bool deletes_known = false) {
    const bool uidl = GetParam().uidl;
    // Without UIDL, each message's header is asked for before the known test.
    if (!uidl) RefuseTop(server, 1);
    if (!uidl || !known) RefuseTop(server, 1);
    if (!uidl) RefuseTop(server, 2);
    if (!known) {
      Fetch(server, 2, MessageLines("<small@x>", "Small"));
    } else if (!uidl) {
      // Without UIDL or header the small message is compared whole: its digest knows it.
      Fetch(server, 2, MessageLines("<small@x>", "Small"));
      if (deletes_known) Dele(server, 2);
    } else if (deletes_known) {
      Dele(server, 2);
    }
  }
  Mailbox Box() const {
    return GetParam().uidl ? Mailbox{{512000, 300}, {"uid-big", "uid-small"}}
                           : Mailbox{{512000, 300}, {}, false};
  }
  std::string NotedId() const {
    return GetParam().uidl ? std::string("uid-big") : HeaderlessMessageKey(512000, 1);
  }
};

TEST_P(HeaderlessNoteTest, TheMessageIsNotedOnceInTheFolderAndStaysOnTheServer) {
  // The record says what is known (its size, that its header was not sent) and names the
  // message by its UIDL, or by its size without one; later checks know it, and the known
  // rule never deletes it. The refusal is logged once.
  const Mailbox box = Box();
  ScriptedServer server;
  Opening(server, box);
  TakeUp(server, false);
  Ending(server, box, true);
  for (int round = 0; round < 2; ++round) {
    Opening(server, box);
    TakeUp(server, true, round == 1);
    Ending(server, box, true);
  }
  Serve(server);
  window_.Settings.SkipMessage = 1;
  window_.Settings.SkipMessageSize = 100;
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.RunCheck();
  job.RunCheck();
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  job.RunCheck();
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].UIDL, NotedId());
  EXPECT_EQ(records[0].MessageID, GetParam().uidl ? "No Message ID" : NotedId());
  EXPECT_EQ(records[0].InternalID, "No Hash String");
  EXPECT_EQ(records[0].Folder, "IN");
  EXPECT_EQ(records[0].Subject, HeaderlessSubject(500));
  EXPECT_EQ(records[0].Size, "500");
  EXPECT_EQ(ReadLineFile(records[0].MessageFileName).value(),
            std::vector<std::string>{HeaderlessSkipNotice(500, 100)});
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("refused the header of message 1"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(IsReceivedRecord(SplitText(LoadIndexLines(busy_, Index())[0], ";;;;;")));
}

TEST_P(HeaderlessNoteTest, RemovingTheNoteForGoodDeletesItsMessageOnlyWhereItCanBeTold) {
  // With a UIDL the message is deleted. Without, a size and a place cannot tell that the
  // message there is the noted one: nothing is deleted, the entry stays, the user is told.
  const bool uidl = GetParam().uidl;
  const Mailbox box = Box();
  ScriptedServer server;
  Opening(server, box);
  TakeUp(server, false);
  Ending(server, box, true);
  Opening(server, box);
  if (!uidl) {
    RefuseTop(server, 1);
    RefuseTop(server, 1);
  } else {
    Dele(server, 1);
  }
  if (!uidl) {
    RefuseTop(server, 2);
    Fetch(server, 2, MessageLines("<small@x>", "Small"));
  }
  Ending(server, box);
  Serve(server);
  window_.Settings.SkipMessage = 1;
  window_.Settings.SkipMessageSize = 100;
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.RunCheck();
  // The user removes the note for good: its entry is queued, its record gone.
  std::vector<std::string> lines = LoadIndexLines(busy_, Index());
  ASSERT_EQ(lines.size(), 2u);
  const TDeletionEntry entry = DeletionEntryForRecord(SplitText(lines[0], ";;;;;"));
  WriteLineFile(IdDeleteListPath(home_.Path(), "work"), {entry.Line()});
  WriteLineFile(Index(), {lines[1]});
  job.RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(ReadLineFile(IdDeleteListPath(home_.Path(), "work")).value(),
            uidl ? std::vector<std::string>{} : std::vector<std::string>{entry.Line()});
  const std::string log = ErrorLog();
  EXPECT_EQ(log.find("cannot be told to be the same one") != std::string::npos, !uidl) << log;
}

TEST_P(HeaderlessNoteTest, ReDownloadFetchesTheNotedMessageWholeAndFillsTheNoteOnlyByUidl) {
  // With a UIDL the note's record is filled. Without, the message at the noted size and
  // place cannot be told to be the noted one: it is stored as a message of its own, the
  // note stays, and the user is told. Either way the next check knows both.
  const Mailbox box = Box();
  const bool uidl = GetParam().uidl;
  // About as large as its listing of 512000 octets, in its header.
  std::vector<std::string> big = MessageLines("<big@x>", "Big", {"The whole body."});
  big.insert(big.begin(), 500, "X-Padding: " + std::string(1000, 'p'));
  ScriptedServer server;
  Opening(server, box);
  TakeUp(server, false);
  Ending(server, box, true);
  // The re-download: by UIDL, or by the size and place without one.
  Login(server);
  Uidl(server, box);
  if (!uidl) List(server, box);
  Fetch(server, 1, big);
  if (uidl) server.Expect("LIST 1").Reply("+OK 1 512000");
  server.Expect("QUIT").Close();
  Opening(server, box);
  TakeUp(server, true);
  Ending(server, box);
  Serve(server);
  window_.Settings.SkipMessage = 1;
  window_.Settings.SkipMessageSize = 100;
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.RunCheck();
  const TIndexRecord note = Records().at(0);
  const std::string base = note.MessageFileName.substr(0, note.MessageFileName.rfind('.'));
  job.RunReDownload(TReDownloadRequest{base, note.MessageID, note.UIDL});
  EXPECT_FALSE(window_.NotFound);
  EXPECT_TRUE(window_.ReDownloadDone);
  job.RunCheck();
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), uidl ? 2u : 3u);
  const TIndexRecord& fetched = uidl ? records[0] : records[2];
  EXPECT_EQ(fetched.MessageFileName == note.MessageFileName, uidl);
  EXPECT_EQ(fetched.Subject, "Big");
  EXPECT_EQ(fetched.MessageID, "<big@x>");
  EXPECT_EQ(ReadLineFile(fetched.MessageFileName).value(),
            std::vector<std::string>{"The whole body."});
  EXPECT_EQ(records[0].UIDL, NotedId());
  if (!uidl) {
    EXPECT_EQ(records[0].Subject, HeaderlessSubject(500));
    // Handed to the main window's list as a message of its own.
    ASSERT_FALSE(window_.Records.empty());
    EXPECT_NE(window_.Records.back().find("<big@x>"), std::string::npos);
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("stored as a new message, and the note was kept"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, HeaderlessNoteTest,
                         ::testing::Values(HeaderlessCase{"WithUidl", true},
                                           HeaderlessCase{"WithoutUidl", false}),
                         [](const ::testing::TestParamInfo<HeaderlessCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(HeaderlessMessageKeyTest, NamesSizeAndPlaceAndReadsBackOnlyItsOwnForm) {
  std::int64_t octets = 0;
  int place = 0;
  ASSERT_TRUE(ParseHeaderlessMessageKey(HeaderlessMessageKey(512000, 3), octets, place));
  EXPECT_EQ(octets, 512000);
  EXPECT_EQ(place, 3);
  for (const std::string other : {"<512000@x>", "Header not sent: 1 octets, #", "uid-1",
                                  "Header not sent: x octets, #1", "No UIDL"}) {
    EXPECT_FALSE(ParseHeaderlessMessageKey(other, octets, place)) << other;
  }
  const std::vector<std::int64_t> sizes = {700, 500, 700, -1, 700};
  EXPECT_EQ(PlaceAmongSameSize(sizes, 1), 1);
  EXPECT_EQ(PlaceAmongSameSize(sizes, 3), 2);
  EXPECT_EQ(PlaceAmongSameSize(sizes, 5), 3);
  EXPECT_EQ(PlaceAmongSameSize(sizes, 4), 0);
  EXPECT_EQ(PlaceAmongSameSize(sizes, 6), 0);
  EXPECT_EQ(NumberAtPlaceAmongSameSize(sizes, 700, 2), 3);
  EXPECT_EQ(NumberAtPlaceAmongSameSize(sizes, 700, 4), 0);
  EXPECT_EQ(NumberAtPlaceAmongSameSize(sizes, 500, 1), 2);
}

TEST_F(CheckJobWalkTest, AfterALookUpTimesOutTheBlacklistTestIsPassedOverForTheCheck) {
  // Message 1's look-up is given up; message 2 is fetched without a blacklist test (no
  // header fetched for it), and error.txt names the resolver once.
  const Mailbox box{{300, 300}, {"uid-1", "uid-2"}};
  ScriptedServer server;
  Opening(server, box);
  Top(server, 1, {"Received: from a.example by b.example", "Message-ID: <r@x>", "", "."});
  Fetch(server, 1, MessageLines("<r@x>", "Routed"));
  Fetch(server, 2, MessageLines("<s@x>", "Routed too"));
  Ending(server, box);
  Serve(server);
  auto resolver = std::make_shared<SilentResolver>();
  RunBlacklistCheck(resolver, 50, 5000);
  resolver->Release();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(Records().size(), 2u);
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("The DNS resolver (name server 192.0.2.53) did not answer"), std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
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
        message.Record = torvane_test::SampleRecord();
        message.Record.MessageID = "<" + std::to_string(k) + "@x>";
        message.Record.UIDL = "uid-" + std::to_string(k);
        message.Record.InternalID = "4A";
        message.Record.Date = "12:00:00";
        message.Record.UnixTime = "29000000";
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

// ---------------------------------------------------------------------------------------
// Deleting mail once it is stored, and replies held against what was asked

namespace {

std::vector<std::string> StoredUidls(const std::vector<TIndexRecord>& records) {
  std::vector<std::string> uidls;
  for (const TIndexRecord& record : records) uidls.push_back(record.UIDL);
  return uidls;
}

bool Sent(const ScriptedServer& server, const std::string& line) {
  const std::vector<std::string> lines = server.Received();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A message of about `octets` bytes as the server sends it after "+OK".
std::vector<std::string> MessageOfSize(const std::string& id, std::size_t octets) {
  std::vector<std::string> body;
  for (std::size_t bytes = 0; bytes < octets; bytes += 62) body.push_back(std::string(60, 'b'));
  return MessageLines(id, "Sized", body);
}

}  // namespace

struct StoredThenDeletedCase {
  const char* name;
  bool pipelining;
};

class StoredThenDeletedTest : public CheckJobWalkTest,
                              public ::testing::WithParamInterface<StoredThenDeletedCase> {};

TEST_P(StoredThenDeletedTest, NewMailLeavesTheServerInTheSessionThatStoredIt) {
  // Each message's DELE comes once its record is on disk, in the same session: the first
  // batch is one message, the rest follow as their batches are committed.
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  Mailbox box{{300, 300, 300, 300}, {"uid-1", "uid-2", "uid-3", "uid-4"}};
  box.pipelining = GetParam().pipelining;
  ScriptedServer server;
  Opening(server, box);
  if (box.pipelining) {
    PipelinedFetch(server, {1, 2, 3, 4});
  } else {
    for (int n = 1; n <= 4; ++n)
      Fetch(server, n, MessageLines("<m" + std::to_string(n) + "@x>", "M"));
  }
  for (int n = 1; n <= 4; ++n) DeleWhenever(server, n);
  Ending(server, Mailbox{});
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(StoredUidls(Records()), box.uids);
  // Each DELE came after its message's record was on disk: nothing in the log.
  EXPECT_EQ(ErrorLog(), "");
}

INSTANTIATE_TEST_SUITE_P(Fetching, StoredThenDeletedTest,
                         ::testing::Values(StoredThenDeletedCase{"OneAtATime", false},
                                           StoredThenDeletedCase{"Pipelined", true}),
                         [](const ::testing::TestParamInfo<StoredThenDeletedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CheckJobWalkTest, WhereKnownMailIsDeletedAnUnchangedMailboxIsWalkedAgain) {
  // The counts saved by a session whose deletions never became final equal the mailbox:
  // the next check walks all the same and deletes the stored message.
  StoreRecord("uid-1", "<m1@x>");
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  const Mailbox box{{300}, {"uid-1"}};
  window_.Settings.MailBoxSize = box.Total();
  window_.Settings.ServerMsgCount = box.Count();
  ScriptedServer server;
  Opening(server, box);
  Dele(server, 1);
  Ending(server, Mailbox{});
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(CheckJobWalkTest, AServerThatRefusedDeleIsNotWalkedAgainWhileItsMailboxIsUnchanged) {
  StoreRecord("uid-1", "<m1@x>");
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  const Mailbox box{{300}, {"uid-1"}};
  window_.Settings.MailBoxSize = box.Total();
  window_.Settings.ServerMsgCount = box.Count();
  ScriptedServer server;
  Opening(server, box);
  Dele(server, 1, true);
  Ending(server, box, true);
  Opening(server, box, false);
  Ending(server, box);
  Serve(server);
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.RunCheck();
  job.RunCheck();
  EXPECT_EQ(server.Finish(), "");
  const std::string log = ErrorLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(CheckJobWalkTest, EachReplyInAWindowHasTheWholeTimeOut) {
  // Each reply starts 800 ms after the one before, with a time-out of 2 s: the window of
  // eight takes longer than one time-out, and every message arrives.
  window_.Settings.TimeoutInterVal = 2;
  Mailbox box;
  box.pipelining = true;
  for (int n = 1; n <= 8; ++n) {
    box.sizes.push_back(300);
    box.uids.push_back("uid-" + std::to_string(n));
  }
  ScriptedServer server;
  Opening(server, box);
  for (int n = 1; n <= 8; ++n) server.Expect("RETR " + std::to_string(n));
  for (int n = 1; n <= 8; ++n) {
    server.Delay(800);
    SendMessages(server, {n});
  }
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(StoredUidls(Records()), box.uids);
  EXPECT_EQ(ErrorLog(), "");
}

// A server whose replies in a window cannot be the messages asked for.
struct MismatchCase {
  const char* name;
  // The server's part once RETR 2 and RETR 3 came together; message 2 is listed with
  // 30000 octets, message 3 with 300.
  void (*serve)(ScriptedServer&);
  const char* logged;  // a piece of the one line in the log
};

// The replies in one write, so that all of them are on their way before the client can
// hang up on the first; then the server waits for it to hang up.
void RawReplies(ScriptedServer& server, const std::vector<std::vector<std::string>>& parts) {
  std::string bytes;
  for (const auto& part : parts) {
    for (const std::string& line : part) bytes += line + "\r\n";
  }
  server.SendRaw(bytes);
  server.Stall();
}

const std::vector<std::string>& LargeOne() {
  static const std::vector<std::string> message = MessageOfSize("<m2@x>", 29000);
  return message;
}

class ReplyMismatchTest : public CheckJobWalkTest,
                          public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(ReplyMismatchTest, EndsTheSessionWithoutDeletingAndTheNextFetchesOneAtATime) {
  // Known mail is deleted, and message 1 is known: its DELE comes before the window of
  // messages 2 and 3 and must never become final. Nothing is stored under another
  // message's id, and the next session of the job asks for one message at a time.
  StoreRecord("uid-1", "<m1@x>");
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  Mailbox box{{300, 30000, 300}, {"uid-1", "uid-2", "uid-3"}};
  box.pipelining = true;
  ScriptedServer server;
  Opening(server, box);
  Dele(server, 1);
  server.Expect("RETR 2").Expect("RETR 3");
  GetParam().serve(server);
  // The next session: one at a time, and each message where it belongs.
  Opening(server, box);
  Dele(server, 1);
  Fetch(server, 2, LargeOne());
  DeleWhenever(server, 2);
  Fetch(server, 3, MessageLines("<m3@x>", "M3"));
  DeleWhenever(server, 3);
  Ending(server, Mailbox{});
  Serve(server);
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.RunCheck();
  // No QUIT ended the first session, and nothing of it was stored under a wrong id.
  std::vector<std::string> received = server.Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "QUIT"), 0);
  const auto check_ids = [this]() {
    for (const TIndexRecord& record : Records()) {
      if (record.UIDL == "uid-2") {
        EXPECT_EQ(record.MessageID, "<m2@x>");
      }
      if (record.UIDL == "uid-3") {
        EXPECT_EQ(record.MessageID, "<m3@x>");
      }
    }
  };
  check_ids();
  // The reply is logged once, with the turn to one message at a time.
  const std::string log = ErrorLog();
  EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
  EXPECT_NE(log.find("one message at a time from now on"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;

  job.RunCheck();
  EXPECT_EQ(server.Finish(), "");
  check_ids();
  EXPECT_EQ(Records().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ReplyMismatchTest,
    ::testing::Values(
        // The replies come in the other order: message 3 for RETR 2.
        MismatchCase{
            "OutOfOrder",
            [](ScriptedServer& server) {
              RawReplies(server, {{"+OK"}, MessageLines("<m3@x>", "M3"), {"+OK"}, LargeOne()});
            },
            "arrived with"},
        // "+OK n octets" names the size of another message.
        MismatchCase{"OctetsOfAnother",
                     [](ScriptedServer& server) {
                       RawReplies(server, {{"+OK 300 octets"}, MessageLines("<m3@x>", "M3")});
                     },
                     "announced 300 octets for message 2"},
        // An empty reply where the listing gives 30000 octets.
        MismatchCase{"Empty",
                     [](ScriptedServer& server) {
                       RawReplies(server, {{"+OK", "."}, {"+OK"}, MessageLines("<m3@x>", "M3")});
                     },
                     "arrived with 0 bytes"}),
    [](const ::testing::TestParamInfo<MismatchCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(CheckJobWalkTest, BytesNobodyAskedForEndTheSessionWithoutDeleting) {
  // After message 1 the server sends a reply nobody asked for, in the same write: it would
  // be taken for the reply to the DELE or RETR that follows.
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  const Mailbox box{{300, 300}, {"uid-1", "uid-2"}};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("RETR 1");
  std::string reply = "+OK\r\n";
  for (const std::string& line : MessageLines("<m1@x>", "M1")) reply += line + "\r\n";
  for (const std::string& line : MessageLines("<m2@x>", "M2")) reply += line + "\r\n";
  server.SendRaw(reply);
  server.Stall();
  Serve(server);
  RunCheck();
  server.Finish();
  for (const std::string& line : server.Received()) {
    EXPECT_TRUE(line.rfind("DELE", 0) != 0 && line != "QUIT") << line;
  }
  // Message 1 came whole before the stray bytes: it is stored, and stays on the server.
  EXPECT_EQ(StoredUidls(Records()), std::vector<std::string>{"uid-1"});
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("bytes nobody asked for"), std::string::npos) << log;
  EXPECT_NE(log.find("one message at a time from now on"), std::string::npos) << log;
}

TEST_F(CheckJobWalkTest, AMessageFarShorterThanListedIsNotStoredNorDeleted) {
  // Asked for alone, the connection stays in step: message 1 is left on the server and the
  // walk goes on to message 2, which is stored and deleted.
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  const Mailbox box{{5000, 300}, {"uid-1", "uid-2"}};
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<m1@x>", "Short"));
  Fetch(server, 2, MessageLines("<m2@x>", "M2"));
  Dele(server, 2);
  Ending(server, Mailbox{{5000}, {"uid-1"}});
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(StoredUidls(Records()), std::vector<std::string>{"uid-2"});
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("Message 1 arrived with"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(CheckJobWalkTest, AMessageGrowingPastItsListedSizeIsGivenUpAtOnce) {
  // Listed with 300 octets, it runs on and on: the fetch stops a little past the listing.
  const Mailbox box{{300}, {"uid-1"}};
  ScriptedServer server;
  Opening(server, box);
  server.Expect("RETR 1").Reply("+OK").Reply("Subject: endless").Reply("");
  server.Flood(std::string(78, 'x') + "\r\n");
  Serve(server);
  RunCheck();
  server.Finish();
  EXPECT_TRUE(Records().empty());
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("larger than its listed size of 300"), std::string::npos) << log;
}

TEST_F(CheckJobWalkTest, AMessageListedBeyondTheBoundIsLeftOnTheServerUnasked) {
  // It could never arrive within the bound: it is not asked for, in a window or alone, and
  // the messages around it are fetched.
  Mailbox box{{300, 200000, 300}, {"uid-1", "uid-2", "uid-3"}};
  box.pipelining = true;
  ScriptedServer server;
  Opening(server, box);
  Fetch(server, 1, MessageLines("<m1@x>", "M1"));
  Fetch(server, 3, MessageLines("<m3@x>", "M3"));
  Ending(server, box);
  Serve(server);
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.Client().MaxMessageSize = 100000;
  job.RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(StoredUidls(Records()), (std::vector<std::string>{"uid-1", "uid-3"}));
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("Message 2 is listed with 200000 bytes"), std::string::npos) << log;
}

TEST_F(CheckJobWalkTest, AServerThatDropsCommandsSentAheadIsAskedOneAtATimeNext) {
  // It lists PIPELINING, answers the first RETR of a window and never the second.
  window_.Settings.TimeoutInterVal = 1;
  Mailbox box{{300, 300}, {"uid-1", "uid-2"}};
  box.pipelining = true;
  ScriptedServer server;
  Opening(server, box);
  server.Expect("RETR 1").Expect("RETR 2");
  SendMessages(server, {1});
  server.Stall();
  Opening(server, box);
  Fetch(server, 2, MessageLines("<m2@x>", "M2"));
  Ending(server, box);
  Serve(server);
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.RunCheck();
  job.RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(StoredUidls(Records()), box.uids);
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("one message at a time from now on"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------------------
// Servers without UIDL and TOP: the whole message tells it

TEST_F(CheckJobWalkTest, WithoutUidlAndTopTheDigestOfTheWholeMessageKnowsAndDeletesIt) {
  // The first check leaves mail on the server; the second deletes known mail: each message
  // fetched whole again is known by its digest, not stored again, and deleted.
  const Mailbox box{{300, 300}, {}, false};
  const std::vector<std::vector<std::string>> mail = {MessageLines("<1@x>", "One"),
                                                      MessageLines("<2@x>", "Two")};
  ScriptedServer server;
  for (int round = 0; round < 2; ++round) {
    Opening(server, box);
    for (int n = 1; n <= 2; ++n) {
      RefuseTop(server, n);
      Fetch(server, n, mail[static_cast<std::size_t>(n - 1)]);
      if (round == 1) Dele(server, n);
    }
    Ending(server, round == 0 ? box : Mailbox{{}, {}, false}, round == 0);
  }
  Serve(server);
  TCheckJob job(window_, busy_, home_.Path() + "/");
  job.RunCheck();
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  job.RunCheck();
  EXPECT_EQ(server.Finish(), "");
  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].MessageID, "<1@x>");
  EXPECT_EQ(records[1].MessageID, "<2@x>");
}

TEST_F(CheckJobWalkTest, WithoutUidlAndTopASameHeaderWithAnotherTextIsKeptNotDeleted) {
  // A record with message 1's Message-ID and header but another text (stored by an earlier
  // version, or another message reusing the id): known, so not stored twice, but never
  // deleted on the server by it.
  StoreRecord("4A", "<1@x>");
  window_.Settings.DeleteMailFromServerAfter = 0;
  window_.Settings.LeaveMailOnServer = 0;
  const Mailbox box{{300}, {}, false};
  ScriptedServer server;
  Opening(server, box);
  RefuseTop(server, 1);
  Fetch(server, 1, MessageLines("<1@x>", "One"));
  Ending(server, box);
  Serve(server);
  RunCheck();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_FALSE(Sent(server, "DELE 1"));
}
