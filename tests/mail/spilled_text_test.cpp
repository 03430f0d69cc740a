// Texts too large to hold kept in spill files while a message is read: the message is
// written (as its digest is taken), converted to UTF-8 and gives its body exactly as when
// every text is held in memory, for every real-world fixture and for a large text part in
// an 8-bit charset converted piece by piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mail/mx_body_choice.h"
#include "mail/mx_body_text.h"
#include "mail/mx_charset.h"
#include "mail/mx_coders.h"
#include "mail/mx_message.h"
#include "tests/mail/message_test_support.h"

using message_test::Reader;
using message_test::ReadFile;
using message_test::WireForm;

namespace {

struct Outcome {
  std::string written;  // the message as the writer writes it (what its digest is of)
  TStringList body;
  bool html = false;
  bool spilled = false;  // some text lay in a spill file
};

// Reads `wire` with texts beyond `spill_beyond` bytes spilled (0: none) and takes its body
// as the store does.
Outcome Process(const std::string& wire, std::size_t spill_beyond) {
  Reader reader(wire);
  reader.client.SpillTextBeyond = spill_beyond;
  TMxMessage message;
  reader.Read(message);
  Outcome outcome;
  outcome.spilled = message.BodySpill.Active();
  for (int i = 0; i < message.MessageParts.Count(); ++i) {
    if (auto* text = dynamic_cast<TMxText*>(&message.MessageParts[i])) {
      outcome.spilled = outcome.spilled || text->BodySpill.Active();
    }
  }
  const std::string received_type = message.ContentType;
  std::ostringstream written;
  message.SaveToStream(written);
  outcome.written = written.str();
  TextToUtf8(message);
  TMxBodyText body = TakeBodyText(message, received_type);
  outcome.html = body.Html;
  outcome.body = std::move(body.Lines);
  if (body.Spill.Active()) {
    EXPECT_TRUE(outcome.body.empty());
    body.Spill.ForEach([&](const std::string& line) { outcome.body.push_back(line); });
  }
  return outcome;
}

// Where two texts first differ, and a little of each from there (large texts are not
// printed whole).
std::string FirstDifference(const std::string& a, const std::string& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const auto offset = static_cast<std::size_t>(at.first - a.begin());
  return "at " + std::to_string(offset) + ": \"" + a.substr(offset, 60) + "\" / \"" +
         b.substr(offset, 60) + "\"";
}

std::string Joined(const TStringList& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void ExpectSame(const Outcome& held, const Outcome& spilled) {
  EXPECT_TRUE(spilled.written == held.written) << FirstDifference(held.written, spilled.written);
  EXPECT_TRUE(spilled.body == held.body)
      << FirstDifference(Joined(held.body), Joined(spilled.body));
  EXPECT_EQ(spilled.html, held.html);
}

TEST(SpilledTextTest, EveryFixtureReadsTheSameWithItsTextsInSpillFiles) {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(TORVANE_TEST_DATA) + "/mail")) {
    if (entry.path().extension() == ".eml") names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_GT(names.size(), 20u);
  int spilled = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string wire = WireForm(ReadFile(name));
    const Outcome held = Process(wire, 0);
    EXPECT_FALSE(held.spilled);
    // A bound of one byte puts every text of more than one byte in a file.
    const Outcome in_files = Process(wire, 1);
    spilled += in_files.spilled ? 1 : 0;
    ExpectSame(held, in_files);
  }
  EXPECT_GT(spilled, 20);
}

// A large message in several pieces of text: a Latin-1 plain part sent quoted-printable,
// with lines that end in CR, LF and CR LF and a last line without a break, beside an HTML
// alternative, in a mixed multipart with an attachment.
std::string LargeNestedMessage(std::size_t lines) {
  std::string text =
      "From: Ann <ann@example.com>\r\nSubject: large\r\n"
      "Date: Wed, 11 Mar 2009 15:00:00 +0100\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
      "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
      "--a\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  for (std::size_t k = 0; k < lines; ++k) {
    text += "Gr=FC=DFe aus K=F6ln, line " + std::to_string(k);
    text += k % 3 == 0 ? "=0D\r\n" : k % 3 == 1 ? "=0D=0A\r\n" : "\r\n";
  }
  text += "last line without a break=\r\n";
  text += "--a\r\nContent-Type: text/html; charset=ISO-8859-1\r\n\r\n<html><body>\r\n";
  for (std::size_t k = 0; k < lines; ++k)
    text +=
        "<p>Gr\xFC\xDF"
        "e " +
        std::to_string(k) + "\r\n";
  text += "</body></html>\r\n--a--\r\n";
  text +=
      "--m\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n--m--\r\n";
  return text;
}

TEST(SpilledTextTest, ALargeTextIsConvertedInPiecesAsItWouldBeWhole) {
  // Larger than the piece a spilled text is converted in, so it takes several.
  const std::string wire = WireForm(LargeNestedMessage(60000));
  ASSERT_GT(wire.size(), 3u << 20);
  const Outcome held = Process(wire, 0);
  const Outcome in_files = Process(wire, 64 * 1024);
  EXPECT_TRUE(in_files.spilled);
  ExpectSame(held, in_files);
  EXPECT_TRUE(held.html);
  ASSERT_FALSE(held.body.empty());
  EXPECT_NE(std::find(held.body.begin(), held.body.end(), "<p>Grüße 59999"), held.body.end());
}

