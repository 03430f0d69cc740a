// What reaches error.txt from a server's reply: control characters made blanks, long
// messages cut at a character, line ends kept.
#include "store/error_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string MessagePart(const std::string& message) {
  const TDateFormats formats = TDateFormats::For(QLocale(QLocale::English, QLocale::UnitedStates));
  const std::string entry =
      ErrorLogEntry(QDateTime(QDate(2026, 12, 7), QTime(10, 30, 5)), formats, "bob", message);
  const std::size_t start = entry.find(",bob,");
  return start == std::string::npos ? entry : entry.substr(start + 5);
}

TEST(ErrorLogEntryTest, ControlCharactersBecomeBlanks) {
  const struct {
    const char* name;
    std::string message;
    std::string expected;
  } cases[] = {
      {"terminal escape", "-ERR \x1b[2J\x1b]0;owned\x07 gone", "-ERR  [2J ]0;owned  gone\r\n"},
      {"NUL, tab, DEL", std::string("a\0b\tc\x7f", 6), "a b c \r\n"},
      {"bare carriage return", "shown\rhidden", "shown hidden\r\n"},
      {"C1 control in UTF-8",
       "x\xc2\x9b"
       "31my",
       "x 31my\r\n"},
      {"other UTF-8 stays",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x9c\x89",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x9c\x89\r\n"},
      {"line breaks stay", "a\r\nb\nc", "a b\nc\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessagePart(c.message), c.expected);
  }
}

TEST(ErrorLogEntryTest, LongMessagesAreCutAtACharacter) {
  const std::string ascii(16 * 1024, 'x');
  EXPECT_EQ(MessagePart(ascii), std::string(kErrorLogMessageLimit, 'x') + "...\r\n");
  // Two-byte characters from the start: the limit falls on a character's first byte or
  // inside one; the cut never leaves half a character.
  std::string umlauts;
  for (int i = 0; i < 8000; ++i) umlauts += "\xc3\xbc";
  for (const std::string& message : {umlauts, "x" + umlauts}) {
    const std::string kept = MessagePart(message);
    ASSERT_GE(kept.size(), 5u);
    const std::string body = kept.substr(0, kept.size() - 5);
    EXPECT_EQ(kept.substr(kept.size() - 5), "...\r\n");
    EXPECT_LE(body.size(), kErrorLogMessageLimit);
    EXPECT_GE(body.size(), kErrorLogMessageLimit - 1);
    EXPECT_EQ(message.compare(0, body.size(), body), 0);
    EXPECT_NE(static_cast<unsigned char>(message[body.size()]) & 0xC0, 0x80);
  }
  const std::string exact(kErrorLogMessageLimit, 'y');
  EXPECT_EQ(MessagePart(exact), exact + "\r\n");
}

}  // namespace
