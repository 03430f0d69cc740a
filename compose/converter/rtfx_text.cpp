/*
 * Converts text between the byte forms the RTF converter meets and the forms its output needs:
 * Windows-1252 bytes and UTF-8 sequences become XML character references or UTF-8, and link
 * targets are limited to a few schemes. AppendXmlText and ToUtf8 both try a UTF-8 sequence first
 * at each byte above 127. When there is none, they read that single byte as Windows-1252, so mixed
 * input is handled byte by byte.
 */
#include "compose/converter/rtfx_text.h"

#include "mail/mx_charset.h"
#include "text/markup.h"

namespace rtfx {

std::uint32_t Cp1252ToUnicode(unsigned char byte) {
  return Windows1252CodePoint(byte);
}

bool IsXmlChar(std::uint32_t cp) {
  // The ranges leave out the surrogates D800 to DFFF as well as FFFE and FFFF, so these code
  // points return false.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

void AppendCharRef(std::string& out, std::uint32_t cp) {
  out += "&#";
  out += std::to_string(cp);
  out += ';';
}

void AppendXmlText(std::string& out, std::string_view text, bool attribute) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of printable ASCII goes to the markup escaping in one piece.
    std::size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
           static_cast<unsigned char>(text[end]) < 0x80) {
      ++end;
    }
    if (end > i) {
      AppendMarkupEscaped(out, text.substr(i, end - i), attribute);
      i = end;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) {
      // Inside an attribute a raw line break would be normalised to a blank; the other
      // control characters are not allowed in XML at all.
      if (c == '\t' || c == '\n' || c == '\r') {
        if (attribute) {
          AppendCharRef(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
      }
      ++i;
      continue;
    }
    std::uint32_t cp;
    // A byte that starts no well-formed sequence (length 0) is read as one Windows-1252 byte. The
    // scan then goes on at the next byte, so a lone high byte becomes the reference of its
    // code-page character.
    const std::size_t length = DecodeUtf8(text, i, cp);
    if (length > 0) {
      i += length;
    } else {
      cp = Cp1252ToUnicode(c);
      ++i;
    }
    AppendCharRef(out, cp);
  }
}

std::string SafeLinkTarget(std::string_view target) {
  // Bytes up to and including the blank, control characters among them, are trimmed from both ends
  // before the scheme is checked.
  while (!target.empty() && static_cast<unsigned char>(target.front()) <= ' ')
    target.remove_prefix(1);
  while (!target.empty() && static_cast<unsigned char>(target.back()) <= ' ')
    target.remove_suffix(1);
  const auto starts_with = [&](std::string_view prefix) {
    if (target.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = target[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  std::string out;
  if (starts_with("www.")) {
    out = "http://";
  } else if (!starts_with("http://") && !starts_with("https://") && !starts_with("mailto:")) {
    return {};
  }
  // A single control character anywhere in the target empties the whole result instead of being
  // dropped.
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return {};
    if (c == ' ') {
      out += "%20";
    } else if (c == '"') {
      out += "%22";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    std::uint32_t cp;
    const std::size_t length = DecodeUtf8(text, i, cp);
    if (length > 0) {
      out.append(text.substr(i, length));
      // Skips the rest of the sequence; the loop's own increment moves past its last byte.
      i += length - 1;
    } else {
      AppendUtf8(out, Cp1252ToUnicode(c));
    }
  }
  return out;
}

}  // namespace rtfx
