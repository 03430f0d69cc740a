// The send job and the save of a message window, run as the window runs them (the job on a
// worker of a ThreadComponent, the save on the main thread) against the scripted SMTP
// server and a real aiosmtpd on 127.0.0.1: what the server receives, the files and the
// OUT record written, failures that keep the window open or are logged and still filed,
// and replacing a stored message.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "compose/send_job.h"
#include "platform/thread_component.h"
#include "store/digest.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"
#include "store/time_stamp.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

class SendJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path().toStdString() + "/";
    // Account 0 "home" and account 1 "work", each with its own return address.
    settings_.WriteInteger("MailUserCount", 1);
    const char* names[] = {"home", "work"};
    for (int n = 0; n < 2; ++n) {
      const QString key = QStringLiteral("MailUser/%1/").arg(n);
      settings_.WriteString(key + "AccountName", names[n]);
      settings_.WriteString(key + "ReturnAddress", QStringLiteral("ann@%1.example").arg(names[n]));
      settings_.WriteString(key + "RealName", "Ann Smith");
      settings_.WriteString(key + "UserName", QStringLiteral("ann-%1").arg(names[n]));
      settings_.WriteString(key + "PasswordName", "pw-long-9");
      settings_.WriteString(key + "OutGoingSmptServer", "127.0.0.1");
      // The scripted server is on this machine and speaks no TLS.
      settings_.WriteString(key + "OutgoingSecurity", "None");
    }
    fields_.From = "Ann Smith <ann@work.example>";
    fields_.To = "Bob <bob@example.com>";
    fields_.Subject = "Quarterly figures";
    fields_.PlainText = "Hello Bob,\nhere they are.\n.hidden line\n";
  }

  void SetPort(int account, int port) {
    settings_.WriteInteger(QStringLiteral("MailUser/%1/SmptPortNumber").arg(account), port);
  }

  TSendEnvironment Env() {
    TSendEnvironment env;
    env.Settings = &settings_;
    env.Busy = &busy_;
    env.ProgramFolder = folder_;
    env.ReadFields = [this]() { return fields_; };
    env.SetStatus = [this](const std::string& text) { statuses_.push_back(text); };
    env.SetProgress = [this](bool, std::int64_t position, std::int64_t) {
      last_progress_ = position;
    };
    env.SendFinished = [this]() { ++closed_; };
    env.SendRefused = [this](const std::string& message) { refusals_.push_back(message); };
    return env;
  }

  // Runs the send job on a worker as the window does, serving its synchronous calls.
  TSendOutcome RunJob() {
    TSendOutcome outcome = TSendOutcome::Stopped;
    const TSendEnvironment env = Env();
    ThreadComponent worker;
    EXPECT_TRUE(worker.Start(
        [&]() { outcome = sender_.RunSendJob(env, [&]() { return worker.StopRequested(); }); }));
    worker.WaitFor();
    return outcome;
  }

  std::vector<std::string> IndexLines(const std::string& account) {
    return ReadLineFile(AccountIndexFilePath(folder_, account))
        .value_or(std::vector<std::string>{});
  }

  TIndexRecord OnlyRecord(const std::string& account) {
    const auto lines = IndexLines(account);
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) return {};
    TBrkApart splitter;
    return ParseRecordLine(splitter, lines[0]);
  }

  std::string ErrorLogText() {
    return ReadLineFile(folder_ + "error.txt").has_value() ? ReadWholeFile(folder_ + "error.txt")
                                                           : std::string();
  }

  // A server that offers AUTH LOGIN and takes one message; `after_data` is its answer to
  // the message text.
  static void ScriptSession(ScriptedServer& server, const std::string& after_data,
                            const std::vector<std::string>& recipients) {
    server.Script({"S: 220 smtp.test ready", "C: EHLO *", "S: 250-smtp.test", "S: 250 AUTH LOGIN",
                   "C: RSET", "S: 250 OK", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6",
                   "C: YW5uLXdvcms=", "S: 334 UGFzc3dvcmQ6", "C: cHctbG9uZy05", "S: 235 ok",
                   "C: MAIL FROM:<ann@work.example>", "S: 250 OK"});
    for (const std::string& r : recipients) server.Expect("RCPT TO:<" + r + ">").Reply("250 OK");
    server.Expect("DATA").Reply("354 go ahead").ExpectBlock(".").Reply(after_data);
    server.Expect("QUIT").Reply("221 bye");
  }

  QTemporaryDir dir_;
  std::vector<std::string> refusals_;
  std::string folder_;
  SettingsStore settings_;
  IndexLock busy_;
  TComposeFields fields_;
  TMessageSender sender_;
  std::vector<std::string> statuses_;
  std::int64_t last_progress_ = -1;
  int closed_ = 0;
};

TEST_F(SendJobTest, AnOlderAccountAtAServerWithoutStartTlsSendsAndSaysOnceThatItWentUnprotected) {
  // An account from before the security choice upgrades when the server offers STARTTLS;
  // this one offers none, so the message goes out plain and the log says so, once a run.
  settings_.DeleteKey("MailUser/1/OutgoingSecurity");
  // The notice is said once per account name and run: a name no other test in this program
  // sends with.
  settings_.WriteString("MailUser/1/AccountName", "older work");
  for (int round = 0; round < 2; ++round) {
    ScriptedServer server;
    ScriptSession(server, "250 queued", {"bob@example.com"});
    server.Start();
    SetPort(1, server.Port());
    EXPECT_EQ(RunJob(), TSendOutcome::Sent);
    EXPECT_EQ(server.Finish(), "");
  }
  const std::string log = ErrorLogText();
  const std::string notice = "went unprotected to its outgoing (SMTP) server";
  ASSERT_NE(log.find(notice), std::string::npos) << log;
  EXPECT_EQ(log.find(notice), log.rfind(notice)) << log;
}

