/*
 * Prepares outgoing mail text so that it stays 7-bit and within kMxMaxLineLength.
 * ChooseBodyTransfer scans the body lines and, when they are not plain short ASCII, compares
 * estimated quoted-printable and base64 sizes; EncodeBodyLines then writes the lines in the chosen
 * transfer. AttachmentHeaderLines quotes a plain ASCII file name and otherwise writes it both as
 * encoded words and as RFC 2231 pieces. EncodeRawHeaderLine turns 8-bit header values into encoded
 * words on one line, and FoldHeaderLine splits a long line at breaks and blanks, then after
 * re-encoding, and finally by hard cuts.
 */
#include "mail/mx_outgoing_text.h"

#include "mail/mx_coders.h"
#include "mail/mx_encoded_words.h"
#include "mail/mx_header_list.h"
#include "mail/mx_text.h"

namespace {

bool IsSevenBitLine(const std::string& line) {
  // An ASCII line longer than the limit still rules out 7bit.
  if (line.size() > kMxMaxLineLength) return false;
  for (char c : line) {
    const auto b = static_cast<unsigned char>(c);
    // The cast to unsigned char makes bytes from 0x80 up fail here along with DEL; TAB is the only
    // control byte allowed.
    if (b >= 0x7F || (b < 0x20 && b != '\t')) return false;
  }
  return true;
}

bool IsPlainAscii(const std::string& text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Unlike IsSevenBitLine, TAB is rejected here, so a name holding a TAB takes the encoded-word
    // and RFC 2231 path.
    if (b >= 0x7F || b < 0x20) return false;
  }
  return true;
}

// The physical lines of an encoded text (pieces between CR LF), a final CR LF adding none.
void AppendPhysicalLines(const std::string& encoded, TStringList& out) {
  std::size_t start = 0;
  // For example "a\r\nb\r\n" gives "a" and "b", while an empty text gives no line at all.
  while (start < encoded.size()) {
    const std::size_t end = encoded.find("\r\n", start);
    if (end == std::string::npos) {
      out.push_back(encoded.substr(start));
      return;
    }
    out.push_back(encoded.substr(start, end - start));
    start = end + 2;
  }
}

std::string QuotedPrintableLine(const std::string& line) {
  TMxEncoderQuotedPrintable encoder;
  return encoder.Encode(line);
}

std::size_t QuotedPrintableSize(const TStringList& body) {
  std::size_t size = 0;
  // Each line is encoded in full to measure it; the 2 is the CR LF of each source line, and soft
  // breaks inside a line are not counted.
  for (const std::string& line : body) size += QuotedPrintableLine(line).size() + 2;
  return size;
}

std::size_t Base64Size(const TStringList& body) {
  std::size_t bytes = 0;
  for (const std::string& line : body) bytes += line.size() + 2;
  // Worked example: one 10-byte line gives 12 bytes, then (12+2)/3*4 = 16 characters, plus
  // (16+75)/76*2 = 2 for line ends, 18 in all.
  const std::size_t chars = (bytes + 2) / 3 * 4;
  return chars + (chars + 75) / 76 * 2;
}

// Bytes a MIME parameter value may hold as they are in RFC 2231's extended form.
bool IsAttributeChar(unsigned char b) {
  if (b <= 0x20 || b >= 0x7F) return false;
  // Any byte in this set, like a blank or non-ASCII byte, is written as a %XX escape.
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?='*%";
  return kSpecials.find(static_cast<char>(b)) == std::string_view::npos;
}

// Quotes an ASCII parameter value, escaping quotes and backslashes.
std::string QuotedValue(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

constexpr const char* kIndent = "        ";

// "filename*0*=UTF-8''..." and its further pieces, each piece at most 54
// characters, never splitting a %XX escape; the last line carries no ";".
TStringList ExtendedParameterLines(const std::string& attribute, const std::string& value) {
  std::vector<std::string> pieces;
  std::string piece;
  constexpr std::size_t kPieceLength = 54;
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    std::string form;
    if (IsAttributeChar(b)) {
      form = std::string(1, c);
    } else {
      form = "%";
      AppendUpperHex(form, b);
    }
    // A form is 1 or 3 characters, so an escape always moves whole to the next piece. An empty
    // value still yields one empty piece.
    if (piece.size() + form.size() > kPieceLength) {
      pieces.push_back(piece);
      piece.clear();
    }
    piece += form;
  }
  pieces.push_back(piece);
  TStringList lines;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string line = kIndent + attribute + "*";
    // A single piece goes out as "filename*=" without a number. For example, 40 non-ASCII bytes
    // make 120 characters, split 54, 54, 12 into sections 0, 1 and 2, with the charset only on
    // section 0.
    if (pieces.size() > 1) line += std::to_string(i) + "*";
    line += "=";
    if (i == 0) line += std::string(kMxOutgoingCharset) + "''";
    line += pieces[i];
    if (i + 1 < pieces.size()) line += ";";
    lines.push_back(line);
  }
  return lines;
}

