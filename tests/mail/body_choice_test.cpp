// The body of a read message: one alternative of a multipart/alternative, a message sent
// inline read through under a short heading, its attachments kept as the message's own.
// Fixtures as Python's email package, GMime and common mail programs write them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mx_body_choice.h"
#include "mail/mx_body_text.h"
#include "mail/mx_charset.h"
#include "mail/mx_message.h"
#include "tests/mail/message_test_support.h"

using message_test::Fixture;
using message_test::Reader;
using message_test::ReadFile;
using message_test::WireForm;

namespace {

// Reads a named fixture and fails if the reader reports a problem or leaves any multipart boundary
// open. A failed ASSERT returns from this helper only.
void ReadFixture(TMxMessage& message, const std::string& name) {
  Reader reader(WireForm(Fixture(name)));
  reader.Read(message);
  ASSERT_EQ(message.ReadProblem, "");
  ASSERT_EQ(message.MIMEBoundary.Count(), 0) << "every multipart was closed";
}

// Appends "\n" after every line, for example {"a", "b"} gives "a\nb\n". A search for "text\n"
// therefore matches only a whole line's end, which the cases with a trailing "\n" rely on.
std::string Joined(const TStringList& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The search resumes one past each match, so overlapping occurrences count: "aa" is found twice in
// "aaa".
int Count(const std::string& text, const std::string& word) {
  int count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    ++count;
  }
  return count;
}

// Collects names only from parts that are TMxAttachment, in message order; other kinds of part are
// skipped.
std::vector<std::string> AttachmentNames(const TMxMessage& message) {
  std::vector<std::string> names;
  for (int i = 0; i < message.MessageParts.Count(); ++i) {
    if (auto* file = dynamic_cast<TMxAttachment*>(&message.MessageParts[i])) {
      names.push_back(file->Filename);
    }
  }
  return names;
}

struct AlternativeCase {
  const char* fixture;
  const char* shown;      // a word only the chosen alternative holds
  const char* left_out;   // a line only the other alternative holds
  const char* everyword;  // a word both hold: in the body once
};

// gtest prints a failing parameter through this operator, so reports show the fixture's name.
std::ostream& operator<<(std::ostream& out, const AlternativeCase& c) {
  return out << c.fixture;
}

class AlternativeBody : public ::testing::TestWithParam<AlternativeCase> {};

TEST_P(AlternativeBody, TheHtmlAlternativeIsTheBodyAndTheOtherIsLeftOut) {
  TMxMessage message;
  ReadFixture(message, GetParam().fixture);
  const TMxBodyText body = ChooseBodyText(message);
  const std::string text = Joined(body.Lines);
  EXPECT_TRUE(body.Html);
  EXPECT_NE(text.find(GetParam().shown), std::string::npos) << text;
  EXPECT_EQ(text.find(GetParam().left_out), std::string::npos) << text;
  // The word both alternatives hold must appear exactly once. Had both alternatives been put in
  // the body, it would appear twice.
  EXPECT_EQ(Count(text, GetParam().everyword), 1) << text;
  // The preamble of a multipart is no text of the message.
  EXPECT_EQ(text.find("multi-part message"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    RealWorld, AlternativeBody,
    ::testing::Values(AlternativeCase{"python_alternative.eml", "<b>three</b>", "Bring a chair.\n",
                                      "party"},
                      AlternativeCase{"alternative_in_mixed.eml", "<p>Hello Bob,</p>",
                                      ".signature line", "figures are attached"},
                      AlternativeCase{"nested_related_in_alternative.eml", "cid:pic1@example.org",
                                      "See the picture below.\n", "See the picture"}));

// Plain text is chosen over text/enriched and over an unknown form. The two unchosen parts become
// files named "attachment." plus an ending: ".txt" for enriched, and the subtype without its "x-"
// for the unknown form.
TEST(AlternativeBody, WithoutHtmlThePlainTextIsTheBodyAndFormsNotShownAreAttachments) {
  TMxMessage message;
  Reader reader(WireForm(
      "From: a@example.org\nContent-Type: multipart/alternative; boundary=b\n\n--b\n"
      "Content-Type: text/plain\n\nshort form\n--b\nContent-Type: text/enriched\n\n"
      "<bold>rich form</bold>\n--b\nContent-Type: application/x-unknown-form\n\nxx\n--b--\n"));
  reader.Read(message);
  const TMxBodyText body = ChooseBodyText(message);
  EXPECT_FALSE(body.Html);
  EXPECT_EQ(body.Kind, TMxBodyKind::Text);
  EXPECT_EQ(body.Lines, (TStringList{"short form"}));
  EXPECT_EQ(AttachmentNames(message),
            (std::vector<std::string>{"attachment.txt", "attachment.unknown-form"}));
}

// Invitations and styled notes as calendar and mail programs send them: the readable text
// is the body, the form the program cannot show is kept as a file, and an invitation that
// also comes as an ".ics" attachment is kept once.
struct ReadableCase {
  const char* fixture;
  std::vector<std::string> shown;     // lines of the body
  std::vector<std::string> attached;  // attachment names in order
  const char* attached_text;          // a line the first attachment holds
};

std::ostream& operator<<(std::ostream& out, const ReadableCase& c) {
  return out << c.fixture;
}

class ReadableAlternative : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(ReadableAlternative, TheTextIsTheBodyAndTheOtherFormAFile) {
  const ReadableCase& c = GetParam();
  TMxMessage message;
  ReadFixture(message, c.fixture);
  const TMxBodyText body = ChooseBodyText(message);
  EXPECT_EQ(body.Kind, TMxBodyKind::Text);
  const std::string text = Joined(body.Lines);
  for (const std::string& line : c.shown)
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << text;
  // The markup of the calendar and enriched forms must not reach the chosen body.
  for (const char* markup : {"BEGIN:VCALENDAR", "<bold>", "<italic>"}) {
    EXPECT_EQ(text.find(markup), std::string::npos) << text;
  }
  EXPECT_EQ(AttachmentNames(message), c.attached);
  // Only the first attachment's stored file is read; the loop then stops.
  for (int i = 0; i < message.MessageParts.Count(); ++i) {
    if (auto* file = dynamic_cast<TMxAttachment*>(&message.MessageParts[i])) {
      EXPECT_NE(ReadFile(file->StoredPath).find(c.attached_text), std::string::npos);
      break;
    }
  }
}

// An attachment with its own name keeps that name, as in "invite.ics". A calendar alternative
// without a name is stored as "attachment.ics".
INSTANTIATE_TEST_SUITE_P(
    RealWorld, ReadableAlternative,
    ::testing::Values(ReadableCase{"invitation_plain_calendar.eml",
                                   {"When: Tuesday, 12 March 2024 14:00-15:00 (UTC)",
                                    "Where: Room 4", "Quarterly planning. Bring the figures."},
                                   {"attachment.ics"},
                                   "SUMMARY:Planning meeting\r\n"},
                      ReadableCase{
                          "invitation_with_ics.eml",
                          {"You have been invited to the following event.", "Planning meeting"},
                          {"invite.ics"},
                          "METHOD:REQUEST\r\n"},
                      ReadableCase{"enriched_alternative.eml",
                                   {"The build is green again.", "Thanks for the quick fix."},
                                   {"attachment.txt"},
                                   "The build is <bold>green</bold> again."}));

// An invitation as a common desktop calendar sends it: plain text, HTML and the calendar as
// three alternatives. The HTML is the body, the calendar a file.
TEST(ReadableAlternative, AnInvitationWithHtmlShowsTheHtmlAndKeepsTheCalendar) {
  TMxMessage message;
  Reader reader(
      WireForm("From: a@example.org\nContent-Type: multipart/alternative; boundary=b\n\n--b\n"
               "Content-Type: text/plain\n\nWhen: Tuesday\n--b\nContent-Type: text/html\n\n"
               "<p>When: Tuesday</p>\n--b\nContent-Type: text/calendar; method=REPLY\n\n"
               "BEGIN:VCALENDAR\nMETHOD:REPLY\nEND:VCALENDAR\n--b--\n"));
  reader.Read(message);
  const TMxBodyText body = ChooseBodyText(message);
  EXPECT_EQ(body.Kind, TMxBodyKind::Html);
  EXPECT_EQ(body.Lines, (TStringList{"<p>When: Tuesday</p>"}));
  // HTML wins over the plain text, yet the calendar alternative is still kept as a file.
  EXPECT_EQ(AttachmentNames(message), std::vector<std::string>{"attachment.ics"});
}

// What the body is: the message says it where it can (its text parts, its own type), and
// only a message without a Content-Type is looked at, as HTML when it is a whole document.
TEST(BodyKind, TheMessageSaysWhatItsBodyIsAndMarkupInPlainTextStaysText) {
  // Where a Content-Type is present it decides the kind. A mail without MIME counts as HTML only
  // when it is a whole document, opened and closed. The last case, with no text part at all, gets
  // Unknown.
  const struct {
    const char* what;
    std::string message;
    TMxBodyKind kind;
  } cases[] = {
      {"plain text quoting HTML source", Fixture("list_quoting_html.eml"), TMxBodyKind::Text},
      {"mail without MIME that is a whole HTML document", Fixture("html_without_mime.eml"),
       TMxBodyKind::Html},
      {"mail without MIME mentioning tags",
       "From: a@example.org\n\nPut <html> and <body> around it,\nthen </html> at the end.\n",
       TMxBodyKind::Text},
      {"mail without MIME, an HTML document after a mark and blanks",
       "From: a@example.org\n\n\xEF\xBB\xBF  \n <HTML lang=en><body>hi</body>\n</HTML>\n",
       TMxBodyKind::Html},
      {"mail without MIME, a document never closed", "From: a@example.org\n\n<html><body>cut off\n",
       TMxBodyKind::Text},
      {"text/html sent as it is", "From: a@example.org\nContent-Type: text/html\n\n<p>hi</p>\n",
       TMxBodyKind::Html},
      {"text/html sent in base64",
       "From: a@example.org\nContent-Type: text/html\nContent-Transfer-Encoding: base64\n\n"
       "PHA+aGk8L3A+DQo=\n",
       TMxBodyKind::Html},
      {"text/plain in base64 mentioning tags",
       "From: a@example.org\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"
       "PGh0bWw+IGFuZCA8L2h0bWw+DQo=\n",
       TMxBodyKind::Text},
      {"a multipart of files alone",
       "From: a@example.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
       "Content-Type: image/png\n\nxx\n--b--\n",
       TMxBodyKind::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMxMessage message;
    Reader reader(WireForm(c.message));
    reader.Read(message);
    EXPECT_EQ(ChooseBodyText(message).Kind, c.kind);
  }
}

// In the first case HTML comes before the plain text and still wins. In the second, the inner
// alternative's HTML beats the outer plain text. In the third, the unchosen inner alternative's
// parts are not looked into.
TEST(AlternativeBody, HtmlWinsWhereverItStandsAndNestedAlternativesChooseOnce) {
  const struct {
    const char* what;
    std::string body;
    TStringList expected;
  } cases[] = {
      {"HTML first, plain text last",
       "--b\nContent-Type: text/html\n\n<p>rich</p>\n--b\nContent-Type: text/plain\n\nplain\n"
       "--b--\n",
       {"<p>rich</p>"}},
      {"an alternative inside an alternative",
       "--b\nContent-Type: text/plain\n\nplain\n--b\nContent-Type: multipart/alternative; "
       "boundary=c\n\n--c\nContent-Type: text/plain\n\ninner plain\n--c\n"
       "Content-Type: text/html\n\n<p>inner rich</p>\n--c--\n--b--\n",
       {"<p>inner rich</p>"}},
      {"an alternative inside the unchosen one",
       "--b\nContent-Type: multipart/alternative; boundary=c\n\n--c\n"
       "Content-Type: text/plain\n\ninner plain\n--c\nContent-Type: text/enriched\n\n"
       "inner enriched\n--c--\n--b\nContent-Type: text/html\n\n<p>rich</p>\n--b--\n",
       {"<p>rich</p>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMxMessage message;
    Reader reader(WireForm(
        "From: a@example.org\nContent-Type: multipart/alternative; boundary=b\n\n" + c.body));
    reader.Read(message);
    const TMxBodyText body = ChooseBodyText(message);
    EXPECT_TRUE(body.Html);
    EXPECT_EQ(body.Lines, c.expected);
  }
}

// The first part has no Content-Type and still counts as text. The preamble before the first
// boundary is not part of the body.
TEST(AlternativeBody, AMessageWithoutAlternativesKeepsEveryTextPartInOrder) {
  TMxMessage message;
  Reader reader(
      WireForm("From: a@example.org\nContent-Type: multipart/mixed; boundary=b\n\nPreamble\n--b\n\n"
               "first\n--b\nContent-Type: text/plain\n\nsecond\n--b--\n"));
  reader.Read(message);
  EXPECT_EQ(ChooseBodyText(message).Lines, (TStringList{"first", "second"}));
}

TEST(InlineMessage, APythonForwardShowsItsTextUnderAHeadingAndKeepsItsAttachment) {
  TMxMessage message;
  ReadFixture(message, "python_inline_forward.eml");
  EXPECT_EQ(AttachmentNames(message), std::vector<std::string>{"minutes.pdf"});
  // Each attachment's stored bytes must equal the forwarded file unchanged.
  for (int i = 0; i < message.MessageParts.Count(); ++i) {
    if (auto* file = dynamic_cast<TMxAttachment*>(&message.MessageParts[i])) {
      EXPECT_EQ(ReadFile(file->StoredPath), "%PDF-1.4\nminutes\n%%EOF\n");
    }
  }
  const TMxBodyText body = ChooseBodyText(message);
  const std::string text = Joined(body.Lines);
  // The inner message's HTML is the body's richest text: the forwarding text and the
  // heading are written as HTML beside it, each once, in the order of the message.
  EXPECT_TRUE(body.Html);
  // Each piece is located first; the EXPECT_LT checks below then require the pieces in message
  // order.
  const std::size_t outer = text.find("Bob, see below.<br>");
  const std::size_t from = text.find("From: Carla M\xC3\xBCller &lt;carla@example.com&gt;<br>");
  const std::size_t date = text.find("Date: Thu, 10 Dec 2026 16:02:11 +0100<br>");
  const std::size_t subject = text.find("Subject: Minutes of the meeting<br>");
  const std::size_t inner = text.find("<p>Hello Anna,</p>");
  ASSERT_NE(outer, std::string::npos) << text;
  ASSERT_NE(from, std::string::npos) << text;
  ASSERT_NE(date, std::string::npos) << text;
  ASSERT_NE(subject, std::string::npos) << text;
  ASSERT_NE(inner, std::string::npos) << text;
  EXPECT_LT(outer, from);
  EXPECT_LT(from, date);
  EXPECT_LT(date, subject);
  EXPECT_LT(subject, inner);
  EXPECT_EQ(Count(text, "minutes are attached"), 1) << text;
  // No raw MIME of the inner message reaches the body.
  EXPECT_EQ(text.find("Content-Type"), std::string::npos) << text;
  // Neither the inner part's headers nor its still-encoded text may appear in the body.
  EXPECT_EQ(text.find("SGVsbG8"), std::string::npos) << text;
}

// The unnamed forwarded message is read through into the plain body under the heading. The named
// one stays a file under its own name.
TEST(InlineMessage, AGMimeForwardIsReadThroughAndANamedOneStaysAFile) {
  TMxMessage message;
  ReadFixture(message, "gmime_inline_forward.eml");
  EXPECT_EQ(AttachmentNames(message), std::vector<std::string>{"Old thread.eml"});
  const TMxBodyText body = ChooseBodyText(message);
  EXPECT_FALSE(body.Html);
  EXPECT_EQ(
      body.Lines,
      (TStringList{"These are the times Eve sent.", "", "", "-------- Forwarded message --------",
                   "From: \"Eve O.\" <eve@example.org>", "Date: Sun, 06 Dec 2026 19:12:40 +0100",
                   "Subject: Z\xC3\xBCge nach Basel", "", "Departure 07:12, arrival 09:55.",
                   ".Platform 4, coach 6 \xE2\x80\x93 see you there.", ""}));
}

// A message part sent in base64 is not read through; it is kept whole as "attachment.eml" beside
// the text.
TEST(InlineMessage, AnEncodedMessagePartIsKeptAsOneFile) {
  TMxMessage message;
  Reader reader(WireForm(
      "From: a@example.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b\n"
      "Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n"
      "U3ViamVjdDogeAoKYm9keQo=\n--b--\n"));
  reader.Read(message);
  EXPECT_EQ(AttachmentNames(message), std::vector<std::string>{"attachment.eml"});
  EXPECT_EQ(ChooseBodyText(message).Lines, (TStringList{"text"}));
}

// The input ends inside the inner header with no closing boundary. ReadProblem is set, yet the
// header lines that did arrive still reach the body.
TEST(InlineMessage, AMessageEndingInsideTheInnerHeaderKeepsWhatArrived) {
  TMxMessage message;
  Reader reader(
      WireForm("From: a@example.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
               "Content-Type: message/rfc822\n\nFrom: x@example.org\nSubject: cut"));
  reader.Read(message);
  EXPECT_FALSE(message.ReadProblem.empty());
  EXPECT_NE(Joined(ChooseBodyText(message).Lines).find("Subject: cut"), std::string::npos);
}

TEST(InlineMessage, TheHeadingReadsRawTextInTheEnclosedMessagesCharset) {
  // "会議の資料" in Shift_JIS, sent without encoded words.
  const std::string subject = "\x89\xEF\x8B\x63\x82\xCC\x8E\x91\x97\xBF";
  // EnclosedMessageHeading takes "Name=value" header strings. The charset named in the
  // Content-Type is used to read the raw Subject, which is written out as UTF-8.
  EXPECT_EQ(
      EnclosedMessageHeading({"Content-Type=text/plain; charset=Shift_JIS", "Subject=" + subject}),
      (TStringList{"", "-------- Forwarded message --------",
                   "Subject: \xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99", ""}));
}

// As storing does it: the text parts converted to UTF-8 first, then the body chosen. The
// chosen HTML says it is UTF-8, and the plain text and the heading written as HTML beside it
// are UTF-8 too; the other alternative is left out.
TEST(BodyInOtherCharsets, ConvertedThenChosenTheBodyIsUtf8Throughout) {
  const struct {
    const char* fixture;
    std::vector<std::string> in_order;  // each in the body once, in this order
    std::vector<std::string> left_out;
  } cases[] = {
      {"charset_alternative_koi8r.eml",
       {"charset=utf-8", "<p>Отчёт за квартал <b>готов</b>.</p><p>Смотрите таблицу.</p>"},
       {"koi8", "Смотрите таблицу.\n"}},
      {"charset_inline_forward_sjis.eml",
       {"Przesyłam dalej. Zażółć gęślą jaźń.<br>", "-------- Forwarded message --------<br>",
        "From: 山田太郎 &lt;taro@example.jp&gt;<br>", "Subject: 会議の資料<br>",
        "<meta charset=\"utf-8\">", "<p>資料を<b>送ります</b>。</p><p>よろしくお願いします。</p>"},
       {"Shift_JIS", "資料を送ります。"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    TMxMessage message;
    ReadFixture(message, c.fixture);
    // The text is converted to UTF-8 before the body is chosen, in the same order storing uses.
    TextToUtf8(message);
    const TMxBodyText body = ChooseBodyText(message);
    EXPECT_TRUE(body.Html);
    const std::string text = Joined(body.Lines);
    EXPECT_TRUE(IsValidUtf8(text)) << text;
    // Tracks the position of the previous phrase found. A phrase that is missing is skipped, so
    // the order of the remaining phrases is still checked.
    std::size_t last = 0;
    for (const std::string& words : c.in_order) {
      EXPECT_EQ(Count(text, words), 1) << words << "\n" << text;
      const std::size_t at = text.find(words);
      if (at == std::string::npos) continue;
      EXPECT_GE(at, last) << words << "\n" << text;
      last = at;
    }
    for (const std::string& words : c.left_out) {
      EXPECT_EQ(text.find(words), std::string::npos) << words << "\n" << text;
    }
  }
}

// &, <, > and " are escaped, and every line ends with <br>, so an empty line becomes just <br>.
// The lines are wrapped in one div.
TEST(PlainLinesAsHtml, MarkupIsEscapedAndLinesBreak) {
  EXPECT_EQ(PlainLinesAsHtml({"a <b> & \"c\"", ""}),
            (TStringList{"<div>", "a &lt;b&gt; &amp; &quot;c&quot;<br>", "<br>", "</div>"}));
}

}  // namespace
