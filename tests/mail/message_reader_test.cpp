// Reading messages as a POP3 server sends them: header lines and fields, plain bodies,
// multiparts, whole-body encodings, UUE/XXE blocks, and the failures of bad input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mail/mx_coders.h"
#include "mail/mx_dates.h"
#include "mail/mx_message.h"
#include "mail/mx_message_client.h"
#include "mail/mx_message_coder_mime.h"
#include "tests/mail/message_test_support.h"

using message_test::Fixture;
using message_test::Lines;
using message_test::Reader;
using message_test::ReadFile;
using message_test::WireForm;

namespace {

// Looks up part `index` and checks by dynamic_cast that it is a text part, so a failing test names
// the part whose kind was wrong.
TMxText& TextPart(TMxMessage& message, int index) {
  auto* part = dynamic_cast<TMxText*>(&message.MessageParts.GetItem(index));
  EXPECT_NE(part, nullptr) << "part " << index << " is no text part";
  return *part;
}

// Looks up part `index` and checks by dynamic_cast that it is an attachment, reporting the index
// when the part has another kind.
TMxAttachment& AttachmentPart(TMxMessage& message, int index) {
  auto* part = dynamic_cast<TMxAttachment*>(&message.MessageParts.GetItem(index));
  EXPECT_NE(part, nullptr) << "part " << index << " is no attachment";
  return *part;
}

// Reads `message_text` (LF or CR LF lines, not yet dot-stuffed) as a RETR answer.
void ReadMessage(TMxMessage& message, const std::string& message_text) {
  // WireForm adds CR LF line ends, dot-stuffing and the closing "." line; comparing the consumed
  // count with the length of that same wire form fails whenever the reader leaves bytes of the
  // answer unread.
  Reader reader(WireForm(message_text));
  reader.Read(message);
  EXPECT_EQ(reader.memory->Consumed(), WireForm(message_text).size())
      << "the reader stops right after the \".\" line";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Header

TEST(MessageReaderHeader, KeepsPhysicalLinesAndUnfoldsValues) {
  TMxMessage message;
  // The folded subject arrives as two physical lines; the second one starts with a blank, which
  // becomes the blank between the two words once the value is unfolded.
  Reader reader(Lines({"Subject: Hi", " there", "", "body", "."}));
  // An empty result means the header ended at its empty line and a body follows; Reader::Read
  // relies on exactly this to decide whether to call ReceiveBody.
  EXPECT_EQ(reader.client.ReceiveHeader(message, ""), "");
  // Headers keeps each physical line as it arrived, continuation included, while the parsed
  // Subject field holds the unfolded value.
  EXPECT_EQ(message.Headers.Lines(), (TStringList{"Subject: Hi", " there"}));
  EXPECT_EQ(message.Subject, "Hi there");
}

TEST(MessageReaderHeader, DotAfterTheHeaderEndsTheMessage) {
  TMxMessage message;
  Reader reader(Lines({"Subject: only a header", ".", "NEXT"}));
  // With "." right after the header lines, ReceiveHeader returns that line and stops, so the line
  // after it is still unread.
  EXPECT_EQ(reader.client.ReceiveHeader(message, ""), ".");
  EXPECT_EQ(reader.client.ReadLn(), "NEXT");
}

TEST(MessageReaderHeader, TopAnswerSkipsTheEmptyLine) {
  TMxMessage message;
  Reader reader(Lines({"From: a@b.c", "Subject: x", "", ".", "NEXT"}));
  // Passing "." as the terminator, as for a TOP answer, makes ReceiveHeader read past the empty
  // line up to the "." line; only the two named lines are counted as headers.
  EXPECT_EQ(reader.client.ReceiveHeader(message, "."), ".");
  EXPECT_EQ(message.Headers.Count(), 2);
  EXPECT_EQ(reader.client.ReadLn(), "NEXT");
}

TEST(MessageReaderHeader, CharSetFromContentType) {
  struct Case {
    const char* content_type;
    const char* charset;
  };
  // CharSet is the charset parameter in upper case with its quotes removed, found whatever the
  // letter case of the parameter name and whatever parameters follow it, and empty when absent;
  // ContentType keeps the whole value unchanged.
  const Case cases[] = {
      {"text/plain; charset=\"iso-8859-1\"", "ISO-8859-1"},
      {"text/plain; charset=iso-8859-1; format=flowed", "ISO-8859-1"},
      {"text/plain; CharSet=utf-8", "UTF-8"},
      {"text/plain", ""},
  };
  for (const Case& c : cases) {
    TMxMessage message;
    message.Headers.Add(std::string("Content-Type: ") + c.content_type);
    message.ProcessHeaders();
    EXPECT_EQ(message.CharSet, c.charset) << c.content_type;
    EXPECT_EQ(message.ContentType, c.content_type);
  }
}

TEST(MessageReaderHeader, PriorityFromHeaders) {
  struct Case {
    std::vector<std::string> headers;
    TMxMessagePriority priority;
  };
  // X-Priority numbers outside 1 to 5 are clamped (0 gives mpHighest, 9 gives mpLowest), no header
  // gives mpNormal, and with both headers present the Priority value decides: urgent over
  // X-Priority 5 gives mpHigh.
  const Case cases[] = {
      {{"X-Priority: 1 (Highest)"}, mpHighest},
      {{"X-Priority: 2"}, mpHigh},
      {{"X-Priority: 5"}, mpLowest},
      {{"Priority: urgent"}, mpHigh},
      {{"Priority: non-urgent"}, mpHigh},
      {{"Priority: non-priority"}, mpLow},
      {{"Priority: normal"}, mpNormal},
      {{}, mpNormal},
      {{"Priority: urgent", "X-Priority: 5"}, mpHigh},
      {{"X-Priority: 9"}, mpLowest},
      {{"X-Priority: 0"}, mpHighest},
  };
  for (const Case& c : cases) {
    TMxMessage message;
    for (const std::string& line : c.headers) message.Headers.Add(line);
    message.ProcessHeaders();
    EXPECT_EQ(message.Priority, c.priority) << ::testing::PrintToString(c.headers);
  }
}

TEST(MessageReaderHeader, MissingOrUnreadableDateGivesTheZeroDate) {
  // An absent field, an empty value, a word and an impossible day and month all leave Date at 0,
  // and UseNowForDate then reports that the time of writing takes its place.
  for (const char* line : {"X-Nothing: 1", "Date:", "Date: yesterday", "Date: 32 Foo 2003"}) {
    TMxMessage message;
    message.Headers.Add(line);
    message.ProcessHeaders();
    EXPECT_EQ(message.Date, 0) << line;
    EXPECT_TRUE(message.UseNowForDate());
  }
  TMxMessage message;
  // A readable date is converted from its stated zone to local time, the same as
  // GMTToLocalDateTime gives for the raw value, and so is never 0.
  message.Headers.Add("Date: Thu, 5 Jun 2003 14:03:07 +0200");
  message.ProcessHeaders();
  EXPECT_EQ(message.Date, GMTToLocalDateTime("Thu, 5 Jun 2003 14:03:07 +0200"));
  EXPECT_NE(message.Date, 0);
}

TEST(MessageReaderHeader, FoldedAndEncodedHeaders) {
  TMxMessage message;
  // The fixture's folded lines and encoded words are decoded into Subject and the address names;
  // the second recipient's quoted name keeps its comma instead of splitting the address list
  // there.
  ReadMessage(message, Fixture("folded_encoded_headers.eml"));
  EXPECT_EQ(message.Subject, "Grüße aus Köln and more");
  EXPECT_EQ(message.From.Address, "joerg@example.de");
  EXPECT_EQ(message.From.Name, "Jörg Müller");
  ASSERT_EQ(message.Recipients.Count(), 2);
  EXPECT_EQ(message.Recipients[0].Name, "René");
  EXPECT_EQ(message.Recipients[1].Name, "Doe, John");
  EXPECT_EQ(message.Recipients[1].Address, "john@example.com");
  ASSERT_EQ(message.CCList.Count(), 1);
  EXPECT_EQ(message.CCList[0].Address, "carol@example.com");
  EXPECT_EQ(message.Priority, mpHighest);
  EXPECT_EQ(message.Organization, "Example Organisation");
  EXPECT_EQ(message.MessageId, "<abc@example.de>");
  EXPECT_EQ(message.Body, TStringList{"Body."});
}

TEST(MessageReaderHeader, GroupAddressList) {
  TMxMessage message;
  // In group syntax the members become ordinary recipients, three in all, and a quoted name
  // holding a comma stays one name.
  ReadMessage(message, Fixture("group_addresses.eml"));
  ASSERT_EQ(message.Recipients.Count(), 3);
  EXPECT_EQ(message.Recipients[0].Address, "anna@example.org");
  EXPECT_EQ(message.Recipients[1].Name, "Smith, Bob");
  EXPECT_EQ(message.Recipients[2].Address, "carol@example.com");
}

TEST(MessageReaderHeader, AnAddressThatCannotBeParsedDoesNotStopTheMessage) {
  TMxMessage message;
  // Extra text after the first mailbox in From does not abort the read: the first mailbox is kept
  // and the later headers and the body are still processed.
  ReadMessage(message,
              "From: John <john@example.com> extra@example.com\n"
              "To: a@example.com\nSubject: still here\n\nbody\n");
  EXPECT_EQ(message.Subject, "still here");
  EXPECT_EQ(message.From.Address, "john@example.com");
  EXPECT_EQ(message.Recipients.Count(), 1);
  EXPECT_EQ(message.Body, TStringList{"body"});
}

TEST(MessageReaderHeader, OtherFields) {
  TMxMessage message;
  // Each field goes to its own member; Return-Receipt-To fills ReceiptRecipient and Reply-To is
  // split into two addresses.
  ReadMessage(message,
              "Sender: s@example.com\nReply-To: r1@example.com, r2@example.com\n"
              "Return-Receipt-To: rr@example.com\nReferences: <a@b> <c@d>\n"
              "Newsgroups: comp.lang.c, \"odd,name\" ,, alt.test\n"
              "Content-Disposition: inline\n\nx\n");
  EXPECT_EQ(message.Sender.Address, "s@example.com");
  EXPECT_EQ(message.ReplyTo.Count(), 2);
  EXPECT_EQ(message.ReceiptRecipient.Address, "rr@example.com");
  EXPECT_EQ(message.References, "<a@b> <c@d>");
  // Newsgroups is split at commas with blanks trimmed, the empty entry between ",," is dropped,
  // and a quoted name keeps its comma.
  EXPECT_EQ(message.NewsGroups, (TStringList{"comp.lang.c", "\"odd,name\"", "alt.test"}));
  EXPECT_EQ(message.ContentDisposition, "inline");
}

// ---------------------------------------------------------------------------------------
// Plain bodies and UUE blocks

TEST(MessageReaderBody, PlainBodyLosesTheServersDots) {
  TMxMessage message;
  // On the wire the server doubles each leading dot again, so the reader must remove exactly one
  // dot from every body line that starts with one.
  Reader reader(Lines({"Subject: x", "", "...x", "..y", "a", "", ".", "NEXT"}));
  reader.Read(message);
  // "...x" and "..y" lose one dot each, and the empty line before the terminator stays as the last
  // body line.
  EXPECT_EQ(message.Body, (TStringList{"..x", ".y", "a", ""}));
  EXPECT_EQ(message.MessageParts.Count(), 0);
  // "NEXT" is still unread, which shows the reader stopped right at the "." line.
  EXPECT_EQ(reader.client.ReadLn(), "NEXT");
}

TEST(MessageReaderBody, NoDecodeCapturesRawLines) {
  TMxMessage message;
  // NoDecode keeps body lines verbatim apart from undoing dot-stuffing: the boundary line and the
  // begin line create no parts.
  message.NoDecode = true;
  ReadMessage(message, "Content-Type: multipart/mixed; boundary=b\n\n--b\n.hidden\nbegin 644 x\n");
  EXPECT_EQ(message.Body, (TStringList{"--b", ".hidden", "begin 644 x"}));
  EXPECT_EQ(message.MessageParts.Count(), 0);
}

TEST(MessageReaderBody, UUEBlockInAPlainBody) {
  TMxMessage message;
  ReadMessage(message, Fixture("uue_in_plain.eml"));
  // The UUE block with its begin and end lines is removed from Body and only the lines around it
  // remain.
  EXPECT_EQ(message.Body, (TStringList{"Here it is:", "", "", "Regards"}));
  ASSERT_EQ(message.MessageParts.Count(), 1);
  TMxAttachment& part = AttachmentPart(message, 0);
  EXPECT_EQ(part.Filename, "cat.txt");
  EXPECT_TRUE(part.IsTempFile);
  EXPECT_EQ(ReadFile(part.StoredPath), "Cat");
  // The decoded data is written to a temporary file, marked by IsTempFile, whose file name starts
  // with the prefix checked here.
  EXPECT_EQ(std::filesystem::path(part.StoredPath).filename().string().substr(0, 3), "Tvm");
}

TEST(MessageReaderBody, LongUUEAndXXEBlocks) {
  const std::string bytes = message_test::RandomBytes(200, 7);
  for (bool xxe : {false, true}) {
    std::string text = "Subject: b\n\ntext before\nbegin 644 data.bin\n";
    // 200 bytes in 45-byte pieces, the usual payload of one UUE line, give five encoded lines:
    // four of 45 bytes and one of 20.
    for (std::size_t at = 0; at < bytes.size(); at += 45) {
      std::string piece = bytes.substr(at, 45);
      text += xxe ? EncodeString<TMxEncoderXXE>(piece) : EncodeString<TMxEncoderUUE>(piece);
      text += "\n";
    }
    // The closing line holds only a zero-length line: "`" in UUE and "+" in XXE, each standing for
    // a length of 0.
    text += xxe ? "+\nend\ntext after\n" : "`\nend\ntext after\n";
    TMxMessage message;
    ReadMessage(message, text);
    // The block is cut out of Body in both alphabets; only the text lines before and after it
    // remain.
    EXPECT_EQ(message.Body, (TStringList{"text before", "text after"})) << xxe;
    ASSERT_EQ(message.MessageParts.Count(), 1);
    EXPECT_EQ(ReadFile(AttachmentPart(message, 0).StoredPath), bytes) << xxe;
  }
}

TEST(MessageReaderBody, LinesThatOnlyResembleABeginLineStayInTheBody) {
  // Each of these differs from a block start in its mode (four digits, two digits, all zeros) or
  // in the missing blank after "begin", so none opens a block and all three lines stay in Body.
  const char* lines[] = {"begin 0644 a.bin", "begin 64 a.bin", "begin 000 a.bin", "beginx644 a"};
  for (const char* line : lines) {
    TMxMessage message;
    ReadMessage(message, std::string("Subject: x\n\n") + line + "\nM86)C\nend\n");
    EXPECT_EQ(message.Body, (TStringList{line, "M86)C", "end"})) << line;
    EXPECT_EQ(message.MessageParts.Count(), 0) << line;
  }
}

TEST(MessageReaderBody, TextThatLooksLikeABeginLineIsReadAsText) {
  // "Begin 100 ..." is a block start by its shape; the line after it is no UUE or XXE line,
  // so both stay text and the message is read to its end.
  TMxMessage message;
  ReadMessage(message,
              "Subject: training\n\nBegin 100 push-ups a day, then\nrest for a while.\n"
              "begin 644 x\n.\n");
  EXPECT_EQ(message.Body, (TStringList{"Begin 100 push-ups a day, then", "rest for a while.",
                                       "begin 644 x", "."}));
  EXPECT_EQ(message.MessageParts.Count(), 0);
}

TEST(MessageReaderBody, UUEBlockWithoutEndStopsAtTheMessageEnd) {
  TMxMessage message;
  std::string first = EncodeString<TMxEncoderUUE>(std::string(45, 'a'));
  // With no "end" line, the block runs up to the terminator and the 45 decoded bytes are still
  // stored.
  ReadMessage(message, "Subject: x\n\nbegin 644 a.bin\n" + first + "\n");
  ASSERT_EQ(message.MessageParts.Count(), 1);
  EXPECT_EQ(ReadFile(AttachmentPart(message, 0).StoredPath), std::string(45, 'a'));
}

TEST(MessageReaderBody, EmptyUUEBlock) {
  TMxMessage message;
  // A block holding only the zero-length line yields an attachment with an empty file, and nothing
  // is left in Body.
  ReadMessage(message, "Subject: x\n\nbegin 600 empty.txt\n`\nend\n");
  ASSERT_EQ(message.MessageParts.Count(), 1);
  EXPECT_EQ(ReadFile(AttachmentPart(message, 0).StoredPath), "");
  EXPECT_TRUE(message.Body.empty());
}

TEST(MessageReaderBody, DashesWithoutAKnownBoundaryAreText) {
  TMxMessage message;
  // No boundary was declared, so lines starting with "--" are plain body text.
  ReadMessage(message, "Subject: x\n\n--\n-- \n--b\n");
  EXPECT_EQ(message.Body, (TStringList{"--", "-- ", "--b"}));
}

// ---------------------------------------------------------------------------------------
// Whole-body encodings

TEST(MessageReaderWholeBody, Base64MessageBecomesOneTextPart) {
  TMxMessage message;
  // A base64 whole body with no file name is decoded into one text part and Body is left empty;
  // the part gets no content type or transfer encoding of its own.
  ReadMessage(message, Fixture("base64_whole.eml"));
  EXPECT_TRUE(message.Body.empty());
  ASSERT_EQ(message.MessageParts.Count(), 1);
  TMxText& text = TextPart(message, 0);
  EXPECT_EQ(text.Body, (TStringList{"First line", "Second line with ä", "", "Last line"}));
  EXPECT_EQ(text.ContentType(), "");
  EXPECT_EQ(text.ContentTransfer(), "");
}

TEST(MessageReaderWholeBody, QuotedPrintableMessage) {
  TMxMessage message;
  // A "=" at a line end joins the line with the next one, "=3D" decodes to "=", and the ".dot"
  // line, stuffed on the wire, comes back with a single dot.
  ReadMessage(message, "Content-Transfer-Encoding: Quoted-Printable\n\nsoft=\nbreak a=3Db\n.dot\n");
  ASSERT_EQ(message.MessageParts.Count(), 1);
  EXPECT_EQ(TextPart(message, 0).Body, (TStringList{"softbreak a=b", ".dot"}));
}

TEST(MessageReaderWholeBody, Base64MessageNamedAsAnAttachment) {
  TMxMessage message;
  // A name parameter on the content type makes the decoded whole body an attachment instead of a
  // text part, named after that parameter.
  ReadMessage(message,
              "Content-Type: application/zip; name=\"a.zip\"\n"
              "Content-Transfer-Encoding: base64\n\nUEsDBA==\n");
  ASSERT_EQ(message.MessageParts.Count(), 1);
  TMxAttachment& part = AttachmentPart(message, 0);
  EXPECT_EQ(part.Filename, "a.zip");
  EXPECT_EQ(ReadFile(part.StoredPath), "PK\x03\x04");
}

TEST(MessageReaderWholeBody, Base64LinesWithStrayCharactersAndOddLengths) {
  // A trailing blank, a group split over two lines and a character outside the alphabet.
  TMxMessage message;
  ReadMessage(message,
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment; filename=x.bin\n\n"
              "SGVs \nbG8g\nd29y*bGQ=\n");
  // The blank and the "*" are skipped and a four-character group may span a line end, so the bytes
  // decoded are those of the valid characters joined in order.
  ASSERT_EQ(message.MessageParts.Count(), 1);
  EXPECT_EQ(ReadFile(AttachmentPart(message, 0).StoredPath), "Hello world");
}

// ---------------------------------------------------------------------------------------
// Multiparts

TEST(MessageReaderMultipart, AlternativeInsideMixed) {
  TMxMessage message;
  ReadMessage(message, Fixture("alternative_in_mixed.eml"));
  EXPECT_EQ(message.Subject, "Quarterly figures");
  // Headers keeps the Received value as read; only its start is compared.
  EXPECT_EQ(message.Headers.GetValue("Received").substr(0, 16), "from mx.example.");
  // Four parts come back: the nested multipart appears as a text part of its own, followed by its
  // plain and HTML texts and then the PDF.
  ASSERT_EQ(message.MessageParts.Count(), 4);
  // The nested multipart's own preamble (empty), its two texts, then the attachment.
  EXPECT_EQ(TextPart(message, 0).Body, TStringList{});
  EXPECT_EQ(TextPart(message, 0).ContentType(), "multipart/alternative; boundary=\"inner-b\"");
  TMxText& plain = TextPart(message, 1);
  EXPECT_EQ(plain.ContentType(), "text/plain; charset=ISO-8859-1");
  EXPECT_EQ(plain.ContentTransfer(), "quoted-printable");
  // The quoted-printable text is decoded, but its bytes are left in the part's declared charset
  // and not converted.
  EXPECT_EQ(plain.Body, (TStringList{"Hello Bob,",
                                     "the figures are attached. Gr\xFC\xDF"
                                     "e, Anna",
                                     ".signature line"}));
  TMxText& html = TextPart(message, 2);
  EXPECT_EQ(html.Body, TStringList{"<html><body><p>Hello Bob,</p><p>the figures are "
                                   "attached.</p></body></html>"});
  TMxAttachment& pdf = AttachmentPart(message, 3);
  EXPECT_EQ(pdf.Filename, "figures Q1.pdf");
  EXPECT_EQ(pdf.ContentType(), "application/pdf; name=\"figures Q1.pdf\"");
  EXPECT_EQ(pdf.ContentTransfer(), "base64");
  EXPECT_EQ(pdf.ContentDisposition(), "attachment; filename=\"figures Q1.pdf\"");
  // Only the first bytes of the decoded file are compared, the start of the PDF.
  EXPECT_EQ(ReadFile(pdf.StoredPath).substr(0, 8), "%PDF-1.4");
  // The empty line between the nested closing line and the next outer boundary lies
  // outside every part.
  EXPECT_EQ(message.Body, (TStringList{"This is a multi-part message in MIME format.", "", "",
                                       "Epilogue that nobody reads."}));
}

TEST(MessageReaderMultipart, BoundariesIgnoreLetterCaseAndTransportPadding) {
  TMxMessage message;
  // Blanks after a delimiter line are transport padding; the empty part it opens ends at
  // the closing line, which its header runs into.
  ReadMessage(message,
              "Content-Type: multipart/mixed; boundary=\"XyZ\"\n\npre\n--xyz\n\none\n--XyZ \t\n"
              "--XYZ--\npost\n");
  // Boundary matching ignores letter case, so "xyz" and "XYZ" both match the declared "XyZ"; the
  // second part is empty.
  ASSERT_EQ(message.MessageParts.Count(), 2);
  EXPECT_EQ(TextPart(message, 0).Body, (TStringList{"one"}));
  EXPECT_EQ(TextPart(message, 1).Body, (TStringList{}));
  EXPECT_EQ(message.Body, (TStringList{"pre", "post"}));
  // After the closing line no boundary is left open.
  EXPECT_EQ(message.MIMEBoundary.Count(), 0);
}

TEST(MessageReaderMultipart, FileNamesFromPartHeaders) {
  struct Case {
    const char* headers;
    const char* filename;
  };
  // Filename comes from the disposition's filename, else from the content type's name; an encoded
  // word in the name is decoded to UTF-8, the folded disposition line is unfolded, and with
  // neither parameter the name falls back to "attachment.bin".
  const Case cases[] = {
      {"Content-Disposition: attachment; filename=\"report.pdf\"", "report.pdf"},
      {"Content-Disposition: attachment; filename=a.txt; size=10", "a.txt"},
      {"Content-Type: application/octet-stream\nContent-Disposition: attachment", "attachment.bin"},
      {"Content-Type: image/gif; name=\"pic.gif\"", "pic.gif"},
      {"Content-Type: text/plain; name=\"=?ISO-8859-1?Q?K=F6ln.txt?=\"", "K\xC3\xB6ln.txt"},
      {"Content-Disposition: ATTACHMENT;\n\tfilename=\"folded.doc\"", "folded.doc"},
  };
  for (const Case& c : cases) {
    TMxMessage message;
    ReadMessage(message, std::string("Content-Type: multipart/mixed; boundary=b\n\n--b\n") +
                             c.headers + "\n\ndata\n--b--\n");
    // Every case gives exactly one part, read as an attachment even when its type is text/plain.
    ASSERT_EQ(message.MessageParts.Count(), 1) << c.headers;
    TMxAttachment& part = AttachmentPart(message, 0);
    EXPECT_EQ(part.Filename, c.filename) << c.headers;
    // The line end before the boundary line belongs to the boundary.
    EXPECT_EQ(ReadFile(part.StoredPath), "data") << c.headers;
  }
}

TEST(MessageReaderMultipart, PartHeaderWithoutBlankAfterTheColonIsFound) {
  TMxMessage message;
  // The part header "Content-Type:text/plain" has no blank after its colon and is still
  // recognised.
  ReadMessage(message,
              "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type:text/plain\n\nx\n"
              "--b--\n");
  ASSERT_EQ(message.MessageParts.Count(), 1);
  EXPECT_EQ(TextPart(message, 0).ContentType(), "text/plain");
  EXPECT_EQ(TextPart(message, 0).Body, TStringList{"x"});
}

TEST(MessageReaderMultipart, TopLevelTransferEncodingDoesNotApplyToParts) {
  for (const char* encoding : {"8bit", "7BIT", "base64", "quoted-printable"}) {
    TMxMessage message;
    // Whatever the outer transfer encoding, each part is decoded only by its own: the first part's
    // base64 becomes "hi", while the second part names none, so "=20" stays literal.
    ReadMessage(message, std::string("Content-Type: multipart/mixed; boundary=b\n"
                                     "Content-Transfer-Encoding: ") +
                             encoding +
                             "\n\npreamble\n--b\nContent-Transfer-Encoding: base64\n\n"
                             "aGk=\n--b\n\nplain=20\n--b--\n");
    ASSERT_EQ(message.MessageParts.Count(), 2) << encoding;
    EXPECT_EQ(TextPart(message, 0).Body, TStringList{"hi"}) << encoding;
    EXPECT_EQ(TextPart(message, 1).Body, TStringList{"plain=20"}) << encoding;
    // The preamble before the first delimiter goes to Body, undecoded.
    EXPECT_EQ(message.Body, TStringList{"preamble"}) << encoding;
  }
}

TEST(MessageReaderMultipart, OuterClosingLineAfterANestedLastPartEndsTheMultipart) {
  TMxMessage message;
  // The inner closing line ends only the nested multipart; the outer closing line right after it
  // ends the whole message part, so the epilogue goes to Body.
  ReadMessage(message,
              "Content-Type: multipart/mixed; boundary=out\n\n--out\n"
              "Content-Type: multipart/alternative; boundary=in\n\n--in\n\na\n--in--\n"
              "--out--\nepilogue\n");
  // Two parts: the nested multipart's own part and its one text.
  EXPECT_EQ(message.MessageParts.Count(), 2);
  EXPECT_EQ(message.Body, (TStringList{"epilogue"}));
  EXPECT_EQ(message.MIMEBoundary.Count(), 0);
}

TEST(MessageReaderMultipart, BrokenBoundaryKeepsEverythingAsBodyText) {
  TMxMessage message;
  // No line matches the declared boundary, so no part is created and every body line stays in
  // Body.
  ReadMessage(message, Fixture("broken_boundary.eml"));
  EXPECT_EQ(message.MessageParts.Count(), 0);
  EXPECT_EQ(message.Body, (TStringList{"--different", "Content-Type: text/plain", "",
                                       "text that still arrives", "--different--"}));
}

TEST(MessageReaderMultipart, MessageEndingInsidePartHeaderKeepsItsTextAndStaysInStep) {
  TMxMessage message;
  // The message ends inside the second part's header; the stuffed "..dotted" line is sent the way
  // a server sends it.
  Reader reader(Lines({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "first", "--b",
                       "Content-Type: text/plain;", "..dotted", ".", "NEXT"}));
  reader.Read(message);
  ASSERT_EQ(message.MessageParts.Count(), 1);
  EXPECT_EQ(TextPart(message, 0).Body, TStringList{"first"});
  // The unfinished header's lines go back to Body with their dot-stuffing undone, and ReadProblem
  // records that the read went wrong.
  EXPECT_EQ(message.Body, (TStringList{"Content-Type: text/plain;", ".dotted"}));
  EXPECT_FALSE(message.ReadProblem.empty());
  // The terminator was consumed even so, so the connection stays in step for the next answer.
  EXPECT_EQ(reader.client.ReadLn(), "NEXT");
  // ClearBody also resets ReadProblem.
  message.ClearBody();
  EXPECT_TRUE(message.ReadProblem.empty());
}

TEST(MessageReaderMultipart, TruncatedMessageKeepsCompletedPartsAndLeavesNoTemporaryFile) {
  // The temporary files go to a folder of this test's own.
  message_test::TempFolder folder;
  // TMPDIR is pointed at the test's folder so that any temporary attachment file left behind would
  // show up there; the old value is restored before any ASSERT can leave the test.
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", folder.Path().c_str(), 1);
  TMxMessage message;
  // false leaves out the closing "." line, so the stream runs dry inside the message and the read
  // throws the graceful-close exception.
  Reader reader(WireForm(Fixture("truncated.eml"), false));
  EXPECT_THROW(reader.Read(message), EMxConnClosedGracefully);
  if (old_tmpdir) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_EQ(message.MessageParts.Count(), 1);
  // The text part completed before the stream ended is kept.
  EXPECT_EQ(TextPart(message, 0).Body, TStringList{"complete text part"});
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "the half-read attachment's file";
}

TEST(MessageReaderMultipart, DeepNestingIsCapped) {
  std::string text = "Content-Type: multipart/mixed; boundary=b0\n\n";
  // 200 nested multiparts, each opened by a delimiter of the boundary before, go deeper than the
  // cap allows.
  const int depth = 200;
  for (int i = 0; i < depth; ++i) {
    text += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" +
            std::to_string(i + 1) + "\n\n";
  }
  text += "--b" + std::to_string(depth) + "\n\ninnermost\n";
  TMxMessage message;
  ReadMessage(message, text);
  // At most kMxMaxMultipartDepth boundaries are open at the end, and parts are still produced.
  EXPECT_LE(message.MIMEBoundary.Count(), kMxMaxMultipartDepth);
  EXPECT_GT(message.MessageParts.Count(), 0);
}

TEST(MessageReaderMultipart, LargeAttachmentArrivesWhole) {
  const std::string bytes = message_test::RandomBytes(300000, 3);
  std::string text =
      "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Type: application/octet-stream; name=big.bin\n"
      "Content-Transfer-Encoding: base64\n\n";
  // 57 raw bytes encode to one 76-character base64 line; 300000 bytes make 5263 full lines and one
  // line for the last 9 bytes.
  for (std::size_t at = 0; at < bytes.size(); at += 57) {
    text += EncodeString<TMxEncoderMIME>(bytes.substr(at, 57)) + "\n";
  }
  text += "--b--\n";
  TMxMessage message;
  Reader reader(WireForm(text), 1000);  // the stream hands out small pieces
  reader.Read(message);
  ASSERT_EQ(message.MessageParts.Count(), 1);
  // The decoded file must equal all 300000 bytes even though the stream delivers them in pieces.
  EXPECT_EQ(ReadFile(AttachmentPart(message, 0).StoredPath), bytes);
}
