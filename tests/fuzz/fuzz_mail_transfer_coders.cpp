// The transfer decoders on received lines: no crash, no hang, output bounded by the input;
// the encoders' output decodes back to the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/mx_coders.h"

// Each decoder is fed the same bytes and its output held to a fixed bound; then each encoder's
// output must decode back to its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  TMxDecoderMIME base64;
  std::string out;
  base64.Decode(bytes, out);
  // Decoding twice before Finish feeds one decoder two chunks, and the bound 2 * size covers both
  // of them.
  base64.Decode(bytes, out);
  base64.Finish(out);
  if (out.size() > 2 * size) std::abort();

  out.clear();
  TMxDecoderQuotedPrintable qp;
  qp.Decode(bytes, out);
  if (out.size() > size + 2) std::abort();

  out.clear();
  TMxDecoderUUE uue;
  uue.Decode(bytes, out);
  TMxDecoderXXE xxe;
  xxe.Decode(bytes, out);
  // UUE and XXE append to the same out, so 126 bounds their combined output.
  if (out.size() > 126) std::abort();

  // Round trips.
  if (DecodeString<TMxDecoderMIME>(EncodeString<TMxEncoderMIME>(bytes)) != bytes) std::abort();
  const std::string piece = bytes.substr(0, 63);
  if (DecodeString<TMxDecoderUUE>(EncodeString<TMxEncoderUUE>(piece)) != piece) std::abort();
  if (DecodeString<TMxDecoderXXE>(EncodeString<TMxEncoderXXE>(piece)) != piece) std::abort();
  std::string line;
  // CR and LF are dropped so that the only line end is the CR LF appended below.
  for (char c : bytes) {
    if (c != '\r' && c != '\n') line += c;
  }
  const std::string encoded = EncodeString<TMxEncoderQuotedPrintable>(line + "\r\n");
  std::string decoded;
  TMxDecoderQuotedPrintable qp_lines;
  std::size_t start = 0;
  // Each encoded line must stay within 76 characters. Every line is fed with its CR LF to one
  // decoder, whose joined output must equal line + CR LF.
  while (start < encoded.size()) {
    std::size_t end = encoded.find("\r\n", start);
    if (end == std::string::npos) end = encoded.size();
    if (end - start > 76) std::abort();
    qp_lines.Decode(encoded.substr(start, end - start) + "\r\n", decoded);
    start = end + 2;
  }
  if (decoded != line + "\r\n") std::abort();
  return 0;
}
