// The reader on the shapes real-world mail takes (sample messages under tests/data/mail):
// deep nesting, binary parts without a name, boundaries with padding or quotes, a message
// cut off inside a part header, stray "=" in quoted-printable, RFC 2231 file names, odd
// From lines, 7bit attachments and 8-bit header text. Each test checks the parts, their
// names and their decoded bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mx_message.h"
#include "tests/mail/message_test_support.h"

using message_test::Fixture;
using message_test::Reader;
using message_test::ReadFile;
using message_test::WireForm;

namespace {

const std::string kGif(
    "GIF87a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01"
    "\x00\x00\x02\x02"
    "D\x01\x00;",
    35);
const std::string kPdf =
    "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

// What one part of a message should be: a text part with these lines, or an attachment
// with this name and these bytes.
struct PartShape {
  bool attachment;
  std::string name_or_type;  // the attachment's Filename, the text part's Content-Type
  std::vector<std::string> text;
  std::string bytes;
};

PartShape Text(const std::string& content_type, std::vector<std::string> lines) {
  return PartShape{false, content_type, std::move(lines), {}};
}

PartShape File(const std::string& name, const std::string& bytes) {
  return PartShape{true, name, {}, bytes};
}

struct MessageShape {
  const char* fixture;
  std::vector<PartShape> parts;
  std::vector<std::string> body;
};

std::ostream& operator<<(std::ostream& out, const MessageShape& shape) {
  return out << shape.fixture;
}

void ReadFixture(TMxMessage& message, const std::string& name) {
  const std::string wire = WireForm(Fixture(name));
  Reader reader(wire);
  reader.Read(message);
  EXPECT_EQ(reader.memory->Consumed(), wire.size()) << "the reader stops after the \".\" line";
}

class ReaderShapes : public ::testing::TestWithParam<MessageShape> {};

TEST_P(ReaderShapes, EveryPartIsKeptWithItsNameAndBytes) {
  const MessageShape& shape = GetParam();
  TMxMessage message;
  ReadFixture(message, shape.fixture);
  ASSERT_EQ(message.MessageParts.Count(), static_cast<int>(shape.parts.size()));
  for (std::size_t i = 0; i < shape.parts.size(); ++i) {
    const PartShape& expected = shape.parts[i];
    TMxMessagePart& part = message.MessageParts[static_cast<int>(i)];
    if (expected.attachment) {
      auto* attachment = dynamic_cast<TMxAttachment*>(&part);
      ASSERT_NE(attachment, nullptr) << "part " << i << " is no attachment";
      EXPECT_EQ(attachment->Filename, expected.name_or_type) << "part " << i;
      EXPECT_EQ(ReadFile(attachment->StoredPath), expected.bytes) << "part " << i;
    } else {
      auto* text = dynamic_cast<TMxText*>(&part);
      ASSERT_NE(text, nullptr) << "part " << i << " is no text part";
      EXPECT_EQ(text->ContentType(), expected.name_or_type) << "part " << i;
      EXPECT_EQ(text->Body, expected.text) << "part " << i;
    }
  }
  EXPECT_EQ(message.Body, shape.body);
  EXPECT_EQ(message.MIMEBoundary.Count(), 0) << "every multipart was closed";
  EXPECT_EQ(message.ReadProblem, "");
}

INSTANTIATE_TEST_SUITE_P(
    RealWorld, ReaderShapes,
    ::testing::Values(
        // mixed{ alternative{ plain, related{ html, image } }, pdf }: the PDF after the
        // innermost multipart is an attachment, not body text.
        MessageShape{
            "nested_related_in_alternative.eml",
            {Text("multipart/alternative; boundary=\"alt-1\"", {}),
             Text("text/plain; charset=us-ascii", {"See the picture below."}),
             Text("multipart/related; boundary=\"rel-1\"; type=\"text/html\"", {}),
             Text("text/html; charset=us-ascii", {"<html><body><p>See the picture below.</p><img "
                                                  "src=\"cid:pic1@example.org\"></body></html>"}),
             File("picture.gif", kGif), File("report.pdf", kPdf)},
            // The empty line between the two multiparts lies outside every part.
            {""}},
        // An image named only by its disposition, a nameless octet-stream and TNEF: files
        // with their bytes (NUL bytes included), names made from the type where none is
        // given.
        MessageShape{
            "nameless_binary_parts.eml",
            {Text("text/plain", {"Three files follow."}), File("dot.gif", kGif),
             File("attachment.bin",
                  std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"
                              "\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19"
                              "\x1a\x1b\x1c\x1d\x1e\x1f\x20\x21\x22\x23\x24\x25\x26"
                              "\x27",
                              40)),
             File("winmail.dat", std::string("\x78\x9f\x3e\x22\x01\x00\x01\x06\x90\x08\x00\x04\x00"
                                             "\x00\x00\x00\x00\x01\x00\x01\x00",
                                             21))},
            {}},
        // A blank after "boundary=", blanks after delimiter lines and text after the closing
        // "--"; a text part's own boundary parameter starts nothing.
        MessageShape{"odd_boundaries.eml",
                     {Text("text/plain; boundary=\"not-a-multipart\"",
                           {"first part", "--not-a-multipart", "still the first part"}),
                      File("table.csv", "a,b\r\n1,2")},
                     {"after the close"}},
        // "=" that starts no escape stays, with what follows it; "=0 " is no NUL.
        MessageShape{"quoted_printable_stray_equals.eml",
                     {Text("text/plain; charset=us-ascii", {"a = sign, 50% =G off, x=0 y"}),
                      Text("text/html; charset=us-ascii",
                           {"<table border=0 cellpadding=\"2\"><tr><td width=\"100%\">cell</td>"
                            "</tr></table>",
                            "<p>price \xE2\x82\xAC 5 =</p>"})},
                     {}},
        // RFC 2231 names win over plain ones and are converted from their charset;
        // continued sections are joined.
        MessageShape{"rfc2231_file_names.eml",
                     {Text("text/plain", {"Two files."}), File("to\xC3\xBCr.txt", "one"),
                      File("Gr\xC3\xBC\xC3\x9F"
                           "e an alle.bin",
                           "hi")},
                     {}},
        // 7bit and 8bit attachments end where their last line ends: the line end before
        // the boundary belongs to the boundary.
        MessageShape{
            "seven_bit_attachments.eml",
            {Text("text/plain", {"Two text files."}), File("notes.txt", "line one\r\nline two"),
             File("umlaut.txt",
                  "Gr\xFC\xDF"
                  "e\r\n")},
            {}},
        // An attachment sent as the whole message.
        MessageShape{"attachment_as_whole_message.eml", {File("attachment.pdf", kPdf)}, {}}));

