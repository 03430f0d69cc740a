// The check job of a real checker window against a real dovecot POP3 server on loopback:
// new mail stored with the server's unique ids and its attachment saved, then, with mail
// no longer left on the server, the stored mail deleted there by the next walk; mail in
// many scripts and charsets stored as UTF-8 and shown right by the list and preview; mail of
// common real-world shapes stored as it is read.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../mainwindow/program_folder_fixture.h"
#include "accounts/checker_window.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "platform/sound.h"
#include "platform/window_slots.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "tests/support/real_servers.h"
#include "tests/support/sample_message.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_controls.h"

namespace {

using torvane_test::DovecotPop3Server;

const std::vector<std::string> kMessages = torvane_test::TwoSampleMessages();

// Each test gets a fresh dovecot POP3 server loaded with Messages() and a program folder from
// ProgramFolderFixture. The test is skipped where dovecot cannot run.
class CheckDovecotTest : public ProgramFolderFixture {
 protected:
  void SetUp() override {
    // An empty reason means the server can run; any other text skips the test before the base
    // fixture or the server is set up.
    const std::string missing = DovecotPop3Server::MissingReason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ProgramFolderFixture::SetUp();
    // Hands checker_layer_ to the base fixture through checker_windows_ before any window is
    // started.
    checker_windows_ = &checker_layer_;
    // Sound is muted so new-mail alerts play nothing during the checks; TearDown unmutes it.
    WavePlayer::SetMuted(true);
    // Messages() is virtual, so the derived fixtures' own lists are what the server starts with; a
    // throwing Start fails the setup.
    ASSERT_NO_THROW(server_.Start(Messages()));
  }

  void TearDown() override {
    // The main window is destroyed first, before the base fixture tears down the program folder.
    form_.reset();
    WavePlayer::SetMuted(false);
    ProgramFolderFixture::TearDown();
  }

  // The message list served; derived fixtures override it with their own mail.
  virtual std::vector<std::string> Messages() const { return kMessages; }

  // Writes a single account (MailUserCount holds the index of the last account, so 0 means one)
  // named "work", on the loopback server, without TLS. CheckInterval 3600 keeps a timed check out
  // of the test's span.
  void ConfigureAccount() {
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

  // The first registered checker window, or null when it is not an AccountChecker.
  AccountChecker* Checker() {
    return dynamic_cast<AccountChecker*>(form_->CheckerWindowRegistry()[0]);
  }

  // Serves the main thread until a check has started and ended.
  void WaitForCheck() {
    // started latches, so the wait ends only after a running check was seen and it and its jobs
    // have finished; a check that has not begun yet is not taken for one already done.
    bool started = false;
    const bool ended = torvane_test::WaitUntilProcessing(
        [&] {
          AccountChecker* checker = Checker();
          if (checker != nullptr && checker->CheckIsRunning()) started = true;
          return started && checker != nullptr && !checker->CheckIsRunning() &&
                 !checker->JobsRunning();
        },
        std::chrono::seconds(30));
    // On a timeout the server's log goes into the failure message.
    if (!ended) ADD_FAILURE() << "the check did not end\n" << server_.Log();
  }

  // Parses each line of MAIL/work.idx (the file is named after the account) into a record, in file
  // order. A missing file gives no records.
  std::vector<TIndexRecord> Records() const {
    TBrkApart splitter;
    std::vector<TIndexRecord> records;
    for (const auto& line : ReadLineFile((folder_ + "MAIL/work.idx").toStdString())
                                .value_or(std::vector<std::string>())) {
      records.push_back(ParseRecordLine(splitter, line));
    }
    return records;
  }

  // The layer the checker windows are registered in; it outlives form_, which TearDown resets.
  TCheckerWindowLayer checker_layer_;
  DovecotPop3Server server_;
};

TEST_F(CheckDovecotTest, StoresNewMailThenDeletesItOnTheServer) {
  ConfigureAccount();
  MainWindow& form = StartMainWindow();
  WaitForCheck();

  // Records follow the order in which the server holds the messages.
  std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 2u) << server_.Log();
  EXPECT_EQ(records[0].MessageID, "<one@example.com>");
  // UIDL holds the server's unique id, 16 characters for dovecot here, and differs per message.
  EXPECT_EQ(records[0].UIDL.size(), 16u);
  EXPECT_NE(records[0].UIDL, records[1].UIDL);
  EXPECT_EQ(records[1].Subject, "second");
  ASSERT_EQ(records[1].FileCount, "1");
  const std::vector<std::string> attachments =
      ReadLineFile(records[1].AttachList).value_or(std::vector<std::string>{});
  ASSERT_EQ(attachments.size(), 1u);
  // The attachment is saved under attach/ by its own file name, with its ten bytes unchanged.
  EXPECT_EQ(attachments[0], (folder_ + "attach/data.bin").toStdString());
  EXPECT_EQ(ReadWholeFile(attachments[0]),
            std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10));
  const std::vector<std::string> body =
      ReadLineFile(records[1].MessageFileName).value_or(std::vector<std::string>{});
  EXPECT_NE(std::find(body.begin(), body.end(), "See the file."), body.end());
  // After the first check both messages are still on the server, as a missing LeaveMailOnServer
  // key means mail is left there.
  EXPECT_EQ(server_.StoredMessageCount(), 2u);

