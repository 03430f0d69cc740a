// Encoded words in received header values: no crash, no hang, output bounded by the
// input; outgoing text encoded and decoded again comes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/mx_encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = DecodeHeader(text);
  // A byte becomes at most one replacement character (three bytes).
  if (decoded.size() > 3 * text.size() + 3) std::abort();
  Decode2022JP(text);
  Encode2022JP(text);
  // Text without NUL bytes and without whitespace runs at the word edges survives a round
  // trip through encoding.
  std::string plain;
  for (char c : text) {
    if (c != '\0' && c != '\r' && c != '\n' && c != '\t' && c != ' ') plain += c;
  }
  for (char letter : {'Q', 'B'}) {
    const std::string encoded = EncodeHeader(plain, "", letter, bit8, "UTF-8");
    std::string back = DecodeHeader(encoded);
    // Plain text that merely looks like an encoded word may decode; only check text that
    // holds no "=?".
    if (plain.find("=?") == std::string::npos && plain.find("?=") == std::string::npos) {
      bool valid_utf8 = true;
      for (std::size_t i = 0; i < plain.size(); ++i) {
        if (static_cast<unsigned char>(plain[i]) >= 0x80) valid_utf8 = false;
      }
      if (valid_utf8 && back != plain) std::abort();
    }
  }
  return 0;
}