TEST_F(SendJobTest, SendsThroughTheAccountOfTheFromTextAndFilesTheMessageAsSent) {
  ScriptedServer server;
  fields_.Cc = "carol@example.com";
  fields_.Bcc = "dave@example.com";
  ScriptSession(server, "250 queued", {"bob@example.com", "carol@example.com", "dave@example.com"});
  server.Start();
  SetPort(1, server.Port());

  EXPECT_EQ(RunJob(), TSendOutcome::Sent);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(sender_.SenderAccount, 1);
  EXPECT_EQ(closed_, 1);
  EXPECT_TRUE(sender_.SentOrSaved);
  EXPECT_EQ(ErrorLogText(), "");

  // What the server got: the message text file with the X-Mailer line, no Bcc line.
  ASSERT_EQ(server.Blocks().size(), 1u);
  std::vector<std::string> block = server.Blocks()[0];
  for (const std::string& line : block) EXPECT_EQ(line.rfind("Bcc:", 0), std::string::npos) << line;
  EXPECT_NE(std::find(block.begin(), block.end(), "X-Mailer: Torvane 1.6.7"), block.end());
  EXPECT_NE(std::find(block.begin(), block.end(), "..hidden line"), block.end());

  // The record: identity = digest of the message text file, which is the text sent.
  const TIndexRecord r = OnlyRecord("work");
  EXPECT_TRUE(IndexLines("home").empty());
  EXPECT_EQ(r.Folder, "OUT");
  std::vector<std::string> without_mailer = block;
  without_mailer.push_back(".");  // the block ends before the closing line
  EXPECT_EQ(r.MessageID, Ripemd256Hex(Join(without_mailer)));
  EXPECT_EQ(r.UIDL, r.MessageID);
  EXPECT_EQ(r.InternalID, r.MessageID);
  EXPECT_EQ(r.Read, "3");
  EXPECT_EQ(r.Subject, "Quarterly figures");
  EXPECT_EQ(r.SenderText, "Ann Smith <ann@work.example>");
  EXPECT_EQ(r.ReplyTo, r.SenderText);
  EXPECT_EQ(r.To, "Bob <bob@example.com>");
  EXPECT_EQ(r.DeleteFromServer, "1");
  EXPECT_EQ(r.Size, "1");
  EXPECT_EQ(r.MessageType, "TEXT");
  EXPECT_EQ(r.FileCount, "0");
  EXPECT_NEAR(FieldToInt(r.UnixTime), MinutesSince1970(), 2);
  EXPECT_EQ(r.MessageFileName, sender_.BasePath + ".msg");
  EXPECT_EQ(r.HeaderFileName, sender_.BasePath + ".hdr");
  EXPECT_EQ(sender_.BasePath.rfind(MessageStoreFolder(folder_, "work"), 0), 0u);

  // Files: the body, the header up to X-Library; the message text file went after the send.
  EXPECT_EQ(ReadLineFileOrThrow(r.MessageFileName),
            (std::vector<std::string>{"Hello Bob,", "here they are.", ".hidden line"}));
  const auto header = ReadLineFileOrThrow(r.HeaderFileName);
  ASSERT_FALSE(header.empty());
  EXPECT_EQ(header.back().rfind("X-Library:", 0), 0u);
  EXPECT_EQ(
      std::vector<std::string>(without_mailer.begin(), without_mailer.begin() + header.size()),
      header);
  EXPECT_FALSE(fs::exists(sender_.BasePath + ".tmp"));
  EXPECT_FALSE(fs::exists(sender_.BasePath + ".atc"));

  for (const char* text : {"Preparing to Send Message", "Connecting to 127.0.0.1", "Connected",
                           "Sending Message", "Disconnecting from 127.0.0.1"})
    EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), text), statuses_.end()) << text;
  EXPECT_GT(sender_.WorkCount, 0);
}

TEST_F(SendJobTest, AFailedConnectionIsLoggedAndKeepsTheWindowOpenWithoutARecord) {
  SetPort(1, torvane_test::FreeLoopbackPort());
  EXPECT_EQ(RunJob(), TSendOutcome::ConnectFailed);
  EXPECT_EQ(closed_, 0);
  EXPECT_FALSE(sender_.SentOrSaved);
  EXPECT_TRUE(IndexLines("work").empty());
  // The status names the reason; the window is told, so that Send works again.
  EXPECT_NE(statuses_.back().find("Connection refused"), std::string::npos) << statuses_.back();
  ASSERT_EQ(refusals_.size(), 1u);
  EXPECT_EQ(refusals_.back(), statuses_.back());
  EXPECT_NE(ErrorLogText().find(",ann-work,"), std::string::npos) << ErrorLogText();
  // The files written go again; a second try draws a new base name and carries each file
  // once.
  const std::string first = sender_.BasePath;
  EXPECT_FALSE(fs::exists(first + ".msg"));
  const std::string attachment = folder_ + "notes.txt";
  WriteLineFile(attachment, {"notes"});
  fields_.AttachedFiles = attachment + ";";
  EXPECT_EQ(RunJob(), TSendOutcome::ConnectFailed);
  EXPECT_NE(sender_.BasePath, first);
  EXPECT_EQ(sender_.Message().MessageParts.Count(), 1);
  EXPECT_EQ(sender_.AttachmentPathList, std::vector<std::string>{attachment});
}