TEST(SpilledTextTest, APlainMessageBodyBeyondTheBoundLiesInAFile) {
  // Lines outside parts, dot-stuffed ones among them, and one with a stray CR.
  std::string message = "Subject: plain\r\nDate: Wed, 11 Mar 2009 15:00:00 +0100\r\n\r\n";
  for (int k = 0; k < 2000; ++k)
    message += (k % 7 == 0 ? ".dotted " : "line ") + std::to_string(k) + "\r\n";
  message += "a stray\rCR\r\n";
  const std::string wire = WireForm(message);
  const Outcome held = Process(wire, 0);
  const Outcome in_files = Process(wire, 4096);
  EXPECT_TRUE(in_files.spilled);
  ExpectSame(held, in_files);
  EXPECT_EQ(held.body.back(), "a stray\rCR");
}

// `text` (UTF-8) in UTF-16 or UTF-32 of either byte order, with a mark or without.
std::string Wide(const std::string& text, int width, bool little, bool mark) {
  std::string out;
  const auto put = [&](std::uint32_t unit) {
    for (int k = 0; k < width; ++k) {
      const int shift = 8 * (little ? k : width - 1 - k);
      out.push_back(static_cast<char>((unit >> shift) & 0xFF));
    }
  };
  if (mark) put(0xFEFF);
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code = 0;
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) code = (code << 6) | (text[at + k] & 0x3F);
    at += static_cast<std::size_t>(length);
    if (width == 2 && code > 0xFFFF) {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

// Wide text piece by piece gives what it gives whole, wherever the pieces are cut: through
// a character, a surrogate pair, the byte-order mark, and a bad unit.
TEST(SpilledTextTest, WideTextConvertsInPiecesAsItWouldWhole) {
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC\r\n\xF0\x9F\x98\x80 line\n";
  const struct {
    const char* what;
    std::string bytes;
    const char* charset;
  } cases[] = {
      {"UTF-16LE with a mark", Wide(text, 2, true, true), "utf-16"},
      {"UTF-16BE by label", Wide(text, 2, false, false), "UTF-16BE"},
      {"UTF-16BE by its mark, declared otherwise", Wide(text, 2, false, true), "utf-16"},
      {"UTF-32LE with a mark", Wide(text, 4, true, true), "utf-32"},
      {"UTF-32BE by label", Wide(text, 4, false, false), "utf-32be"},
      {"a UTF-8 mark in a Latin-1 part", "\xEF\xBB\xBF" + text, "iso-8859-1"},
      {"a lone surrogate and a cut last unit", Wide("ab", 2, true, false) + "\x00\xD8x\x00z",
       "utf-16le"},
      {"shorter than a mark", "a", "utf-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string whole = BodyBytesToUtf8(c.bytes, c.charset);
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      for (std::size_t second = cut; second <= c.bytes.size(); second += 3) {
        BodyBytesDecoder decoder(c.charset);
        std::string out;
        decoder.Add(std::string_view(c.bytes).substr(0, cut), out);
        decoder.Add(std::string_view(c.bytes).substr(cut, second - cut), out);
        decoder.Add(std::string_view(c.bytes).substr(second), out);
        decoder.Finish(out);
        ASSERT_EQ(out, whole) << "cut at " << cut << " and " << second;
      }
    }
  }
}

// A large text part in UTF-16 or UTF-32 goes to a spill file like any other and gives the
// body it gives held in memory; so does a message that is one such part.
TEST(SpilledTextTest, ALargeWideTextLiesInAFileAndReadsAsWhenHeld) {
  std::string text;
  for (int k = 0; k < 20000; ++k) {
    text +=
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln \xF0\x9F\x98\x80 " +
        std::to_string(k);
    text += k % 2 == 0 ? "\r\n" : "\n";
  }
  text += "last line without a break";
  const struct {
    const char* what;
    const char* charset;
    std::string bytes;
    bool multipart;
  } cases[] = {
      {"UTF-16 part with a mark", "utf-16", Wide(text, 2, true, true), true},
      {"UTF-32BE part", "utf-32be", Wide(text, 4, false, false), true},
      {"a message that is one UTF-16 part", "utf-16", Wide(text, 2, false, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMxEncoderMIME encoder;
    std::string base64;
    for (std::size_t at = 0; at < c.bytes.size(); at += 57) {
      base64 += encoder.Encode(c.bytes.substr(at, 57)) + "\r\n";
    }
    const std::string part_header = std::string("Content-Type: text/plain; charset=") + c.charset +
                                    "\r\nContent-Transfer-Encoding: base64\r\n";
    const std::string message =
        "From: Ann <ann@example.com>\r\nSubject: wide\r\n"
        "Date: Wed, 11 Mar 2009 15:00:00 +0100\r\nMIME-Version: 1.0\r\n" +
        (c.multipart ? "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n" +
                           part_header + "\r\n" + base64 + "--m--\r\n"
                     : part_header + "\r\n" + base64);
    const std::string wire = WireForm(message);
    const Outcome held = Process(wire, 0);
    const Outcome in_files = Process(wire, 64 * 1024);
    EXPECT_TRUE(in_files.spilled);
    ExpectSame(held, in_files);
    ASSERT_EQ(held.body.size(), 20001u);
    EXPECT_EQ(held.body.front(),
              "Gr\xC3\xBC\xC3\x9F"
              "e aus K\xC3\xB6ln \xF0\x9F\x98\x80 0");
    EXPECT_EQ(held.body.back(), "last line without a break");
  }
}

}  // namespace
