#include "mail/mx_coders.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  return data;
}

std::string DecodeLines(TMxDecoder& decoder, const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) decoder.Decode(line, out);
  decoder.Finish(out);
  return out;
}

struct Base64Case {
  std::string bytes;
  std::string text;
};

TEST(Base64, EncodesAndDecodesKnownValues) {
  const Base64Case cases[] = {
      {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\0\xFF\xFE", 3), "AP/+"}};
  for (const Base64Case& c : cases) {
    EXPECT_EQ(EncodeString<TMxEncoderMIME>(c.bytes), c.text);
    EXPECT_EQ(DecodeString<TMxDecoderMIME>(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, CountedEncodeNeedsMultipleOfThree) {
  TMxEncoderMIME encoder;
  std::istringstream source("abcdef");
  try {
    encoder.Encode(source, 4);
    FAIL() << "no exception";
  } catch (const EMxException& e) {
    EXPECT_STREQ(e.what(), "Uneven size in Encode.");
  }
  // A count beyond the end encodes what is left.
  std::istringstream shorter("abcd");
  EXPECT_EQ(encoder.Encode(shorter, 57), "YWJjZA==");
}

TEST(Base64, StreamPiecesOf57GiveLinesOf76) {
  const std::string data = RandomBytes(57 * 3 + 20, 1);
  std::istringstream source(data);
  TMxEncoderMIME encoder;
  std::vector<std::string> lines;
  while (true) {
    std::string line = encoder.Encode(source, 57);
    if (line.empty()) break;
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].size(), 76u);
  TMxDecoderMIME decoder;
  EXPECT_EQ(DecodeLines(decoder, lines), data);
}

// Received lines that are not a multiple of four long, or that carry characters outside
// the alphabet, decode to what their alphabet characters say instead of failing.
TEST(Base64, ToleratesBadLines) {
  struct Case {
    std::vector<std::string> lines;
    std::string bytes;
  };
  const Case cases[] = {
      {{"YWJj "}, "abc"},                   // a trailing blank
      {{"YWJj\r"}, "abc"},                  // a stray CR
      {{"YW Jj"}, "abc"},                   // a blank inside
      {{"Y*W!J\xE9j"}, "abc"},              // characters outside the alphabet
      {{"YQ"}, "a"},                        // fill characters left off
      {{"YWJ"}, "ab"},                      //
      {{"YWJjZG", "VmZ2hp"}, "abcdefghi"},  // a group split between lines
      {{"YQ==", "YWI="}, "aab"},            // padding in the middle of a part
      {{"YQ=x"}, "a"},                      // a fill character ends the group
      {{"Y"}, ""},                          // one character makes no byte
      {{"===="}, ""},
  };
  for (const Case& c : cases) {
    TMxDecoderMIME decoder;
    EXPECT_EQ(DecodeLines(decoder, c.lines), c.bytes) << c.lines[0];
  }
}

TEST(Base64, RandomDataRoundTripsThroughOddLineLengths) {
  const std::string data = RandomBytes(5000, 2);
  const std::string text = EncodeString<TMxEncoderMIME>(data);
  for (std::size_t width : {1u, 3u, 5u, 75u, 76u, 77u, 1000u}) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < text.size(); i += width) lines.push_back(text.substr(i, width));
    TMxDecoderMIME decoder;
    EXPECT_EQ(DecodeLines(decoder, lines), data) << width;
  }
}

TEST(Base64, DecodeToStreamWritesBytes) {
  TMxDecoderMIME decoder;
  std::ostringstream out;
  decoder.DecodeToStream("YWJjZG", out);
  EXPECT_EQ(out.str(), "abc");
  decoder.FinishToStream(out);
  EXPECT_EQ(out.str(), "abcd");
}

TEST(Uue, EncodesAndDecodesLines) {
  TMxEncoderUUE encoder;
  EXPECT_EQ(encoder.Encode(std::string("Cat")), "#0V%T");
  EXPECT_EQ(DecodeString<TMxDecoderUUE>("#0V%T"), "Cat");
  EXPECT_EQ(DecodeString<TMxDecoderUUE>("`"), "");
  EXPECT_EQ(DecodeString<TMxDecoderUUE>(" "), "");
  EXPECT_EQ(DecodeString<TMxDecoderUUE>(""), "");
  // Blanks stand for grave accents.
  const std::string zeros(3, '\0');
  EXPECT_EQ(encoder.Encode(zeros), "#````");
  EXPECT_EQ(DecodeString<TMxDecoderUUE>("#    "), zeros);
  EXPECT_EQ(EncodeString<TMxEncoderUUE>(std::string(45, 'x')).substr(0, 1), "M");
}

TEST(Uue, LinesRoundTripForEveryLength) {
  const std::string data = RandomBytes(63, 3);
  for (std::size_t n = 0; n <= 63; ++n) {
    const std::string part = data.substr(0, n);
    const std::string uue = EncodeString<TMxEncoderUUE>(part);
    const std::string xxe = EncodeString<TMxEncoderXXE>(part);
    EXPECT_EQ(uue.size(), 1 + (n + 2) / 3 * 4);
    EXPECT_EQ(DecodeString<TMxDecoderUUE>(uue), part) << n;
    EXPECT_EQ(DecodeString<TMxDecoderXXE>(xxe), part) << n;
  }
}

TEST(Uue, StreamPiecesOf45) {
  const std::string data = RandomBytes(100, 4);
  std::istringstream source(data);
  TMxEncoderXXE encoder;
  const std::string first = encoder.Encode(source, 45);
  EXPECT_EQ(first[0], 'h');
  EXPECT_EQ(first.size(), 61u);
  encoder.Encode(source, 45);
  const std::string last = encoder.Encode(source, 45);
  EXPECT_EQ(DecodeString<TMxDecoderXXE>(last), data.substr(90));
  EXPECT_THROW(EncodeString<TMxEncoderUUE>(std::string(64, 'x')), EMxException);
}

TEST(Uue, OddLinesDecodeSafely) {
  // A line shorter than its count: the missing characters count as zero.
  EXPECT_EQ(DecodeString<TMxDecoderUUE>("#0V"), std::string("C`\0", 3));
  // A first character outside the alphabet is no count.
  EXPECT_EQ(DecodeString<TMxDecoderUUE>("~abcd"), "");
  EXPECT_EQ(DecodeString<TMxDecoderXXE>(" abcd"), "");
  // A longer line is cut to its count.
  EXPECT_EQ(DecodeString<TMxDecoderUUE>("#0V%T0V%T"), "Cat");
}

struct QpCase {
  std::string bytes;
  std::string text;
};

TEST(QuotedPrintable, EncodesBodyLines) {
  const std::string letters100(100, 'a');
  const std::string letters71(71, 'b');
  const QpCase cases[] = {
      {letters100 + "\r\n", letters100.substr(0, 72) + "=\r\n" + letters100.substr(72) + "\r\n"},
      {"a = b\r\n", "a =3D b\r\n"},
      {"end \r\n", "end=20\r\n"},
      {"tab\t\r\n", "tab=09\r\n"},
      {letters71 + "\r\n", letters71 + "\r\n"},
      {"caf\xE9\r\n", "caf=E9\r\n"},
      {"\r\n", "\r\n"},
      {"a\x01\x7F~\r\n", "a=01=7F~\r\n"},
  };
  for (const QpCase& c : cases) {
    EXPECT_EQ(EncodeString<TMxEncoderQuotedPrintable>(c.bytes), c.text) << c.bytes;
  }
}

TEST(QuotedPrintable, DecodesReceivedLines) {
  const QpCase cases[] = {
      {"abc=def\r\n", "abc=3Ddef\r\n"},
      {"soft", "soft=\r\n"},
      {"x \r\n", "x=20\r\n"},
      {"trailing\r\n", "trailing   \t\r\n"},
      {"\xE9\r\n", "=e9\r\n"},
      {"\xE9\r\n", "=E9\r\n"},
      // An "=" that starts no escape stays as it stands, with what follows it.
      {"=4z\r\n", "=4z\r\n"},
      {"a=0 b\r\n", "a=0 b\r\n"},
      {"50% = half", "50% = half=\r\n"},
      {"x", "x=  \r\n"},
      {"=G1=\r\n", "=G1=3D\r\n"},
      {"", ""},
      {"\r\n", "\r\n"},
  };
  for (const QpCase& c : cases) {
    std::string out;
    TMxDecoderQuotedPrintable decoder;
    decoder.Decode(c.text, out);
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

// Every body line, encoded and then decoded line by line the way the reader does it,
// comes back unchanged; in particular trailing whitespace at any position, including the
// 8192nd byte of a long line.
TEST(QuotedPrintable, BodyLinesRoundTrip) {
  std::vector<std::string> lines = {"",
                                    "plain",
                                    "ends in blank ",
                                    "ends in tab\t",
                                    "=3D literal",
                                    std::string(300, 'x') + " ",
                                    RandomBytes(1000, 5)};
  for (std::size_t size : {8191u, 8192u, 8193u, 16383u}) {
    lines.push_back(std::string(size, 'a') + " ");
    lines.push_back(std::string(size, 'a') + "\t");
  }
  for (std::string line : lines) {
    // The writer only hands over lines without line ends.
    for (char& c : line) {
      if (c == '\r' || c == '\n') c = '.';
    }
    const std::string encoded = EncodeString<TMxEncoderQuotedPrintable>(line + "\r\n");
    std::string decoded;
    TMxDecoderQuotedPrintable decoder;
    std::size_t start = 0;
    while (start < encoded.size()) {
      std::size_t end = encoded.find("\r\n", start);
      if (end == std::string::npos) end = encoded.size();
      const std::string received = encoded.substr(start, end - start);
      EXPECT_LE(received.size(), 76u);
      decoder.Decode(received + "\r\n", decoded);
      start = end + 2;
    }
    EXPECT_EQ(decoded, line + "\r\n") << line.size();
  }
}

TEST(QuotedPrintable, StreamEncodeTakesTheCountedBytes) {
  std::istringstream source("one \r\nrest");
  TMxEncoderQuotedPrintable encoder;
  EXPECT_EQ(encoder.Encode(source, 6), "one=20\r\n");
  EXPECT_EQ(encoder.Encode(source, TMxEncoder::kUnlimited), "rest");
}

TEST(Decoders, TablesMarkCharactersOutsideTheAlphabet) {
  TMxDecoderMIME mime;
  EXPECT_EQ(mime.DecodeTable()['A'], 0);
  EXPECT_EQ(mime.DecodeTable()['/'], 63);
  EXPECT_EQ(mime.DecodeTable()['='], 255);
  EXPECT_EQ(mime.DecodeTable()[0xC3], 255);
  TMxDecoderXXE xxe;
  EXPECT_EQ(xxe.DecodeTable()['+'], 0);
  EXPECT_EQ(xxe.DecodeTable()[' '], 255);
  EXPECT_EQ(xxe.FillChar(), '~');
}

}  // namespace
