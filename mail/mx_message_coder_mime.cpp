#include "mail/mx_message_coder_mime.h"

#include <algorithm>
#include <istream>

#include "mail/mx_charset.h"
#include "mail/mx_coders.h"
#include "mail/mx_encoded_words.h"
#include "mail/mx_header_list.h"
#include "mail/mx_message.h"
#include "mail/mx_mime_parameters.h"
#include "mail/mx_tcp_connection.h"
#include "mail/mx_text.h"

const char* const kMxOuterBoundary = "=_NextPart_2rfktvmlsadvnqw3nerasdf";
const char* const kMxRelatedBoundary = "=_NextPart_2relrfksadvnqtvmlw3nerasdf";
const char* const kMxAlternativeBoundary = "=_NextPart_2altrfktvmlsadvnqw3nerasdf";

namespace {

// A message whose own Content-Type is a multipart with a boundary: its parts carry their
// own transfer encodings, whatever its top-level one says.
bool IsMultipartMessage(const TMxMessage& message) {
  return !TMxMIMEBoundary::FindMultipartBoundary(message.ContentType).empty();
}

// True for a content type that is empty, or text/... without any "name" in it (so without
// a file name), ignoring letter case.
bool MaybePlainText(std::string_view content_type) {
  while (!content_type.empty() && (content_type[0] == ' ' || content_type[0] == '\t')) {
    content_type.remove_prefix(1);
  }
  if (content_type.empty()) return true;
  if (content_type.size() < 5 || !SameTextIgnoringCase(content_type.substr(0, 5), "text/")) {
    return false;
  }
  for (std::size_t i = 0; i + 4 <= content_type.size(); ++i) {
    if (SameTextIgnoringCase(content_type.substr(i, 4), "name")) return false;
  }
  return true;
}

// A message that is no multipart but one part by itself: encoded as a whole in base64 or
// quoted-printable, or an attachment sent as the whole message (a PDF, an image).
bool ReadAsOnePart(const TMxMessage& message) {
  if (IsBase64Encoding(message.ContentTransferEncoding) ||
      IsQuotedPrintableEncoding(message.ContentTransferEncoding)) {
    return !IsMultipartMessage(message);
  }
  // The common plain message, asked about at every body line: decided without parsing.
  if (message.ContentDisposition.empty() && MaybePlainText(message.ContentType)) return false;
  return !IsMultipartMessage(message) &&
         IsAttachmentPart(message.ContentType, message.ContentDisposition);
}

bool IsPadding(char c) {
  return c == ' ' || c == '\t';
}

// A part header line stored as name "=" value: the name before the first ":", the value
// after it without the blanks that follow the colon.
std::string StoredHeaderLine(const std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  std::size_t value = colon + 1;
  while (value < line.size() && IsPadding(line[value])) ++value;
  std::string stored(line, 0, colon);
  while (!stored.empty() && IsPadding(stored.back())) stored.pop_back();
  return stored.append("=").append(line, value, std::string::npos);
}

// Lower-case letters, digits and "+-." of a media subtype, as a file name extension.
std::string ExtensionOfSubtype(std::string_view subtype) {
  std::string extension;
  for (char c : subtype) {
    const char lower = LowerAscii(c);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '+' ||
        lower == '-' || lower == '.') {
      extension += lower;
    }
  }
  if (extension.empty() || extension.size() > 16) return "bin";
  return extension;
}

}  // namespace

bool IsBase64Encoding(const std::string& encoding) {
  return SameTextIgnoringCase(TrimHeaderText(encoding), "base64");
}

bool IsUuencodeEncoding(const std::string& encoding) {
  const std::string name = TrimHeaderText(encoding);
  return SameTextIgnoringCase(name, "x-uuencode") || SameTextIgnoringCase(name, "uuencode") ||
         SameTextIgnoringCase(name, "x-uue");
}

bool IsQuotedPrintableEncoding(const std::string& encoding) {
  return SameTextIgnoringCase(TrimHeaderText(encoding), "quoted-printable");
}

TMxBoundaryLine MatchBoundaryLine(const TMxMIMEBoundary& stack, std::string_view line, int& depth) {
  if (line.size() < 3 || line[0] != '-' || line[1] != '-' || stack.Count() == 0) {
    return TMxBoundaryLine::None;
  }
  std::string_view padded = line;
  while (!padded.empty() && IsPadding(padded.back())) padded.remove_suffix(1);
  const TStringList& levels = stack.Levels();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::string& boundary = levels[i];
    if (padded.size() == boundary.size() + 2 && SameTextIgnoringCase(padded.substr(2), boundary)) {
      depth = static_cast<int>(i);
      return TMxBoundaryLine::Delimiter;
    }
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::string& boundary = levels[i];
    if (line.size() >= boundary.size() + 4 &&
        SameTextIgnoringCase(line.substr(2, boundary.size()), boundary) &&
        line[boundary.size() + 2] == '-' && line[boundary.size() + 3] == '-') {
      depth = static_cast<int>(i);
      return TMxBoundaryLine::Close;
    }
  }
  return TMxBoundaryLine::None;
}

