#include "mail/mx_body_text.h"

#include "mail/mx_charset.h"
#include "mail/mx_enriched_text.h"
#include "mail/mx_message.h"
#include "mail/mx_mime_parameters.h"

namespace {

bool IsAsciiLine(std::string_view line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return false;
  }
  return true;
}

bool AllAscii(const TStringList& lines) {
  for (const std::string& line : lines) {
    if (!IsAsciiLine(line)) return false;
  }
  return true;
}

bool IsHtmlType(std::string_view content_type) {
  return MimeMediaType(content_type) == "text/html";
}

// The message's Content-Type as it came: writing the message (for its digest) sets
// ContentType to the writer's own, the received header lines keep the sender's.
std::string ReceivedContentType(const TMxMessage& message) {
  std::string value = message.Headers.GetValue("Content-Type");
  return value.empty() ? message.ContentType : value;
}

// True when a header line holds bytes that are no UTF-8.
bool HasEightBitHeaderText(const TMxMessage& message) {
  for (const std::string& line : message.Headers.Lines()) {
    if (!IsValidUtf8(line)) return true;
  }
  return false;
}

}  // namespace

bool IsHtmlTextPart(const TMxText& part, const TMxMessage& message) {
  const std::string content_type = part.ContentType();
  return IsHtmlType(content_type.empty() ? ReceivedContentType(message) : content_type);
}

bool IsEnrichedTextPart(const TMxText& part, const TMxMessage& message) {
  const std::string content_type = part.ContentType();
  return MimeMediaType(content_type.empty() ? ReceivedContentType(message) : content_type) ==
         "text/enriched";
}

std::string TextPartCharset(const TMxText& part, const TMxMessage& message) {
  const std::string content_type = part.ContentType();
  return MimeParameter(content_type.empty() ? ReceivedContentType(message) : content_type,
                       "charset");
}

