// The one rule for 8-bit text without a charset of its own: valid UTF-8 stays, anything
// else is Windows-1252; and the Windows-1252 table every view shares.
#include <gtest/gtest.h>

#include <string>

#include "mail/mx_charset.h"

TEST(Windows1252, TableOfTheHighBytes) {
  struct Case {
    unsigned char byte;
    std::uint32_t code_point;
  };
  const Case cases[] = {
      {0x41, 0x41},
      {0x80, 0x20AC},
      {0x85, 0x2026},
      {0x8A, 0x0160},
      {0x91, 0x2018},
      {0x99, 0x2122},
      {0x9F, 0x0178},
      {0xA0, 0x00A0},
      {0xE9, 0x00E9},
      {0xFF, 0x00FF},
      // The five unassigned bytes keep their C1 control code, as Windows converts them.
      {0x81, 0x0081},
      {0x8D, 0x008D},
      {0x8F, 0x008F},
      {0x90, 0x0090},
      {0x9D, 0x009D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Windows1252CodePoint(c.byte), c.code_point) << int(c.byte);
  }
  EXPECT_EQ(Windows1252ToUtf8("\x80\x81\xE9"), "\xE2\x82\xAC\xC2\x81\xC3\xA9");
}

TEST(Windows1252, HeaderBytesKeepValidUtf8AndTakeTheRestAsWindows1252) {
  struct Case {
    const char* bytes;
    const char* utf8;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"Gr\xFC\xDF"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      // One byte that is no UTF-8 makes the whole text Windows-1252.
      {"\xC3\xA9 \xE9", "\xC3\x83\xC2\xA9 \xC3\xA9"},
      // Overlong forms, surrogates and code points above U+10FFFF are no valid UTF-8.
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // A sequence cut off at the end.
      {"ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderBytesToUtf8(c.bytes), c.utf8) << c.bytes;
}

TEST(Windows1252, CharsetNamesOfTheCodePageUseTheSameTable) {
  for (const char* name : {"windows-1252", "CP1252", "Windows-1252"}) {
    EXPECT_TRUE(CharsetKnown(name)) << name;
    EXPECT_EQ(CharsetToUtf8("\x80\x9D", name), "\xE2\x82\xAC\xC2\x9D") << name;
  }
  EXPECT_EQ(CharsetToUtf8("\xE9", "ISO-8859-1"), "\xC3\xA9");
  EXPECT_EQ(CharsetToUtf8("\xE9", "iso-8859-15"), "\xC3\xA9");
  // Names that are no plain charset names never reach the system's converter.
  EXPECT_FALSE(CharsetKnown("UTF-8//TRANSLIT"));
  EXPECT_FALSE(CharsetKnown("no such charset"));
  EXPECT_EQ(CharsetToUtf8("\xE9", "x/y"), "\xE9");
}