TEST(ReaderShapes, MessageCutOffInsideAPartHeaderKeepsWhatArrived) {
  TMxMessage message;
  ReadFixture(message, "part_header_cut_off.eml");
  ASSERT_EQ(message.MessageParts.Count(), 1);
  auto* text = dynamic_cast<TMxText*>(&message.MessageParts[0]);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Body, std::vector<std::string>{"The text that arrived."});
  EXPECT_EQ(message.Body,
            (std::vector<std::string>{"Content-Type: application/pdf;", " name=\"lost.pdf\"",
                                      "Content-Transfer-Encoding: base64"}));
  EXPECT_NE(message.ReadProblem, "");
}

TEST(ReaderShapes, AnAttachmentSentAsAnEmptyMessageIsKeptEmpty) {
  TMxMessage message;
  Reader reader(
      WireForm("Content-Type: text/calendar; method=request\n"
               "Content-Disposition: attachment; filename=calendar.ics\n\n"));
  reader.Read(message);
  ASSERT_EQ(message.MessageParts.Count(), 1);
  auto* attachment = dynamic_cast<TMxAttachment*>(&message.MessageParts[0]);
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->Filename, "calendar.ics");
  EXPECT_EQ(ReadFile(attachment->StoredPath), "");
  // A plain message with an empty body has no part.
  TMxMessage plain;
  Reader plain_reader(WireForm("Subject: nothing\n\n"));
  plain_reader.Read(plain);
  EXPECT_EQ(plain.MessageParts.Count(), 0);
}

TEST(ReaderShapes, SenderIsTheFirstMailboxOfTheFromLine) {
  struct Case {
    const char* fixture;
    const char* name;
    const char* address;
    const char* text;
  };
  const Case cases[] = {
      {"from_two_mailboxes.eml", "Olga", "olga@example.org", "Olga <olga@example.org>"},
      {"from_display_name_only.eml", "Rosa Maria Sender", "", "Rosa Maria Sender <>"},
  };
  for (const Case& c : cases) {
    TMxMessage message;
    ReadFixture(message, c.fixture);
    EXPECT_EQ(message.From.Name, c.name) << c.fixture;
    EXPECT_EQ(message.From.Address, c.address) << c.fixture;
    EXPECT_EQ(message.From.GetText(), c.text) << c.fixture;
  }
}

TEST(ReaderShapes, EightBitHeaderTextReachesTheFieldsAsUtf8) {
  TMxMessage message;
  ReadFixture(message, "latin1_headers.eml");
  // Windows-1252 bytes (0x80 is the euro sign) beside an encoded word.
  EXPECT_EQ(message.Subject,
            "Caf\xC3\xA9 for 5 \xE2\x82\xAC, r\xC3\xA9sum\xC3\xA9 \xC3\xA0 la carte");
  EXPECT_EQ(message.From.Name, "Ren\xC3\xA9 M\xC3\xBCller");
  EXPECT_EQ(message.From.Address, "rene@example.org");
  // The raw header lines stay as they came.
  EXPECT_EQ(message.Headers.GetValue("From"), "Ren\xE9 M\xFCller <rene@example.org>");
}

}  // namespace
