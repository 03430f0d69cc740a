// RIPEMD-256 digests as 64 upper-case hexadecimal digits: message digests and the
// names of stored message files.
#pragma once

#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

// The digest of the given bytes.
std::string Ripemd256Hex(std::string_view data);

// The digest of a whole file's bytes, or nothing when the file cannot be read.
std::optional<std::string> Ripemd256HexOfFile(const std::string& path);

// An output stream buffer that takes the digest of what is written through it, without
// keeping the bytes: for text of any size made by a writer that writes to a stream.
class Ripemd256StreamBuffer : public std::streambuf {
 public:
  Ripemd256StreamBuffer();
  ~Ripemd256StreamBuffer() override;
  // The digest of everything written so far (ends the digest; write nothing after it).
  std::string Hex();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;

 private:
  struct Hash;
  std::unique_ptr<Hash> hash_;
};