// Whatever step the server refuses, nothing is filed, the window stays open, and the
// server's reply is shown and logged.
TEST_F(SendJobTest, ARefusalIsShownAndLoggedAndNeverFiledAsSent) {
  struct Case {
    const char* name;
    std::vector<std::string> script;  // after the greeting and EHLO
    std::string shown;
  };
  const std::vector<std::string> login = {
      "C: RSET",         "S: 250 OK",           "C: AUTH LOGIN",  "S: 334 VXNlcm5hbWU6",
      "C: YW5uLXdvcms=", "S: 334 UGFzc3dvcmQ6", "C: cHctbG9uZy05"};
  auto with_login = [&](std::vector<std::string> rest) {
    std::vector<std::string> script = login;
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
  };
  const Case cases[] = {
      {"password",
       with_login({"S: 535 5.7.8 Authentication credentials invalid", "C: QUIT", "S: 221 bye"}),
       "The server refused the message: 535 5.7.8 Authentication credentials invalid"},
      // A server that echoes the password, in any letter case: masked in the window and
      // in the log alike.
      {"password echoed",
       with_login(
           {"S: 535 5.7.8 PW-LONG-9 is wrong, and so is Pw-Long-9", "C: QUIT", "S: 221 bye"}),
       "The server refused the message: 535 5.7.8 **** is wrong, and so is ****"},
      {"sender",
       with_login({"S: 235 ok", "C: MAIL FROM:<ann@work.example>", "S: 553 sender not allowed",
                   "C: QUIT", "S: 221 bye"}),
       "The server refused the message: 553 sender not allowed"},
      {"one of two recipients",
       with_login({"S: 235 ok", "C: MAIL FROM:<ann@work.example>", "S: 250 OK",
                   "C: RCPT TO:<bob@example.com>", "S: 550 5.1.1 no such user",
                   "C: RCPT TO:<carol@example.com>", "S: 250 OK", "C: RSET", "S: 250 OK", "C: QUIT",
                   "S: 221 bye"}),
       "The server refused the recipient bob@example.com: 550 5.1.1 no such user"},
      {"data",
       with_login({"S: 235 ok", "C: MAIL FROM:<ann@work.example>", "S: 250 OK",
                   "C: RCPT TO:<bob@example.com>", "S: 250 OK", "C: RCPT TO:<carol@example.com>",
                   "S: 250 OK", "C: DATA", "S: 554 no thanks", "C: QUIT", "S: 221 bye"}),
       "The server refused the message: 554 no thanks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fields_.Cc = "carol@example.com";
    ScriptedServer server;
    std::vector<std::string> script = {"S: 220 smtp.test ready", "C: EHLO *", "S: 250-smtp.test",
                                       "S: 250 AUTH LOGIN"};
    script.insert(script.end(), c.script.begin(), c.script.end());
    server.Script(script);
    server.Start();
    SetPort(1, server.Port());
    std::vector<std::string> shown;
    TSendEnvironment env = Env();
    env.SendRefused = [&](const std::string& message) { shown.push_back(message); };
    ThreadComponent worker;
    TSendOutcome outcome = TSendOutcome::Sent;
    ASSERT_TRUE(worker.Start([&]() { outcome = sender_.RunSendJob(env); }));
    worker.WaitFor();

    EXPECT_EQ(outcome, TSendOutcome::Refused);
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(closed_, 0);
    EXPECT_FALSE(sender_.SentOrSaved);
    EXPECT_TRUE(IndexLines("work").empty());
    EXPECT_EQ(shown, std::vector<std::string>{c.shown});
    EXPECT_EQ(statuses_.back(), c.shown);
    EXPECT_NE(ErrorLogText().find(c.shown), std::string::npos) << ErrorLogText();
  }
}

// The password went to the secret store, which cannot be read (here there is none): the
// job logs in nowhere, with no empty AUTH, and says why.
TEST_F(SendJobTest, AnAccountWhosePasswordCannotBeReadSendsNothing) {
  settings_.WriteString("MailUser/1/PasswordName", "");
  ScriptedServer server;
  server.Start();
  SetPort(1, server.Port());
  EXPECT_EQ(RunJob(), TSendOutcome::ConnectFailed);
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_TRUE(IndexLines("work").empty());
  const std::string log = ErrorLogText();
  EXPECT_NE(log.find("The password of account \"work\" could not be read: There is no keyring"),
            std::string::npos)
      << log;
  ASSERT_FALSE(statuses_.empty());
  EXPECT_NE(statuses_.back().find("could not be read"), std::string::npos);
}

// A security value that names no choice means TLS: the first bytes to the server are a TLS
// handshake, never EHLO and a login in clear; the log says so once a run.
TEST_F(SendJobTest, AnUnknownSecurityValueSendsOnlyOverTls) {
  // An empty value is no account from before the choice either.
  for (const char* stored : {"StartTLS-if-you-like", ""}) {
    SCOPED_TRACE(stored);
    settings_.WriteString("MailUser/1/AccountName", QString("unknown security ") + stored);
    settings_.WriteString("MailUser/1/OutgoingSecurity", stored);
    for (int round = 0; round < 2; ++round) {
      ScriptedServer server;
      server.Swallow().Close();
      server.Start();
      SetPort(1, server.Port());
      EXPECT_EQ(RunJob(), TSendOutcome::ConnectFailed);
      EXPECT_EQ(server.Finish(), "");
      ASSERT_FALSE(server.Blocks().empty());
      ASSERT_FALSE(server.Blocks()[0].empty());
      EXPECT_EQ(server.Blocks()[0][0].substr(0, 1), "\x16");  // a TLS handshake record
      EXPECT_TRUE(server.Received().empty());
    }
    const std::string log = ErrorLogText();
    std::filesystem::remove(folder_ + "error.txt");
    const std::string notice = "names no known protection for its outgoing (SMTP) server";
    ASSERT_NE(log.find(notice), std::string::npos) << log;
    EXPECT_EQ(log.find(notice), log.rfind(notice)) << log;
  }
}

TEST_F(SendJobTest, ARefusalOfTheTextAfterItWasSentIsNotFiledEither) {
  ScriptedServer server;
  ScriptSession(server, "554 rejected as spam", {"bob@example.com"});
  server.Start();
  SetPort(1, server.Port());

  EXPECT_EQ(RunJob(), TSendOutcome::Refused);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(closed_, 0);
  EXPECT_TRUE(IndexLines("work").empty());
  EXPECT_NE(ErrorLogText().find("554 rejected as spam"), std::string::npos) << ErrorLogText();
}

// A send that ends without a record (refused, no connection, a file it cannot read)
// removes exactly the files it wrote, try after try; the files of a message kept unsent,
// the attachment and anything else in the store stay, and the window stays open.
TEST_F(SendJobTest, ASendThatEndsWithoutARecordLeavesNoFilesOfItsOwn) {
  const std::string attachment = folder_ + "notes.txt";
  WriteLineFile(attachment, {"notes"});
  fields_.AttachedFiles = attachment;
  sender_.SaveMessage(Env());  // a message kept unsent, with its attachment list
  const std::string store = MessageStoreFolder(folder_, "work");
  WriteLineFile(store + "stray.hdr", {"not written by a send"});
  const auto store_files = [&]() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> files_before = store_files();
  const std::vector<std::string> index_before = IndexLines("work");
  ASSERT_EQ(files_before.size(), 4u);  // .msg, .hdr and .atc of the kept message, the stray

  const std::vector<std::string> greeting = {"S: 220 smtp.test ready",
                                             "C: EHLO *",
                                             "S: 250-smtp.test",
                                             "S: 250 AUTH LOGIN",
                                             "C: RSET",
                                             "S: 250 OK",
                                             "C: AUTH LOGIN",
                                             "S: 334 VXNlcm5hbWU6",
                                             "C: YW5uLXdvcms=",
                                             "S: 334 UGFzc3dvcmQ6",
                                             "C: cHctbG9uZy05"};
  struct Case {
    const char* name;
    std::vector<std::string> script;  // after the password; empty: no server at all
    std::string attached;
    TSendOutcome outcome;
  };
  const Case cases[] = {
      {"refused password",
       {"S: 535 5.7.8 Authentication credentials invalid", "C: QUIT", "S: 221 bye"},
       attachment,
       TSendOutcome::Refused},
      {"refused recipient",
       {"S: 235 ok", "C: MAIL FROM:<ann@work.example>", "S: 250 OK", "C: RCPT TO:<bob@example.com>",
        "S: 550 5.1.1 no such user", "C: RSET", "S: 250 OK", "C: QUIT", "S: 221 bye"},
       attachment,
       TSendOutcome::Refused},
      {"failed connection", {}, attachment, TSendOutcome::ConnectFailed},
      {"unreadable attachment", {}, folder_ + "missing.bin", TSendOutcome::PreparationFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fields_.AttachedFiles = c.attached;
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt == 0 ? "first try" : "second try");
      ScriptedServer server;
      if (!c.script.empty()) {
        server.Script(greeting).Script(c.script);
        server.Start();
        SetPort(1, server.Port());
      } else {
        SetPort(1, torvane_test::FreeLoopbackPort());
      }
      EXPECT_EQ(RunJob(), c.outcome);
      if (!c.script.empty()) {
        EXPECT_EQ(server.Finish(), "");
      }
      EXPECT_EQ(closed_, 0);
      EXPECT_EQ(store_files(), files_before);
      EXPECT_EQ(IndexLines("work"), index_before);
      EXPECT_TRUE(fs::exists(attachment));
    }
  }
  // A save that fails leaves the window open as well, and no files either.
  fields_.AttachedFiles = folder_ + "missing.bin";
  EXPECT_ANY_THROW(sender_.SaveMessage(Env()));
  EXPECT_EQ(store_files(), files_before);
  EXPECT_EQ(IndexLines("work"), index_before);
}