// `name="..."` with the name as encoded words, one physical line per word.
TStringList EncodedWordParameterLines(const std::string& attribute, const std::string& value,
                                      char header_encoding) {
  const std::string encoded =
      EncodeHeader(value, kRfc822Specials, header_encoding, bit8, kMxOutgoingCharset);
  TStringList words;
  AppendPhysicalLines(encoded, words);
  TStringList lines;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Continuation lines begin with kIndent, so the leading blanks of each word are dropped to
    // avoid doubling them.
    std::string line = i == 0 ? std::string(kIndent) + attribute + "=\"" : std::string(kIndent);
    std::string word = words[i];
    while (!word.empty() && word.front() == ' ') word.erase(0, 1);
    line += word;
    if (i + 1 == words.size()) line += "\"";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

TMxBodyTransfer ChooseBodyTransfer(const TStringList& body) {
  bool seven_bit = true;
  for (const std::string& line : body) {
    if (!IsSevenBitLine(line)) {
      seven_bit = false;
      break;
    }
  }
  if (seven_bit) return TMxBodyTransfer::SevenBit;
  // On a tie, quoted-printable is chosen.
  return Base64Size(body) < QuotedPrintableSize(body) ? TMxBodyTransfer::Base64
                                                      : TMxBodyTransfer::QuotedPrintable;
}

const char* BodyTransferName(TMxBodyTransfer transfer) {
  switch (transfer) {
    case TMxBodyTransfer::SevenBit:
      return "7bit";
    case TMxBodyTransfer::QuotedPrintable:
      return "quoted-printable";
    case TMxBodyTransfer::Base64:
      return "base64";
  }
  // Reached only for a value outside the three enumerators.
  return "7bit";
}

TStringList EncodeBodyLines(const TStringList& body, TMxBodyTransfer transfer) {
  switch (transfer) {
    case TMxBodyTransfer::SevenBit:
      return body;
    case TMxBodyTransfer::QuotedPrintable: {
      TStringList out;
      out.reserve(body.size());
      for (const std::string& line : body) {
        const std::string encoded = QuotedPrintableLine(line);
        // An empty encoded line must still give one output line, since AppendPhysicalLines adds
        // none for empty text.
        if (encoded.empty()) {
          out.emplace_back();
        } else {
          AppendPhysicalLines(encoded, out);
        }
      }
      return out;
    }
    case TMxBodyTransfer::Base64: {
      std::string text;
      for (const std::string& line : body) text.append(line).append("\r\n");
      TMxEncoderMIME encoder;
      TStringList out;
      // Each 57-byte chunk is encoded on its own; since 57 is a multiple of 3, only the last chunk
      // can carry padding. The CR LF after each body line is part of the encoded data.
      constexpr std::size_t kChunk = 57;  // 76 characters a line
      for (std::size_t at = 0; at < text.size(); at += kChunk) {
        std::string line;
        encoder.EncodeAppend(std::string_view(text).substr(at, kChunk), line);
        out.push_back(std::move(line));
      }
      return out;
    }
  }
  return body;
}

std::string BodyTextType(const std::string& content_type) {
  std::string type = LowerAscii(TrimHeaderText(content_type.substr(0, content_type.find(';'))));
  // Both "text/" alone and a non-text type such as "image/png" give "text/plain".
  if (type.rfind("text/", 0) != 0 || type.size() <= 5) return "text/plain";
  return type;
}

TStringList AttachmentHeaderLines(const std::string& content_type, const std::string& transfer,
                                  const std::string& disposition, const std::string& name,
                                  char header_encoding) {
  TStringList lines;
  // This one test sets the form of both "name=" and "filename=".
  const bool plain = IsPlainAscii(name);
  lines.push_back("Content-Type: " + content_type + ";");
  if (plain) {
    lines.push_back(kIndent + std::string("name=") + QuotedValue(name));
  } else {
    for (std::string& line : EncodedWordParameterLines("name", name, header_encoding))
      lines.push_back(std::move(line));
  }
  lines.push_back("Content-Transfer-Encoding: " + transfer);
  lines.push_back("Content-Disposition: " + disposition + ";");
  if (plain) {
    lines.push_back(kIndent + std::string("filename=") + QuotedValue(name));
  } else {
    for (std::string& line : ExtendedParameterLines("filename", name))
      lines.push_back(std::move(line));
  }
  return lines;
}

std::string EncodeRawHeaderLine(const std::string& line, char header_encoding) {
  bool eight_bit = false;
  for (char c : line) {
    if (static_cast<unsigned char>(c) >= 0x80) eight_bit = true;
  }
  if (!eight_bit) return line;
  std::string encoded;
  // A continuation line keeps its first blank or TAB, which is what makes it a continuation, and
  // the rest is encoded.
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    encoded = std::string(1, line[0]) +
              EncodeHeader(TrimHeaderText(line), "", header_encoding, bit8, kMxOutgoingCharset);
  } else {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      // Without a colon there is no field name to keep, so the whole line is encoded.
      return EncodeHeader(line, "", header_encoding, bit8, kMxOutgoingCharset);
    }
    encoded = line.substr(0, colon) + ": " +
              EncodeHeader(TrimHeaderText(line.substr(colon + 1)), "", header_encoding, bit8,
                           kMxOutgoingCharset);
  }
  // Folded encoded words stay on one physical line here; the header list keeps lines whole.
  std::string out;
  // Only CR LF pairs are removed; a lone CR or LF stays.
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '\r' && i + 1 < encoded.size() && encoded[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += encoded[i];
  }
  return out;
}

