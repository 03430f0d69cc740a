#include "mail/mx_encoded_words.h"

#include <array>
#include <cstdlib>

#include "mail/mx_charset.h"
#include "mail/mx_coders.h"
#include "mail/mx_header_list.h"
#include "mail/mx_text.h"
#include "text/utf8.h"

namespace {

bool IsHeaderWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The length of the character that starts at `i`: a whole UTF-8 sequence when `utf8` and
// the bytes form one, otherwise one byte.
std::size_t CharLength(std::string_view text, std::size_t i, bool utf8) {
  if (!utf8) return 1;
  std::uint32_t code_point;
  const std::size_t length = DecodeUtf8(text, i, code_point);
  return length > 0 ? length : 1;
}

bool IsUtf8Name(std::string_view charset) {
  const std::string upper = UpperAscii(charset);
  return upper == "UTF-8" || upper == "UTF8";
}

// One run of header text as encoded words, folded so that no word is longer than 75
// characters; adjacent words are separated by CR LF and a blank.
std::string EncodeHeaderRun(std::string_view run, std::string_view specials, char letter,
                            std::string_view charset) {
  const bool q = UpperAscii(letter) == 'Q';
  const std::string start = "=?" + std::string(charset) + "?" + std::string(1, letter) + "?";
  const bool utf8 = IsUtf8Name(charset);
  constexpr std::size_t kMaxWord = 75;
  std::string out = start;
  std::size_t count = start.size() + 2;
  bool word_has_text = false;
  auto fold = [&] {
    out += "?=\r\n ";
    out += start;
    count = start.size() + 2;
    word_has_text = false;
  };
  if (q) {
    for (std::size_t i = 0; i < run.size();) {
      const std::size_t length = CharLength(run, i, utf8);
      std::string form;
      for (std::size_t k = i; k < i + length; ++k) {
        const auto b = static_cast<unsigned char>(run[k]);
        if (b == ' ') {
          form += '_';
        } else if (b < 32 || b > 126 || b == '=' || b == '?' || b == '_' ||
                   specials.find(static_cast<char>(b)) != std::string_view::npos) {
          form += '=';
          AppendUpperHex(form, b);
        } else {
          form += static_cast<char>(b);
        }
      }
      if (word_has_text && count + form.size() > kMaxWord) fold();
      out += form;
      count += form.size();
      word_has_text = true;
      i += length;
    }
  } else {
    TMxEncoderMIME base64;
    // Each word holds whole characters and is base64 of its own, padded as needed.
    std::string chunk;
    auto encoded_size = [](std::size_t bytes) { return (bytes + 2) / 3 * 4; };
    for (std::size_t i = 0; i < run.size();) {
      const std::size_t length = CharLength(run, i, utf8);
      if (!chunk.empty() && count + encoded_size(chunk.size() + length) > kMaxWord) {
        base64.EncodeAppend(chunk, out);
        chunk.clear();
        fold();
      }
      chunk.append(run.substr(i, length));
      i += length;
    }
    base64.EncodeAppend(chunk, out);
  }
  out += "?=";
  return out;
}

bool NeedsEncoding(unsigned char b, std::string_view specials) {
  return b < 32 || b > 126 || specials.find(static_cast<char>(b)) != std::string_view::npos;
}

// One encoded word found in a header value.
struct EncodedWord {
  std::size_t begin = 0;  // at "=?"
  std::size_t end = 0;    // after "?="
  std::string charset;
  std::string bytes;
};

// Parses the encoded word that starts at `begin` ("=?"); false when it is incomplete, of
// an unknown encoding letter or of a charset the system cannot convert. `no_close_from`
// remembers the first position from which no "?=" follows, so that a value full of
// unfinished words is still read in linear time.
bool ParseEncodedWord(std::string_view value, std::size_t begin, EncodedWord& word,
                      std::size_t& no_close_from) {
  const std::size_t q1 = value.find('?', begin + 2);
  if (q1 == std::string_view::npos || q1 == begin + 2 || q1 + 2 >= value.size()) return false;
  if (value[q1 + 2] != '?') return false;
  const char letter = UpperAscii(value[q1 + 1]);
  if (letter != 'Q' && letter != 'B') return false;
  if (q1 + 3 >= no_close_from) return false;
  const std::size_t close = value.find("?=", q1 + 3);
  if (close == std::string_view::npos) {
    no_close_from = q1 + 3;
    return false;
  }
  std::string charset(value.substr(begin + 2, q1 - begin - 2));
  // A language after "*" (RFC 2231) is not part of the charset.
  if (const std::size_t star = charset.find('*'); star != std::string::npos) {
    charset.erase(star);
  }
  if (!IsPlainCharsetName(charset) || !CharsetKnown(charset)) return false;
  const std::string_view text = value.substr(q1 + 3, close - q1 - 3);
  std::string bytes;
  if (letter == 'Q') {
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '_') {
        bytes += ' ';
      } else if (c == '=' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                 HexDigitValue(text[i + 2]) >= 0) {
        bytes += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
        i += 2;
      } else {
        // Also an "=" that is not followed by two hexadecimal digits: it stays as it is.
        bytes += c;
      }
    }
  } else {
    bytes = DecodeString<TMxDecoderMIME>(text);
  }
  word.begin = begin;
  word.end = close + 2;
  word.charset = std::move(charset);
  word.bytes = std::move(bytes);
  return true;
}

