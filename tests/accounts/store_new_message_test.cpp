// Storing a received message: the attachment names in the shared attachment folder, the
// worker's preparation (scratch file digest, text parts unfolded, attachments saved), the
// record built from the message, and the error log entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLocale>

#include <functional>
#include <limits>
#include <ostream>

#include <string>
#include <vector>

#include "accounts/check_job.h"
#include "accounts/store_new_message.h"
#include "mail/mx_message.h"
#include "store/error_log.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/received_fields.h"
#include "store/record_splitter.h"
#include "tests/mail/message_test_support.h"
#include "tests/support/temp_folder.h"

namespace {

// Concatenates text the given number of times; zero or fewer gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// existing lists files created in the folder before the call. expected is the bare name
// FreeAttachmentName returns, not a path.
struct NameCase {
  const char* name;
  std::string file_name;
  std::vector<std::string> existing;
  std::string expected;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class AttachmentNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(AttachmentNameTest, FreeName) {
  TempFolder folder;
  // Each taken name is made a real file, since FreeAttachmentName checks the folder itself.
  for (const auto& name : GetParam().existing) WriteLineFile(folder / name, {"x"});
  EXPECT_EQ(FreeAttachmentName(folder.Path(), GetParam().file_name), GetParam().expected);
}

// The table pins the naming rules. A taken name gets "(n)" before its last dot, counting up from
// 1. Folder parts after '/' or '\\' are dropped, and an empty, ".." or folder-only name falls back
// to "attachment". Each control byte becomes '_', including the NUL kept by the explicit length
// 12. The listed bidi controls are removed, while right-to-left letters stay.
INSTANTIATE_TEST_SUITE_P(
    Names, AttachmentNameTest,
    ::testing::Values(
        NameCase{"Free", "report.pdf", {}, "report.pdf"},
        NameCase{"Taken", "report.pdf", {"report.pdf"}, "report(1).pdf"},
        NameCase{"TwoTaken", "report.pdf", {"report.pdf", "report(1).pdf"}, "report(2).pdf"},
        NameCase{"LastDot", "a.tar.gz", {"a.tar.gz"}, "a.tar(1).gz"},
        NameCase{"NoExtension", "notes", {"notes"}, "notes(1)"},
        NameCase{"FolderPartDropped", "../../etc/passwd", {}, "passwd"},
        NameCase{"WindowsFolderPartDropped", "C:\\docs\\plan.txt", {}, "plan.txt"},
        NameCase{"Empty", "", {}, "attachment"}, NameCase{"ParentFolder", "..", {}, "attachment"},
        NameCase{"FolderOnly", "docs/", {}, "attachment"},
        // An encoded line break in a name must not split the attachment list.
        NameCase{"ControlCharacters", std::string("a\r\nb\tc\0d.pdf", 12), {}, "a__b_c_d.pdf"},
        // Bidi controls would show "photo\u202Egpj.scr" as "photorcs.jpg".
        NameCase{"BidiOverride", "photo\xE2\x80\xAEgpj.scr", {}, "photogpj.scr"},
        NameCase{"EveryBidiControl",
                 "a"
                 "\xE2\x80\xAA"
                 "b"
                 "\xE2\x80\xAB"
                 "c"
                 "\xE2\x80\xAC"
                 "d"
                 "\xE2\x80\xAD"
                 "e"
                 "\xE2\x81\xA6"
                 "f"
                 "\xE2\x81\xA7"
                 "g"
                 "\xE2\x81\xA8"
                 "h"
                 "\xE2\x81\xA9"
                 "i"
                 "\xE2\x80\x8E"
                 "j"
                 "\xE2\x80\x8F"
                 "k"
                 "\xD8\x9C"
                 ".txt",
                 {},
                 "abcdefghijk.txt"},
        NameCase{"RightToLeftLettersStay",
                 "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt",
                 {},
                 "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt"},
        NameCase{"TooLongKeepsExtension",
                 std::string(300, 'x') + ".pdf",
                 {},
                 std::string(251, 'x') + ".pdf"},
        NameCase{"TooLongCutAtWholeCharacters",
                 Repeat("\xC3\xA9", 200) + ".txt",
                 {},
                 Repeat("\xC3\xA9", 125) + ".txt"},
        NameCase{"TooLongAndTaken",
                 std::string(300, 'x') + ".pdf",
                 {std::string(251, 'x') + ".pdf"},
                 std::string(248, 'x') + "(1).pdf"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// A message with a text part and an attachment "report.pdf", as the reader leaves it.
void FillMultipart(TMxMessage& message, const std::string& attachment_file) {
  // The attachment's source is the file given; Filename is the name it should be saved under in
  // the attachment folder.
  message.Subject = "Report";
  message.MessageId = "<r@example.com>";
  message.From.SetText("Ann <ann@example.com>");
  message.Body = {"Intro"};
  message.MessageParts.NewText(TStringList{"Part line 1", "Part line 2"});
  TMxAttachment& attachment = message.MessageParts.NewAttachment(attachment_file);
  attachment.Filename = "report.pdf";
}

// report.pdf is already taken, so the attachment is saved as report(1).pdf with the source's
// bytes, and the older file keeps its own content.
TEST(PrepareReceivedMessageTest, TextPartsUnfoldedAndAttachmentsSavedUnderFreeNames) {
  TempFolder home;
  WriteLineFile(home / "source.bin", {"PDF bytes"});
  ForceFolder(home / "attach");
  WriteLineFile(home / "attach/report.pdf", {"an older file"});
  TMxMessage message;
  FillMultipart(message, home / "source.bin");

  // A fresh IndexLock is handed to the store; nothing else holds it here.
  IndexLock busy;
  TMailStore store(home.Path(), "work", busy);
  const TPreparedMessage prepared = PrepareReceivedMessage(message, store);
  // The digest is 64 upper-case hex characters. The scratch file named after the account ("work")
  // under MAIL is gone once preparation ends.
  EXPECT_EQ(prepared.Digest.size(), 64u);
  EXPECT_EQ(prepared.Digest.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_FALSE(FileExists(home / "MAIL/workmsg.tmp"));
  // The text parts' lines are appended after the message's own body lines, in part order.
  EXPECT_EQ(message.Body, (TStringList{"Intro", "Part line 1", "Part line 2"}));
  ASSERT_EQ(prepared.AttachmentPaths.size(), 1u);
  EXPECT_EQ(prepared.AttachmentPaths[0], home / "attach/report(1).pdf");
  EXPECT_EQ(ReadLineFile(prepared.AttachmentPaths[0]).value(),
            std::vector<std::string>{"PDF bytes"});
  EXPECT_EQ(ReadLineFile(home / "attach/report.pdf").value(),
            std::vector<std::string>{"an older file"});

  // The record: 18 fields, one attachment, the list file written by the store.
  TMessageToStore stored = BuildReceivedMessage(message, prepared, TReceivedInfo{});
  // StoreNew writes the files and returns the record line. Here it splits into 18 fields with
  // FileCount "1", one more than the 17 of a record without attachments in ReceivedRecordTest.
  const std::string line = store.StoreNew(std::move(stored));
  TBrkApart splitter;
  const TIndexRecord record = ParseRecordLine(splitter, line);
  EXPECT_EQ(SplitRecordLine(splitter, line).size(), 18u);
  EXPECT_EQ(record.FileCount, "1");
  // AttachList names a file whose lines are the saved attachment paths, in order.
  EXPECT_EQ(ReadLineFile(record.AttachList).value(), prepared.AttachmentPaths);
}

// The body is chosen by the message's own multipart type, not by the one the writer gives
// it while the digest is taken: a mixed message of text parts alone keeps them all, an
// alternative one its richest part.
TEST(PrepareReceivedMessageTest, TheBodyFollowsTheMessagesOwnMultipartType) {
  const struct {
    const char* type;
    TStringList body;
    bool html;
  } cases[] = {
      {"multipart/mixed", {"<div>", "first<br>", "</div>", "<p>second</p>"}, true},
      {"multipart/alternative", {"<p>second</p>"}, true},
  };
  // Each case gets its own folder and store, so scratch files and saved attachments do not carry
  // over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TempFolder home;
    IndexLock busy;
    TMailStore store(home.Path(), "work", busy);
    TMxMessage message;
    message.Headers.Add(std::string("Content-Type: ") + c.type + "; boundary=b");
    // The Content-Type header must be processed before the parts are added, so the message's own
    // multipart type is set when PrepareReceivedMessage runs.
    message.ProcessHeaders();
    message.MessageParts.NewText(TStringList{"first"}).SetContentType("text/plain");
    message.MessageParts.NewText(TStringList{"<p>second</p>"}).SetContentType("text/html");
    const TPreparedMessage prepared = PrepareReceivedMessage(message, store);
    // Mixed keeps both parts, with the plain one wrapped in HTML markup; alternative keeps only
    // the HTML part. Both give an HTML body.
    EXPECT_EQ(message.Body, c.body);
    EXPECT_EQ(prepared.HtmlBody, c.html);
  }
}

// Received mail as it is stored: the message type follows what the message says its body
// is (markup quoted in plain text stays text), an invitation keeps its readable text as the
// body and its calendar once as a file, and a wide single part has no empty first line.
TEST(PrepareReceivedMessageTest, RealMailIsStoredAsTheTypeItSaysWithItsReadableText) {
  const struct {
    const char* fixture;
    const char* type;
    std::vector<std::string> first_lines;
    std::vector<std::string> attachments;
  } cases[] = {
      {"list_quoting_html.eml",
       "TEXT",
       {"Your page starts like this:", "", "  <html>", "  <head>",
        "  <!-- the title below is never shown -->", "  <title>Caf\xC3\xA9 menu</title>"},
       {}},
      {"html_without_mime.eml", "HTML", {"<!DOCTYPE html>", "<html>"}, {}},
      {"invitation_plain_calendar.eml",
       "TEXT",
       {"When: Tuesday, 12 March 2024 14:00-15:00 (UTC)", "Where: Room 4"},
       {"attachment.ics"}},
      {"invitation_with_ics.eml",
       "TEXT",
       {"You have been invited to the following event."},
       {"invite.ics"}},
      {"enriched_alternative.eml", "TEXT", {"The build is green again."}, {"attachment.txt"}},
      {"enriched_only.eml",
       "TEXT",
       {"The meeting moved to Room 7, same time.", "", "  Room 7", "  Second floor"},
       {}},
      {"single_part_utf16.eml",
       "TEXT",
       {"Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln",
        "zweite Zeile"},
       {}},
      {"single_part_utf7.eml",
       "TEXT",
       {"Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln",
        "zweite Zeile"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempFolder home;
    IndexLock busy;
    TMailStore store(home.Path(), "work", busy);
    TMxMessage message;
    // Each fixture goes through the test reader in its wire form, as a received message would.
    message_test::Reader reader(message_test::WireForm(message_test::Fixture(c.fixture)));
    reader.Read(message);
    const TPreparedMessage prepared = PrepareReceivedMessage(message, store);
    TMessageToStore stored = BuildReceivedMessage(message, prepared, TReceivedInfo{});
    EXPECT_EQ(stored.Record.MessageType, c.type);
    // Only the leading body lines are compared, so longer bodies still pass.
    ASSERT_GE(stored.BodyLines.size(), c.first_lines.size());
    EXPECT_EQ(std::vector<std::string>(stored.BodyLines.begin(),
                                       stored.BodyLines.begin() + c.first_lines.size()),
              c.first_lines);
    std::vector<std::string> names;
    for (const std::string& path : prepared.AttachmentPaths) {
      // With no '/' in the path, npos + 1 wraps to 0 and the whole path is kept.
      names.push_back(path.substr(path.rfind('/') + 1));
    }
    EXPECT_EQ(names, c.attachments);
  }
}

struct RecordCase {
  const char* name;
  // setup changes the default message and receive info before the build; check then asserts on the
  // built result.
  std::function<void(TMxMessage&, TReceivedInfo&)> setup;
  std::function<void(const TMessageToStore&)> check;
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

class ReceivedRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ReceivedRecordTest, Built) {
  TMxMessage message;
  message.Subject = "Hello";
  message.MessageId = "<id@example.com>";
  message.From.SetText("Ann <ann@example.com>");
  message.Recipients.SetEMailAddresses("bob@example.com");
  message.Body = {"Plain text."};
  message.Headers.Add("Subject: Hello");
  TReceivedInfo info;
  info.UidlSupported = true;
  info.MessageUIDL = "uid-7";
  // 300 octets are recorded as a Size of "1" in the Plain case.
  info.SizeOctets = 300;
  GetParam().setup(message, info);
  TPreparedMessage prepared;
  // The fixed digest becomes InternalID and, when UIDL is not supported, also the UIDL.
  prepared.Digest = std::string(64, 'A');
  const TMessageToStore stored = BuildReceivedMessage(message, prepared, info);
  GetParam().check(stored);
  // Every record splits back into its fields.
  TMessageToStore complete = stored;
  // Fills the file-name fields from the base path, the HTML flag and an attachment count of 0, so
  // the full line can be built and split; every case gives 17 fields.
  CompleteRecordFileNames(complete.Record, "/m/BASE", complete.Html, 0);
  TBrkApart splitter;
  EXPECT_EQ(SplitRecordLine(splitter, BuildRecordLine(complete.Record)).size(), 17u);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ReceivedRecordTest,
    ::testing::Values(
        RecordCase{"Plain", [](TMxMessage&, TReceivedInfo&) {},
                   [](const TMessageToStore& s) {
                     EXPECT_EQ(s.Record.Folder, "IN");
                     EXPECT_EQ(s.Record.MessageID, "<id@example.com>");
                     EXPECT_EQ(s.Record.UIDL, "uid-7");
                     EXPECT_EQ(s.Record.InternalID, std::string(64, 'A'));
                     EXPECT_EQ(s.Record.Read, "0");
                     EXPECT_EQ(s.Record.SenderText, "Ann <ann@example.com>");
                     // With no Reply-To given, the field holds "EMPTY".
                     EXPECT_EQ(s.Record.ReplyTo, "EMPTY");
                     EXPECT_EQ(s.Record.To, "bob@example.com");
                     EXPECT_EQ(s.Record.DeleteFromServer, "0");
                     EXPECT_EQ(s.Record.Size, "1");
                     EXPECT_EQ(s.Record.MessageType, "TEXT");
                     EXPECT_FALSE(s.Html);
                     EXPECT_EQ(s.BodyLines, std::vector<std::string>{"Plain text."});
                   }},
        RecordCase{"SubjectLineFeedBecomesBlank",
                   [](TMxMessage& m, TReceivedInfo&) { m.Subject = "Two\nlines"; },
                   [](const TMessageToStore& s) { EXPECT_EQ(s.Record.Subject, "Two lines"); }},
        RecordCase{"MissingValuesTakePlaceholders",
                   [](TMxMessage& m, TReceivedInfo& info) {
                     // Clearing each value shows the placeholder the record takes for it.
                     m.Subject.clear();
                     m.MessageId.clear();
                     m.Headers.Clear();
                     m.From = TMxEMailAddressItem();
                     m.Recipients.Clear();
                     info.MessageUIDL.clear();
                   },
                   [](const TMessageToStore& s) {
                     EXPECT_EQ(s.Record.Subject, "No Subject");
                     EXPECT_EQ(s.Record.MessageID, "No Message ID");
                     EXPECT_EQ(s.Record.UIDL, "No UIDL");
                     EXPECT_EQ(s.Record.SenderText, "No From Address");
                     EXPECT_EQ(s.Record.To, "No Email Address");
                   }},
        RecordCase{"WithoutMessageIdTheHeaderDigestNamesIt",
                   [](TMxMessage& m, TReceivedInfo&) { m.MessageId.clear(); },
                   [](const TMessageToStore& s) {
                     // Without a Message-ID, the record names the message by the digest of the
                     // header lines it stores.
                     EXPECT_EQ(s.Record.MessageID, "Header digest " + HeaderDigest(s.HeaderLines));
                   }},
        RecordCase{"ALongMessageIdIsStoredAsItsDigest",
                   [](TMxMessage& m, TReceivedInfo&) { m.MessageId = std::string(1200, 'i'); },
                   [](const TMessageToStore& s) {
                     // A 1200-character Message-ID is replaced by its MessageIdForm, which starts
                     // with "Digest ".
                     EXPECT_EQ(s.Record.MessageID, MessageIdForm(std::string(1200, 'i')));
                     EXPECT_EQ(s.Record.MessageID.rfind("Digest ", 0), 0u);
                   }},
        RecordCase{
            "WithoutUidlTheDigestIdentifies",
            [](TMxMessage&, TReceivedInfo& info) { info.UidlSupported = false; },
            [](const TMessageToStore& s) { EXPECT_EQ(s.Record.UIDL, std::string(64, 'A')); }},
        RecordCase{"SpamDeletedOnServer",
                   [](TMxMessage&, TReceivedInfo& info) {
                     // Spam deleted on the server goes to SPAM with DeleteFromServer "1".
                     info.Spam = true;
                     info.DeletedOnServer = true;
                   },
                   [](const TMessageToStore& s) {
                     EXPECT_EQ(s.Record.Folder, "SPAM");
                     EXPECT_EQ(s.Record.DeleteFromServer, "1");
                   }},
        RecordCase{"FilteredSpamGoesToTrash",
                   [](TMxMessage&, TReceivedInfo& info) {
                     // Spam caught by a filter goes to TRASH and is not marked for server
                     // deletion.
                     info.Spam = true;
                     info.Filtered = true;
                   },
                   [](const TMessageToStore& s) {
                     EXPECT_EQ(s.Record.Folder, "TRASH");
                     EXPECT_EQ(s.Record.DeleteFromServer, "0");
                   }},
        RecordCase{"LowerCaseHtmlTagInBody",
                   [](TMxMessage& m, TReceivedInfo&) {
                     // A lower-case <body> tag marks the message HTML; the <p> line alone would
                     // not (see HtmlTagsInAnyLetterCase).
                     m.Body = {"<p>x</p>", "<body>"};
                   },
                   [](const TMessageToStore& s) {
                     EXPECT_EQ(s.Record.MessageType, "HTML");
                     EXPECT_TRUE(s.Html);
                   }},
        RecordCase{"HtmlContentTypeHeader",
                   [](TMxMessage& m, TReceivedInfo&) {
                     // An HTML Content-Type header alone is enough, though the body is plain text.
                     m.Headers.Add("Content-Type: text/html; charset=utf-8");
                   },
                   [](const TMessageToStore& s) { EXPECT_EQ(s.Record.MessageType, "HTML"); }},
        RecordCase{"HeaderOnlyGetsTheSkipNotice",
                   [](TMxMessage&, TReceivedInfo& info) {
                     info.HeaderOnly = true;
                     // The size is recorded in kilobytes: 250 × 1024 octets gives "250". The
                     // notice quotes SkipSizeKilobytes and SkipMessageSize.
                     info.SizeOctets = 250 * 1024;
                     info.SkipSizeKilobytes = 250;
                     info.SkipMessageSize = 100;
                   },
                   [](const TMessageToStore& s) {
                     EXPECT_EQ(s.Record.Size, "250");
                     EXPECT_EQ(s.BodyLines,
                               std::vector<std::string>{
                                   "This message was skipped because it was 250 KB in size. And "
                                   "you have currently set Torvane to skip messages larger than "
                                   "100 KB"});
                   }},
        RecordCase{"ReDownloadedIsAlwaysInWithItsBodyInMsg",
                   [](TMxMessage& m, TReceivedInfo& info) {
                     // A re-download overrides spam, filter and server deletion: the folder is IN
                     // and DeleteFromServer is "0". The "<HTML>" body still makes the type HTML
                     // despite the text/plain header, yet Html stays false.
                     info.ReDownload = true;
                     info.Spam = true;
                     info.Filtered = true;
                     info.DeletedOnServer = true;
                     m.Body = {"<HTML>"};
                     m.Headers.Add("Content-Type: text/plain");
                   },
                   [](const TMessageToStore& s) {
                     EXPECT_EQ(s.Record.Folder, "IN");
                     EXPECT_EQ(s.Record.DeleteFromServer, "0");
                     EXPECT_EQ(s.Record.MessageType, "HTML");
                     EXPECT_FALSE(s.Html);
                   }}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

struct LogCase {
  const char* name;
  std::string message;
  std::string expected_tail;
  friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

class ErrorLogTest : public ::testing::TestWithParam<LogCase> {};

// The stamp is built from the same formats. An entry is date, time, account and message joined by
// commas and ended by CRLF.
TEST_P(ErrorLogTest, Entry) {
  const TDateFormats formats = TDateFormats::For(QLocale(QLocale::English, QLocale::UnitedStates));
  const QDateTime now(QDate(2026, 12, 7), QTime(10, 30, 5));
  const std::string stamp = formats.Locale.toString(now.date(), formats.DateFormat).toStdString() +
                            "," +
                            formats.Locale.toString(now.time(), formats.TimeFormat).toStdString();
  EXPECT_EQ(ErrorLogEntry(now, formats, "bob", GetParam().message),
            stamp + ",bob," + GetParam().expected_tail);
}

// Only the first line break, CRLF or a bare LF, becomes one blank, and later ones stay. With a
// bare LF the character before it is kept. A message already ending in a break gets no second
// CRLF.
INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorLogTest,
    ::testing::Values(LogCase{"OneLine", "Connect timed out.", "Connect timed out.\r\n"},
                      LogCase{"CrLfBecomesOneBlank", "Bad reply:\r\n-ERR no",
                              "Bad reply: -ERR no\r\n"},
                      LogCase{"BareLineFeedKeepsTheCharacterBefore", "ab\ncd", "ab cd\r\n"},
                      LogCase{"OnlyTheFirstBreakIsReplaced", "a\r\nb\r\nc", "a b\r\nc\r\n"},
                      LogCase{"EndingInABreakGetsNoSecondOne", "a\r\nb\r\n", "a b\r\n"}),
    [](const ::testing::TestParamInfo<LogCase>& info) { return info.param.name; });

TEST(ErrorLogFileTest, EntriesAreAppended) {
  TempFolder home;
  AppendErrorLog(home.Path(), "bob", "First failure.");
  // Both calls append to the same error.txt, whether or not the path ends in '/'.
  AppendErrorLog(home.Path() + "/", "ann", "Second failure.");
  const std::vector<std::string> lines = ReadLineFile(home / "error.txt").value();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(",bob,First failure."), std::string::npos);
  EXPECT_NE(lines[1].find(",ann,Second failure."), std::string::npos);
  // Server replies and account names: readable by the owner only.
  struct stat info {};
  ASSERT_EQ(::stat((home / "error.txt").c_str(), &info), 0);
  // The log file is created with mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CheckJobPiecesTest, ConnectTimeout) {
  // Seconds become milliseconds, with 1000 as the floor for zero and negative values.
  EXPECT_EQ(ConnectTimeoutMs(30), 30000);
  EXPECT_EQ(ConnectTimeoutMs(0), 1000);
  EXPECT_EQ(ConnectTimeoutMs(-5), 1000);
  // A huge value is capped at the largest whole second in an int: 2147483647 / 1000 × 1000 =
  // 2147483000.
  EXPECT_EQ(ConnectTimeoutMs(std::numeric_limits<int>::max()),
            std::numeric_limits<int>::max() / 1000 * 1000);
}

TEST(CheckJobPiecesTest, HtmlTagsInAnyLetterCase) {
  const struct {
    std::vector<std::string> body;
    bool html;
  } cases[] = {{{"<p>no</p>"}, false},   {{"text", "x <Body class=a>"}, true}, {{"</tItLe>"}, true},
               {{"ends with <"}, false}, {{"<HEADER> is no tag"}, true},       {{"<htm"}, false},
               {{"a < b <html"}, true}};
  // Tag names match as prefixes in any letter case, so "<HEADER>" counts. A lone '<' at the end, a
  // cut-off name such as "<htm" and a <p> tag do not.
  for (const auto& c : cases) EXPECT_EQ(IsHtmlMessage(c.body, {}, false), c.html) << c.body.back();
}

TEST(CheckJobPiecesTest, UidOfListingLine) {
  // The UID is the second word of a "number uid" listing line; a line with only the number gives
  // an empty string.
  EXPECT_EQ(UidOfListingLine("3 0000001a5f2b"), "0000001a5f2b");
  EXPECT_EQ(UidOfListingLine("3"), "");
}

TEST(CheckJobPiecesTest, TimerIntervalsAreHeldToWhatATimerTakes) {
  EXPECT_EQ(TimerIntervalMs(300), 300000);
  EXPECT_EQ(TimerIntervalMs(0), 1000);  // 0 would run the timer flat out
  // 3000000 seconds would be 3e9 ms, past the int range, so it is capped at 2147483000.
  EXPECT_EQ(TimerIntervalMs(3000000), std::numeric_limits<int>::max() / 1000 * 1000);
}

TEST(CheckJobPiecesTest, PasswordIsMaskedWhateverItsLetterCase) {
  // Every occurrence is found regardless of letter case and replaced by four stars, whatever the
  // password's length.
  EXPECT_EQ(MaskPassword("-ERR bad password SeCrEt and secret", "secret"),
            "-ERR bad password **** and ****");
  EXPECT_EQ(MaskPassword("nothing here", "secret"), "nothing here");
  // An empty password leaves the text unchanged.
  EXPECT_EQ(MaskPassword("text", ""), "text");
}

}  // namespace
