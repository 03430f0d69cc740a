/*
 * Checks the small text helpers: decimal parsing limited to a range, trimming of codes 0 to 32
 * from either end, case mapping and case-blind comparison for ASCII letters only, and reading and
 * writing hex digits. Most tests walk a table of cases and compare every result. A failure message
 * names the row that failed, so it can be found in the table. No test depends on another, and none
 * keeps state between cases.
 */
#include "mail/mx_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The int limits are widened to int64_t so the int range and the full 64-bit range can be passed
// as the same min and max arguments to ParseDecimal.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int>::max();
constexpr int64_t kIntMin = std::numeric_limits<int>::min();

// One ParseDecimal row: the text, the inclusive range it must fall in, and the value expected, or
// nullopt when the text must be refused.
struct DecimalCase {
  std::string_view text;
  int64_t min_value;
  int64_t max_value;
  std::optional<int64_t> expected;
};

TEST(TextDecimal, ReadsSignedDigitsWithinTheRangeOnly) {
  // The two 64-bit ranges differ only in whether -9223372036854775808 lies inside. That same text
  // must give nullopt with -kInt64Max as the minimum and kInt64Min with kInt64Min as the minimum,
  // so the result depends on the range and not only on the digits.
  const DecimalCase cases[] = {
      {"0", kIntMin, kIntMax, 0},
      {"-0", kIntMin, kIntMax, 0},
      {"+42", kIntMin, kIntMax, 42},
      {"-42", kIntMin, kIntMax, -42},
      {"007", kIntMin, kIntMax, 7},
      // Not of the form: empty, sign alone, blanks, other characters, two signs.
      {"", kIntMin, kIntMax, std::nullopt},
      {"+", kIntMin, kIntMax, std::nullopt},
      {"-", kIntMin, kIntMax, std::nullopt},
      {" 1", kIntMin, kIntMax, std::nullopt},
      {"1 ", kIntMin, kIntMax, std::nullopt},
      {"1a", kIntMin, kIntMax, std::nullopt},
      {"0x10", kIntMin, kIntMax, std::nullopt},
      {"--1", kIntMin, kIntMax, std::nullopt},
      // The ends of the int range, and one past them.
      {"2147483647", kIntMin, kIntMax, kIntMax},
      {"2147483648", kIntMin, kIntMax, std::nullopt},
      {"-2147483648", kIntMin, kIntMax, kIntMin},
      {"-2147483649", kIntMin, kIntMax, std::nullopt},
      // The ends of the int64_t range; the most negative value fits when the range has it.
      {"9223372036854775807", -kInt64Max, kInt64Max, kInt64Max},
      {"9223372036854775808", -kInt64Max, kInt64Max, std::nullopt},
      {"-9223372036854775807", -kInt64Max, kInt64Max, -kInt64Max},
      {"-9223372036854775808", -kInt64Max, kInt64Max, std::nullopt},
      {"-9223372036854775808", kInt64Min, kInt64Max, kInt64Min},
      // Digit runs far beyond any range do not wrap round into it.
      {"18446744073709551616", kInt64Min, kInt64Max, std::nullopt},
      {"99999999999999999999999999999999", kInt64Min, kInt64Max, std::nullopt},
      {"000000000000000000000000000000001", kInt64Min, kInt64Max, 1},
      // The header number limit.
      {"1000000009", -kMxHeaderNumberLimit, kMxHeaderNumberLimit, 1000000009},
      {"1000000010", -kMxHeaderNumberLimit, kMxHeaderNumberLimit, std::nullopt},
      {"-1000000009", -kMxHeaderNumberLimit, kMxHeaderNumberLimit, -1000000009},
      {"-1000000010", -kMxHeaderNumberLimit, kMxHeaderNumberLimit, std::nullopt},
      // Ranges that do not include zero hold on both sides.
      {"5", 1, 5, 5},
      {"0", 1, 5, std::nullopt},
      {"-1", 1, 5, std::nullopt},
      {"-3", -5, -1, -3},
      {"0", -5, -1, std::nullopt},
  };
  // EXPECT_EQ on two optionals does not show which row failed, so the message prints the text and
  // its range.
  for (const DecimalCase& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text, c.min_value, c.max_value), c.expected)
        << "\"" << c.text << "\" in " << c.min_value << " to " << c.max_value;
  }
}

