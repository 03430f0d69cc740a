#include "compose/converter/rtfx_text.h"

#include "mail/mx_charset.h"

namespace rtfx {

std::uint32_t Cp1252ToUnicode(unsigned char byte) {
  return Windows1252CodePoint(byte);
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t DecodeUtf8Sequence(std::string_view text, std::size_t pos, std::uint32_t* code_point) {
  if (pos >= text.size()) return 0;
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t length;
  std::uint32_t cp;
  std::uint32_t minimum;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code_point = cp;
  return length;
}

bool IsXmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

void AppendCharRef(std::string& out, std::uint32_t cp) {
  out += "&#";
  out += std::to_string(cp);
  out += ';';
}

void AppendXmlText(std::string& out, std::string_view text, bool attribute) {
  bool plain = true;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out.append(text);
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          if (attribute) {
            out += "&quot;";
          } else {
            out += '"';
          }
          break;
        case '\t':
        case '\n':
        case '\r':
          // Inside an attribute a raw line break would be normalised to a blank.
          if (attribute) {
            AppendCharRef(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
          break;
        default:
          if (c >= 0x20) out.push_back(static_cast<char>(c));
          break;
      }
      continue;
    }
    std::uint32_t cp;
    const std::size_t length = DecodeUtf8Sequence(text, i, &cp);
    if (length > 0) {
      i += length - 1;
    } else {
      cp = Cp1252ToUnicode(c);
    }
    AppendCharRef(out, cp);
  }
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
    const std::size_t length = DecodeUtf8Sequence(text, i, &cp);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length - 1;
    } else {
      AppendUtf8(out, Cp1252ToUnicode(c));
    }
  }
  return out;
}

}  // namespace rtfx