TEST_F(SendJobTest, AnUnreadableAttachmentEndsTheJobBeforeConnecting) {
  ScriptedServer server;
  server.Start();
  SetPort(1, server.Port());
  fields_.AttachedFiles = folder_ + "missing.bin";
  EXPECT_EQ(RunJob(), TSendOutcome::PreparationFailed);
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_TRUE(IndexLines("work").empty());
  EXPECT_EQ(closed_, 0);
}

TEST_F(SendJobTest, SavingFilesAnUnsentMessageWithPlaceholdersAndTheAttachmentList) {
  fields_.Subject.clear();
  fields_.To.clear();
  std::vector<std::string> files;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    files.push_back(folder_ + name);
    WriteLineFile(files.back(), {name});
  }
  fields_.AttachedFiles = files[0] + ";" + files[1] + ";;" + files[2];

  sender_.SaveMessage(Env());

  const auto lines = IndexLines("work");
  ASSERT_EQ(lines.size(), 1u);
  TBrkApart splitter;
  EXPECT_EQ(SplitRecordLine(splitter, lines[0]).size(), 18u);
  const TIndexRecord r = OnlyRecord("work");
  EXPECT_EQ(r.Read, "4");
  EXPECT_EQ(r.Subject, "No Subject");
  EXPECT_EQ(r.To, "No Email Address");
  EXPECT_EQ(r.FileCount, "1");
  EXPECT_EQ(r.AttachList, sender_.BasePath + ".atc");
  EXPECT_EQ(ReadLineFileOrThrow(r.AttachList), files);
  EXPECT_FALSE(fs::exists(sender_.BasePath + ".tmp"));
  EXPECT_TRUE(sender_.SentOrSaved);
  EXPECT_EQ(closed_, 0);
  const auto header = ReadLineFileOrThrow(sender_.HeaderPath);
  EXPECT_NE(std::find_if(header.begin(), header.end(),
                         [](const std::string& line) {
                           return line.rfind("Content-Type: multipart/mixed;", 0) == 0;
                         }),
            header.end());
}