bool AllWhitespace(std::string_view text) {
  for (char c : text) {
    if (!IsHeaderWhitespace(c)) return false;
  }
  return true;
}

}  // namespace

TMxCharSet SystemCharSet() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string locale;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  const std::string upper = UpperAscii(locale);
  if (upper.rfind("ZH", 0) == 0) {
    const bool simplified = upper.rfind("ZH_CN", 0) == 0 || upper.rfind("ZH_SG", 0) == 0 ||
                            upper.find("HANS") != std::string::npos;
    return simplified ? csGB2312 : csBig5;
  }
  if (upper.rfind("JA", 0) == 0) return csIso2022jp;
  if (upper.rfind("KO", 0) == 0) return csEucKR;
  return csIso88591;
}

void InitializeISO(TTransfer& transfer, char& header_encoding, std::string& charset) {
  transfer = bit8;
  header_encoding = SystemCharSet() == csIso88591 ? 'Q' : 'B';
  charset = "UTF-8";
}

std::string EncodeHeader(std::string_view header, std::string_view specials, char header_encoding,
                         TTransfer transfer, std::string_view charset, std::size_t long_word) {
  std::string converted;
  if (transfer == iso2022jp) {
    converted = Encode2022JP(header);
    header = converted;
  }
  std::string out;
  out.reserve(header.size() + 16);
  const std::size_t n = header.size();
  std::size_t run_start = std::string::npos;  // start of the open run
  std::size_t i = 0;
  while (i < n) {
    const std::size_t piece_start = i;
    while (i < n && IsHeaderWhitespace(header[i])) ++i;
    const std::size_t word_start = i;
    bool needs = false;
    while (i < n && !IsHeaderWhitespace(header[i])) {
      needs = needs || NeedsEncoding(static_cast<unsigned char>(header[i]), specials);
      ++i;
    }
    if (i - word_start > long_word) needs = true;
    if (needs) {
      if (run_start == std::string::npos) {
        out.append(header.substr(piece_start, word_start - piece_start));
        run_start = word_start;
      }
    } else {
      if (run_start != std::string::npos) {
        out += EncodeHeaderRun(header.substr(run_start, piece_start - run_start), specials,
                               header_encoding, charset);
        run_start = std::string::npos;
      }
      out.append(header.substr(piece_start, i - piece_start));
    }
  }
  if (run_start != std::string::npos) {
    out += EncodeHeaderRun(header.substr(run_start), specials, header_encoding, charset);
  }
  return out;
}

std::string EncodeAddressItem(const TMxEMailAddressItem& item, char header_encoding,
                              TTransfer transfer, std::string_view charset) {
  // A line break never belongs to an address; one would start a header line of its own.
  std::string address;
  for (char c : item.Address) {
    if (c != '\r' && c != '\n') address += c;
  }
  if (item.Name.empty()) return address;
  bool eight_bit = false;
  for (char c : item.Name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126) eight_bit = true;
  }
  std::string name;
  if (eight_bit) {
    name = EncodeHeader(item.Name, kRfc822Specials, header_encoding, transfer, charset);
    // A name split over several encoded words reads back with blanks inside it in
    // readers that keep the space between the words of a phrase; the other letter often
    // holds the whole name in one word (base64 for Greek, Cyrillic or Arabic, which
    // quoted-printable triples).
    const char other = header_encoding == 'B' ? 'Q' : 'B';
    const auto words = [](const std::string& text) {
      std::size_t count = 0;
      for (std::size_t at = text.find("=?"); at != std::string::npos; at = text.find("=?", at + 2))
        ++count;
      return count;
    };
    if (words(name) > 1) {
      std::string alternative = EncodeHeader(item.Name, kRfc822Specials, other, transfer, charset);
      if (words(alternative) < words(name)) name = std::move(alternative);
    }
  } else {
    name = "\"";
    for (char c : item.Name) {
      if (c == '\\' || c == '"') name += '\\';
      name += c;
    }
    name += '"';
  }
  return name + " <" + address + ">";
}

std::string EncodeAddress(const TMxEMailAddressList& list, char header_encoding, TTransfer transfer,
                          std::string_view charset) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) out += ", ";
    out += EncodeAddressItem(list[i], header_encoding, transfer, charset);
  }
  return out;
}

