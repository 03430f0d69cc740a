/*
 * Implements the transfer coders declared in mail/mx_coders.h. Encoders take bytes from a stream
 * or a view; the 3-to-4 encoder does the grouping shared by base64, UUE and XXE, and the UUE base
 * puts the length character in front of it. Decoders take one line at a time. Base64 keeps an
 * incomplete group in pending_ across calls until Finish. UUE and XXE pad a whole line to full
 * groups and hand it to DecodeGroups, while quoted-printable resolves escapes and soft breaks
 * within its line.
 */
#include "mail/mx_coders.h"

#include <istream>
#include <ostream>

#include "mail/mx_text.h"

namespace {

// The coding tables and their decode tables are constants, so they are ready before any
// code runs, static initialisers of other files included.
constexpr std::string_view kBase64Table =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Value 0 is the grave accent, 1 to 63 are "!" to "_".
constexpr std::string_view kUUETable =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
// Encoders index the table with a 6-bit value, so each table must hold exactly 64 characters.
static_assert(kBase64Table.size() == 64 && kMxXXETable.size() == 64 && kUUETable.size() == 64);

// Every byte starts as 255, outside the alphabet, and each character of `coding` then maps to its
// position; for example, in the base64 table 'A' maps to 0 and '/' to 63.
constexpr TMxDecodeTable MakeDecodeTable(std::string_view coding) {
  TMxDecodeTable table{};
  for (auto& entry : table) entry = 255;
  for (std::size_t value = 0; value < coding.size(); ++value) {
    table[static_cast<unsigned char>(coding[value])] = static_cast<uint8_t>(value);
  }
  return table;
}

// Each decoder copies its table when constructed.
constexpr TMxDecodeTable kBase64Decode = MakeDecodeTable(kBase64Table);
constexpr TMxDecodeTable kUUEDecode = MakeDecodeTable(kUUETable);
constexpr TMxDecodeTable kXXEDecode = MakeDecodeTable(kMxXXETable);
static_assert(kUUEDecode['`'] == 0 && kUUEDecode['!'] == 1 && kUUEDecode['_'] == 63);

// Reads min(count, bytes left) bytes from the stream's current position.
std::string ReadPiece(std::istream& source, int64_t count) {
  // Reading in blocks of 64 KiB means a count of kUnlimited does not allocate two gigabytes up
  // front; a short read means the source ran out and ends the loop.
  std::string data;
  if (count <= 0) return data;
  constexpr std::size_t kBlock = 65536;
  while (count > 0 && source) {
    const std::size_t want =
        count < static_cast<int64_t>(kBlock) ? static_cast<std::size_t>(count) : kBlock;
    const std::size_t old = data.size();
    data.resize(old + want);
    source.read(data.data() + old, static_cast<std::streamsize>(want));
    const std::size_t got = static_cast<std::size_t>(source.gcount());
    data.resize(old + got);
    count -= static_cast<int64_t>(got);
    if (got < want) break;
  }
  // Reaching the end of the source is not a failure of the next read.
  if (source.eof()) source.clear(source.rdstate() & ~(std::ios::eofbit | std::ios::failbit));
  return data;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Encoders

std::string TMxEncoder3to4::Encode(std::istream& source, int64_t count) {
  // kUnlimited is itself not a multiple of 3, hence the separate test; a piece of any other size
  // would put fill characters in the middle of the encoded text.
  if (count != kUnlimited && count % 3 != 0) throw EMxException("Uneven size in Encode.");
  return Encode(ReadPiece(source, count));
}

std::string TMxEncoder3to4::Encode(std::string_view data) {
  std::string out;
  EncodeAppend(data, out);
  return out;
}

void TMxEncoder3to4::EncodeAppend(std::string_view data, std::string& out) const {
  const std::size_t n = data.size();
  const std::size_t start = out.size();
  // The output grows by four characters per started group of three; for example, 5 bytes give (5 +
  // 2) / 3 * 4 = 8 characters.
  out.resize(start + (n + 2) / 3 * 4);
  char* dest = out.data() + start;
  const char* table = table_.data();
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t(src[i]) << 16) | (uint32_t(src[i + 1]) << 8) | src[i + 2];
    dest[0] = table[v >> 18];
    dest[1] = table[(v >> 12) & 63];
    dest[2] = table[(v >> 6) & 63];
    dest[3] = table[v & 63];
    dest += 4;
  }
  // One leftover byte gives two characters and two fills, two give three and one fill; for
  // example, "M" (0x4D) gives table[19] and table[16], i.e. "TQ==" in base64.
  const std::size_t left = n - i;
  if (left > 0) {
    const uint32_t b1 = src[i];
    const uint32_t b2 = left > 1 ? src[i + 1] : 0;
    const uint32_t v = (b1 << 16) | (b2 << 8);
    dest[0] = table[v >> 18];
    dest[1] = table[(v >> 12) & 63];
    dest[2] = left > 1 ? table[(v >> 6) & 63] : fill_;
    dest[3] = fill_;
  }
}