namespace {

// Whether a part is an attachment, given its media type, disposition type and file name.
bool IsAttachment(const std::string& type, const std::string& disposition_type,
                  const std::string& file_name) {
  if (disposition_type == "attachment") return true;
  // A multipart is a container of parts, whatever its header says.
  if (type.rfind("multipart/", 0) == 0) return false;
  if (!file_name.empty()) return true;
  // No media type (or an unreadable one) is text/plain.
  return !type.empty() && type.rfind("text/", 0) != 0 && type.rfind("message/", 0) != 0;
}

// The "filename" parameter of the disposition, else the "name" parameter of the type.
std::string NamedFile(const std::string& content_type, const std::string& disposition) {
  std::string name = MimeParameter(disposition, "filename");
  if (name.empty()) name = MimeParameter(content_type, "name");
  return name;
}

}  // namespace

bool IsAttachmentPart(const std::string& content_type, const std::string& disposition) {
  return IsAttachment(MimeMediaType(content_type), MimeDispositionType(disposition),
                      NamedFile(content_type, disposition));
}

std::string FileNameForMediaType(const std::string& media_type) {
  const std::string type = LowerAscii(media_type);
  if (type == "application/ms-tnef" || type == "application/vnd.ms-tnef") return "winmail.dat";
  struct Known {
    const char* type;
    const char* extension;
  };
  static constexpr Known kKnown[] = {
      {"image/jpeg", "jpg"},
      {"image/pjpeg", "jpg"},
      {"image/svg+xml", "svg"},
      {"text/plain", "txt"},
      {"text/calendar", "ics"},
      {"text/enriched", "txt"},
      {"text/richtext", "txt"},
      {"text/html", "htm"},
      {"message/rfc822", "eml"},
      {"application/msword", "doc"},
      {"application/octet-stream", "bin"},
      {"application/vnd.ms-excel", "xls"},
      {"application/x-zip-compressed", "zip"},
  };
  for (const Known& known : kKnown) {
    if (type == known.type) return std::string("attachment.") + known.extension;
  }
  const std::size_t slash = type.find('/');
  if (slash == std::string::npos) return "attachment.bin";
  std::string_view subtype = std::string_view(type).substr(slash + 1);
  if (subtype.rfind("x-", 0) == 0) subtype.remove_prefix(2);
  return "attachment." + ExtensionOfSubtype(subtype);
}

// ---------------------------------------------------------------------------------------
// Reader

TMxMessageDecoderMIME::TMxMessageDecoderMIME(TMxMessage& message)
    : TMxMessageDecoder(message), whole_body_(ReadAsOnePart(message)) {}

TMxMessageDecoderMIME::TMxMessageDecoderMIME(TMxMessage& message, const std::string& first_line)
    : TMxMessageDecoderMIME(message) {
  has_pending_ = true;
  pending_ = first_line;
}

void TMxMessageDecoderMIME::ReadHeader() {
  if (whole_body_) {
    DecidePartType(message_.ContentType, message_.ContentDisposition);
    return;
  }
  bool ended_by_boundary = false;
  if (!ReadHeaderLines(ended_by_boundary)) return;
  // A message sent inline (message/rfc822 without a file name, as forwarding programs and
  // mail libraries write it) is read through: its own header follows, and its body is
  // read as this part. Each level costs one header, so the depth is bounded as multiparts
  // are.
  for (int level = 0; !ended_by_boundary && level < kMxMaxMultipartDepth; ++level) {
    const std::string content_type = HeaderValue("Content-Type");
    const std::string disposition = HeaderValue("Content-Disposition");
    if (!SameTextIgnoringCase(MimeMediaType(content_type), "message/rfc822") ||
        IsAttachmentPart(content_type, disposition)) {
      break;
    }
    const std::string encoding = HeaderValue("Content-Transfer-Encoding");
    if (IsBase64Encoding(encoding) || IsQuotedPrintableEncoding(encoding)) {
      // An encoded message cannot be read through line by line: it is kept as a file.
      PartType = mcptAttachment;
      Filename = FileNameForMediaType("message/rfc822");
      return;
    }
    Headers.clear();
    if (!ReadHeaderLines(ended_by_boundary)) return;
    EnclosingMessages.push_back(Headers);
  }
  const std::string content_type = HeaderValue("Content-Type");
  const std::string boundary = TMxMIMEBoundary::FindMultipartBoundary(content_type);
  if (!ended_by_boundary && !boundary.empty() &&
      message_.MIMEBoundary.Count() < kMxMaxMultipartDepth) {
    message_.MIMEBoundary.Push(boundary);
  }
  DecidePartType(content_type, HeaderValue("Content-Disposition"));
}