// A carried header keeps its other lines under the window's fields, but not the identity,
// delivery trace, list lines, filter verdicts or Resent- lines of the message it came from:
// a message that is not sent on as it is is a new message.
TEST_F(SendJobTest, CarriedHeaderLinesGoOutWithTheWindowsFieldsOverThem) {
  fields_.HeaderLines = {"Return-Path: <x@example.org>",
                         "Received: from a by b;",
                         "\tSat, 12 Dec 2026 10:00:00 +0000",
                         "Message-ID: <a1@example.org>",
                         "Subject: old subject",
                         "X-Original-Route: relay.example",
                         "List-Id: <team.lists.example>",
                         "List-Unsubscribe: <mailto:leave@lists.example>",
                         "Precedence: list",
                         "X-Spam-Status: No, score=-1.0",
                         "Resent-From: someone@example.org"};
  fields_.ExtraHeaderLines = {"Resent-From: ann@work.example"};
  sender_.SaveMessage(Env());
  const TMxHeaderList header(ReadLineFileOrThrow(sender_.HeaderPath));
  EXPECT_EQ(header.GetValue("X-Original-Route"), "relay.example");
  EXPECT_EQ(header.GetValue("Subject"), "Quarterly figures");
  EXPECT_EQ(header.IndexOfName("Return-Path"), -1);
  EXPECT_EQ(header.IndexOfName("Received"), -1);
  for (const char* name :
       {"List-Id", "List-Unsubscribe", "Precedence", "X-Spam-Status", "Resent-From"})
    EXPECT_EQ(header.IndexOfName(name), -1) << name;
  EXPECT_EQ(sender_.Message().ExtraHeaders.IndexOfName("Resent-From"), -1);
  for (const std::string& line : header) EXPECT_EQ(line.find("10:00:00"), std::string::npos);
  const std::string id = header.GetValue("Message-ID");
  EXPECT_NE(id, "<a1@example.org>");
  EXPECT_EQ(id.front(), '<');
  EXPECT_NE(id.find("@work.example>"), std::string::npos) << id;
  EXPECT_EQ(sender_.Message().ExtraHeaders.GetValue("Resent-Message-ID"), "");

  // Each new message gets an identity of its own.
  sender_.SaveMessage(Env());
  EXPECT_NE(TMxHeaderList(ReadLineFileOrThrow(sender_.HeaderPath)).GetValue("Message-ID"), id);
}

// A redirect goes out again as the same message: its Message-ID and trace stay, and the
// complete set of resent fields says when, by whom, to whom and as what it was sent on.
TEST_F(SendJobTest, ARedirectKeepsTheMessageIdAndAddsResentFields) {
  fields_.Resend = true;
  fields_.HeaderLines = {"Received: from a by b; Sat, 12 Dec 2026 10:00:00 +0000",
                         "Message-ID: <a1@example.org>", "References: <r0@example.org>"};
  // The window's line names the account of the draft; the sending account's address
  // replaces it.
  fields_.ExtraHeaderLines = {"Resent-From: ann@home.example"};
  fields_.From = "Ann Smith <ann@work.example>";
  sender_.SaveMessage(Env());
  const TMxHeaderList header(ReadLineFileOrThrow(sender_.HeaderPath));
  EXPECT_EQ(header.GetValue("Message-ID"), "<a1@example.org>");
  EXPECT_EQ(header.GetValue("References"), "<r0@example.org>");
  EXPECT_NE(header.IndexOfName("Received"), -1);
  // The block goes on top, above the carried lines.
  EXPECT_EQ(header.IndexOfName("Resent-Date"), 0);
  EXPECT_EQ(header.IndexOfName("Resent-From"), 1);
  EXPECT_EQ(header.GetValue("Resent-From"), "ann@work.example");
  EXPECT_EQ(header.GetValue("Resent-Date"), header.GetValue("Date"));  // no Date carried
  EXPECT_EQ(header.IndexOfName("Resent-To"), 2);
  EXPECT_EQ(header.GetValue("Resent-To"), "\"Bob\" <bob@example.com>");
  EXPECT_EQ(header.IndexOfName("Resent-Message-ID"), 3);
  EXPECT_NE(header.GetValue("Resent-Message-ID").find("@work.example>"), std::string::npos);
  EXPECT_EQ(sender_.Message().ExtraHeaders.IndexOfName("Resent-From"), -1);
}