  // Mail is no longer left on the server, and the counts are reset: the next walk finds
  // both messages known and deletes them there.
  form.Settings().WriteInteger("MailUser/0/LeaveMailOnServer", 0);
  form.Settings().WriteInteger("MailUser/0/DeleteMailFromServerAfter", 0);
  form.Settings().WriteInteger("MailUser/0/MailBoxSize", 0);
  // Starts the second check directly rather than waiting out the hour-long interval.
  Checker()->StartCheck();
  WaitForCheck();
  // Known messages are not stored again: still two records.
  EXPECT_EQ(Records().size(), 2u);
  // The deletions are polled for before the count is checked.
  torvane_test::WaitUntil([&] { return server_.StoredMessageCount() == 0; });
  EXPECT_EQ(server_.StoredMessageCount(), 0u) << server_.Log();
}

// Mail as writers in many scripts send it, each message in one charset.
class CheckDovecotScriptsTest : public CheckDovecotTest {
 protected:
  // Eleven sample files from the test data folder; this order is the order on the server.
  std::vector<std::string> Messages() const override {
    std::vector<std::string> messages;
    for (const char* name :
         {"charset_koi8r.eml", "charset_x_sjis.eml", "charset_iso2022jp.eml", "charset_gb2312.eml",
          "charset_ks_c_5601.eml", "charset_mixed_parts.eml", "charset_utf16.eml",
          "encoded_display_names.eml", "system_mail.eml", "uuencode_transfer.eml",
          "charset_big5_raw_subject.eml"}) {
      messages.push_back(ReadWholeFile(std::string(TORVANE_TEST_DATA "/mail/") + name));
    }
    return messages;
  }

  // Finds a record by Message-ID. When none matches, the test fails and an empty record is
  // returned, so later expectations fail on empty fields instead of crashing.
  TIndexRecord RecordOf(const std::string& message_id) {
    for (const TIndexRecord& record : Records()) {
      if (record.MessageID == message_id) return record;
    }
    ADD_FAILURE() << "no record of " << message_id;
    return {};
  }

  std::vector<std::string> BodyOf(const std::string& message_id) {
    return ReadLineFile(RecordOf(message_id).MessageFileName).value_or(std::vector<std::string>{});
  }
};

