// Outgoing mail as the writer puts it on the wire: the body's transfer encoding, attachment
// names, encoded header text, and the limits every line keeps to.
#include <gtest/gtest.h>

#include "mail/mx_coders.h"
#include "mail/mx_dates.h"
#include "mail/mx_message.h"
#include "mail/mx_outgoing_text.h"
#include "tests/mail/message_test_support.h"

using message_test::HeaderLines;
using message_test::Saved;
using message_test::TempFolder;
using message_test::WriteFile;

namespace {

const std::string kGerman =
    "sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
    "e aus M\xC3\xBCnchen";
// "日本語のテキスト" (Japanese text), 8 characters of 3 bytes each.
const std::string kJapanese =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3"
    "\x83\x88";

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Decodes encoded body lines back into the body's text (each line followed by CR LF).
std::string DecodedBody(const TStringList& lines, TMxBodyTransfer transfer) {
  std::string out;
  if (transfer == TMxBodyTransfer::Base64) {
    TMxDecoderMIME decoder;
    for (const std::string& line : lines) decoder.Decode(line, out);
    decoder.Finish(out);
    return out;
  }
  for (const std::string& line : lines) {
    if (transfer == TMxBodyTransfer::QuotedPrintable) {
      TMxDecoderQuotedPrintable decoder;
      decoder.Decode(line, out);
      if (line.empty() || line.back() != '=') out += "\r\n";
    } else {
      out += line + "\r\n";
    }
  }
  return out;
}

void ExpectSevenBitShortLines(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    EXPECT_LE(end - start, kMxMaxLineLength) << text.substr(start, 60);
    for (std::size_t i = start; i < end; ++i) {
      ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80) << text.substr(start, end - start);
    }
    start = end + 2;
  }
}

void FillOutgoing(TMxMessage& message, const TStringList& body) {
  message.TransferEncoded = true;
  message.From.Name = "J\xC3\xB6rg M\xC3\xBCller";
  message.From.Address = "joerg@example.org";
  message.Sender = message.From;
  message.Recipients.SetEMailAddresses("bob@example.net");
  message.Subject = kGerman;
  message.ContentType = "text/plain";
  message.Body = body;
  message.Date = EncodeDateTime(2026, 12, 12, 10, 0, 0);
}

}  // namespace

