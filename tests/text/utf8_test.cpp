// UTF-8 written, read, checked and cut: the well-formed sequences of each length and their
// boundaries, and the forms that are no UTF-8 (overlong, surrogates, above U+10FFFF, cut
// short, stray continuation bytes).
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Utf8, WritesEachLengthUpToItsLastCodePoint) {
  struct Case {
    std::uint32_t code_point;
    std::string_view utf8;
  };
  const Case cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendUtf8(out, c.code_point);
    EXPECT_EQ(out, "x" + std::string(c.utf8)) << std::hex << c.code_point;
    // What is written reads back as the same code point, over its whole length.
    std::uint32_t read = 0xDEAD;
    EXPECT_EQ(DecodeUtf8(out, 1, read), c.utf8.size()) << std::hex << c.code_point;
    EXPECT_EQ(read, c.code_point);
    EXPECT_TRUE(IsValidUtf8(out));
  }
}

TEST(Utf8, ReadsOnlyWellFormedSequences) {
  struct Case {
    const char* why;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"stray continuation byte", "\x80"},
      {"last continuation byte alone", "\xBF"},
      {"overlong two-byte lead C0", "\xC0\xAF"},
      {"overlong two-byte lead C1", "\xC1\xBF"},
      {"overlong three-byte form of U+07FF", "\xE0\x9F\xBF"},
      {"overlong four-byte form of U+FFFF", "\xF0\x8F\xBF\xBF"},
      {"high surrogate U+D800", "\xED\xA0\x80"},
      {"low surrogate U+DFFF", "\xED\xBF\xBF"},
      {"surrogate pair written as two sequences", "\xED\xA0\xBD\xED\xB8\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead F5", "\xF5\x80\x80\x80"},
      {"lead FF", "\xFF"},
      {"two-byte sequence cut short", "\xC3"},
      {"four-byte sequence cut short", "\xF0\x9F\x98"},
      {"continuation replaced by ASCII",
       "\xE2\x82"
       "A"},
      {"continuation replaced by a lead", "\xC3\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::uint32_t code_point = 0xDEAD;
    EXPECT_EQ(DecodeUtf8(c.bytes, 0, code_point), 0u) << c.why;
    EXPECT_EQ(code_point, 0xDEADu) << c.why;
    EXPECT_FALSE(IsValidUtf8(c.bytes)) << c.why;
    EXPECT_FALSE(IsValidUtf8("ok " + std::string(c.bytes) + " ok")) << c.why;
  }
}

TEST(Utf8, ReadsAtAPositionAndNotPastTheEnd) {
  const std::string_view text = "a\xC3\xA9z";
  std::uint32_t code_point = 0;
  EXPECT_EQ(DecodeUtf8(text, 1, code_point), 2u);
  EXPECT_EQ(code_point, 0xE9u);
  EXPECT_EQ(DecodeUtf8(text, 2, code_point), 0u);  // inside the character
  EXPECT_EQ(DecodeUtf8(text, 3, code_point), 1u);
  EXPECT_EQ(code_point, 'z');
  EXPECT_EQ(DecodeUtf8(text, 4, code_point), 0u);
  EXPECT_EQ(DecodeUtf8(text, 99, code_point), 0u);
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8(std::string_view("a\0b", 3)));
}

TEST(Utf8, CutsAtTheStartOfACharacter) {
  // "a" U+00E9 U+20AC U+1F600 "z": the characters start at bytes 0, 1, 3, 6 and 10.
  const std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  struct Case {
    std::size_t limit;
    std::size_t kept;
  };
  const Case cases[] = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3},   {4, 3},   {5, 3},   {6, 6},
      {7, 6}, {8, 6}, {9, 6}, {10, 10}, {11, 11}, {12, 11}, {1000, 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutUtf8(text, c.limit), text.substr(0, c.kept)) << c.limit;
    EXPECT_TRUE(IsValidUtf8(CutUtf8(text, c.limit))) << c.limit;
    EXPECT_EQ(Utf8CharStart(text, c.limit), c.kept) << c.limit;
  }
}

TEST(Utf8, CutBacksOverAtMostThreeStrayBytesAndNeverBeforeItsFloor) {
  // Six continuation bytes in a row are no character: the cut gives up three bytes at most.
  const std::string_view stray = "ab\x80\x80\x80\x80\x80\x80";
  EXPECT_EQ(Utf8CharStart(stray, 7), 4u);
  EXPECT_EQ(CutUtf8(stray, 7), stray.substr(0, 4));
  // The floor keeps what lies before it: a line folded at `floor` keeps one byte at least.
  const std::string_view euro = "\xE2\x82\xAC\xE2\x82\xAC";
  EXPECT_EQ(Utf8CharStart(euro, 5), 3u);
  EXPECT_EQ(Utf8CharStart(euro, 5, 4), 4u);
  EXPECT_EQ(Utf8CharStart(euro, 2, 1), 1u);
  // A cut at or past the end splits nothing.
  EXPECT_EQ(Utf8CharStart(euro, 6), 6u);
  EXPECT_EQ(Utf8CharStart(euro, 60), 6u);
}

}  // namespace