namespace {

// Folds `line` at its CR LF and blanks into `out`; false when a piece has no blank to
// fold at within the limit.
bool FoldAtBlanks(const std::string& line, TStringList& out) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The "<=" lets an empty line yield one empty piece; the loop ends through the break at end of
  // line.
  while (start <= line.size()) {
    std::size_t end = line.find_first_of("\r\n", start);
    if (end == std::string::npos) end = line.size();
    std::string piece = line.substr(start, end - start);
    // A later piece gets a leading blank so that it continues the header rather than starting a
    // new field.
    if (!pieces.empty() && (piece.empty() || (piece[0] != ' ' && piece[0] != '\t')))
      piece.insert(0, 1, ' ');
    if (!pieces.empty() && TrimHeaderText(piece).empty()) {
      // An empty continuation would end the header: nothing of it is kept.
    } else {
      pieces.push_back(std::move(piece));
    }
    if (end == line.size()) break;
    start = end + 1;
    // A CR LF pair counts as one break, but a lone CR or LF also ends a piece.
    if (line[end] == '\r' && start < line.size() && line[start] == '\n') ++start;
  }
  const std::size_t colon = line.find(':');
  TStringList folded;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    std::string piece = pieces[k];
    // The first piece never folds inside its field name.
    std::size_t lowest = k == 0 && colon != std::string::npos ? colon + 1 : 1;
    while (piece.size() > kMxMaxLineLength) {
      // The search starts at index kMxMaxLineLength, so the cut-off part is at most that long;
      // erase(0, at) keeps the blank at the start of the next line as its fold.
      std::size_t at = piece.find_last_of(" \t", kMxMaxLineLength);
      // Folding before trailing blanks only would leave a line of blanks.
      while (at != std::string::npos && at >= lowest &&
             TrimHeaderText(std::string_view(piece).substr(at)).empty())
        at = at == 0 ? std::string::npos : piece.find_last_of(" \t", at - 1);
      // On failure nothing has yet been added to out, because folded is appended only on success.
      if (at == std::string::npos || at < lowest) return false;
      folded.push_back(piece.substr(0, at));
      piece.erase(0, at);
      lowest = 1;
    }
    folded.push_back(std::move(piece));
  }
  out.insert(out.end(), folded.begin(), folded.end());
  return true;
}

}  // namespace

TStringList FoldHeaderLine(const std::string& line, char header_encoding) {
  TStringList out;
  // A line within the limit is returned unchanged, even when it holds CR or LF.
  if (line.size() <= kMxMaxLineLength) {
    out.push_back(line);
    return out;
  }
  if (FoldAtBlanks(line, out)) return out;
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    // Breaks become blanks so that the value is encoded as one text.
    std::string value = line.substr(colon + 1);
    for (char& c : value)
      if (c == '\r' || c == '\n') c = ' ';
    // Words as long as a line may hold go as encoded words of at most 75 characters.
    const std::string encoded =
        line.substr(0, colon) + ": " +
        EncodeHeader(TrimHeaderText(value), "", header_encoding, bit8, kMxOutgoingCharset, 76);
    out.clear();
    if (FoldAtBlanks(encoded, out)) return out;
  }
  // Nothing to fold at even so (no field name): cut, so that no server refuses the line.
  out.clear();
  std::string rest = line;
  for (char& c : rest)
    if (c == '\r' || c == '\n') c = ' ';
  // Worked example: a 2100-byte line gives 998 bytes, then a blank plus 997, then a blank plus
  // 105; every line stays within 998.
  out.push_back(rest.substr(0, kMxMaxLineLength));
  rest.erase(0, kMxMaxLineLength);
  while (!rest.empty()) {
    out.push_back(" " + rest.substr(0, kMxMaxLineLength - 1));
    rest.erase(0, kMxMaxLineLength - 1);
  }
  return out;
}
