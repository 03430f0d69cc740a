/*
 * Tests the helpers that build replies, forwards and redirects. They cover account labels and
 * lookups from settings, subject prefixes, recipient choice, line wrapping and quoting, and
 * reading index, header, body and attachment-list files. The open mode chosen from a read value
 * and the spam-report body are also checked. AccountsFixture stores three accounts under
 * "MailUser/<n>/" keys in a SettingsStore. StoreFilesFixture gives each test a temporary
 * directory, a shared IndexLock and a helper that turns fixed record fields into index lines.
 */
#include "compose/reply_builder.h"

#include <QFont>
#include <QFontMetrics>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/mx_exception.h"
#include "store/account_settings.h"
#include "store/index_lock.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/settings_store.h"
#include "tests/support/sample_record.h"

namespace {

// Three accounts: "Home", "Work" and "Club".
class AccountsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* names[] = {"Home", "Work", "Club"};
    const char* reals[] = {"Ann Home", "Ann Work", "Ann Club"};
    const char* addresses[] = {"ann@home.example", "ann@work.example", "ann@club.example"};
    for (int n = 0; n < 3; ++n) {
      const QString prefix = QStringLiteral("MailUser/%1/").arg(n);
      settings.WriteString(prefix + "AccountName", names[n]);
      settings.WriteString(prefix + "RealName", reals[n]);
      settings.WriteString(prefix + "ReturnAddress", addresses[n]);
    }
    // The count is set below the number of stored accounts on purpose, so the tests show whether
    // stored accounts past the count are still used.
    settings.WriteInteger("MailUserCount", 2);
  }
  SettingsStore settings;
};

// All three items come back although the count says 2, so listing follows the stored keys, not the
// count.
TEST_F(AccountsFixture, AccountItemsInAccountOrder) {
  EXPECT_EQ(AccountItems(settings),
            QStringList({"Ann Home <ann@home.example>", "Ann Work <ann@work.example>",
                         "Ann Club <ann@club.example>"}));
  settings.DeleteKey("MailUser/1/RealName");
  // With the real name gone, the item keeps the address and puts "Error" in the name's place.
  EXPECT_EQ(AccountItemText(settings, 1), "Error <ann@work.example>");
  // A count that hides accounts which are stored hides none of them.
  settings.WriteInteger("MailUserCount", -1);
  EXPECT_EQ(AccountItems(settings).size(), 3);
  RemoveAccountKeys(settings, 2);
  RemoveAccountKeys(settings, 1);
  RemoveAccountKeys(settings, 0);
  // Once every account's keys are removed the list is empty, even with the negative count.
  EXPECT_TRUE(AccountItems(settings).isEmpty());
}

TEST_F(AccountsFixture, AccountByNameComparesExactly) {
  // Names match case-sensitively: "club" finds nothing and gives -1, like an unknown name.
  EXPECT_EQ(AccountIndexByName(settings, "Club"), 2);
  EXPECT_EQ(AccountIndexByName(settings, "Home"), 0);
  EXPECT_EQ(AccountIndexByName(settings, "club"), -1);
  EXPECT_EQ(AccountIndexByName(settings, "Nowhere"), -1);
}

TEST_F(AccountsFixture, AccountByFromTextFindsTheAccountOfItsAddress) {
  EXPECT_EQ(AccountIndexForFromText(settings, "Ann Club <ann@club.example>"), 2);
  // An address that no account owns falls back to index 0, not -1.
  EXPECT_EQ(AccountIndexForFromText(settings, "someone@else.example"), 0);
  EXPECT_EQ(AccountIndexForFromText(settings, "ANN@CLUB.EXAMPLE"), 2);  // any letter case
  // An address that merely holds another is not it.
  EXPECT_EQ(AccountIndexForFromText(settings, "Jo <joann@club.example>"), 0);
  RemoveAccountKeys(settings, 2);
  // With account 2's keys gone, its old address no longer matches and falls back to 0.
  settings.WriteInteger("MailUserCount", 1);
  EXPECT_EQ(AccountIndexForFromText(settings, "Ann Club <ann@club.example>"), 0);
}

TEST_F(AccountsFixture, ResentFromNamesTheAccountsAddress) {
  EXPECT_EQ(ResentFromLine(settings, 1), "Resent-From: ann@work.example");
  // An index with no stored account gives "ERROR" in place of the address.
  EXPECT_EQ(ResentFromLine(settings, 7), "Resent-From: ERROR");
}

