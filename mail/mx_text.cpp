/*
 * Byte-level ASCII helpers for letter case, blanks, hex digits, bidi-control stripping and bounded
 * decimal parsing, none of which depends on the process locale. The string case functions and
 * SameTextIgnoringCase are built on the one-character converters, and the two-sided trim applies
 * the left trim and then the right trim. WithoutBidiControls decodes just enough UTF-8 to test
 * each candidate with IsBidiControl. The trims return views into the caller's text, so they stay
 * valid only as long as that text does.
 */
#include "mail/mx_text.h"

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// Texts of different length are unequal at once. Otherwise bytes are compared after LowerAscii, so
// only A-Z and a-z match across case, and any byte of 128 or more must be identical.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsSpaceOrControl(char c) {
  // The unsigned cast makes bytes of 128 and above, as in UTF-8 sequences, count as text rather
  // than blanks.
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view TrimSpaceOrControl(std::string_view text) {
  return TrimRightSpaceOrControl(TrimLeftSpaceOrControl(text));
}

std::string_view TrimLeftSpaceOrControl(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsSpaceOrControl(text[begin])) ++begin;
  return text.substr(begin);
}

std::string_view TrimRightSpaceOrControl(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsSpaceOrControl(text[end - 1])) --end;
  return text.substr(0, end);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendUpperHex(std::string& out, unsigned char byte) {
  out += kUpperHexDigits[byte >> 4];
  out += kUpperHexDigits[byte & 15];
}

bool IsBidiControl(char32_t code_point) {
  return (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069) || code_point == 0x200E ||
         code_point == 0x200F || code_point == 0x061C;
}

std::string WithoutBidiControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    // Every bidi control is a three-byte sequence E2 80/81 xx, or U+061C (D8 9C).
    if (byte(i) == 0xE2 && i + 2 < text.size() && (byte(i + 1) & 0xFE) == 0x80) {
      // The low bit of the second byte and the low six bits of the third fill in U+2000 to U+207F.
      // For example, E2 80 AE gives 0x2000 | 0 | 0x2E = U+202E, and E2 81 A6 gives 0x2000 | 0x40 |
      // 0x26 = U+2066. A sequence cut off at the end of the text is copied unchanged.
      const char32_t code_point =
          0x2000 | static_cast<char32_t>((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      if (IsBidiControl(code_point)) {
        i += 2;
        continue;
      }
    }
    if (byte(i) == 0xD8 && i + 1 < text.size() && byte(i + 1) == 0x9C) {
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<int64_t> ParseDecimal(std::string_view text, int64_t min_value, int64_t max_value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // An empty text and a lone sign give nothing.
  if (i == text.size()) return std::nullopt;
  // The magnitude is gathered unsigned, so that the most negative value fits too; the limit
  // is the largest magnitude the range allows for this sign.
  uint64_t limit = 0;
  if (negative && min_value < 0) {
    // Computing -(min_value + 1) + 1 avoids negating the most negative int64 directly. For
    // example, a min_value of -128 gives 127 + 1 = 128.
    limit = static_cast<uint64_t>(-(min_value + 1)) + 1;
  } else if (!negative && max_value > 0) {
    limit = static_cast<uint64_t>(max_value);
  }
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // The check rejects a digit before magnitude * 10 + digit could pass the limit. With a limit
    // of 128 and a magnitude of 12, the digit 9 fails (119 / 10 = 11 < 12) and the digit 8 passes
    // (120 / 10 = 12). Leading zeros keep the magnitude at 0, so no digit run of any length can
    // overflow.
    if (digit > limit || magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  const int64_t value =
      negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  // The sign-based limit bounds only the magnitude, so this check still rejects, say, 5 when
  // min_value is 10.
  if (value < min_value || value > max_value) return std::nullopt;
  return value;
}