// What one text must become after trimming both ends, the left end only and the right end only.
struct TrimCase {
  std::string text;
  std::string both;
  std::string left;
  std::string right;
};

TEST(TextTrim, RemovesCodesZeroToThirtyTwoOnly) {
  // Texts holding NUL are built with an explicit length, since a plain literal ends at its first
  // NUL. Code 0 counts as a blank like space and tab. For example, "\x1f" "a" "\x20" trims to "a"
  // on both sides, to "a " on the left and to "\x1f" "a" on the right.
  const TrimCase cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {" a b ", "a b", "a b ", " a b"},
      {std::string("\0x\0", 3), "x", std::string("x\0", 2), std::string("\0x", 2)},
      {"\x1f"
       "a"
       "\x20",
       "a", "a ",
       "\x1f"
       "a"},
      // DEL and bytes from 128 up are no blanks.
      {"\x7f"
       "a"
       "\x7f",
       "\x7f"
       "a"
       "\x7f",
       "\x7f"
       "a"
       "\x7f",
       "\x7f"
       "a"
       "\x7f"},
      {"\xa0"
       "a"
       "\xa0",
       "\xa0"
       "a"
       "\xa0",
       "\xa0"
       "a"
       "\xa0",
       "\xa0"
       "a"
       "\xa0"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(TrimSpaceOrControl(c.text), c.both);
    EXPECT_EQ(TrimLeftSpaceOrControl(c.text), c.left);
    EXPECT_EQ(TrimRightSpaceOrControl(c.text), c.right);
  }
}

// Only a to z and A to Z change. '@', '[', '`' and '{' sit right next to the letter ranges and
// catch an off-by-one bound. Bytes from 128 up stay as they are. Both the string overload and the
// single-char overload are checked, and the empty string_view gives an empty result.
TEST(TextCase, MapsAsciiLettersOnly) {
  EXPECT_EQ(UpperAscii("abz AZ09@[`{\xe4\xc4"), "ABZ AZ09@[`{\xe4\xc4");
  EXPECT_EQ(LowerAscii("ABZ az09@[`{\xe4\xc4"), "abz az09@[`{\xe4\xc4");
  EXPECT_EQ(UpperAscii(std::string_view()), "");
  EXPECT_EQ(UpperAscii('q'), 'Q');
  EXPECT_EQ(LowerAscii('Q'), 'q');
  EXPECT_EQ(UpperAscii('\xe4'), '\xe4');
}

TEST(TextCase, ComparesIgnoringAsciiCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  const Case cases[] = {
      {"", "", true},
      {"+ok", "+OK", true},
      {"Quoted-Printable", "quoted-PRINTABLE", true},
      {"ok", "oka", false},
      {"oka", "ok", false},
      {"@", "`", false},  // one apart from a letter pair, but no letters
      {"[", "{", false},
      {"\xe4", "\xc4", false},  // Latin-1 letters are not folded
  };
  // Each row also fails if the two texts differ only in length, as "ok" and "oka" show in both
  // orders.
  for (const Case& c : cases) {
    EXPECT_EQ(SameTextIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

// HexDigitValue gives -1 for anything that is not a hex digit. The rejected characters lie next to
// the digit and letter ranges, plus a byte from 128 up and a space. AppendUpperHex always appends
// two upper-case digits, so 0x00 adds "00", not "0", and the three calls give "=00ABFF".
TEST(TextHex, ReadsAndWritesDigits) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  for (char c : std::string_view("gG/:@`\x80 ")) EXPECT_EQ(HexDigitValue(c), -1) << c;
  std::string out = "=";
  AppendUpperHex(out, 0x00);
  AppendUpperHex(out, 0xAB);
  AppendUpperHex(out, 0xFF);
  EXPECT_EQ(out, "=00ABFF");
}

}  // namespace
