// Text of a known or guessed charset as UTF-8, the code page of all of the program's text.
// One rule serves every view of 8-bit text that carries no charset of its own (header lines
// sent without encoded words, stored files, RTF and HTML bytes): valid UTF-8 stays as it
// is, anything else is read as Windows-1252, the code page such mail is nearly always in.
// Text of a declared charset is converted by the system's converter (iconv), the charset's
// name first resolved through the label table browsers use and the aliases mail writers
// add, which the system's converter does not all know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The UTF-8 pieces these functions build on (AppendUtf8, IsValidUtf8, ...) come with them.
#include "text/utf8.h"

// The Unicode code point of a Windows-1252 byte. The five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their C1 control code, as Windows itself
// converts them, so that no byte is lost and a round trip gives the same bytes.
std::uint32_t Windows1252CodePoint(unsigned char byte);

// Windows-1252 bytes as UTF-8.
std::string Windows1252ToUtf8(std::string_view bytes);

// 8-bit text of unknown charset as UTF-8: valid UTF-8 unchanged, anything else read as
// Windows-1252.
std::string HeaderBytesToUtf8(std::string_view bytes);

// 8-bit header text (sent without encoded words) of a message that declares `charset`:
// valid UTF-8 stays, else the text in the declared charset when every byte belongs to it,
// else Windows-1252. Charsets that spell other characters with ASCII bytes are not tried.
std::string HeaderBytesToUtf8(std::string_view bytes, std::string_view charset);

// True when `charset` can be converted to UTF-8 on this system (a name of letters, digits
// and "-_.:+" only, so that no odd text reaches the system's converter).
bool CharsetKnown(const std::string& charset);

// A charset name that may be handed to the converter: letters, digits and a few marks.
bool IsPlainCharsetName(std::string_view name);

// The converter for a charset label: the labels of the Encoding Standard that browsers use
// (so "ks_c_5601-1987", "x-sjis", "iso-8859-8-i" and the like), and the aliases mail
// writers add ("eucgb2312_cn", "unicode-1-1-utf-7", "utf-32"), ignoring letter case and
// blanks around the label. The result is the converter's own name ("CP949", "GB18030",
// "UTF-8", "WINDOWS-1252", ...); empty for a label outside the table.
std::string CharsetConverterName(std::string_view label);

// `bytes` of `charset` converted to UTF-8; a byte that does not belong to the charset
// becomes U+FFFD. Bytes of a charset the system cannot convert come back unchanged.
std::string CharsetToUtf8(const std::string& bytes, const std::string& charset);

// `bytes` of `charset` converted to UTF-8 when every byte belongs to the charset; nothing
// when one does not or the charset is unknown.
std::optional<std::string> CharsetToUtf8Strict(std::string_view bytes, std::string_view charset);

// True when `charset` names UTF-16 or UTF-32 (any byte order): text of these charsets holds
// NULs and must be decoded before it is cut into lines.
bool IsWideCharset(std::string_view charset);

// True when ASCII text stays the same text in `charset`: false for the charsets that spell
// other characters with ASCII bytes (the ISO-2022 forms, UTF-7) and for UTF-16 and UTF-32.
bool AsciiReadsAsAscii(std::string_view charset);

// The byte-order mark at the start of `bytes` as a converter name ("UTF-8", "UTF-16LE",
// "UTF-16BE", "UTF-32LE", "UTF-32BE") and its length; empty and 0 when there is none.
std::string_view ByteOrderMark(std::string_view bytes, std::size_t& length);

// The text of a body part as UTF-8, given the charset its Content-Type declares (empty
// when none): a byte-order mark decides first, then a charset the converter knows, then the
// rule for text without charset (valid UTF-8 stays, anything else is Windows-1252).
// "us-ascii" counts as no charset, since 8-bit text labelled so is nearly always UTF-8 or
// Windows-1252. NULs are dropped: text never ends at one.
std::string BodyBytesToUtf8(std::string_view bytes, std::string_view charset);

// BodyBytesToUtf8 piece by piece, for a text too large to hold whole: the pieces given to
// Add, in order, come out as BodyBytesToUtf8 converts them joined. A byte-order mark at the
// start decides first, then the declared charset; a character cut between two pieces is
// carried over to the next. Text of no charset the converter knows is read piece by piece
// by the rule for text without charset.
class BodyBytesDecoder {
 public:
  explicit BodyBytesDecoder(std::string_view charset);
  ~BodyBytesDecoder();
  BodyBytesDecoder(const BodyBytesDecoder&) = delete;
  BodyBytesDecoder& operator=(const BodyBytesDecoder&) = delete;

  // Appends the UTF-8 of `bytes` (as far as whole characters have come) to `out`.
  void Add(std::string_view bytes, std::string& out);
  // Appends the rest: a character left incomplete at the end becomes U+FFFD.
  void Finish(std::string& out);

 private:
  // Decides the converter from the start of the text (a byte-order mark) and the charset.
  void Start();
  void Convert(std::string& out, bool last);

  std::string charset_;
  std::string converter_;  // empty until the start of the text has decided it
  std::string held_;       // bytes not converted yet
  bool started_ = false;
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// The charset an HTML text declares in a `meta` tag (lower case); empty when none.
std::string HtmlMetaCharset(std::string_view html);

// `html` with the charset of every `meta` tag made "utf-8", so that a document converted to
// UTF-8 says so.
std::string HtmlMetaCharsetToUtf8(std::string_view html);
