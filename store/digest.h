// RIPEMD-256 digests as 64 upper-case hexadecimal digits: message digests and the
// names of stored message files.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// The digest of the given bytes.
std::string Ripemd256Hex(std::string_view data);

// The digest of a whole file's bytes, or nothing when the file cannot be read.
std::optional<std::string> Ripemd256HexOfFile(const std::string& path);

// A digest taken piece by piece, of bytes that are never whole in memory.
class Ripemd256Stream {
 public:
  Ripemd256Stream();
  ~Ripemd256Stream();
  Ripemd256Stream(const Ripemd256Stream&) = delete;
  Ripemd256Stream& operator=(const Ripemd256Stream&) = delete;
  void Update(std::string_view data);
  // The digest of every byte given so far; the stream starts afresh after it.
  std::string FinalHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An output stream that takes the digest of the bytes written to it as they come, without
// keeping them.
class TDigestStream : public std::ostream {
 public:
  TDigestStream();
  ~TDigestStream() override;
  TDigestStream(const TDigestStream&) = delete;
  TDigestStream& operator=(const TDigestStream&) = delete;
  // The digest of everything written so far, as Ripemd256Hex gives it; writing more
  // afterwards starts a new digest.
  std::string Hex();

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
};