TEST(OutgoingText, TheBodyGoesOutInTheShortestSafeEncoding) {
  struct Case {
    const char* name;
    TStringList body;
    TMxBodyTransfer expected;
  };
  const Case cases[] = {
      {"ascii", {"Hello Bob,", "\tindented", "", ".dot"}, TMxBodyTransfer::SevenBit},
      {"empty", {}, TMxBodyTransfer::SevenBit},
      {"998 bytes", {std::string(998, 'a')}, TMxBodyTransfer::SevenBit},
      {"999 bytes", {std::string(999, 'a')}, TMxBodyTransfer::QuotedPrintable},
      {"a long paragraph", {Repeat("lorem ipsum ", 125)}, TMxBodyTransfer::QuotedPrintable},
      {"german",
       {"Viele " + kGerman + ", bis bald und eine gute Zeit!", "zweite Zeile "},
       TMxBodyTransfer::QuotedPrintable},
      {"japanese", {Repeat(kJapanese, 50)}, TMxBodyTransfer::Base64},
      {"control byte", {std::string("a\x01z")}, TMxBodyTransfer::QuotedPrintable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TMxBodyTransfer transfer = ChooseBodyTransfer(c.body);
    EXPECT_EQ(transfer, c.expected);
    const TStringList lines = EncodeBodyLines(c.body, transfer);
    std::string original;
    for (const std::string& line : c.body) original += line + "\r\n";
    EXPECT_EQ(DecodedBody(lines, transfer), original);
    std::string joined;
    for (const std::string& line : lines) {
      if (transfer != TMxBodyTransfer::SevenBit) {
        EXPECT_LE(line.size(), 76u) << line;
      }
      joined += line + "\r\n";
    }
    ExpectSevenBitShortLines(joined);
  }
}

TEST(OutgoingText, AnOutgoingMessageSaysWhatItIsAndIsSevenBit) {
  TMxMessage message;
  FillOutgoing(message, {kGerman, Repeat("x", 1500)});
  const std::string text = Saved(message);
  ExpectSevenBitShortLines(text);
  const TMxHeaderList header(HeaderLines(text));
  EXPECT_EQ(header.GetValue("MIME-Version"), "1.0");
  EXPECT_EQ(header.GetValue("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(header.GetValue("Content-Transfer-Encoding"), "quoted-printable");
  EXPECT_EQ(DecodeHeader(header.GetValue("Subject")), kGerman);
  EXPECT_EQ(header.GetValue("Sender").rfind("=?UTF-8?", 0), 0u) << header.GetValue("Sender");
  EXPECT_EQ(DecodeHeader(header.GetValue("Sender")),
            "J\xC3\xB6rg M\xC3\xBCller <joerg@example.org>");
  // The message's own fields stay as they were: a second write gives the same text.
  EXPECT_EQ(message.ContentType, "text/plain");
  EXPECT_EQ(Saved(message), text);

  // An ASCII message keeps its plain form, labelled all the same.
  TMxMessage plain;
  FillOutgoing(plain, {"Hello"});
  plain.ContentType = "text/html";
  const TMxHeaderList plain_header(HeaderLines(Saved(plain)));
  EXPECT_EQ(plain_header.GetValue("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(plain_header.GetValue("Content-Transfer-Encoding"), "7bit");
  EXPECT_EQ(plain_header.GetValue("MIME-Version"), "1.0");
}

TEST(OutgoingText, AttachmentsKeepTheTextTypeAndNameFilesInAnyCharacters) {
  TempFolder folder;
  const std::string path = folder.File("Bericht M\xC3\xA4rz \xE6\x97\xA5\xE6\x9C\xAC.pdf");
  WriteFile(path, "%PDF-1.4 test");
  const std::string plain_path = folder.File("plain \"name\".txt");
  WriteFile(plain_path, "text");
  TMxMessage message;
  FillOutgoing(message, {kGerman});
  message.ContentType = "text/html";
  message.MessageParts.NewAttachment(path);
  message.MessageParts.NewAttachment(plain_path);
  const std::string text = Saved(message);
  ExpectSevenBitShortLines(text);
  EXPECT_EQ(TMxHeaderList(HeaderLines(text)).GetValue("Content-Type").rfind("multipart/mixed;", 0),
            0u);
  EXPECT_NE(text.find("Content-Type: text/html; charset=UTF-8\r\n"
                      "Content-Transfer-Encoding: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("        filename*=UTF-8''Bericht%20M%C3%A4rz%20%E6%97%A5%E6%9C%AC.pdf\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("        name=\"Bericht =?UTF-8?"), std::string::npos) << text;
  EXPECT_NE(text.find("        filename=\"plain \\\"name\\\".txt\"\r\n"), std::string::npos)
      << text;
  EXPECT_EQ(Saved(message), text);
}

TEST(OutgoingText, LongFileNamesAreSplitIntoNumberedPieces) {
  const TStringList lines = AttachmentHeaderLines("application/octet-stream", "base64",
                                                  "attachment", Repeat(kJapanese, 10), 'B');
  int pieces = 0;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 90u) << line;
    if (line.find("filename*") != std::string::npos) ++pieces;
  }
  EXPECT_GT(pieces, 3);
  EXPECT_NE(lines.back().find("filename*"), std::string::npos);
  EXPECT_EQ(lines.back().back() == ';', false);
}

TEST(OutgoingText, RawHeaderLinesWithEightBitTextAreEncoded) {
  EXPECT_EQ(EncodeRawHeaderLine("X-Plain: ascii", 'Q'), "X-Plain: ascii");
  const std::string encoded = EncodeRawHeaderLine("Organization: " + kGerman, 'Q');
  EXPECT_EQ(encoded.rfind("Organization: ", 0), 0u);
  EXPECT_EQ(DecodeHeader(encoded.substr(14)), kGerman);
}

// Every multipart gets a boundary of its own, drawn at random, which no text line holds: a
// body that quotes a boundary (the source of another message) cannot end its part early.
TEST(OutgoingText, EachMessageAndPartHasAFreshBoundaryNoTextLineHolds) {
  TempFolder folder;
  const std::string path = folder.File("data.bin");
  WriteFile(path, message_test::RandomBytes(5000, 3));
  std::vector<std::string> seen;
  for (int round = 0; round < 2; ++round) {
    TMxMessage message;
    FillOutgoing(message, {"before", "--=_NextPart_2rfktvmlsadvnqw3nerasdf", "after"});
    // Two text parts and an attachment: a multipart/alternative inside a multipart/mixed.
    message.MessageParts.NewText(TStringList{"plain", "--=_NextPart_2altrfktvmlsadvnqw3nerasdf"})
        .SetContentType("text/plain");
    message.MessageParts.NewText(TStringList{"<p>page</p>"}).SetContentType("text/html");
    message.MessageParts.NewAttachment(path);
    const std::string text = Saved(message);
    ExpectSevenBitShortLines(text);
    ASSERT_FALSE(message.OuterBoundary.empty());
    ASSERT_FALSE(message.AlternativeBoundary.empty());
    EXPECT_NE(message.OuterBoundary, message.AlternativeBoundary);
    for (const std::string& boundary : {message.OuterBoundary, message.AlternativeBoundary}) {
      EXPECT_EQ(boundary.find("NextPart"), std::string::npos) << boundary;
      EXPECT_EQ(std::find(seen.begin(), seen.end(), boundary), seen.end()) << boundary;
      seen.push_back(boundary);
      EXPECT_NE(text.find("--" + boundary + "\r\n"), std::string::npos);
    }
    EXPECT_NE(TMxHeaderList(HeaderLines(text)).GetValue("Content-Type").find(message.OuterBoundary),
              std::string::npos);
    // Written twice, the message is the same text (it is hashed before it is sent).
    EXPECT_EQ(Saved(message), text);

    // Read back, every part is whole.
    TMxMessage read;
    message_test::Reader reader(message_test::WireForm(text));
    reader.Read(read);
    // (The reader keeps the alternative's own empty text as a part of its own.)
    ASSERT_EQ(read.MessageParts.Count(), 4) << text;
    const auto& plain = dynamic_cast<const TMxText&>(read.MessageParts[1]);
    EXPECT_EQ(plain.Body, (TStringList{"plain", "--=_NextPart_2altrfktvmlsadvnqw3nerasdf", ""}));
    EXPECT_EQ(dynamic_cast<const TMxText&>(read.MessageParts[2]).Body,
              (TStringList{"<p>page</p>", ""}));
    const auto& attachment = dynamic_cast<const TMxAttachment&>(read.MessageParts[3]);
    EXPECT_EQ(message_test::ReadFile(attachment.StoredPath), message_test::ReadFile(path));
  }
}

// No header line the writer produces is longer than a line may be: long values fold at
// blanks, and a word no line could hold (a long URL) goes as encoded words that fold.
TEST(OutgoingText, EveryHeaderLineKeepsToTheLimit) {
  const std::string url = "https://example.org/" + Repeat("segment/", 150);  // 1,220 bytes
  struct Case {
    const char* name;
    std::string subject;
    std::string extra;
  };
  const Case cases[] = {
      {"long url in the subject", "See " + url + " today", ""},
      {"many short words", Repeat("word ", 400), ""},
      {"long japanese subject", Repeat(kJapanese, 60), ""},
      {"long carried line", "Hello", "X-Carried: " + Repeat("token ", 300)},
      {"unbreakable carried line", "Hello", "X-Carried: " + url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMxMessage message;
    FillOutgoing(message, {"body"});
    message.Subject = c.subject;
    if (!c.extra.empty()) message.ExtraHeaders.Add(c.extra);
    const std::string text = Saved(message);
    ExpectSevenBitShortLines(text);
    // Unfolded and decoded, the fields say what was given.
    TMxMessage read;
    message_test::Reader reader(message_test::WireForm(text));
    reader.Read(read);
    EXPECT_EQ(read.Subject, TrimHeaderText(c.subject));
    if (!c.extra.empty()) {
      EXPECT_EQ(DecodeHeader(read.Headers.GetValue("X-Carried")),
                TrimHeaderText(c.extra.substr(11)));
    }
  }
}

// Only the folder part of the path is dropped: ":" and "\" are letters of a file name here.
TEST(OutgoingText, AttachmentNamesKeepColonsAndBackslashes) {
  TempFolder folder;
  for (const std::string name : {"Notiz 10:30 Uhr.txt", "a\\b.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.File(name);
    WriteFile(path, "x");
    TMxMessage message;
    FillOutgoing(message, {"body"});
    message.MessageParts.NewAttachment(path);
    const std::string text = Saved(message);
    TMxMessage read;
    message_test::Reader reader(message_test::WireForm(text));
    reader.Read(read);
    // The body's text part, then the attachment.
    ASSERT_EQ(read.MessageParts.Count(), 2);
    EXPECT_EQ(dynamic_cast<const TMxAttachment&>(read.MessageParts[1]).Filename, name) << text;
  }
}