// The mark is searched case-insensitively as a plain substring, so "before:" holds "re:" and is
// left alone. "Fw:" lacks "fwd:" and still gets the prefix.
TEST(ReplySubjectTest, PrefixUnlessTheMarkOccursAnywhere) {
  const struct {
    TReplyKind kind;
    const char* subject;
    const char* expected;
  } cases[] = {
      {TReplyKind::Reply, "lunch", "Re: lunch"},
      {TReplyKind::Reply, "RE: lunch", "RE: lunch"},
      {TReplyKind::Reply, "Fwd: Re: plans", "Fwd: Re: plans"},
      {TReplyKind::Reply, "before: x", "before: x"},  // a word ending in "re" and a colon
      {TReplyKind::Reply, "", "Re: "},
      {TReplyKind::Forward, "lunch", "Fwd: lunch"},
      {TReplyKind::Forward, "Fw: lunch", "Fwd: Fw: lunch"},
      {TReplyKind::Forward, "FWD: lunch", "FWD: lunch"},
      {TReplyKind::Forward, "Re: lunch", "Fwd: Re: lunch"},
      {TReplyKind::Redirect, "lunch", "lunch"},  // sent on as it is
      {TReplyKind::Redirect, "x fwd: y", "x fwd: y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplySubject(c.kind, c.subject), c.expected) << c.subject;
  }
}

TEST(ReplyRecipientTest, ReplyToUnlessEmpty) {
  // Only the exact text "EMPTY" falls back to the sender; lowercase "empty" is taken as a reply
  // address.
  EXPECT_EQ(ReplyRecipient("EMPTY", "Bob <bob@example.org>"), "Bob <bob@example.org>");
  EXPECT_EQ(ReplyRecipient("list@example.org", "Bob <bob@example.org>"), "list@example.org");
  EXPECT_EQ(ReplyRecipient("empty", "bob"), "empty");
}

TEST(RedirectFromTextTest, SenderByWayOfTheAccount) {
  EXPECT_EQ(RedirectFromText("Bob <bob@example.org>", "Ann <ann@home.example>"),
            "Bob <bob@example.org> (by way of Ann <ann@home.example>)");
}

TEST(WrapLinesTest, LongLinesBreakAtWordsAndEveryPieceIsQuoted) {
  QFont font;
  font.setPointSize(8);
  const QFontMetrics metrics(font);
  const QString word = QStringLiteral("word");
  QString long_line;
  for (int i = 0; i < 40; ++i) long_line += (i ? " " : "") + word;
  // The box is four words wide plus two pixels, so the 40-word line must break into several
  // pieces.
  const int width = metrics.horizontalAdvance(QStringLiteral("word word word word")) + 2;

  const QStringList wrapped = WrapLines({long_line, QString(), "short"}, font, width);
  // At least four entries: two or more pieces from the long line, then the blank line and "short".
  ASSERT_GE(wrapped.size(), 4);
  // The pieces give back the line's words in order, and none is wider than the box.
  QStringList words;
  // The last two entries are the untouched blank and short lines, so only the long line's pieces
  // are checked here.
  for (int i = 0; i < wrapped.size() - 2; ++i) {
    EXPECT_LE(metrics.horizontalAdvance(wrapped[i]), width) << wrapped[i].toStdString();
    // Empty parts are skipped so spaces dropped or kept at piece edges do not change the rebuilt
    // word list.
    words += wrapped[i].split(' ', Qt::SkipEmptyParts);
  }
  EXPECT_EQ(words.join(' '), long_line);
  EXPECT_EQ(wrapped[wrapped.size() - 2], QString());
  EXPECT_EQ(wrapped.last(), "short");

  const QStringList quoted = QuotedBody(TReplyKind::Reply, wrapped);
  ASSERT_EQ(quoted.size(), wrapped.size());
  // Reply quoting prefixes every line with "> ", the empty one included.
  for (int i = 0; i < quoted.size(); ++i) EXPECT_EQ(quoted[i], "> " + wrapped[i]);
  EXPECT_EQ(QuotedBody(TReplyKind::Redirect, wrapped), wrapped);
}

TEST(WrapLinesTest, EmptyBodyAndTinyWidth) {
  QFont font;
  EXPECT_TRUE(WrapLines({}, font, 100).isEmpty());
  EXPECT_TRUE(QuotedBody(TReplyKind::Forward, {}).isEmpty());
  // No room at all still gives every character, none lost.
  const QStringList pieces = WrapLines({"abc"}, font, -20);
  EXPECT_EQ(pieces.join(QString()), "abc");
}

class StoreFilesFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  std::string Path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
  // Every field but folder, read value, base, file count and attach list is fixed. Two calls with
  // the same arguments give identical lines, so tests can compare file lines with freshly built
  // ones.
  static std::string Record(const char* folder, const char* read, const char* base,
                            const char* file_count = "0", const char* attach_list = nullptr) {
    TIndexRecord record = torvane_test::ReceivedSampleRecord("Subject", base);
    record.Folder = folder;
    record.MessageID = "<id@x>";
    record.UIDL = "UIDL1";
    record.InternalID = "HASH";
    record.Read = read;
    record.Date = "Date";
    record.SenderText = "Bob";
    record.To = "ann@home";
    record.UnixTime = "1000";
    record.Size = "1 KB";
    record.FileCount = file_count;
    if (attach_list != nullptr) record.AttachList = attach_list;
    return BuildRecordLine(record);
  }
  QTemporaryDir dir;
  // Store calls take this lock. Each test checks it is not held after the calls return, on both
  // the success and the failure paths.
  IndexLock busy;
};

