/*
 * Encodes and decodes UTF-8 on raw bytes; DecodeUtf8 holds the only well-formedness check, which
 * IsValidUtf8 runs across a whole text. Cutting never decodes: Utf8CharStart only steps back over
 * continuation bytes, and CutUtf8 applies it at a byte limit.
 */
#include "text/utf8.h"

void AppendUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    // For U+00E9, 0xC0 | 0x03 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::size_t DecodeUtf8(std::string_view text, std::size_t pos, std::uint32_t& code_point) {
  if (pos >= text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length;
  std::uint32_t value;
  // The range of the second byte, narrowed for the leads whose full range would give an
  // overlong form, a surrogate or a code point above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Leads 0xC0 and 0xC1, continuation bytes and 0xF5 up all reach the else and return 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    // E0 80 80 would decode to 0, an overlong form, and ED A0 80 would be U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before any byte past `pos` is read, so a sequence cut short by the end of `text`
  // returns 0.
  if (text.size() - pos < length) return 0;
  const auto second = static_cast<unsigned char>(text[pos + 1]);
  if (second < low || second > high) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[pos + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  code_point = value;
  return length;
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII bytes skip the call; every other byte must start a sequence DecodeUtf8 accepts whole.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t code_point;
    const std::size_t length = DecodeUtf8(bytes, i, code_point);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t Utf8CharStart(std::string_view text, std::size_t pos, std::size_t floor) {
  if (pos > text.size()) pos = text.size();
  // With `pos` at text.size() the loop does not run, since the end is always a boundary.
  for (int back = 0; back < 3 && pos > floor && pos < text.size() &&
                     (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
       ++back) {
    --pos;
  }
  return pos;
}

std::string_view CutUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // For "a" then C3 A9 with limit 2, text[2] is a continuation byte, so the cut moves to 1 and
  // keeps "a".
  return text.substr(0, Utf8CharStart(text, limit));
}