// A redirect goes out as the message it sends on: its own date, subject, author (its name
// in the encoded words it came in) and recipients; no trace of its delivery to the user's
// mailbox goes with it.
TEST_F(SendJobTest, ARedirectKeepsTheOriginalFieldsAndDropsTheDeliveryTrace) {
  fields_.Resend = true;
  const std::string greek_from =
      "From: =?UTF-8?B?zpHOu86tzr7Osc69zrTPgc6/z4IgzqA=?= "
      "=?UTF-8?B?zrHPgM6xzrTPjM+Azr/Phc67zr/Pgg==?="
      " <alex@example.gr>";
  fields_.HeaderLines = {"Return-Path: <alex@example.gr>",
                         "Delivered-To: ann@work.example",
                         "X-Original-To: ann@work.example",
                         "Received: from mx.example.gr by mail.work.example; Sat, 12 Dec 2026",
                         greek_from,
                         "To: Ann <ann@work.example>",
                         "Reply-To: list@example.gr",
                         "Subject: =?UTF-8?Q?=CE=93=CE=B5=CE=B9=CE=B1?= again",
                         "Date: Fri, 11 Dec 2026 08:00:00 +0200",
                         "Message-ID: <g1@example.gr>",
                         "X-Spam-Status: No",
                         "Authentication-Results: mail.work.example; spf=pass"};
  fields_.ExtraHeaderLines = {"Resent-From: ann@work.example"};
  fields_.ParseFromText = true;
  fields_.From =
      "\xCE\x91\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB1\xCE\xBD\xCE\xB4\xCF\x81\xCE\xBF\xCF\x82 "
      "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF"
      "\x82 "
      "<alex@example.gr> (by way of Ann Smith <ann@work.example>)";
  fields_.Subject = "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xB1 again";
  fields_.To = "dave@example.net";
  sender_.SaveMessage(Env());
  EXPECT_EQ(sender_.SenderAccount, 1);
  const std::vector<std::string> lines = ReadLineFileOrThrow(sender_.HeaderPath);
  const TMxHeaderList header(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), greek_from), lines.end()) << Join(lines);
  EXPECT_EQ(header.GetValue("Subject"), "=?UTF-8?Q?=CE=93=CE=B5=CE=B9=CE=B1?= again");
  EXPECT_EQ(header.GetValue("Date"), "Fri, 11 Dec 2026 08:00:00 +0200");
  EXPECT_EQ(header.GetValue("To"), "Ann <ann@work.example>");
  EXPECT_EQ(header.GetValue("Reply-To"), "list@example.gr");
  EXPECT_EQ(header.GetValue("Resent-To"), "dave@example.net");
  EXPECT_EQ(header.GetValue("Resent-From"), "ann@work.example");
  EXPECT_NE(header.GetValue("Resent-Date"), header.GetValue("Date"));
  EXPECT_NE(header.IndexOfName("Received"), -1);
  for (const char* name :
       {"Return-Path", "Delivered-To", "X-Original-To", "X-Spam-Status", "Authentication-Results"})
    EXPECT_EQ(header.IndexOfName(name), -1) << name;

  // A subject changed in the window is the subject sent.
  fields_.Subject = "Changed";
  sender_.SaveMessage(Env());
  EXPECT_EQ(TMxHeaderList(ReadLineFileOrThrow(sender_.HeaderPath)).GetValue("Subject"), "Changed");
}

TEST_F(SendJobTest, RecordFieldsFromTheUserCannotBreakTheRecord) {
  fields_.Subject = "one;;;;;two\r\nthree;";
  sender_.SaveMessage(Env());
  TBrkApart splitter;
  const auto pieces = SplitRecordLine(splitter, IndexLines("work")[0]);
  EXPECT_EQ(pieces.size(), 17u);
  EXPECT_EQ(pieces[rfRead], "4");
}

TEST_F(SendJobTest, SizeIsWholeKilobytesAndAtLeastOne) {
  for (std::size_t body : {std::size_t{0}, std::size_t{3000}, std::size_t{5000}}) {
    SCOPED_TRACE(body);
    fields_.PlainText = std::string(body, 'x');
    TMessageSender sender;
    sender.SaveMessage(Env());
    TBrkApart splitter;
    const TIndexRecord r = ParseRecordLine(splitter, IndexLines("work").back());
    const std::int64_t kib = sender.MessageSize / 1024;
    EXPECT_EQ(r.Size, std::to_string(kib == 0 ? 1 : kib));
    EXPECT_GE(sender.MessageSize, static_cast<std::int64_t>(body));
  }
}

TEST_F(SendJobTest, FormattedTextBecomesAnXhtmlBody) {
  QTextDocument document;
  QTextCursor cursor(&document);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  cursor.insertText("Plain and ");
  cursor.insertText("bold", bold);
  fields_.Formatted = true;
  fields_.SetDocument(document);
  ASSERT_FALSE(fields_.Rtf.empty());

  sender_.SaveMessage(Env());
  const TIndexRecord r = OnlyRecord("work");
  EXPECT_EQ(r.MessageType, "HTML");
  const std::string body = ReadWholeFile(r.MessageFileName);
  EXPECT_NE(body.find("<html"), std::string::npos) << body;
  EXPECT_NE(body.find("bold"), std::string::npos);
  EXPECT_EQ(sender_.Message().ContentType.rfind("text/html", 0), 0u);
  EXPECT_FALSE(fs::exists(sender_.BasePath + ".rtf"));
  EXPECT_FALSE(fs::exists(sender_.BasePath + ".htm"));
}

TEST_F(SendJobTest, ReplacingAStoredMessageRemovesItsRecordAndFilesFromTheSendingAccount) {
  const std::string attachment = folder_ + "a.txt";
  WriteLineFile(attachment, {"a"});
  fields_.AttachedFiles = attachment;
  sender_.SaveMessage(Env());
  const TIndexRecord old = OnlyRecord("work");
  const std::string old_base = sender_.BasePath;
  WriteLineFile(old_base + ".tmp", {"left over"});

  // The same message opened again and saved with a changed subject.
  TMessageSender again;
  fields_.ReplacedBase = old_base;
  fields_.Subject = "Changed";
  again.SaveMessage(Env());
  const TIndexRecord now = OnlyRecord("work");
  EXPECT_EQ(now.Subject, "Changed");
  EXPECT_NE(again.BasePath, old_base);
  for (const std::string& path :
       {old.MessageFileName, old.HeaderFileName, old.AttachList, old_base + ".tmp"})
    EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(attachment));  // the user's own file stays
}