bool TMxMessageDecoderMIME::ReadHeaderLines(bool& ended_by_boundary) {
  for (;;) {
    std::string line = ReadLn();
    if (line == ".") {
      PartType = mcptUnknown;
      HeaderEndedMessage = true;
      return false;
    }
    int depth = 0;
    // A boundary line ends a part that has no body (its header runs into the next part);
    // the body reader meets it first.
    if (MatchBoundaryLine(message_.MIMEBoundary, line, depth) != TMxBoundaryLine::None) {
      has_pending_ = true;
      pending_ = line;
      ended_by_boundary = true;
      return true;
    }
    if (line.empty()) return true;
    HeaderLinesRead.push_back(line);
    if (line[0] != '\t' && line[0] != ' ') {
      Headers.push_back(StoredHeaderLine(line));
    } else if (Headers.empty()) {
      Headers.push_back(StoredHeaderLine(line.substr(1)));
    } else {
      Headers.back().append(" ").append(line, 1, std::string::npos);
    }
  }
}

void TMxMessageDecoderMIME::DecidePartType(const std::string& content_type,
                                           const std::string& disposition) {
  const std::string type = MimeMediaType(content_type);
  const std::string name = NamedFile(content_type, disposition);
  if (!IsAttachment(type, MimeDispositionType(disposition), name)) {
    PartType = mcptText;
    return;
  }
  PartType = mcptAttachment;
  if (name.empty()) {
    Filename = FileNameForMediaType(type.empty() ? "application/octet-stream" : type);
    return;
  }
  // A name sent as raw 8-bit text is read in the part's charset, else the message's.
  std::string charset = MimeParameter(content_type, "charset");
  if (charset.empty()) charset = message_.CharSet;
  Filename = DecodeHeader(HeaderBytesToUtf8(name, charset));
}

bool TMxMessageDecoderMIME::IsAttachmentByItself(const TMxMessage& message) {
  return !IsMultipartMessage(message) &&
         IsAttachmentPart(message.ContentType, message.ContentDisposition);
}

bool TMxMessageDecoderMIME::EndsMultipart(TMxMessage& message, const std::string& line) {
  int depth = 0;
  if (MatchBoundaryLine(message.MIMEBoundary, line, depth) != TMxBoundaryLine::Close) {
    return false;
  }
  message.MIMEBoundary.PopLevels(depth + 1);
  return true;
}