// True when some line equals line exactly, not merely contains it.
bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(CheckDovecotScriptsTest, MailInEveryScriptIsStoredAsUtf8AndShownRight) {
  ConfigureAccount();
  MainWindow& form = StartMainWindow();
  WaitForCheck();
  // One record per message served.
  ASSERT_EQ(Records().size(), 11u) << server_.Log();

  // The records: subjects and senders decoded, names decoded after the addresses were
  // found, a bare local part kept, a final ";" kept.
  const TIndexRecord koi8 = RecordOf("<koi8r-1@example.ru>");
  EXPECT_EQ(koi8.Subject, "Привет из Москвы");
  EXPECT_EQ(koi8.SenderText, "\"Иван Петров\" <ivan@example.ru>");
  EXPECT_EQ(RecordOf("<sjis-1@example.jp>").Subject, "会議の資料");
  EXPECT_EQ(RecordOf("<jis-1@example.jp>").Subject, "お知らせ");
  EXPECT_EQ(RecordOf("<gb-1@example.cn>").Subject, "邮件传输失败！");
  EXPECT_EQ(RecordOf("<ks-1@example.kr>").Subject, "회의 일정");
  // Raw Big5 in the subject of a multipart, read in the charset of its text.
  EXPECT_EQ(RecordOf("<big5-1@example.tw>").Subject, "會議通知");
  const TIndexRecord names = RecordOf("<names-1@example.org>");
  // A display name that looks like an address stays inside the quotes; only the address in angle
  // brackets is read as the sender.
  EXPECT_EQ(names.SenderText, "\"boss@company.com <boss@company.com>\" <attacker@evil.example>");
  EXPECT_EQ(names.ReplyTo, "\"Jürgen\" <juergen@example.org>");
  EXPECT_EQ(names.To,
            "\"Müller, Hans\" <hans@example.org>, \"Support <help>\" <support@example.org>");
  const TIndexRecord cron = RecordOf("<cron-1@host>");
  EXPECT_EQ(cron.SenderText, "root");
  // The subject keeps its trailing "; " as sent.
  EXPECT_EQ(cron.Subject, "Cron <root@host> run-parts /etc/cron.daily; ");
  // The date with a Portuguese day name, written in the program's own form.
  EXPECT_EQ(QString::fromStdString(cron.Date),
            QDateTime(QDate(2002, 11, 14), QTime(11, 36, 12), Qt::UTC)
                .toLocalTime()
                .toString("yyyy-MM-dd HH:mm:ss"));

  // The stored bodies: UTF-8, whatever charset each part came in.
  EXPECT_EQ(BodyOf("<koi8r-1@example.ru>"),
            (std::vector<std::string>{"Добрый день!", "Как дела?"}));
  EXPECT_TRUE(Holds(BodyOf("<sjis-1@example.jp>"), "資料を送ります。"));
  EXPECT_TRUE(Holds(BodyOf("<jis-1@example.jp>"), "明日の会議は十時からです。"));
  EXPECT_TRUE(Holds(BodyOf("<gb-1@example.cn>"), "邮件没有送达。"));
  const std::vector<std::string> mixed = BodyOf("<mixed-1@example.pl>");
  EXPECT_TRUE(Holds(mixed, "Grüße aus Köln"));
  EXPECT_TRUE(Holds(mixed, "Zażółć gęślą jaźń"));
  EXPECT_TRUE(Holds(mixed, "Café Müller"));
  const std::vector<std::string> wide = BodyOf("<utf16-1@example.org>");
  EXPECT_TRUE(Holds(wide, "Hello, Ωmega"));
  EXPECT_TRUE(Holds(wide, "second line"));
  EXPECT_TRUE(Holds(wide, "beforeafter"));
  // The Korean HTML says it is UTF-8 now.
  const TIndexRecord korean = RecordOf("<ks-1@example.kr>");
  EXPECT_EQ(korean.MessageType, "HTML");
  // The HTML file is read whole: its charset declaration must now say utf-8, with the old one
  // gone.
  const std::string html = ReadWholeFile(korean.MessageFileName);
  EXPECT_NE(html.find("charset=utf-8"), std::string::npos) << html;
  EXPECT_EQ(html.find("ks_c_5601"), std::string::npos) << html;
  EXPECT_NE(html.find("<p>안녕하세요.</p>"), std::string::npos) << html;
  // The uuencoded attachment is saved decoded.
  const std::vector<std::string> attachments =
      ReadLineFile(RecordOf("<uue-1@example.org>").AttachList).value_or(std::vector<std::string>{});
  ASSERT_EQ(attachments.size(), 1u);
  // Saved decoded: 512 bytes.
  EXPECT_EQ(ReadWholeFile(attachments[0]).size(), 512u);

  // The list and the preview.
  QTreeWidgetItem* account = ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0);
  ASSERT_NE(account, nullptr);
  // Selecting the account's IN folder fills messageList with its eleven messages.
  for (int i = 0; i < account->childCount(); ++i) {
    if (account->child(i)->text(0) == "IN")
      ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(account->child(i));
  }
  const QAbstractItemModel* model = ControlOf<QTreeView>(form, "messageList")->model();
  ASSERT_EQ(model->rowCount(), 11);
  // The subject column is found through MessageColumnPosition, not a fixed index.
  const int subject_column = MessageColumnPosition(mcSubject);
  // Selects the row showing subject and reads the plain-text view when visible, else the HTML
  // view, so both kinds of body are compared as plain text.
  const auto preview_of = [&](const QString& subject) {
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, subject_column).data().toString() != subject) continue;
      form.FolderView().SelectRowAtPosition(row);
      return ControlOf<QTextBrowser>(form, "bodyView")->isVisibleTo(&form)
                 ? ControlOf<QTextBrowser>(form, "bodyView")->toPlainText()
                 : ControlOf<QTextBrowser>(form, "htmlView")->toPlainText();
    }
    ADD_FAILURE() << "no row shows " << subject.toStdString();
    return QString();
  };
  // The plain-text preview keeps the body's line breaks, with a newline after the last line.
  EXPECT_EQ(preview_of("Привет из Москвы"), "Добрый день!\nКак дела?\n");
  EXPECT_TRUE(preview_of("邮件传输失败！").contains("邮件没有送达。"));
  EXPECT_TRUE(preview_of("お知らせ").contains("明日の会議は十時からです。"));
  EXPECT_TRUE(preview_of("Zażółć gęślą jaźń").contains("Grüße aus Köln\n"));
  EXPECT_TRUE(preview_of("회의 일정").contains("안녕하세요."));
  EXPECT_TRUE(preview_of("Wide text").contains("Hello, Ωmega"));
  EXPECT_TRUE(preview_of("會議通知").contains("明天上午十點開會。"));
}