std::string DecodeHeader(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Decoded bytes not yet converted: adjacent words of one charset are converted together,
  // so a character split between two words comes out whole.
  std::string pending;
  std::string pending_charset;
  auto flush = [&] {
    if (!pending_charset.empty()) out += CharsetToUtf8(pending, pending_charset);
    pending.clear();
    pending_charset.clear();
  };
  bool after_word = false;  // the last thing seen was a decoded word
  std::size_t pos = 0;
  std::size_t search = 0;
  std::size_t no_close_from = std::string_view::npos;
  while (true) {
    const std::size_t begin = value.find("=?", search);
    EncodedWord word;
    if (begin == std::string_view::npos) break;
    if (!ParseEncodedWord(value, begin, word, no_close_from)) {
      search = begin + 2;
      continue;
    }
    const std::string_view gap = value.substr(pos, begin - pos);
    if (!(after_word && AllWhitespace(gap))) {
      flush();
      out.append(gap);
    }
    if (!SameTextIgnoringCase(pending_charset, word.charset)) flush();
    pending_charset = word.charset;
    pending += word.bytes;
    after_word = true;
    pos = word.end;
    search = word.end;
  }
  flush();
  out.append(value.substr(pos));
  std::string result;
  result.reserve(out.size());
  for (char c : out) {
    if (c != '\0') result += c;
  }
  return result;
}

namespace {

// JIS X 0208 codes of the half-width katakana 0xA1 to 0xDF.
constexpr std::array<uint16_t, 63> kKatakanaToJis = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529,
    0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B,
    0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541,
    0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552, 0x2555,
    0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

// The voiced form of a half-width katakana, 0 when it has none.
uint16_t VoicedKatakana(unsigned char b) {
  if (b == 0xB3) return 0x2574;
  if (b >= 0xB6 && b <= 0xC1) return static_cast<uint16_t>(0x252C + (b - 0xB6) * 2);
  if (b >= 0xC2 && b <= 0xC4) return static_cast<uint16_t>(0x2545 + (b - 0xC2) * 2);
  if (b >= 0xCA && b <= 0xCE) return static_cast<uint16_t>(0x2550 + (b - 0xCA) * 3);
  return 0;
}

}  // namespace

std::string Encode2022JP(std::string_view text) {
  std::string out;
  bool two_byte = false;
  auto enter = [&] {
    if (!two_byte) {
      out += "\x1B$B";
      two_byte = true;
    }
  };
  auto put = [&](uint16_t code) {
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
  };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (two_byte) {
        out += "\x1B(B";
        two_byte = false;
      }
      out += static_cast<char>(b);
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) {
      if (i + 1 >= n) break;  // a lead byte at the very end
      const auto t = static_cast<unsigned char>(text[++i]);
      if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) {
        enter();
        int j1 = b <= 0x9F ? 2 * (b - 0x70) - 1 : 2 * (b - 0xB0) - 1;
        if (t >= 0x9F) ++j1;
        const int j2 = t < 0x7F ? t - 0x1F : t < 0x9F ? t - 0x20 : t - 0x7E;
        out += static_cast<char>(j1);
        out += static_cast<char>(j2);
      }
    } else if (b >= 0xA1 && b <= 0xDF) {
      enter();
      const unsigned char next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
      const uint16_t voiced = VoicedKatakana(b);
      if (next == 0xDE && voiced != 0) {
        put(voiced);
        ++i;
      } else if (next == 0xDF && b >= 0xCA && b <= 0xCE) {
        put(static_cast<uint16_t>(voiced + 1));
        ++i;
      } else {
        put(kKatakanaToJis[b - 0xA1]);
      }
    } else if (b >= 0xF0 && b <= 0xFC) {
      ++i;  // dropped with the byte after it
    }
    // 0x80, 0xA0 and 0xFD to 0xFF are dropped.
  }
  if (two_byte) out += "\x1B(B";
  return out;
}

std::string Decode2022JP(std::string_view text) {
  std::string out;
  bool two_byte = false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\x1B') {
      if (i + 2 < n) {
        const std::string_view sequence = text.substr(i + 1, 2);
        // ESC $ B and the older ESC $ @ select JIS X 0208; ESC ( B (ASCII) and ESC ( J
        // (JIS X 0201 Roman) select one-byte text.
        if (sequence == "$B" || sequence == "$@") {
          two_byte = true;
        } else if (sequence == "(B" || sequence == "(J") {
          two_byte = false;
        }
        i += 3;
      } else {
        ++i;
      }
      continue;
    }
    if (!two_byte) {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // a single byte left at the end
    const auto j1 = static_cast<unsigned char>(text[i]);
    const auto j2 = static_cast<unsigned char>(text[i + 1]);
    const unsigned s1 = ((j1 - 1u) >> 1) + (j1 < 0x5F ? 0x71u : 0xB1u);
    const unsigned s2 = j2 + ((j1 & 1) == 0 ? 0x7Eu : (j2 < 0x60 ? 0x1Fu : 0x20u));
    out += static_cast<char>(s1 & 0xFF);
    out += static_cast<char>(s2 & 0xFF);
    i += 2;
  }
  return out;
}