// A window opened on a received message never replaces it: its record and files stay
// whatever the window sends or saves.
TEST_F(SendJobTest, AReceivedMessageIsNeverReplaced) {
  sender_.SaveMessage(Env());
  const std::string base = sender_.BasePath;
  // Make the record read as a received, read message.
  const std::string index = AccountIndexFilePath(folder_, "work");
  std::vector<std::string> lines = ReadLineFileOrThrow(index);
  ASSERT_EQ(lines.size(), 1u);
  const std::size_t at = lines[0].find(";;;;;4;;;;;");
  ASSERT_NE(at, std::string::npos);
  lines[0].replace(at, 11, ";;;;;1;;;;;");
  WriteLineFile(index, lines);

  fields_.ReplacedBase = base;
  TMessageSender again;
  again.SaveMessage(Env());
  EXPECT_EQ(IndexLines("work").size(), 2u);
  EXPECT_EQ(IndexLines("work")[0], lines[0]);
  EXPECT_TRUE(fs::exists(base + ".msg"));
  EXPECT_TRUE(fs::exists(base + ".hdr"));
}

// A stored draft sent again goes only once the new message is filed: a refused send keeps it.
TEST_F(SendJobTest, ADraftSurvivesARefusedSend) {
  sender_.SaveMessage(Env());
  const std::string base = sender_.BasePath;
  ScriptedServer server;
  ScriptSession(server, "554 rejected", {"bob@example.com"});
  server.Start();
  SetPort(1, server.Port());
  fields_.ReplacedBase = base;
  EXPECT_EQ(RunJob(), TSendOutcome::Refused);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(OnlyRecord("work").Read, "4");
  EXPECT_TRUE(fs::exists(base + ".msg"));
}

TEST_F(SendJobTest, AReplacedMessageOfAnotherAccountStays) {
  sender_.SaveMessage(Env());
  const std::string old_base = sender_.BasePath;
  fields_.From = "ann@home.example";
  fields_.ReplacedBase = old_base;
  TMessageSender again;
  again.SaveMessage(Env());
  EXPECT_EQ(again.SenderAccount, 0);
  EXPECT_EQ(IndexLines("work").size(), 1u);
  EXPECT_EQ(IndexLines("home").size(), 1u);
  EXPECT_TRUE(fs::exists(old_base + ".msg"));
}

