#include "mail/mx_charset.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "mail/mx_text.h"

namespace {

// Windows-1252 at 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

bool IsUtf8Name(std::string_view charset) {
  const std::string upper = UpperAscii(charset);
  return upper == "UTF-8" || upper == "UTF8";
}

bool IsWindows1252Name(std::string_view charset) {
  const std::string upper = UpperAscii(charset);
  return upper == "WINDOWS-1252" || upper == "CP1252" || upper == "WIN-1252" || upper == "X-CP1252";
}

bool IsLatin1Name(std::string_view charset) {
  const std::string upper = UpperAscii(charset);
  return upper == "ISO-8859-1" || upper == "ISO8859-1" || upper == "LATIN1" ||
         upper == "ISO_8859-1";
}

class IconvHandle {
 public:
  IconvHandle(const std::string& to, const std::string& from)
      : handle_(iconv_open(to.c_str(), from.c_str())) {}
  ~IconvHandle() {
    if (valid()) iconv_close(handle_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

}  // namespace

bool IsPlainCharsetName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::uint32_t Windows1252CodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kWindows1252High[byte - 0x80];
  return byte;
}

void AppendUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80;  // the range of the second byte, narrowed for some leads
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) AppendUtf8(out, Windows1252CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string HeaderBytesToUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Windows1252ToUtf8(bytes);
}

bool CharsetKnown(const std::string& charset) {
  if (IsUtf8Name(charset) || IsWindows1252Name(charset) || IsLatin1Name(charset)) return true;
  if (!IsPlainCharsetName(charset)) return false;
  IconvHandle probe("UTF-8", charset);
  return probe.valid();
}

std::string CharsetToUtf8(const std::string& bytes, const std::string& charset) {
  if (IsUtf8Name(charset)) return bytes;
  if (IsWindows1252Name(charset)) return Windows1252ToUtf8(bytes);
  if (IsLatin1Name(charset)) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
  }
  if (!IsPlainCharsetName(charset)) return bytes;
  IconvHandle converter("UTF-8", charset);
  if (!converter.valid()) return bytes;
  std::string out;
  std::array<char, 1024> buffer;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (true) {
    char* dest = buffer.data();
    std::size_t dest_left = buffer.size();
    const std::size_t rc =
        iconv(converter.get(), in_left > 0 ? &in : nullptr, &in_left, &dest, &dest_left);
    out.append(buffer.data(), buffer.size() - dest_left);
    if (rc != static_cast<std::size_t>(-1)) {
      if (in_left == 0) {
        // Flush a stateful converter back to its initial state.
        dest = buffer.data();
        dest_left = buffer.size();
        iconv(converter.get(), nullptr, nullptr, &dest, &dest_left);
        out.append(buffer.data(), buffer.size() - dest_left);
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    if (errno == EILSEQ && in_left > 0) {
      ++in;
      --in_left;
      continue;
    }
    break;  // an incomplete character at the end, or an unexpected failure
  }
  return out;
}