namespace {

// TextLinesToUtf8 on lines the caller gives up: they are converted in place where that
// changes nothing, and let go of as soon as they are joined, so that a large text is held
// as few times as may be.
void LinesToUtf8(TStringList& lines, std::string_view charset, bool html) {
  // No lines are no text (the body of a message read as one part): nothing to cut into
  // an empty line.
  if (lines.empty()) return;
  if (AllAscii(lines) && AsciiReadsAsAscii(charset)) {
    // ASCII is the same text in UTF-8; an HTML document is still made to say so, since
    // the file it is stored in may hold converted text of other parts.
    if (html) {
      for (std::string& line : lines) line = HtmlMetaCharsetToUtf8(line);
    }
    return;
  }
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  TStringList().swap(lines);
  std::string declared(charset);
  if (html && declared.empty()) declared = HtmlMetaCharset(text);
  text = BodyBytesToUtf8(text, declared);
  if (html) text = HtmlMetaCharsetToUtf8(text);
  // Cut again at the line breaks joined in (and any the conversion brought), every line
  // kept, an empty last one too.
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find_first_of("\r\n", start);
    if (at == std::string::npos) {
      lines.emplace_back(text, start);
      return;
    }
    lines.emplace_back(text, start, at - start);
    start = at + 1;
    if (text[at] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// The lines of converted `text`, cut at the line breaks joined in (and any the conversion
// brought), every line kept, an empty last one too.
template <typename Take>
void CutConverted(const std::string& text, Take take) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find_first_of("\r\n", start);
    if (at == std::string::npos) {
      take(text.substr(start));
      return;
    }
    take(text.substr(start, at - start));
    start = at + 1;
    if (text[at] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// LinesToUtf8 for a text kept in a spill file: converted in pieces of whole lines of
// about a megabyte into a new spill file, so that memory stays bounded whatever the size.
// The line breaks between pieces are line breaks of the text, so each piece converts as it
// would in the whole; only a byte sequence the charset cannot read falls back to the
// reading of text without a charset piece by piece instead of for the whole text.
void SpilledLinesToUtf8(TMxSpilledLines& spill, std::string_view charset, bool html) {
  bool ascii = true;
  spill.ForEach([&](const std::string& line) {
    if (ascii && !IsAsciiLine(line)) ascii = false;
  });
  // ASCII that stays ASCII in the charset is its own UTF-8.
  const bool same = ascii && AsciiReadsAsAscii(charset);
  if (same && !html) return;
  std::string declared(charset);
  if (html && declared.empty() && !same) {
    std::string start;
    spill.ForEach([&](const std::string& line) {
      if (start.size() < 64 * 1024) start.append(line).append("\r\n");
    });
    declared = HtmlMetaCharset(start);
  }
  TMxSpilledLines out;
  TStringList none;
  out.Start(none);
  constexpr std::size_t kPiece = 1u << 20;
  std::string piece;
  bool pending = false;
  const auto convert = [&] {
    if (!pending) return;
    std::string text = BodyBytesToUtf8(piece, declared);
    if (html) text = HtmlMetaCharsetToUtf8(text);
    CutConverted(text, [&](const std::string& line) { out.Add(line); });
    piece.clear();
    pending = false;
  };
  spill.ForEach([&](const std::string& line) {
    if (same) {
      // As the lines held in memory: each line made to say UTF-8 on its own.
      out.Add(HtmlMetaCharsetToUtf8(line));
      return;
    }
    if (pending) piece += "\r\n";
    piece += line;
    pending = true;
    if (piece.size() >= kPiece) convert();
  });
  convert();
  spill = std::move(out);
}

// Every `meta` charset of an HTML text held as lines, or kept in `spill`, made "utf-8".
void MetaCharsetsToUtf8(TStringList& lines, TMxSpilledLines& spill) {
  if (!spill.Active()) {
    for (std::string& line : lines) line = HtmlMetaCharsetToUtf8(line);
    return;
  }
  TMxSpilledLines out;
  TStringList none;
  out.Start(none);
  spill.ForEach([&](const std::string& line) { out.Add(HtmlMetaCharsetToUtf8(line)); });
  spill = std::move(out);
}

// Enriched text held as lines, or kept in `spill`, as the plain text it formats.
void EnrichedToText(TStringList& lines, TMxSpilledLines& spill) {
  if (!spill.Active()) {
    lines = EnrichedLinesToText(lines);
    return;
  }
  TMxSpilledLines out;
  TStringList none;
  out.Start(none);
  TEnrichedText text([&](const std::string& line) { out.Add(line); });
  spill.ForEach([&](const std::string& line) { text.Add(line); });
  text.Finish();
  spill = std::move(out);
}

}  // namespace

TStringList TextLinesToUtf8(const TStringList& lines, std::string_view charset, bool html) {
  TStringList out = lines;
  LinesToUtf8(out, charset, html);
  return out;
}

void TextToUtf8(TMxMessage& message) {
  // 8-bit header text of a message that declares no charset of its own (a multipart) is
  // read in the charset its first text part declares, as the sender wrote both alike.
  if (message.CharSet.empty() && HasEightBitHeaderText(message)) {
    for (int i = 0; i < message.MessageParts.Count(); ++i) {
      const auto* part = dynamic_cast<const TMxText*>(&message.MessageParts[i]);
      if (part != nullptr && !part->DeclaredCharset.empty()) {
        message.ReadHeaderText(part->DeclaredCharset);
        break;
      }
    }
  }
  const std::string message_type = ReceivedContentType(message);
  if (message.BodySpill.Active()) {
    SpilledLinesToUtf8(message.BodySpill, MimeParameter(message_type, "charset"),
                       IsHtmlType(message_type));
  } else {
    LinesToUtf8(message.Body, MimeParameter(message_type, "charset"), IsHtmlType(message_type));
  }
  if (MimeMediaType(message_type) == "text/enriched")
    EnrichedToText(message.Body, message.BodySpill);
  for (int i = 0; i < message.MessageParts.Count(); ++i) {
    auto* part = dynamic_cast<TMxText*>(&message.MessageParts[i]);
    if (part == nullptr) continue;
    if (part->BodyIsUtf8) {
      // HTML the reader converted already (UTF-16, UTF-32, a byte-order mark) is made to
      // say so, as every other converted document.
      if (part->DeclaredHtml) MetaCharsetsToUtf8(part->Body, part->BodySpill);
    } else if (part->BodySpill.Active()) {
      SpilledLinesToUtf8(part->BodySpill, part->DeclaredCharset, part->DeclaredHtml);
    } else {
      LinesToUtf8(part->Body, part->DeclaredCharset, part->DeclaredHtml);
    }
    part->BodyIsUtf8 = true;
    if (part->DeclaredEnriched) {
      EnrichedToText(part->Body, part->BodySpill);
      part->DeclaredEnriched = false;
    }
  }
}