TEST_F(SendJobTest, TheSendingAccountIsTheOneWhoseReturnAddressIsTheFromAddress) {
  struct Case {
    const char* from;
    const char* home_address;  // account 0's; account 1 has ann@work.example
    int expected;              // -1: refused
    const char* why;
  };
  const Case cases[] = {
      {"Ann <ann@work.example>", "ann@home.example", 1, ""},
      {"ann@WORK.Example", "ann@home.example", 1, ""},  // any letter case
      {"Smith, Ann <ann@home.example>", "ann@home.example", 0, ""},
      // Addresses that hold one another are different addresses.
      {"Jo Ann <joann@work.example>", "ann@home.example", -1, "No account"},
      {"Ann <ann@work.example.org>", "ann@home.example", -1, "No account"},
      {"Ann <ann@work.example>", "jo.ann@work.example", 1, ""},
      // An account without a return address matches nothing.
      {"anyone@else.example", "", -1, "No account"},
      {"", "", -1, "no single address"},
      {"ann@home.example, ann@work.example", "ann@home.example", -1, "no single address"},
      // Two accounts with one address: no guess.
      {"Ann <ann@work.example>", "ANN@work.example", -1, "\"home\", \"work\""},
      // Sent on in another author's name: the account it goes by way of sends.
      {"Bob <bob@x.example> (by way of Ann <ann@home.example>)", "ann@home.example", 0, ""},
      {"Bob <bob@x.example>", "ann@home.example", -1, "No account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    settings_.WriteString("MailUser/0/ReturnAddress", c.home_address);
    if (c.expected >= 0) {
      EXPECT_EQ(PickSenderAccount(settings_, c.from), c.expected);
      continue;
    }
    try {
      PickSenderAccount(settings_, c.from);
      ADD_FAILURE() << "no refusal";
    } catch (const ESenderAccountUnknown& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Nothing was sent"), std::string::npos) << e.what();
    }
  }
}

// No account sends a message whose From address none of them has: nothing is sent to any
// server, nothing filed, and the window hears why.
TEST_F(SendJobTest, AFromAddressOfNoAccountStopsTheSendBeforeAnyServer) {
  ScriptedServer server;  // would greet, but must never see a connection
  server.Script({"S: 220 smtp.test ready"});
  server.Start();
  SetPort(0, server.Port());
  SetPort(1, server.Port());
  settings_.WriteString("MailUser/0/ReturnAddress", "");
  fields_.From = "Jo Ann <joann@work.example>";
  EXPECT_EQ(RunJob(), TSendOutcome::PreparationFailed);
  ASSERT_EQ(refusals_.size(), 1u);
  EXPECT_NE(refusals_[0].find("joann@work.example"), std::string::npos) << refusals_[0];
  EXPECT_NE(ErrorLogText().find("joann@work.example"), std::string::npos);
  EXPECT_TRUE(IndexLines("work").empty());
  EXPECT_TRUE(IndexLines("home").empty());
  EXPECT_EQ(closed_, 0);
  EXPECT_EQ(server.Connections(), 0);
  // Keeping the text is no send: it is kept (in account 0 here) rather than lost.
  sender_.SaveMessage(Env());
  EXPECT_EQ(sender_.SenderAccount, 0);
  EXPECT_EQ(IndexLines("home").size(), 1u);
  EXPECT_TRUE(IndexLines("work").empty());
}

TEST(ParseFromAddressTest, TakesNameAndAddressFromARedirectFromText) {
  struct Case {
    const char* text;
    const char* name;
    const char* address;
  };
  const Case cases[] = {
      {"John Smith <john@x.example>", "John Smith", "john@x.example"},
      // Names of any length and letters: the address parser, not word positions.
      {"John Quincy Public <jqp@example.net>", "John Quincy Public", "jqp@example.net"},
      {"\"Public, John Q.\" <jqp@example.net>", "Public, John Q.", "jqp@example.net"},
      {"J\xC3\xBCrgen Q. M\xC3\xBCller-B\xC3\xA4r <jmb@example.net>",
       "J\xC3\xBCrgen Q. M\xC3\xBCller-B\xC3\xA4r", "jmb@example.net"},
      // No address in the text: the account's own.
      {"John Smith nobody", "Real", "ret@acct.example"},
      {"<john@x.example>", "Real", "john@x.example"},
      {"", "Real", "ret@acct.example"},
      // The quotes of a quoted display name are syntax, not part of the name.
      {"\"J\xC3\xBCrgen B\xC3\xA4r\" <jb@x.example> (by way of Me <me@y.example>)",
       "J\xC3\xBCrgen B\xC3\xA4r", "jb@x.example"},
      {"\"Anna\" <anna@x.example> (by way of Me <me@y.example>)", "Anna", "anna@x.example"},
  };
  for (const Case& c : cases) {
    std::string name, address;
    ParseFromAddress(c.text, "Real", "ret@acct.example", name, address);
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
  }
}

TEST(HeaderLinesTest, CutAtTheFirstLibraryLineInAnyCase) {
  EXPECT_EQ(HeaderLinesUpToLibrary({"A: 1", "x-LIBRARY: v", "B: 2", "", "body"}),
            (std::vector<std::string>{"A: 1", "x-LIBRARY: v"}));
  EXPECT_EQ(HeaderLinesUpToLibrary({"A: 1", "", "body"}),
            (std::vector<std::string>{"A: 1", "", "body"}));
}

TEST_F(SendJobTest, AStopAtShutDownBreaksOffAStalledServerAndKeepsTheMessageUnsent) {
  // A server silent before its greeting (the job waits in its connect) and one silent after
  // the greeting (the job waits inside the send).
  for (bool greets : {false, true}) {
    SCOPED_TRACE(greets ? "after the greeting" : "before the greeting");
    ScriptedServer server;
    if (greets) server.Script({"S: 220 ready", "C: EHLO *", "S: 250 smtp.test"});
    server.Stall();
    server.Start();
    SetPort(1, server.Port());
    fs::remove(AccountIndexFilePath(folder_, "work"));
    fs::remove(folder_ + "error.txt");

    TSendOutcome outcome = TSendOutcome::Sent;
    const TSendEnvironment env = Env();
    ThreadComponent worker;
    TMessageSender sender;
    ASSERT_TRUE(worker.Start(
        [&]() { outcome = sender.RunSendJob(env, [&]() { return worker.StopRequested(); }); }));
    // Waits until the job waits for the server (for the greeting once connected, or for
    // the reply to the command it sent after the greeting), then stops it as the window's
    // close does.
    const bool waiting = torvane_test::WaitUntilProcessing(
        [&] { return greets ? server.WrittenWhileStalled() : server.Played(); });
    if (!waiting) {
      worker.RequestStop();
      sender.Abort();
      worker.WaitFor();
      FAIL() << "the job never waited for the server";
    }
    worker.RequestStop();
    sender.Abort();
    worker.WaitFor();
    server.Finish();
    EXPECT_EQ(outcome, TSendOutcome::Stopped);
    EXPECT_EQ(OnlyRecord("work").Read, "4");
    EXPECT_EQ(closed_, 0);
    if (!greets) {
      EXPECT_EQ(ErrorLogText(), "");
    }
  }
}

TEST_F(SendJobTest, SendsThroughARealServerWithLogin) {
  const std::string missing = torvane_test::AiosmtpdServer::MissingReason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  torvane_test::AiosmtpdServer server;
  server.Start(true);
  settings_.WriteString("MailUser/1/UserName", QString::fromStdString(server.User()));
  settings_.WriteString("MailUser/1/PasswordName", QString::fromStdString(server.Password()));
  SetPort(1, server.Port());
  const std::string attachment = folder_ + "report.csv";
  WriteLineFile(attachment, {"a,b", "1,2"});
  fields_.AttachedFiles = attachment;
  fields_.Cc = "carol@example.com";

  EXPECT_EQ(RunJob(), TSendOutcome::Sent) << ErrorLogText() << server.Log();
  const auto received = server.ReceivedMessages();
  ASSERT_EQ(received.size(), 1u) << server.Log();
  EXPECT_EQ(received[0].MailFrom, "ann@work.example");
  EXPECT_EQ(received[0].Recipients,
            (std::vector<std::string>{"bob@example.com", "carol@example.com"}));
  EXPECT_NE(received[0].Data.find("Subject: Quarterly figures"), std::string::npos);
  EXPECT_NE(received[0].Data.find("report.csv"), std::string::npos);
  EXPECT_NE(received[0].Data.find("here they are."), std::string::npos);
  EXPECT_EQ(OnlyRecord("work").FileCount, "1");
}

}  // namespace