TEST_F(StoreFilesFixture, OpeningMarksTheLastMatchingRecordRead) {
  const std::string index = Path("Home.idx");
  // Two records share base "/s/BB" so the test shows which of them is chosen.
  WriteLineFile(index, {Record("IN", "0", "/s/AA"), Record("IN", "0", "/s/BB"),
                        Record("TRASH", "0", "/s/BB")});
  // The message path is the base plus ".msg"; only the later TRASH record's read value turns to
  // "1".
  EXPECT_TRUE(MarkOpenedMessageRead(busy, index, "/s/BB.msg"));
  EXPECT_FALSE(busy.Held());
  const auto lines = ReadLineFileOrThrow(index);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Record("IN", "0", "/s/AA"));
  EXPECT_EQ(lines[1], Record("IN", "0", "/s/BB"));
  EXPECT_EQ(lines[2], Record("TRASH", "1", "/s/BB"));

  EXPECT_FALSE(MarkOpenedMessageRead(busy, index, "/s/CC.msg"));
  // A missing index gives false and is not created by the attempt.
  EXPECT_FALSE(MarkOpenedMessageRead(busy, Path("missing.idx"), "/s/AA.msg"));
  EXPECT_FALSE(FileExists(Path("missing.idx")));
  EXPECT_FALSE(busy.Held());
}

TEST_F(StoreFilesFixture, AttachedFilesOfASentMessage) {
  const std::string index = Path("Home.idx");
  const std::string list = Path("AA.atc");
  WriteLineFile(list, {"/home/ann/a.pdf", "/home/ann/b c.txt"});
  // AA lists two files in its attach list; BB has a count of 0. CC names a list file that does not
  // exist.
  WriteLineFile(index, {Record("OUT", "3", "/s/AA", "2", list.c_str()), Record("OUT", "3", "/s/BB"),
                        Record("OUT", "4", "/s/CC", "1", Path("gone.atc").c_str())});
  // The list file's lines are joined with ';' in file order.
  EXPECT_EQ(StoredAttachmentsText(busy, index, "/s/AA.msg"), "/home/ann/a.pdf;/home/ann/b c.txt");
  EXPECT_EQ(StoredAttachmentsText(busy, index, "/s/BB.msg"), "");
  EXPECT_EQ(StoredAttachmentsText(busy, index, "/s/CC.msg"), "");  // list file is gone
  EXPECT_EQ(StoredAttachmentsText(busy, index, "/s/DD.msg"), "");
  EXPECT_EQ(StoredAttachmentsText(busy, Path("none.idx"), "/s/AA.msg"), "");
  EXPECT_FALSE(busy.Held());
}

TEST_F(StoreFilesFixture, StoredHeaderLinesLeaveOutBlankLines) {
  const std::string header = Path("AA.hdr");
  // The tab-led continuation line is kept; the empty and space-only lines are dropped.
  WriteLineFile(header,
                {"Received: from a by b", "\tid 42", "Message-ID: <1@x>", "", "  ", "X-Other: y"});
  EXPECT_EQ(StoredHeaderLines(header),
            (std::vector<std::string>{"Received: from a by b", "\tid 42", "Message-ID: <1@x>",
                                      "X-Other: y"}));
  // A missing header file gives an empty result rather than an error, unlike the body read below.
  EXPECT_TRUE(StoredHeaderLines(Path("none.hdr")).empty());
}

TEST_F(StoreFilesFixture, BodyLinesOfATextFile) {
  const std::string text = Path("AA.txt");
  WriteLineFile(text, {"first", "", "third"});
  // Empty lines inside the body are kept.
  EXPECT_EQ(ReadBodyLines(text), QStringList({"first", "", "third"}));
  WriteLineFile(text, {});
  EXPECT_TRUE(ReadBodyLines(text).isEmpty());
  EXPECT_THROW(ReadBodyLines(Path("none.txt")), EMxException);
}

TEST(OpenModeTest, ByReadValue) {
  // Read values 0 and 1 open as received, 3 as sent and 4 as draft; 2 falls to Other.
  EXPECT_EQ(OpenModeForRead(0), TOpenMode::Received);
  EXPECT_EQ(OpenModeForRead(1), TOpenMode::Received);
  EXPECT_EQ(OpenModeForRead(3), TOpenMode::Sent);
  EXPECT_EQ(OpenModeForRead(4), TOpenMode::Draft);
  EXPECT_EQ(OpenModeForRead(2), TOpenMode::Other);
}

TEST(SpamReportBodyTest, SignedWithTheRealName) {
  const QStringList body = SpamReportBody("Ann Club");
  ASSERT_EQ(body.size(), 9);
  EXPECT_EQ(body.first(), "The files attached to this message are the Body and the Header");
  // The third line is a lone newline string, not an empty line.
  EXPECT_EQ(body[2], "\n");
  EXPECT_EQ(body.last(), "Ann Club");
}

}  // namespace
