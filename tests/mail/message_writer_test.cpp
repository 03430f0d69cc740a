// Writing messages: the generated header, the body layouts, attachment writers, the
// message text file, and round trips through the reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "mail/mx_dates.h"
#include "mail/mx_memory_io.h"
#include "mail/mx_message.h"
#include "mail/mx_message_client.h"
#include "tests/mail/message_test_support.h"

using message_test::BodyText;
using message_test::HeaderLines;
using message_test::HeaderNames;
using message_test::Lines;
using message_test::Reader;
using message_test::ReadFile;
using message_test::Saved;
using message_test::TempFolder;
using message_test::WriteFile;

namespace {

// The outer multipart/mixed boundary the writer puts out, as the expected layouts below show.
const std::string kOuter = "=_NextPart_2rfktvmlsadvnqw3nerasdf";

// A plain message with a fixed date so that the Date header is predictable; tests change fields
// after calling it.
void FillPlain(TMxMessage& message) {
  message.From.SetText("Anna <anna@example.org>");
  message.Sender.SetText("anna@example.org");
  message.Recipients.SetEMailAddresses("bob@example.net");
  message.Subject = "Hello";
  message.ContentType = "text/plain";
  message.Body = {"first", "second"};
  message.Date = EncodeDateTime(2003, 6, 5, 14, 3, 7);
}

// Every line of message text (CR LF separated, the last CR LF ending the last line).
std::vector<std::string> AllLines(const std::string& text) {
  // A text without a final CR LF still yields its last line, a text ending in CR LF yields no
  // trailing empty entry, and an empty text yields no lines.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Drops the empty lines the layout puts after a part, so that bodies can be compared without them.
TStringList WithoutTrailingEmptyLines(TStringList lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Header

TEST(MessageWriterHeader, PlainMessageHasTheGeneratedLinesInOrder) {
  TMxMessage message;
  FillPlain(message);
  const std::string text = Saved(message);
  // The generated order starts with From, Subject, To and Content-Type; Sender, Date and
  // X-Priority follow and the library line comes last.
  EXPECT_EQ(HeaderNames(text),
            (std::vector<std::string>{"From", "Subject", "To", "Content-Type", "Sender", "Date",
                                      "X-Priority", "X-Library"}));
  const auto header = HeaderLines(text);
  EXPECT_EQ(header[5], "Date: " + DateTimeToInternetStr(message.Date));
  // Normal priority is written as X-Priority 3.
  EXPECT_EQ(header[6], "X-Priority: 3");
  EXPECT_EQ(header.back(), "X-Library: TvMail 9.0.11");
  // BodyText includes the terminator, so the expected body ends with the "." line.
  EXPECT_EQ(BodyText(text), Lines({"first", "second", "."}));
}

TEST(MessageWriterHeader, DateZeroWritesTheTimeOfWriting) {
  TMxMessage message;
  FillPlain(message);
  // A Date of 0 stands for the time of writing.
  message.Date = 0;
  const TDateTime before = NowLocal();
  TMxHeaderList header = message.GenerateHeader();
  const TDateTime written = GMTToLocalDateTime(header.GetValue("Date"));
  // TDateTime counts days, so 5.0 / 86400 allows five seconds between the written date and the
  // time read before GenerateHeader ran.
  EXPECT_NEAR(written, before, 5.0 / 86400);
  // Writing does not store the time it used.
  EXPECT_EQ(message.Date, 0) << "the message keeps using the time of writing";
}

TEST(MessageWriterHeader, ReceivedHeaderIsRewrittenInPlace) {
  TMxMessage message;
  message.Headers.Add("Received: from a by b");
  message.Headers.Add("Subject: old");
  message.Headers.Add("Message-Id: <1@x>");
  message.Headers.Add("Date: Thu, 05 Jun 2003 14:03:07 GMT");
  message.Headers.Add("Cc: c@example.com");
  message.Headers.Add("X-Mailer: old agent");
  // ProcessHeaders fills the fields from the lines read; the changes below are then written back
  // in the lines' own positions.
  message.ProcessHeaders();
  message.CCList.Clear();
  message.Subject = "new";
  message.ExtraHeaders.Add("X-Mailer: A");
  const std::string text = Saved(message);
  // Received keeps its place, Subject and Date get the current values, Cc is gone because CCList
  // was cleared, an X-Mailer stays in the old line's place, the generated lines follow, and the
  // ExtraHeaders line comes last.
  EXPECT_EQ(HeaderNames(text),
            (std::vector<std::string>{"Received", "Subject", "Message-Id", "Date", "X-Mailer",
                                      "X-Priority", "X-Library", "X-Mailer"}));
  const auto header = HeaderLines(text);
  EXPECT_EQ(header[1], "Subject: new");
  EXPECT_EQ(header[3], "Date: " + DateTimeToInternetStr(message.Date));
  EXPECT_EQ(header.back(), "X-Mailer: A");
}

TEST(MessageWriterHeader, BlindCopiesAreNeverWritten) {
  TMxMessage message;
  FillPlain(message);
  message.BccList.SetEMailAddresses("secret@example.com");
  // No BccList address appears anywhere in the saved text.
  EXPECT_EQ(Saved(message).find("secret"), std::string::npos);
}

TEST(MessageWriterHeader, CharSetIsAppendedAtEveryWrite) {
  TMxMessage message;
  FillPlain(message);
  // A CharSet is written as a tab-indented continuation line of Content-Type.
  message.CharSet = "ISO-8859-1";
  auto header = HeaderLines(Saved(message));
  EXPECT_EQ(header[3], "Content-Type: text/plain;");
  EXPECT_EQ(header[4], "\tcharset=\"ISO-8859-1\"");
  // Saving a second time puts the charset continuation at index 5 instead of 4.
  header = HeaderLines(Saved(message));
  EXPECT_EQ(header[5], "\tcharset=\"ISO-8859-1\"");
}

TEST(MessageWriterHeader, PriorityAndOtherFields) {
  TMxMessage message;
  FillPlain(message);
  message.Priority = mpHighest;
  message.ReplyTo.SetEMailAddresses("r@example.com");
  message.Organization = "Org";
  message.ReceiptRecipient.SetText("rr@example.com");
  message.References = "<a@b>";
  message.NewsGroups = {"comp.a", "comp.b"};
  // mpHighest is written as X-Priority 1, ReceiptRecipient as Disposition-Notification-To, and
  // NewsGroups are joined with commas and no blank.
  TMxHeaderList header = message.GenerateHeader();
  EXPECT_EQ(header.GetValue("X-Priority"), "1");
  EXPECT_EQ(header.GetValue("Reply-To"), "r@example.com");
  EXPECT_EQ(header.GetValue("Organization"), "Org");
  EXPECT_EQ(header.GetValue("Disposition-Notification-To"), "rr@example.com");
  EXPECT_EQ(header.GetValue("References"), "<a@b>");
  EXPECT_EQ(header.GetValue("Newsgroups"), "comp.a,comp.b");
}

TEST(MessageWriterHeader, OnInitializeISOChangesTheHeaderCharset) {
  TMxMessage message;
  FillPlain(message);
  message.Subject = "Caf\xC3\xA9";
  // The callback sets the encoding letter and charset the header uses for encoded words.
  message.OnInitializeISO = [](TTransfer&, char& letter, std::string& charset) {
    letter = 'B';
    charset = "X-TEST";
  };
  // The non-ASCII subject must start with an encoded word in the charset and letter the callback
  // chose; rfind at 0 tests for a prefix.
  EXPECT_EQ(message.GenerateHeader().GetValue("Subject").rfind("=?X-TEST?B?", 0), 0u);
}

TEST(MessageWriterHeader, ControlCharactersCannotStartLinesOfTheirOwn) {
  TMxMessage message;
  FillPlain(message);
  message.References = "<a@b>\r\n.\r\nRCPT TO:<x@y>";
  message.Sender.Address = "a\r\n.\r\nb@example.com";
  const std::string text = Saved(message);
  // CR LF inside header values must never give a line that is "." or starts with an SMTP command;
  // the last three bytes, the final ".\r\n", are cut off before the check.
  for (const std::string& line : AllLines(text.substr(0, text.size() - 3))) {
    EXPECT_NE(line, ".");
    EXPECT_NE(line.rfind("RCPT", 0), 0u) << line;
  }
}

// ---------------------------------------------------------------------------------------
// Body

TEST(MessageWriterBody, DotStuffing) {
  struct Case {
    std::string line;
    std::string written;
  };
  // Only a leading dot is doubled: "." and ".." get one more dot, while a trailing dot and an
  // empty line are written as they are.
  const Case cases[] = {{".", ".."}, {".x", "..x"}, {"x.", "x."}, {"", ""}, {"..", "..."}};
  for (const Case& c : cases) {
    TMxMessage message;
    FillPlain(message);
    message.Body = {c.line};
    EXPECT_EQ(BodyText(Saved(message)), Lines({c.written, "."})) << c.line;
  }
}

TEST(MessageWriterBody, LineBreaksInsideABodyLineBecomeLinesOfTheirOwn) {
  TMxMessage message;
  FillPlain(message);
  message.Body = {"a\r\n.\r\nQUIT", "b\n.x", "c\rd"};
  // CR LF, a lone LF and a lone CR inside one Body entry each start a new line, and every new line
  // is dot-stuffed on its own.
  EXPECT_EQ(BodyText(Saved(message)), Lines({"a", "..", "QUIT", "b", "..x", "c", "d", "."}));
}

TEST(MessageWriterBody, OneAttachmentLayout) {
  TempFolder folder;
  const std::string path = (folder / "att.bin");
  WriteFile(path, "hello attachment");
  TMxMessage message;
  FillPlain(message);
  // One attachment switches the message to multipart/mixed with the outer boundary, and
  // MIME-Version is placed right after Content-Type.
  message.MessageParts.NewAttachment(path);
  const std::string text = Saved(message);
  TMxHeaderList header(HeaderLines(text));
  EXPECT_EQ(header.GetValue("Content-Type"), "multipart/mixed; boundary=\"" + kOuter + "\"");
  EXPECT_EQ(header.GetValue("MIME-Version"), "1.0");
  EXPECT_EQ(header.IndexOfName("MIME-Version"), header.IndexOfName("Content-Type") + 1);
  // The plain body becomes the first part, sent as 7bit; the attachment gets the default type,
  // base64 and an attachment disposition, with name and filename folded onto continuation lines
  // indented by eight blanks.
  EXPECT_EQ(BodyText(text), Lines({"This is a multi-part message in MIME format",
                                   "",
                                   "--" + kOuter,
                                   "Content-Type: text/plain",
                                   "Content-Transfer-Encoding: 7bit",
                                   "",
                                   "first",
                                   "second",
                                   "",
                                   "--" + kOuter,
                                   "Content-Type: application/octet-stream;",
                                   "        name=\"att.bin\"",
                                   "Content-Transfer-Encoding: base64",
                                   "Content-Disposition: attachment;",
                                   "        filename=\"att.bin\"",
                                   "",
                                   "aGVsbG8gYXR0YWNobWVudA==",
                                   "",
                                   "--" + kOuter + "--",
                                   "."}));
  TMxAttachment& part = dynamic_cast<TMxAttachment&>(message.MessageParts[0]);
  EXPECT_EQ(part.ContentTransfer(), "base64") << "defaults stay in the part";
  EXPECT_EQ(part.ContentDisposition(), "attachment");
  EXPECT_EQ(part.ContentType(), "application/octet-stream");
}

TEST(MessageWriterBody, AttachmentPiecesAndEmptyFiles) {
  TempFolder folder;
  struct Case {
    std::size_t size;
    std::vector<std::size_t> line_lengths;
  };
  // 1 byte gives one padded 4-character line, 57 bytes one full 76-character line, 58 bytes a
  // second line of 4 characters for the byte left over, 171 = 3 × 57 three full lines, and an
  // empty file no line at all.
  const Case cases[] = {{0, {}}, {1, {4}}, {57, {76}}, {58, {76, 4}}, {171, {76, 76, 76}}};
  for (const Case& c : cases) {
    const std::string path = (folder / "f" + std::to_string(c.size));
    WriteFile(path, std::string(c.size, 'z'));
    TMxMessage message;
    FillPlain(message);
    message.MessageParts.NewAttachment(path);
    // The data lines are located by the folded filename line of this attachment's disposition.
    std::vector<std::string> lines = AllLines(BodyText(Saved(message)));
    auto at =
        std::find(lines.begin(), lines.end(),
                  "        filename=\"" + std::filesystem::path(path).filename().string() + "\"");
    ASSERT_NE(at, lines.end());
    at += 2;  // past the empty line
    std::vector<std::size_t> lengths;
    // Lengths are collected up to the empty line that follows the data.
    for (; !at->empty(); ++at) lengths.push_back(at->size());
    EXPECT_EQ(lengths, c.line_lengths) << c.size;
  }
}

TEST(MessageWriterBody, TheMimeWriterWritesBase64WhateverThePartSays) {
  TempFolder folder;
  const std::string path = (folder / "q.txt");
  WriteFile(path, "abc");
  TMxMessage message;
  FillPlain(message);
  TMxAttachment& part = message.MessageParts.NewAttachment(path);
  // The part states quoted-printable, and that value is written to its header as given.
  part.SetContentTransfer("quoted-printable");
  const std::string body = BodyText(Saved(message));
  EXPECT_NE(body.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  // The content "abc" still goes out as base64, right after the part header's empty line.
  EXPECT_NE(body.find("\r\n\r\nYWJj\r\n"), std::string::npos);
  EXPECT_NE(body.find("Content-Type: ;\r\n"), std::string::npos)
      << "no default type for a part that is not base64";
}

TEST(MessageWriterBody, RelatedPartsUseTheRelatedBoundary) {
  TempFolder folder;
  const std::string path = (folder / "logo.png");
  WriteFile(path, "png");
  TMxMessage message;
  FillPlain(message);
  // Two texts and an attachment with a Content-ID make multipart/related the top type, holding a
  // multipart/alternative for the two texts.
  message.MessageParts.NewText(TStringList{"plain"});
  message.MessageParts.NewText(TStringList{"<p>html</p>"}).SetContentType("text/html");
  message.MessageParts.NewAttachment(path).ExtraHeaders.Add("Content-ID: <logo>");
  const std::string text = Saved(message);
  const std::string related = "=_NextPart_2relrfksadvnqtvmlw3nerasdf";
  // The top-level Content-Type names the alternative type and the related boundary.
  EXPECT_EQ(TMxHeaderList(HeaderLines(text)).GetValue("Content-Type"),
            "multipart/related; type=\"multipart/alternative\"; boundary=\"" + related + "\"");
  EXPECT_NE(text.find("\r\n--" + related + "\r\nContent-Type: multipart/alternative; \r\n"),
            std::string::npos);
  EXPECT_NE(text.find("Content-ID: <logo>\r\n\r\ncG5n\r\n"), std::string::npos);
  // The related boundary also closes the body, right before the terminator.
  EXPECT_NE(text.find("\r\n--" + related + "--\r\n.\r\n"), std::string::npos);
}

TEST(MessageWriterBody, UUEncodingRefusesTextParts) {
  TempFolder folder;
  TMxMessage message;
  FillPlain(message);
  // meUU cannot carry text parts, so SaveToFile throws.
  message.SetEncoding(meUU);
  message.MessageParts.NewText();
  const std::string path = (folder / "m.txt");
  try {
    message.SaveToFile(path);
    FAIL() << "no exception";
  } catch (const EMxMessageException& e) {
    EXPECT_EQ(e.Message(), "Invalid Encoding. UU only allows Body and Attachments");
  }
  // The target file was created before the throw and is left empty.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ReadFile(path), "");
}

TEST(MessageWriterBody, UUEAndXXEBlocks) {
  TempFolder folder;
  const std::string path = (folder / "cat.txt");
  WriteFile(path, "Cat");
  struct Case {
    const char* writer;
    std::vector<std::string> block;
  };
  // A begin line with mode 660 and the file name, one encoded line for three bytes whose first
  // character gives the length, the zero-length line of each alphabet, then "end".
  const Case cases[] = {
      {"UUE", {"begin 660 cat.txt", "#0V%T", "`", "end"}},
      {"XXE", {"begin 660 cat.txt", "1Eq3o", "+", "end"}},
  };
  for (const Case& c : cases) {
    TMxMessage message;
    FillPlain(message);
    message.SetEncoding(meUU);
    message.SetAttachmentEncoding(c.writer);
    message.MessageParts.NewAttachment(path);
    const std::string text = Saved(message);
    // The UU layout writes no MIME-Version header.
    EXPECT_EQ(TMxHeaderList(HeaderLines(text)).IndexOfName("MIME-Version"), -1);
    // The plain body comes first, then an empty line, the block, and an empty line after it.
    std::vector<std::string> expected = {"first", "second", ""};
    expected.insert(expected.end(), c.block.begin(), c.block.end());
    expected.insert(expected.end(), {"", "."});
    EXPECT_EQ(AllLines(BodyText(text)), expected) << c.writer;
  }
}

TEST(MessageWriterBody, NoEncodeWritesRawLines) {
  TMxMessage message;
  // NoEncode writes Headers and Body as they are, the folded header line included, adding only
  // dot-stuffing, the empty line and the terminator.
  message.NoEncode = true;
  message.Headers.Add("Subject: raw");
  message.Headers.Add(" folded");
  message.Body = {".a", "b"};
  EXPECT_EQ(Saved(message), Lines({"Subject: raw", " folded", "", "..a", "b", "."}));
}

TEST(MessageWriterBody, MissingAttachmentFileRaisesAndKeepsWhatWasWritten) {
  TempFolder folder;
  TMxMessage message;
  FillPlain(message);
  // The path does not exist, so opening it fails while the body is written.
  message.MessageParts.NewAttachment("/nonexistent/folder/file.bin");
  const std::string path = (folder / "msg.tmp");
  try {
    message.SaveToFile(path);
    FAIL() << "no exception";
  } catch (const EMxException& e) {
    // The error text starts with the file's full path in quotes.
    EXPECT_EQ(e.Message().rfind("Cannot open file \"/nonexistent/folder/file.bin\"", 0), 0u);
  }
  const std::string written = ReadFile(path);
  // The part header was already written before the failure; the file ends with the empty line that
  // would precede the data.
  EXPECT_TRUE(written.ends_with("filename=\"file.bin\"\r\n\r\n")) << written;
}

TEST(MessageWriterBody, StatusAndProgressNotifications) {
  TempFolder folder;
  const std::string path = (folder / "a.bin");
  WriteFile(path, std::string(1000, 'a'));
  TMxMessage message;
  FillPlain(message);
  message.MessageParts.NewAttachment(path);
  TMxMessageClient client;
  // SendMsg writes to an in-memory connection so that the notifications can be counted.
  client.SetIOHandler(std::make_unique<MxMemoryIO>());
  std::vector<std::string> statuses;
  int begins = 0, ends = 0;
  int64_t last = 0;
  client.OnStatus = [&](const std::string& text) { statuses.push_back(text); };
  client.OnWorkBegin = [&](TWorkMode mode, int64_t) { begins += mode == wmWrite; };
  client.OnWork = [&](TWorkMode, int64_t count) { last = count; };
  client.OnWorkEnd = [&](TWorkMode mode) { ends += mode == wmWrite; };
  client.SendMsg(message);
  // One status is reported for the one attachment.
  EXPECT_EQ(statuses, std::vector<std::string>{"Encoding attachment"});
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  // Exactly one write work period is begun and ended, and its last count is above the file's 1000
  // bytes.
  EXPECT_GT(last, 1000);
}

// ---------------------------------------------------------------------------------------
// Message text file

TEST(MessageTextFile, SaveToFileReplacesAnOldFileWithTheSavedText) {
  TempFolder folder;
  const std::string path = (folder / "msg.tmp");
  // The old file is far longer than the new text, so equal contents show it was replaced from its
  // start and cut to the new length.
  WriteFile(path, std::string(100000, 'x'));
  TMxMessage message;
  FillPlain(message);
  message.SaveToFile(path);
  EXPECT_EQ(ReadFile(path), Saved(message));
}

TEST(MessageTextFile, HeaderEndsWithTheLibraryLineAndHeadersOnlyHasNoDot) {
  TMxMessage message;
  FillPlain(message);
  std::ostringstream out;
  // true writes the header only: it ends with the library line and the empty line, with no body
  // and no "." line.
  message.SaveToStream(out, true);
  const std::string text = out.str();
  EXPECT_TRUE(text.ends_with("\r\nX-Library: TvMail 9.0.11\r\n\r\n")) << text;
}

TEST(MessageTextFile, SameMessageReadTwiceGivesTheSameFile) {
  const std::string wire =
      message_test::WireForm(message_test::Fixture("alternative_in_mixed.eml"));
  std::string first, second;
  // The same wire text is read into two fresh messages and each is saved.
  for (std::string* out : {&first, &second}) {
    TMxMessage message;
    Reader reader(wire);
    reader.Read(message);
    *out = Saved(message);
  }
  // Both saves must give the same text.
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find("X-Library: TvMail 9.0.11\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Round trips

TEST(MessageRoundTrip, AttachmentsComeBackByteForByte) {
  TempFolder folder;
  // 59 bytes end in a UUE line of 14 bytes, whose length character is ".".
  const std::size_t sizes[] = {0, 1, 2, 3, 56, 57, 58, 59, 4096, 100003};
  // Each writer carries ten attachments whose sizes lie around the 57-byte base64 and 45-byte UUE
  // line sizes; random contents are seeded by size.
  for (const char* writer : {"MIME", "UUE", "XXE"}) {
    TMxMessage message;
    FillPlain(message);
    // UUE and XXE need meUU; MIME keeps the default encoding.
    if (std::string(writer) != "MIME") message.SetEncoding(meUU);
    message.SetAttachmentEncoding(writer);
    std::vector<std::string> contents;
    for (std::size_t size : sizes) {
      const std::string path = folder / (std::string(writer) + std::to_string(size) + ".bin");
      contents.push_back(message_test::RandomBytes(size, static_cast<unsigned>(size)));
      WriteFile(path, contents.back());
      message.MessageParts.NewAttachment(path);
    }
    TMxMessage back;
    // The saved text is already in wire form, with CR LF, dot-stuffing and the "." line, so it is
    // read without WireForm.
    Reader reader(Saved(message));
    reader.Read(back);
    EXPECT_EQ(back.Subject, "Hello");
    int first_attachment = 0;
    if (std::string(writer) == "MIME") {
      // The plain body travels as the first part, followed by the empty line that
      // precedes the next boundary.
      EXPECT_EQ(back.Body, (TStringList{"This is a multi-part message in MIME format", ""}));
      EXPECT_EQ(dynamic_cast<TMxText&>(back.MessageParts[0]).Body,
                (TStringList{"first", "second", ""}));
      first_attachment = 1;
    } else {
      TStringList expected = {"first", "second", ""};
      expected.insert(expected.end(), contents.size(), "");  // one after every block
      EXPECT_EQ(back.Body, expected) << writer;
    }
    ASSERT_EQ(back.MessageParts.Count(), first_attachment + static_cast<int>(contents.size()))
        << writer;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      auto& part =
          dynamic_cast<TMxAttachment&>(back.MessageParts[first_attachment + static_cast<int>(i)]);
      // Each attachment returns in order under its original file name and with its exact bytes.
      EXPECT_EQ(part.Filename, std::string(writer) + std::to_string(sizes[i]) + ".bin");
      EXPECT_EQ(ReadFile(part.StoredPath), contents[i]) << writer << " " << sizes[i];
    }
  }
}

TEST(MessageRoundTrip, TextPartsComeBackLineForLine) {
  TempFolder folder;
  // Lines that test dot-stuffing and line handling: leading dots, a lone ".", long lines with a
  // dot after character 72, a trailing blank, non-ASCII bytes and a final empty line.
  const TStringList plain = {"Hello,",
                             ".starts with a dot",
                             ".",
                             std::string(72, 'a') + ".",
                             std::string(72, 'b') + ". after",
                             "trailing blank ",
                             "Gr\xC3\xBC\xC3\x9F"
                             "e = greetings",
                             ""};
  const TStringList html = {"<p>Hello</p>", std::string(150, 'h')};
  const std::string path = (folder / "a.bin");
  WriteFile(path, "att");
  // Four layouts: one or two text parts, each with and without an attachment.
  for (int attachments : {0, 1}) {
    for (int texts : {1, 2}) {
      TMxMessage message;
      FillPlain(message);
      message.Body.clear();
      message.MessageParts.NewText(plain);
      if (texts == 2) message.MessageParts.NewText(html).SetContentType("text/html");
      if (attachments) message.MessageParts.NewAttachment(path);
      const std::string text = Saved(message);
      const std::vector<std::string> lines = AllLines(text);
      // Every line except the last, the terminator itself, is checked.
      for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_NE(lines[i], ".") << "line " << i << " would end the data early";
      }
      TMxMessage back;
      Reader reader(text);
      reader.Read(back);
      std::vector<TStringList> bodies;
      for (int i = 0; i < back.MessageParts.Count(); ++i) {
        // Only text parts are collected; the attachment is skipped.
        auto* part = dynamic_cast<TMxText*>(&back.MessageParts[i]);
        if (part != nullptr) bodies.push_back(part->Body);
      }
      const std::string label =
          std::to_string(texts) + " texts, " + std::to_string(attachments) + " attachments";
      if (texts == 1 && attachments == 1) {
        // Beside attachments, one text part is left out: the (here empty) plain body goes
        // out in its place.
        ASSERT_EQ(bodies.size(), 1u) << label;
        EXPECT_EQ(WithoutTrailingEmptyLines(bodies[0]), TStringList{}) << label;
        continue;
      }
      // A nested multipart brings its (empty) preamble as a part of its own.
      if (attachments) bodies.erase(bodies.begin());
      ASSERT_EQ(bodies.size(), static_cast<std::size_t>(texts)) << label;
      // The empty lines the layout puts after a part come back at its end.
      EXPECT_EQ(WithoutTrailingEmptyLines(bodies[0]), WithoutTrailingEmptyLines(plain)) << label;
      if (texts == 2) {
        EXPECT_EQ(WithoutTrailingEmptyLines(bodies[1]), html) << label;
      }
    }
  }
}

// An address list too long for one line folds only between its mailboxes and at the blanks
// of names: every address, local parts outside ASCII included, stays whole and outside any
// encoded word, on the first line and on every continuation line alike, and the reader
// gets the same list back.
TEST(MessageWriterHeader, FoldedAddressListsKeepEveryAddressWhole) {
  // Names and local parts outside ASCII, one entry with no name, and one name of plain words.
  const std::vector<std::pair<std::string, std::string>> people = {
      {"Zo\xC3\xAB M\xC3\xBCller-L\xC3\xBC"
       "denscheid",
       "zo\xC3\xAB@example.net"},
      {"\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x99 \xE7\x8E\x8B\xE5\xA4\xA7\xE6\x98\x8E",
       "\xE6\x9D\x8E@example.cn"},
      {"\xCE\x91\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB1\xCE\xBD\xCE\xB4\xCF\x81\xCE\xBF\xCF\x82 "
       "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF"
       "\xCF\x82",
       "alex@example.gr"},
      {"", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@example.ru"},
      {"Plain Name With Several Words", "plain.name@example.org"},
      {"\xD8\xB9\xD9\x84\xD9\x8A", "ali@example.sa"},
  };
  TMxMessage message;
  FillPlain(message);
  message.TransferEncoded = true;
  message.Recipients.Clear();
  for (const auto& [name, address] : people) {
    auto& item = message.Recipients.Add();
    item.Name = name;
    item.Address = address;
  }
  // Cc gets the same list, so both fields are checked the same way.
  message.CCList.Assign(message.Recipients);
  const std::string text = Saved(message);
  const std::vector<std::string> lines = AllLines(text);
  for (const char* field : {"To:", "Cc:"}) {
    SCOPED_TRACE(field);
    std::size_t at = 0;
    while (at < lines.size() && lines[at].rfind(field, 0) != 0) ++at;
    ASSERT_LT(at, lines.size()) << text;
    std::string unfolded = lines[at];
    std::size_t physical = 1;
    for (std::size_t k = at + 1;
         k < lines.size() && !lines[k].empty() && (lines[k][0] == ' ' || lines[k][0] == '\t');
         ++k, ++physical) {
      unfolded += lines[k];
      // A continuation starts with a name word or a mailbox, never inside an encoded word.
      EXPECT_EQ(lines[k].find("?Q? "), std::string::npos) << lines[k];
      EXPECT_EQ(lines[k].find("?B? "), std::string::npos) << lines[k];
    }
    EXPECT_GT(physical, 1u) << "the list was meant to need folding";
    for (const auto& [name, address] : people) {
      // An unnamed mailbox is written bare, a named one in angle brackets.
      EXPECT_NE(unfolded.find(name.empty() ? address : "<" + address + ">"), std::string::npos)
          << address << "\n"
          << unfolded;
    }
    // No encoded word holds an "@": no address went into one.
    std::size_t word = 0;
    // Each encoded word runs from "=?" to the next "?="; the search resumes after it.
    while ((word = unfolded.find("=?", word)) != std::string::npos) {
      const std::size_t end = unfolded.find("?=", word + 2);
      ASSERT_NE(end, std::string::npos);
      const std::string encoded = unfolded.substr(word, end - word);
      EXPECT_EQ(encoded.find('@'), std::string::npos) << encoded;
      // "=40" is the quoted-printable form of "@", so an address written in Q form inside an
      // encoded word would be caught too.
      EXPECT_EQ(encoded.find("=40"), std::string::npos) << encoded;
      word = end + 2;
    }
  }
  // The reader gets the same mailboxes back.
  TMxMessage read;
  Reader reader(text);
  reader.Read(read);
  // Reading the saved text must give every mailbox back, in order and with its name.
  ASSERT_EQ(read.Recipients.Count(), static_cast<int>(people.size()));
  ASSERT_EQ(read.CCList.Count(), static_cast<int>(people.size()));
  for (int i = 0; i < read.Recipients.Count(); ++i) {
    EXPECT_EQ(read.Recipients[i].Address, people[static_cast<std::size_t>(i)].second);
    EXPECT_EQ(read.Recipients[i].Name, people[static_cast<std::size_t>(i)].first);
    EXPECT_EQ(read.CCList[i].Address, people[static_cast<std::size_t>(i)].second);
  }
}
