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
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace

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
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      hash.Update(reinterpret_cast<const CryptoPP::byte*>(buffer.data()),
                  static_cast<std::size_t>(got));
    }
  }
  if (in.bad()) return std::nullopt;
  std::array<unsigned char, CryptoPP::RIPEMD256::DIGESTSIZE> digest{};
  hash.Final(digest.data());
  return ToUpperHex(digest.data(), digest.size());
}

struct Ripemd256StreamBuffer::Hash {
  CryptoPP::RIPEMD256 hash;
};

Ripemd256StreamBuffer::Ripemd256StreamBuffer() : hash_(std::make_unique<Hash>()) {}

Ripemd256StreamBuffer::~Ripemd256StreamBuffer() = default;

Ripemd256StreamBuffer::int_type Ripemd256StreamBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const CryptoPP::byte byte = static_cast<CryptoPP::byte>(traits_type::to_char_type(c));
  hash_->hash.Update(&byte, 1);
  return c;
}

std::streamsize Ripemd256StreamBuffer::xsputn(const char* data, std::streamsize size) {
  if (size > 0) {
    hash_->hash.Update(reinterpret_cast<const CryptoPP::byte*>(data),
                       static_cast<std::size_t>(size));
  }
  return size;
}

std::string Ripemd256StreamBuffer::Hex() {
  std::array<unsigned char, CryptoPP::RIPEMD256::DIGESTSIZE> digest{};
  hash_->hash.Final(digest.data());
  return ToUpperHex(digest.data(), digest.size());
}
