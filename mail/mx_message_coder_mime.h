// The MIME part reader (multipart bodies, nested multiparts, messages encoded as a whole in
// base64 or quoted-printable) and the base64 attachment writer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mail/mx_message_coder.h"

class TMxMIMEBoundary;

// The fixed boundaries of written multipart bodies.
extern const char* const kMxOuterBoundary;        // "=_NextPart_2rfktvmlsadvnqw3nerasdf"
extern const char* const kMxRelatedBoundary;      // "=_NextPart_2relrfksadvnqtvmlw3nerasdf"
extern const char* const kMxAlternativeBoundary;  // "=_NextPart_2altrfktvmlsadvnqw3nerasdf"

// Multiparts nested deeper than this are read as the body of the part that opens them, so
// that no message can grow the boundary stack without bound.
constexpr int kMxMaxMultipartDepth = 32;

// What a body line is to the multiparts a message is read through.
enum class TMxBoundaryLine { None, Delimiter, Close };

// Whether `line` is the delimiter line ("--" boundary, then only blanks or TABs: transport
// padding) or the closing line ("--" boundary "--", then anything) of one of the boundaries
// on the stack, ignoring letter case; `depth` is that boundary's place from the top (0).
// Delimiter lines are looked for at every depth before closing lines, so that a boundary
// that begins with another one followed by "--" is not taken for its closing line.
TMxBoundaryLine MatchBoundaryLine(const TMxMIMEBoundary& stack, std::string_view line, int& depth);

// True when a part with this content type and disposition is an attachment: its disposition
// is "attachment", it has a file name in either header, or its media type is none of text,
// multipart and message (an image, a PDF, TNEF, octet-stream).
bool IsAttachmentPart(const std::string& content_type, const std::string& disposition);

class TMxMessageDecoderMIME : public TMxMessageDecoder {
 public:
  // A reader of the part that follows a boundary line (reads the part header next).
  explicit TMxMessageDecoderMIME(TMxMessage& message);
  // A reader whose first body line `first_line` was already read by the caller.
  TMxMessageDecoderMIME(TMxMessage& message, const std::string& first_line);

  void ReadHeader() override;
  std::unique_ptr<TMxMessageDecoder> ReadBody(TMxPartTarget& target, bool& message_end) override;

  bool WholeBody() const { return whole_body_; }

  // Decides PartType and Filename from a content type and a disposition. The file name is
  // the "filename" parameter of the disposition, else the "name" parameter of the content
  // type (RFC 2231 forms preferred, encoded words decoded, 8-bit text as UTF-8), else for
  // an attachment one made from its media type ("attachment.gif").
  void DecidePartType(const std::string& content_type, const std::string& disposition);

  // True when the message is no multipart and its own header makes it an attachment.
  static bool IsAttachmentByItself(const TMxMessage& message);

  // A closing line of one of the message's multiparts met outside any part: pops that
  // multipart and those inside it and returns true. Such a line is structure, not text.
  static bool EndsMultipart(TMxMessage& message, const std::string& line);

 private:
  // Reads header lines into Headers up to the empty line that ends them (true), a boundary
  // line (true, `ended_by_boundary` set; the line is kept for the body reader) or the
  // message's "." line (false, HeaderEndedMessage set).
  bool ReadHeaderLines(bool& ended_by_boundary);

  bool whole_body_ = false;
  bool has_pending_ = false;
  std::string pending_;
};

// The file name given to an attachment that names none, made from its media type:
// "attachment.gif" for image/gif, "winmail.dat" for TNEF, "attachment.bin" for others.
std::string FileNameForMediaType(const std::string& media_type);

class TMxMessageDecoderInfoMIME : public TMxMessageDecoderInfo {
 public:
  std::unique_ptr<TMxMessageDecoder> CheckForStart(TMxMessage& message,
                                                   const std::string& line) const override;
};

// base64 in lines of 76 characters (57 bytes each).
class TMxMessageEncoderMIME : public TMxMessageEncoder {
 public:
  using TMxMessageEncoder::Encode;
  void Encode(std::istream& source, TMxTCPConnection& target) override;
};

class TMxMessageEncoderInfoMIME : public TMxMessageEncoderInfo {
 public:
  std::unique_ptr<TMxMessageEncoder> CreateEncoder() const override;
  // Chooses the message's multipart Content-Type from its part counts.
  void InitializeHeaders(TMxMessage& message) const override;
};

// True when the transfer encoding names base64 / quoted-printable (ignoring letter case
// and surrounding blanks).
bool IsBase64Encoding(const std::string& encoding);
// "x-uuencode", "uuencode" or "x-uue" (ignoring letter case).
bool IsUuencodeEncoding(const std::string& encoding);
bool IsQuotedPrintableEncoding(const std::string& encoding);
