// UUE and XXE blocks ("begin" ... "end") inside plain bodies: their reader and the two
// attachment writers.
#pragma once

#include <memory>
#include <string>

#include "mail/mx_message_coder.h"

class TMxDecoder;

// Reads a block's lines into the target; the block's first data line tells UUE from XXE.
class TMxMessageDecoderUUE : public TMxMessageDecoder {
 public:
  using TMxMessageDecoder::TMxMessageDecoder;
  std::unique_ptr<TMxMessageDecoder> ReadBody(TMxPartTarget& target, bool& message_end) override;

  // The line decoder for a block whose first data line is `line`: "M" UUE, "h" XXE; a
  // shorter first line by the alphabet its characters and length fit (UUE first). None
  // when the line fits neither.
  static std::unique_ptr<TMxDecoder> DecoderForFirstLine(const std::string& line);
};

class TMxMessageDecoderInfoUUE : public TMxMessageDecoderInfo {
 public:
  // A "begin nnn name" line (six letters "begin ", a number above 0 in characters 7 to 9,
  // a blank in character 10) starts a block named by the rest of the line.
  std::unique_ptr<TMxMessageDecoder> CheckForStart(TMxMessage& message,
                                                   const std::string& line) const override;
};

// "begin", PermissionCode, Filename; lines of 45 bytes; the zero-length line; "end".
class TMxMessageEncoderUUEBase : public TMxMessageEncoder {
 public:
  using TMxMessageEncoder::Encode;
  void Encode(std::istream& source, TMxTCPConnection& target) override;

 protected:
  virtual bool IsXXE() const = 0;
};

class TMxMessageEncoderUUE : public TMxMessageEncoderUUEBase {
 protected:
  bool IsXXE() const override { return false; }
};

class TMxMessageEncoderXXE : public TMxMessageEncoderUUEBase {
 protected:
  bool IsXXE() const override { return true; }
};

class TMxMessageEncoderInfoUUE : public TMxMessageEncoderInfo {
 public:
  std::unique_ptr<TMxMessageEncoder> CreateEncoder() const override;
};

class TMxMessageEncoderInfoXXE : public TMxMessageEncoderInfo {
 public:
  std::unique_ptr<TMxMessageEncoder> CreateEncoder() const override;
};