// Reads one sample message from the test data folder by file name.
std::string SampleMessage(const char* name) {
  return ReadWholeFile(std::string(TORVANE_TEST_DATA) + "/mail/" + name);
}

// Joins the stored lines with a newline after each, so Count can search across line ends.
std::string BodyText(const TIndexRecord& record) {
  std::string text;
  for (const std::string& line :
       ReadLineFile(record.MessageFileName).value_or(std::vector<std::string>{})) {
    text += line + "\n";
  }
  return text;
}

// Counts matches, overlapping ones included, as each search resumes one past the last match's
// start: "aa" in "aaa" counts 2.
std::size_t Count(const std::string& text, const std::string& words) {
  std::size_t count = 0;
  for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
    ++count;
  }
  return count;
}

// Mail as Python's email package writes it, fetched from dovecot: an HTML alternative is
// stored once, as HTML; a message forwarded inline is stored with its text under a heading
// and its attachment saved. The same shapes in other charsets are stored as UTF-8: a KOI8-R
// alternative, an ISO-8859-2 note forwarding a Shift_JIS message inline.
class CheckDovecotShapesTest : public CheckDovecotTest {
 protected:
  // Four messages; records 0 to 3 follow this order.
  std::vector<std::string> Messages() const override {
    return {SampleMessage("python_alternative.eml"), SampleMessage("python_inline_forward.eml"),
            SampleMessage("charset_alternative_koi8r.eml"),
            SampleMessage("charset_inline_forward_sjis.eml")};
  }
};

TEST_F(CheckDovecotShapesTest, AlternativesAndInlineForwardsAreStoredAsTheyAreRead) {
  ConfigureAccount();
  StartMainWindow();
  WaitForCheck();

  const std::vector<TIndexRecord> records = Records();
  ASSERT_EQ(records.size(), 4u) << server_.Log();
  EXPECT_EQ(records[0].MessageType, "HTML");
  const std::string alternative = BodyText(records[0]);
  // A count of 1 shows the alternative was stored once, not as both its text and its HTML part.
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
  // Forwarded headers become lines ending in <br>, and no raw MIME header survives, hence the
  // Content-Type count of 0.
  EXPECT_EQ(Count(forward, "Subject: Minutes of the meeting<br>"), 1u) << forward;
  EXPECT_EQ(Count(forward, "the minutes are attached."), 1u) << forward;
  EXPECT_EQ(Count(forward, "Content-Type"), 0u) << forward;

  EXPECT_EQ(records[2].Subject, "Отчёт за квартал");
  EXPECT_EQ(records[2].MessageType, "HTML");
  const std::string koi8 = BodyText(records[2]);
  EXPECT_EQ(Count(koi8, "Отчёт за квартал <b>готов</b>."), 1u) << koi8;
  EXPECT_EQ(Count(koi8, "Смотрите таблицу."), 1u) << koi8;
  // The charset declaration is rewritten exactly once, with no koi8 left.
  EXPECT_EQ(Count(koi8, "charset=utf-8"), 1u) << koi8;
  EXPECT_EQ(Count(koi8, "koi8"), 0u) << koi8;

  EXPECT_EQ(records[3].Subject, "Fwd: 会議の資料");
  EXPECT_EQ(records[3].MessageType, "HTML");
  // The Shift_JIS forward has no attachment.
  EXPECT_EQ(records[3].FileCount, "0");
  const std::string sjis = BodyText(records[3]);
  EXPECT_EQ(Count(sjis, "Przesyłam dalej. Zażółć gęślą jaźń.<br>"), 1u) << sjis;
  EXPECT_EQ(Count(sjis, "From: 山田太郎 &lt;taro@example.jp&gt;<br>"), 1u) << sjis;
  EXPECT_EQ(Count(sjis, "Subject: 会議の資料<br>"), 1u) << sjis;
  EXPECT_EQ(Count(sjis, "<p>資料を<b>送ります</b>。</p>"), 1u) << sjis;
  // Only the HTML form of the forwarded text is kept, with its bold tags; its plain-text form is
  // absent.
  EXPECT_EQ(Count(sjis, "資料を送ります。"), 0u) << sjis;
  EXPECT_EQ(Count(sjis, "Shift_JIS"), 0u) << sjis;
}

}  // namespace