std::unique_ptr<TMxMessageDecoder> TMxMessageDecoderMIME::ReadBody(TMxPartTarget& target,
                                                                   bool& message_end) {
  message_end = false;
  const std::string encoding =
      whole_body_ ? message_.ContentTransferEncoding : HeaderValue("Content-Transfer-Encoding");
  std::unique_ptr<TMxDecoder> decoder;
  if (IsBase64Encoding(encoding)) {
    decoder = std::make_unique<TMxDecoderMIME>();
  } else if (IsQuotedPrintableEncoding(encoding)) {
    decoder = std::make_unique<TMxDecoderQuotedPrintable>();
  }
  const bool base64 = decoder && IsBase64Encoding(encoding);
  // A uuencoded part holds one block from its "begin" line to its "end" line; what lies
  // around the block is no data.
  const bool uuencoded = IsUuencodeEncoding(encoding);
  enum class UueBlock { Before, Inside, After } uue_block = UueBlock::Before;
  TMxDecoderUUE uue_decoder;
  std::string decoded;
  std::string out;
  // The line end of the last line of text: the one before a boundary line belongs to that
  // line (RFC 2046), so an attachment ends without it; a text part keeps it as before.
  bool line_end_held = false;
  auto finish = [&](bool keep_line_end) {
    out.clear();
    if (line_end_held && keep_line_end) out = "\r\n";
    line_end_held = false;
    if (decoder) decoder->Finish(out);
    if (!out.empty()) target.Write(out);
  };

  for (;;) {
    std::string line;
    if (has_pending_) {
      has_pending_ = false;
      line.swap(pending_);
    } else {
      line = ReadLn();
    }
    if (line.size() == 1 && line[0] == '.') {
      finish(true);
      message_end = true;
      return nullptr;
    }
    if (line.size() >= 3 && line[0] == '-' && line[1] == '-') {
      int depth = 0;
      switch (MatchBoundaryLine(message_.MIMEBoundary, line, depth)) {
        case TMxBoundaryLine::Delimiter:
          finish(PartType != mcptAttachment);
          message_.MIMEBoundary.PopLevels(depth);
          return std::make_unique<TMxMessageDecoderMIME>(message_);
        case TMxBoundaryLine::Close:
          finish(PartType != mcptAttachment);
          message_.MIMEBoundary.PopLevels(depth + 1);
          return nullptr;
        case TMxBoundaryLine::None:
          break;
      }
    }
    std::string_view data(line);
    if (!data.empty() && data[0] == '.') data.remove_prefix(1);
    if (uuencoded) {
      const std::string_view trimmed = TrimSpaceOrControl(data);
      if (uue_block == UueBlock::Before) {
        if (trimmed.size() >= 6 && SameTextIgnoringCase(trimmed.substr(0, 6), "begin ")) {
          uue_block = UueBlock::Inside;
        }
      } else if (uue_block == UueBlock::Inside) {
        if (SameTextIgnoringCase(trimmed, "end")) {
          uue_block = UueBlock::After;
        } else if (!trimmed.empty()) {
          decoded.clear();
          uue_decoder.Decode(data, decoded);
          if (!decoded.empty()) target.Write(decoded);
        }
      }
      continue;
    }
    if (base64) {
      if (data.empty()) continue;
      decoded.clear();
      decoder->Decode(data, decoded);
      if (!decoded.empty()) target.Write(decoded);
      continue;
    }
    out.clear();
    if (line_end_held) out = "\r\n";
    if (!decoder) {
      out.append(data);
      line_end_held = true;
    } else {
      decoded.assign(data).append("\r\n");
      const std::size_t start = out.size();
      decoder->Decode(decoded, out);
      // A soft line break leaves no line end to hold.
      line_end_held = out.size() >= start + 2 && out.compare(out.size() - 2, 2, "\r\n") == 0;
      if (line_end_held) out.resize(out.size() - 2);
    }
    if (!out.empty()) target.Write(out);
  }
}

std::unique_ptr<TMxMessageDecoder> TMxMessageDecoderInfoMIME::CheckForStart(
    TMxMessage& message, const std::string& line) const {
  int depth = 0;
  if (MatchBoundaryLine(message.MIMEBoundary, line, depth) == TMxBoundaryLine::Delimiter) {
    // A delimiter of an outer multipart also ends the ones inside it that were never
    // closed.
    message.MIMEBoundary.PopLevels(depth);
    return std::make_unique<TMxMessageDecoderMIME>(message);
  }
  // A message read through a multipart is none that is read as one part.
  if (message.MIMEBoundary.Count() == 0 && ReadAsOnePart(message)) {
    return std::make_unique<TMxMessageDecoderMIME>(message, line);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Writer

void TMxMessageEncoderMIME::Encode(std::istream& source, TMxTCPConnection& target) {
  constexpr std::size_t kLineBytes = 57;
  // Lines of 76 characters go out in blocks: a base64 line never starts with "." and needs
  // no stuffing, and one write per block instead of one per line keeps large files fast.
  constexpr std::size_t kBlock = 65536;
  TMxEncoderMIME encoder;
  std::string block;
  block.reserve(kBlock + 80);
  ForEachPieceFromStart(source, kLineBytes, [&](std::string_view piece) {
    encoder.EncodeAppend(piece, block);
    block.append("\r\n");
    if (block.size() >= kBlock) {
      target.Write(block);
      block.clear();
    }
  });
  if (!block.empty()) target.Write(block);
}

std::unique_ptr<TMxMessageEncoder> TMxMessageEncoderInfoMIME::CreateEncoder() const {
  return std::make_unique<TMxMessageEncoderMIME>();
}

void TMxMessageEncoderInfoMIME::InitializeHeaders(TMxMessage& message) const {
  const TMxMessageParts& parts = message.MessageParts;
  if (parts.RelatedPartCount > 0) {
    message.ContentType = std::string("multipart/related; type=\"multipart/alternative\"; ") +
                          "boundary=\"" + kMxRelatedBoundary + "\"";
  } else if (parts.AttachmentCount > 0) {
    message.ContentType = std::string("multipart/mixed; boundary=\"") + kMxOuterBoundary + "\"";
  } else if (parts.TextPartCount > 0) {
    message.ContentType =
        std::string("multipart/alternative; boundary=\"") + kMxOuterBoundary + "\"";
  }
}
