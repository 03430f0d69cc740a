/*
 * Computes RIPEMD-256 digests with Crypto++ and writes them as upper-case hexadecimal: of a buffer
 * at once, of a file read in 64 KiB chunks, piece by piece through Ripemd256Stream, and through an
 * output stream. TDigestStream's Buffer gathers written bytes in a 16 KiB put area and hands them
 * to a Ripemd256Stream when the area fills, when a large write comes or when the stream is
 * flushed. Hex flushes, drains the waiting bytes and finishes the digest.
 */
#include "store/digest.h"

#include <crypto++/ripemd.h>

#include <array>
#include <fstream>

namespace {

std::string ToUpperHex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half comes first: the byte 0x3A gives "3A".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace

struct Ripemd256Stream::Impl {
  CryptoPP::RIPEMD256 hash;
};

Ripemd256Stream::Ripemd256Stream() : impl_(std::make_unique<Impl>()) {}

Ripemd256Stream::~Ripemd256Stream() = default;

void Ripemd256Stream::Update(std::string_view data) {
  impl_->hash.Update(reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
}

std::string Ripemd256Stream::FinalHex() {
  std::array<unsigned char, CryptoPP::RIPEMD256::DIGESTSIZE> digest{};
  // Crypto++'s Final also restarts the hash, which is why the stream starts afresh after this.
  impl_->hash.Final(digest.data());
  return ToUpperHex(digest.data(), digest.size());
}

std::string Ripemd256Hex(std::string_view data) {
  CryptoPP::RIPEMD256 hash;
  std::array<unsigned char, CryptoPP::RIPEMD256::DIGESTSIZE> digest{};
  hash.CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(data.data()),
                       data.size());
  return ToUpperHex(digest.data(), digest.size());
}

std::optional<std::string> Ripemd256HexOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  CryptoPP::RIPEMD256 hash;
  std::array<char, 64 * 1024> buffer{};
  // A short last read ends the loop, but gcount still counts its bytes, so the file's tail is
  // hashed.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      hash.Update(reinterpret_cast<const CryptoPP::byte*>(buffer.data()),
                  static_cast<std::size_t>(got));
    }
  }
  // Only bad() marks a read error; eof and fail after the last read are the normal end.
  if (in.bad()) return std::nullopt;
  std::array<unsigned char, CryptoPP::RIPEMD256::DIGESTSIZE> digest{};
  hash.Final(digest.data());
  return ToUpperHex(digest.data(), digest.size());
}

class TDigestStream::Buffer : public std::streambuf {
 public:
  Buffer() { setp(bytes_.data(), bytes_.data() + bytes_.size()); }
  std::string Hex() {
    Drain();
    return hash_.FinalHex();
  }

 protected:
  int_type overflow(int_type c) override {
    Drain();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    // A write at least as large as the buffer goes straight to the hash, after the bytes already
    // waiting, so their order is kept.
    if (size >= static_cast<std::streamsize>(bytes_.size())) {
      Drain();
      hash_.Update(std::string_view(data, static_cast<std::size_t>(size)));
      return size;
    }
    return std::streambuf::xsputn(data, size);
  }
  int sync() override {
    Drain();
    return 0;
  }

 private:
  void Drain() {
    if (pptr() > pbase()) {
      hash_.Update(std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
    }
    setp(bytes_.data(), bytes_.data() + bytes_.size());
  }

  Ripemd256Stream hash_;
  std::array<char, 16 * 1024> bytes_{};
};

// The base is built with no buffer because buffer_ does not exist yet; rdbuf attaches it
// afterwards.
TDigestStream::TDigestStream() : std::ostream(nullptr), buffer_(std::make_unique<Buffer>()) {
  rdbuf(buffer_.get());
}

TDigestStream::~TDigestStream() = default;

std::string TDigestStream::Hex() {
  flush();
  return buffer_->Hex();
}
