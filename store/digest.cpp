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