TMxEncoderMIME::TMxEncoderMIME() : TMxEncoder3to4(std::string(kBase64Table), '=') {}

std::string TMxEncoderUUEBase::Encode(std::istream& source, int64_t count) {
  if (count != kUnlimited && count % 3 != 0) throw EMxException("Uneven size in Encode.");
  return Encode(ReadPiece(source, count));
}

std::string TMxEncoderUUEBase::Encode(std::string_view data) {
  // The length character can only count up to 63 bytes.
  if (data.size() > 63) throw EMxException("Uneven size in Encode.");
  // The line starts with the table character of its byte count; for UUE, 45 bytes give table[45],
  // which is 'M'.
  std::string out(1, CodingTable()[data.size()]);
  EncodeAppend(data, out);
  return out;
}

TMxEncoderUUE::TMxEncoderUUE() : TMxEncoderUUEBase(std::string(kUUETable), '`') {}

TMxEncoderXXE::TMxEncoderXXE() : TMxEncoderUUEBase(std::string(kMxXXETable), '+') {}

// Unlike the 3-to-4 encoders, no check on `count` is made here.
std::string TMxEncoderQuotedPrintable::Encode(std::istream& source, int64_t count) {
  return Encode(ReadPiece(source, count));
}

std::string TMxEncoderQuotedPrintable::Encode(std::string_view data) {
  std::string result;
  result.reserve(data.size() + data.size() / 8 + 8);
  std::size_t line_length = 0;  // characters since the last soft break
  // Each escape is written as "=" and two upper-case hex digits and counts three characters.
  auto escape = [&](unsigned char b) {
    result += '=';
    AppendUpperHex(result, b);
    line_length += 3;
  };
  const std::size_t n = data.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b == '\r' || b == '\n') {
      result += static_cast<char>(b);
      ++line_length;
      continue;
    }
    if (b == '\t' || b == ' ') {
      // Whitespace before a line end (or at the very end) would be dropped by a receiver,
      // so it is escaped; the next byte is looked at across the whole piece.
      const bool at_line_end = i + 1 == n || data[i + 1] == '\r' || data[i + 1] == '\n';
      if (at_line_end) {
        escape(b);
      } else {
        result += static_cast<char>(b);
        ++line_length;
      }
    } else if (b == '=') {
      escape(b);
    } else if (b >= 33 && b <= 126) {
      result += static_cast<char>(b);
      ++line_length;
    } else {
      escape(b);
    }
    // Once the count passes 71, a soft break "=" CR LF is appended and counting restarts; CR and
    // LF also count, since only a soft break resets the count.
    if (line_length > 71) {
      result += "=\r\n";
      line_length = 0;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Decoders

void TMxDecoder::DecodeToStream(std::string_view text, std::ostream& dest) {
  // The decoded bytes are collected first so that the stream gets a single write, or none when
  // nothing was decoded.
  std::string out;
  Decode(text, out);
  if (!out.empty()) dest.write(out.data(), static_cast<std::streamsize>(out.size()));
}

void TMxDecoder::FinishToStream(std::ostream& dest) {
  std::string out;
  Finish(out);
  if (!out.empty()) dest.write(out.data(), static_cast<std::streamsize>(out.size()));
}

// Only whole groups of four are decoded, so characters beyond the last multiple of four are
// ignored; room for three bytes per group is made first and trimmed to what was written.
void TMxDecoder4to3::DecodeGroups(std::string_view text, std::string& out) const {
  const std::size_t groups = text.size() / 4;
  const std::size_t start = out.size();
  out.resize(start + groups * 3);
  char* dest = out.data() + start;
  for (std::size_t g = 0; g < groups; ++g) {
    const char* c = text.data() + g * 4;
    const uint32_t v = (uint32_t(table_[static_cast<unsigned char>(c[0])]) << 18) |
                       (uint32_t(table_[static_cast<unsigned char>(c[1])]) << 12) |
                       (uint32_t(table_[static_cast<unsigned char>(c[2])]) << 6) |
                       uint32_t(table_[static_cast<unsigned char>(c[3])]);
    *dest++ = static_cast<char>((v >> 16) & 255);
    if (c[2] == fill_) continue;
    *dest++ = static_cast<char>((v >> 8) & 255);
    if (c[3] == fill_) continue;
    *dest++ = static_cast<char>(v & 255);
  }
  out.resize(static_cast<std::size_t>(dest - out.data()));
}

TMxDecoderMIME::TMxDecoderMIME() : TMxDecoder4to3(kBase64Decode, '=') {}

void TMxDecoderMIME::Decode(std::string_view text, std::string& out) {
  const std::size_t n = text.size();
  const std::size_t start = out.size();
  // Up to three characters held from the previous call plus this text complete at most n / 4 + 1
  // groups; for example, 3 held and 5 new make 8 characters, two groups.
  out.resize(start + (n / 4 + 1) * 3);
  auto* dest = reinterpret_cast<unsigned char*>(out.data() + start);
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  const uint8_t* t = table_.data();
  std::size_t i = 0;
  while (i < n) {
    if (pending_count_ == 0) {
      // Whole groups of four alphabet characters, the common case.
      while (i + 4 <= n) {
        const uint32_t a = t[src[i]], b = t[src[i + 1]], c = t[src[i + 2]], d = t[src[i + 3]];
        // A character outside the alphabet has value 255, whose 0x80 bit sends the rest to the
        // character-by-character path below.
        if ((a | b | c | d) & 0x80) break;
        const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        dest[0] = static_cast<unsigned char>(v >> 16);
        dest[1] = static_cast<unsigned char>(v >> 8);
        dest[2] = static_cast<unsigned char>(v);
        dest += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    const unsigned char ch = src[i++];
    const uint8_t value = t[ch];
    if (value < 64) {
      // Each character adds six bits; after four, pending_ holds the 24 bits of three bytes.
      pending_ = (pending_ << 6) | value;
      if (++pending_count_ == 4) {
        dest[0] = static_cast<unsigned char>(pending_ >> 16);
        dest[1] = static_cast<unsigned char>(pending_ >> 8);
        dest[2] = static_cast<unsigned char>(pending_);
        dest += 3;
        pending_ = 0;
        pending_count_ = 0;
      }
    } else if (ch == static_cast<unsigned char>(fill_)) {
      // The fill character ends the group: two characters give one byte, three give two.
      if (pending_count_ == 2) {
        *dest++ = static_cast<unsigned char>(pending_ >> 4);
      } else if (pending_count_ == 3) {
        // Three characters hold 18 bits: the top byte is bits 17 to 10 and the second is bits 9 to
        // 2, the last two bits being padding.
        dest[0] = static_cast<unsigned char>(pending_ >> 10);
        dest[1] = static_cast<unsigned char>(pending_ >> 2);
        dest += 2;
      }
      pending_ = 0;
      pending_count_ = 0;
    }
    // Any other character is outside the alphabet and ignored.
  }
  out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(dest) - out.data()));
}

void TMxDecoderMIME::Finish(std::string& out) {
  // A lone held character (six bits) cannot make a byte and is dropped.
  if (pending_count_ == 2) {
    out += static_cast<char>(pending_ >> 4);
  } else if (pending_count_ == 3) {
    out += static_cast<char>(pending_ >> 10);
    out += static_cast<char>(pending_ >> 2);
  }
  pending_ = 0;
  pending_count_ = 0;
}

void TMxDecoderUUEBase::Decode(std::string_view text, std::string& out) {
  if (text.empty()) return;
  // A first character outside the alphabet gives 255 and is rejected by the test against 63.
  const uint8_t n = table_[static_cast<unsigned char>(text[0])];
  if (n == 0 || n > 63) return;
  // A count of n bytes needs ceil(n / 3) groups of four; for example, 45 bytes take 60 characters
  // and 4 bytes take 8.
  const std::size_t length = (static_cast<std::size_t>(n) + 2) / 3 * 4;
  std::string rest(text.substr(1, length));
  if (rest.size() < length) {
    // Characters missing from a short line count as the zero character of the alphabet.
    char zero = 0;
    // The zero character is found in the table: the grave accent for UUE, "+" for XXE.
    for (int c = 0; c < 256; ++c) {
      if (table_[static_cast<std::size_t>(c)] == 0) {
        zero = static_cast<char>(c);
        break;
      }
    }
    rest.resize(length, zero);
  }
  // Fill characters in the last group stop DecodeGroups at exactly n bytes; for example, with n =
  // 4, positions 6 and 7 are filled and the second group yields one byte.
  if (n % 3 == 1) {
    rest[length - 2] = fill_;
    rest[length - 1] = fill_;
  } else if (n % 3 == 2) {
    rest[length - 1] = fill_;
  }
  DecodeGroups(rest, out);
}

// The fill '~' lies outside both the UUE and the XXE alphabets, so it can never be mistaken for a
// data character.
TMxDecoderUUE::TMxDecoderUUE() : TMxDecoderUUEBase(kUUEDecode, '~') {}

void TMxDecoderUUE::Decode(std::string_view text, std::string& out) {
  // Blanks become grave accents (value 0) before the shared line decoding.
  std::string line(text);
  for (char& c : line) {
    if (c == ' ') c = '`';
  }
  TMxDecoderUUEBase::Decode(line, out);
}

TMxDecoderXXE::TMxDecoderXXE() : TMxDecoderUUEBase(kXXEDecode, '~') {}

void TMxDecoderQuotedPrintable::Decode(std::string_view text, std::string& out) {
  // The trailing run of blanks, TABs and line-end characters: its CRs and LFs stay as the
  // line end, the blanks and TABs go.
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                     text[end - 1] == '\n')) {
    --end;
  }
  std::string line(text.substr(0, end));
  // For example, "abc \r\n" becomes "abc\r\n": the blank goes, the CR and LF stay.
  for (std::size_t k = end; k < text.size(); ++k) {
    if (text[k] == '\r' || text[k] == '\n') line += text[k];
  }
  const std::size_t n = line.size();
  auto is_line_end = [&](std::size_t k) { return k < n && (line[k] == '\r' || line[k] == '\n'); };
  out.reserve(out.size() + n);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t eq = line.find('=', i);
    if (eq == std::string::npos) {
      out.append(line, i, n - i);
      break;
    }
    out.append(line, i, eq - i);
    i = eq + 1;
    // "=" followed by nothing but blanks up to the line end is a soft line break.
    std::size_t after = i;
    while (after < n && (line[after] == ' ' || line[after] == '\t')) ++after;
    // A soft break skips at most two line-end characters, so "=\r\n" produces nothing.
    if (after >= n || is_line_end(after)) {
      i = after;
      for (int k = 0; k < 2 && is_line_end(i); ++k) ++i;
      continue;
    }
    if (i + 1 < n && HexDigitValue(line[i]) >= 0 && HexDigitValue(line[i + 1]) >= 0) {
      const int value = HexDigitValue(line[i]) * 16 + HexDigitValue(line[i + 1]);
      i += 2;
      // An escaped blank right before the line end is written as a blank and CR LF, whatever
      // line-end characters followed, and up to two of them are skipped.
      if (value == ' ' && is_line_end(i)) {
        out += " \r\n";
        for (int k = 0; k < 2 && is_line_end(i); ++k) ++i;
      } else {
        out += static_cast<char>(value);
      }
      continue;
    }
    // An "=" that starts no escape stays with what follows it (RFC 2045, 6.7 note 1).
    out += '=';
  }
}
