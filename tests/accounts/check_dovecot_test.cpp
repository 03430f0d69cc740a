// The check job of a real checker window against a real dovecot POP3 server on loopback:
// new mail stored with the server's unique ids and its attachment saved, then, with mail
// no longer left on the server, the stored mail deleted there by the next walk; mail of
// common real-world shapes stored as it is read.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../mainwindow/program_folder_fixture.h"
#include "accounts/checker_window.h"
#include "platform/sound.h"
#include "platform/window_slots.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "tests/support/real_servers.h"
#include "tests/support/wait_until.h"

namespace {

using torvane_test::DovecotPop3Server;

const std::vector<std::string> kMessages = {
    "From: Alice <alice@example.com>\n"
    "To: bob@example.com\n"
    "Subject: first\n"
    "Message-Id: <one@example.com>\n"
    "\n"
    "Hello Bob.\n",

    "From: Carol <carol@example.com>\n"
    "To: bob@example.com\n"
    "Subject: second\n"
    "Message-Id: <two@example.com>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ\"\n"
    "\n"
    "--XYZ\n"
    "Content-Type: text/plain\n"
    "\n"
    "See the file.\n"
    "--XYZ\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\n"
    "\n"
    "AAECAwQFBgcICQ==\n"
    "--XYZ--\n",
};

class CheckDovecotTest : public ProgramFolderFixture {
 protected:
  void SetUp() override {
    const std::string missing = DovecotPop3Server::MissingReason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ProgramFolderFixture::SetUp();
    checker_windows_ = &checker_layer_;
    WavePlayer::SetMuted(true);
  }

  void TearDown() override {
    form_.reset();
    WavePlayer::SetMuted(false);
    ProgramFolderFixture::TearDown();
  }

  TForm10* Checker() { return dynamic_cast<TForm10*>(MessageWindowTable[0]); }

  // Serves the main thread until a check has started and ended.
  void WaitForCheck() {
    bool started = false;
    const bool ended = torvane_test::WaitUntilProcessing(
        [&] {
          TForm10* checker = Checker();
          if (checker != nullptr && checker->CheckIsRunning()) started = true;
          return started && checker != nullptr && !checker->CheckIsRunning() &&
                 !checker->JobsRunning();
        },
        std::chrono::seconds(30));
    if (!ended) ADD_FAILURE() << "the check did not end\n" << server_.Log();
  }

  std::vector<TIndexRecord> Records() const {
    TBrkApart splitter;
    std::vector<TIndexRecord> records;
    for (const auto& line : ReadLineFile((folder_ + "MAIL/work.idx").toStdString())
                                .value_or(std::vector<std::string>())) {
      records.push_back(ParseRecordLine(splitter, line));
    }
    return records;
  }

  // The account "work" on the server, checked once an hour.
  void WriteAccount() {
    WriteSettings([&](SettingsStore& s) {
      s.WriteInteger("MailUserCount", 0);
      s.WriteString("MailUser/0/AccountName", "work");
      s.WriteString("MailUser/0/ServerName", "127.0.0.1");
      s.WriteString("MailUser/0/PortNumber", QString::number(server_.Port()));
      s.WriteString("MailUser/0/IncomingSecurity", "None");
      s.WriteString("MailUser/0/UserName", QString::fromStdString(server_.User()));
      s.WriteString("MailUser/0/PasswordName", QString::fromStdString(server_.Password()));
      s.WriteString("MailUser/0/TimeoutInterVal", "10");
      s.WriteString("MailUser/0/CheckInterval", "3600");
    });
  }

  TCheckerWindowLayer checker_layer_;
  DovecotPop3Server server_;
};

TEST_F(CheckDovecotTest, StoresNewMailThenDeletesItOnTheServer) {
  ASSERT_NO_THROW(server_.Start(kMessages));
  WriteAccount();
  TForm1& form = StartMainWindow();
  WaitForCheck();

  std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u) << server_.Log();
  EXPECT_EQ(records[0].MessageID, "<one@example.com>");
  EXPECT_EQ(records[0].UIDL.size(), 16u);
  EXPECT_NE(records[0].UIDL, records[1].UIDL);
  EXPECT_EQ(records[1].Subject, "second");
  ASSERT_EQ(records[1].FileCount, "1");
  const std::vector<std::string> attachments =
      ReadLineFile(records[1].AttachList).value_or(std::vector<std::string>{});
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0], (folder_ + "attach/data.bin").toStdString());
  EXPECT_EQ(ReadWholeFile(attachments[0]),
            std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10));
  const std::vector<std::string> body =
      ReadLineFile(records[1].MessageFileName).value_or(std::vector<std::string>{});
  EXPECT_NE(std::find(body.begin(), body.end(), "See the file."), body.end());
  EXPECT_EQ(server_.StoredMessageCount(), 2u);

  // Mail is no longer left on the server, and the counts are reset: the next walk finds
  // both messages known and deletes them there.
  form.Settings().WriteInteger("MailUser/0/LeaveMailOnServer", 0);
  form.Settings().WriteInteger("MailUser/0/DeleteMailFromServerAfter", 0);
  form.Settings().WriteInteger("MailUser/0/MailBoxSize", 0);
  Checker()->StartCheck();
  WaitForCheck();
  EXPECT_EQ(Records().size(), 2u);
  torvane_test::WaitUntil([&] { return server_.StoredMessageCount() == 0; });
  EXPECT_EQ(server_.StoredMessageCount(), 0u) << server_.Log();
}

std::string SampleMessage(const char* name) {
  return ReadWholeFile(std::string(TORVANE_TEST_DATA) + "/mail/" + name);
}

std::string BodyText(const TIndexRecord& record) {
  std::string text;
  for (const std::string& line :
       ReadLineFile(record.MessageFileName).value_or(std::vector<std::string>{})) {
    text += line + "\n";
  }
  return text;
}

std::size_t Count(const std::string& text, const std::string& words) {
  std::size_t count = 0;
  for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
    ++count;
  }
  return count;
}

// Mail as Python's email package writes it, fetched from dovecot: an HTML alternative is
// stored once, as HTML; a message forwarded inline is stored with its text under a heading
// and its attachment saved.
TEST_F(CheckDovecotTest, AlternativesAndInlineForwardsAreStoredAsTheyAreRead) {
  ASSERT_NO_THROW(server_.Start(
      {SampleMessage("python_alternative.eml"), SampleMessage("python_inline_forward.eml")}));
  WriteAccount();
  StartMainWindow();
  WaitForCheck();

  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u) << server_.Log();
  EXPECT_EQ(records[0].MessageType, "HTML");
  const std::string alternative = BodyText(records[0]);
  EXPECT_EQ(Count(alternative, "garden party"), 1u) << alternative;
  EXPECT_EQ(Count(alternative, "<b>three</b>"), 1u) << alternative;

  EXPECT_EQ(records[1].MessageType, "HTML");
  ASSERT_EQ(records[1].FileCount, "1");
  const std::vector<std::string> files =
      ReadLineFile(records[1].AttachList).value_or(std::vector<std::string>{});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], (folder_ + "attach/minutes.pdf").toStdString());
  EXPECT_EQ(ReadWholeFile(files[0]), "%PDF-1.4\nminutes\n%%EOF\n");
  const std::string forward = BodyText(records[1]);
  EXPECT_EQ(Count(forward, "Subject: Minutes of the meeting<br>"), 1u) << forward;
  EXPECT_EQ(Count(forward, "the minutes are attached."), 1u) << forward;
  EXPECT_EQ(Count(forward, "Content-Type"), 0u) << forward;
}

}  // namespace
