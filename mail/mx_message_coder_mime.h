// The MIME part reader (multipart bodies, nested multiparts, messages encoded as a whole in
// base64 or quoted-printable) and the base64 attachment writer.
#pragma once

#include <memory>
#include <string>

#include "mail/mx_message_coder.h"

// The fixed boundaries of written multipart bodies.
extern const char* const kMxOuterBoundary;        // "=_NextPart_2rfktvmlsadvnqw3nerasdf"
extern const char* const kMxRelatedBoundary;      // "=_NextPart_2relrfksadvnqtvmlw3nerasdf"
extern const char* const kMxAlternativeBoundary;  // "=_NextPart_2altrfktvmlsadvnqw3nerasdf"

// Multiparts nested deeper than this are read as the body of the part that opens them, so
// that no message can grow the boundary stack without bound.
constexpr int kMxMaxMultipartDepth = 32;

class TMxMessageDecoderMIME : public TMxMessageDecoder {
 public:
  // A reader of the part that follows a boundary line (reads the part header next).
  explicit TMxMessageDecoderMIME(TMxMessage& message);
  // A reader whose first body line `first_line` was already read by the caller.
  TMxMessageDecoderMIME(TMxMessage& message, const std::string& first_line);

  void ReadHeader() override;
  std::unique_ptr<TMxMessageDecoder> ReadBody(TMxPartTarget& target, bool& message_end) override;

  const std::string& Boundary() const { return boundary_; }
  bool WholeBody() const { return whole_body_; }

  // Decides PartType and Filename from a content type and a disposition.
  void DecidePartType(const std::string& content_type, const std::string& disposition);

 private:
  std::string boundary_;
  bool whole_body_ = false;
  bool has_pending_ = false;
  std::string pending_;
};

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
bool IsQuotedPrintableEncoding(const std::string& encoding);
