// Transfer encodings: base64, quoted-printable, UUE and XXE. The coders work on one piece at
// a time and never break lines themselves: the writer feeds an encoder one output line's
// worth of bytes (57 for base64, 45 for UUE and XXE, one body line plus CR LF for
// quoted-printable), the reader hands a decoder one received line at a time. Nothing holds
// more than the piece it is given.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "mail/mx_exception.h"

// The 64 characters of XXE coding, for the values 0 to 63 in turn.
inline constexpr std::string_view kMxXXETable =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// ---------------------------------------------------------------------------------------
// Encoders

class TMxEncoder {
 public:
  // The byte count that means "everything left in the source".
  static constexpr int64_t kUnlimited = 2147483647;

  virtual ~TMxEncoder() = default;
  // Encodes min(count, bytes left) bytes from the stream's current position and advances
  // it past them.
  virtual std::string Encode(std::istream& source, int64_t count) = 0;
  // Encodes every byte of `data` (count unlimited).
  virtual std::string Encode(std::string_view data) = 0;
};

// Three bytes to four characters of a 64-character coding table.
class TMxEncoder3to4 : public TMxEncoder {
 public:
  // Raises EMxException "Uneven size in Encode." when `count` is neither kUnlimited nor a
  // multiple of 3.
  std::string Encode(std::istream& source, int64_t count) override;
  std::string Encode(std::string_view data) override;
  // Appends the encoding of `data` (4 * ceil(n / 3) characters) to `out`.
  void EncodeAppend(std::string_view data, std::string& out) const;

  const std::string& CodingTable() const { return table_; }
  char FillChar() const { return fill_; }

 protected:
  TMxEncoder3to4(std::string table, char fill) : table_(std::move(table)), fill_(fill) {}

 private:
  std::string table_;
  char fill_;
};

// base64 (RFC 2045 alphabet, fill "=").
class TMxEncoderMIME : public TMxEncoder3to4 {
 public:
  TMxEncoderMIME();
};

// One UUE or XXE line: the table character of the byte count, then the encoded bytes.
// A line holds at most 63 bytes (the writer uses 45).
class TMxEncoderUUEBase : public TMxEncoder3to4 {
 public:
  std::string Encode(std::istream& source, int64_t count) override;
  std::string Encode(std::string_view data) override;

 protected:
  using TMxEncoder3to4::TMxEncoder3to4;
};

// UUE: value 0 is the grave accent, 1 to 63 are "!" to "_"; fill the grave accent.
class TMxEncoderUUE : public TMxEncoderUUEBase {
 public:
  TMxEncoderUUE();
};

// XXE: "+", "-", "0"-"9", "A"-"Z", "a"-"z"; fill "+".
class TMxEncoderXXE : public TMxEncoderUUEBase {
 public:
  TMxEncoderXXE();
};

// Quoted-printable of one body line followed by CR LF, with soft line breaks ("=" CR LF)
// keeping every output line at most 73 characters; the result carries its own line breaks
// except the final CR LF, which is left off.
class TMxEncoderQuotedPrintable : public TMxEncoder {
 public:
  std::string Encode(std::istream& source, int64_t count) override;
  std::string Encode(std::string_view data) override;
};

// Creates an encoder of class E, encodes `data` and returns the text.
template <class E>
std::string EncodeString(std::string_view data) {
  E encoder;
  return encoder.Encode(data);
}

// ---------------------------------------------------------------------------------------
// Decoders

class TMxDecoder {
 public:
  virtual ~TMxDecoder() = default;
  // Decodes one piece (one received line) and appends the bytes to `out`.
  virtual void Decode(std::string_view text, std::string& out) = 0;
  // Appends what is still held back at the end of the data and starts afresh. Only the
  // base64 decoder holds anything back (an incomplete group of characters, since a group
  // may be split over two lines); call Finish once the last line of a part was decoded.
  virtual void Finish(std::string& /*out*/) {}
  // Decode / Finish writing to a stream, each in one write (nothing for no bytes).
  void DecodeToStream(std::string_view text, std::ostream& dest);
  void FinishToStream(std::ostream& dest);
};

// The decode table of a 64-character coding table: value 0..63 for a character of the
// alphabet, 255 for every other byte.
using TMxDecodeTable = std::array<uint8_t, 256>;

// Four characters to three bytes.
class TMxDecoder4to3 : public TMxDecoder {
 public:
  const TMxDecodeTable& DecodeTable() const { return table_; }
  char FillChar() const { return fill_; }

 protected:
  TMxDecoder4to3(const TMxDecodeTable& table, char fill) : table_(table), fill_(fill) {}
  // Decodes whole groups of four; a fill character in the third place keeps one byte of the
  // group, in the fourth two. Characters outside the alphabet take part as 255.
  void DecodeGroups(std::string_view text, std::string& out) const;

  TMxDecodeTable table_;
  char fill_;
};

// base64. Characters outside the alphabet (blanks, line ends, stray bytes) are ignored, as
// RFC 2045 asks; groups may be split over lines, and a last group without its fill
// characters is completed by Finish. Text after a fill character starts a new group.
class TMxDecoderMIME : public TMxDecoder4to3 {
 public:
  TMxDecoderMIME();
  void Decode(std::string_view text, std::string& out) override;
  void Finish(std::string& out) override;

 private:
  uint32_t pending_ = 0;  // values of the characters of the incomplete group
  int pending_count_ = 0;
};

// One UUE or XXE line: its first character gives the byte count of the line, the rest is
// decoded to exactly that many bytes. An empty line, a count of 0 and a first character
// outside the alphabet decode to nothing; characters missing from a short line count as 0.
class TMxDecoderUUEBase : public TMxDecoder4to3 {
 public:
  void Decode(std::string_view text, std::string& out) override;

 protected:
  using TMxDecoder4to3::TMxDecoder4to3;
};

// UUE (blanks read as grave accents).
class TMxDecoderUUE : public TMxDecoderUUEBase {
 public:
  TMxDecoderUUE();
  void Decode(std::string_view text, std::string& out) override;
};

// XXE (a blank is outside the alphabet).
class TMxDecoderXXE : public TMxDecoderUUEBase {
 public:
  TMxDecoderXXE();
};

// Quoted-printable of one received line followed by CR LF: trailing blanks and TABs are
// dropped, "=" with two hexadecimal digits is that byte, "=" at the line end is a soft
// line break (no line end is written).
class TMxDecoderQuotedPrintable : public TMxDecoder {
 public:
  void Decode(std::string_view text, std::string& out) override;
};

// Creates a decoder of class D, decodes `text` as one piece, finishes and returns the bytes.
template <class D>
std::string DecodeString(std::string_view text) {
  D decoder;
  std::string out;
  decoder.Decode(text, out);
  decoder.Finish(out);
  return out;
}
