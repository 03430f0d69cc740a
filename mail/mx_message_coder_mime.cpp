#include "mail/mx_message_coder_mime.h"

#include <algorithm>
#include <istream>

#include "mail/mx_coders.h"
#include "mail/mx_encoded_words.h"
#include "mail/mx_header_list.h"
#include "mail/mx_message.h"
#include "mail/mx_tcp_connection.h"
#include "mail/mx_text.h"

const char* const kMxOuterBoundary = "=_NextPart_2rfktvmlsadvnqw3nerasdf";
const char* const kMxRelatedBoundary = "=_NextPart_2relrfksadvnqtvmlw3nerasdf";
const char* const kMxAlternativeBoundary = "=_NextPart_2altrfktvmlsadvnqw3nerasdf";

namespace {

// A message whose own Content-Type names a boundary is a multipart: its parts carry their
// own transfer encodings, whatever its top-level one says.
bool IsMultipartMessage(const TMxMessage& message) {
  return !TMxMIMEBoundary::FindBoundary(message.ContentType).empty();
}

bool WholeBodyEncoded(const TMxMessage& message) {
  return (IsBase64Encoding(message.ContentTransferEncoding) ||
          IsQuotedPrintableEncoding(message.ContentTransferEncoding)) &&
         !IsMultipartMessage(message);
}

// "--" + boundary, ignoring letter case.
bool IsBoundaryLine(const std::string& line, const std::string& boundary) {
  return line.size() == boundary.size() + 2 && line[0] == '-' && line[1] == '-' &&
         SameTextIgnoringCase(std::string_view(line).substr(2), boundary);
}

// "--" + boundary + "--", ignoring letter case.
bool IsClosingLine(const std::string& line, const std::string& boundary) {
  return line.size() == boundary.size() + 4 && line[0] == '-' && line[1] == '-' &&
         line[line.size() - 1] == '-' && line[line.size() - 2] == '-' &&
         SameTextIgnoringCase(std::string_view(line).substr(2, boundary.size()), boundary);
}

// A part header line stored as name "=" value: its first ": " becomes "=".
std::string StoredHeaderLine(const std::string& line) {
  std::size_t colon = line.find(": ");
  if (colon == std::string::npos) return line;
  return line.substr(0, colon) + "=" + line.substr(colon + 2);
}

}  // namespace

bool IsBase64Encoding(const std::string& encoding) {
  return SameTextIgnoringCase(TrimHeaderText(encoding), "base64");
}

bool IsQuotedPrintableEncoding(const std::string& encoding) {
  return SameTextIgnoringCase(TrimHeaderText(encoding), "quoted-printable");
}

// ---------------------------------------------------------------------------------------
// Reader

TMxMessageDecoderMIME::TMxMessageDecoderMIME(TMxMessage& message)
    : TMxMessageDecoder(message),
      boundary_(message.MIMEBoundary.GetBoundary()),
      whole_body_(WholeBodyEncoded(message)) {}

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
  for (;;) {
    std::string line = ReadLn();
    if (line == ".") {
      PartType = mcptUnknown;
      return;
    }
    if (line.empty()) {
      std::string content_type = HeaderValue("Content-Type");
      std::string boundary = TMxMIMEBoundary::FindBoundary(content_type);
      if (!boundary.empty() && message_.MIMEBoundary.Count() < kMxMaxMultipartDepth) {
        message_.MIMEBoundary.Push(boundary);
        boundary_ = boundary;
      }
      DecidePartType(content_type, HeaderValue("Content-Disposition"));
      return;
    }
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
  std::string disposition_type = TrimHeaderText(disposition.substr(0, disposition.find(';')));
  std::string upper_type = UpperAscii(content_type);
  if (!SameTextIgnoringCase(disposition_type, "attachment") &&
      upper_type.find("NAME") == std::string::npos) {
    PartType = mcptText;
    return;
  }
  PartType = mcptAttachment;
  std::string text;
  std::size_t at = UpperAscii(disposition).find("FILENAME");
  if (at != std::string::npos) text = disposition.substr(std::min(at + 9, disposition.size()));
  if (text.empty()) {
    at = upper_type.find("NAME");
    if (at != std::string::npos) text = content_type.substr(std::min(at + 5, content_type.size()));
  }
  if (text.empty()) return;
  std::string name;
  if (text[0] == '"') {
    std::size_t close = text.find('"', 1);
    name = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    name = text;
  }
  Filename = DecodeHeader(name);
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
  std::string decoded;
  std::string with_line_end;
  auto finish = [&] {
    if (!decoder) return;
    decoded.clear();
    decoder->Finish(decoded);
    if (!decoded.empty()) target.Write(decoded);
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
      finish();
      message_end = true;
      return nullptr;
    }
    if (!boundary_.empty() && line.size() >= 2 && line[0] == '-' && line[1] == '-') {
      if (IsBoundaryLine(line, boundary_)) {
        finish();
        return std::make_unique<TMxMessageDecoderMIME>(message_);
      }
      if (IsClosingLine(line, boundary_)) {
        finish();
        message_.MIMEBoundary.Pop();
        return nullptr;
      }
    }
    std::string_view data(line);
    if (!data.empty() && data[0] == '.') data.remove_prefix(1);
    if (!decoder) {
      with_line_end.assign(data).append("\r\n");
      target.Write(with_line_end);
    } else if (base64) {
      if (data.empty()) continue;
      decoded.clear();
      decoder->Decode(data, decoded);
      if (!decoded.empty()) target.Write(decoded);
    } else {
      with_line_end.assign(data).append("\r\n");
      decoded.clear();
      decoder->Decode(with_line_end, decoded);
      if (!decoded.empty()) target.Write(decoded);
    }
  }
}

std::unique_ptr<TMxMessageDecoder> TMxMessageDecoderInfoMIME::CheckForStart(
    TMxMessage& message, const std::string& line) const {
  const std::string boundary = message.MIMEBoundary.GetBoundary();
  if (!boundary.empty() && IsBoundaryLine(line, boundary)) {
    return std::make_unique<TMxMessageDecoderMIME>(message);
  }
  if (WholeBodyEncoded(message)) {
    return std::make_unique<TMxMessageDecoderMIME>(message, line);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Writer

void TMxMessageEncoderMIME::Encode(std::istream& source, TMxTCPConnection& target) {
  constexpr std::size_t kLineBytes = 57;
  TMxEncoderMIME encoder;
  std::string line;
  line.reserve(80);
  ForEachPieceFromStart(source, kLineBytes, [&](std::string_view piece) {
    line.clear();
    encoder.EncodeAppend(piece, line);
    target.WriteLn(line);
  });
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
