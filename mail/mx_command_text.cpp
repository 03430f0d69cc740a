#include "mail/mx_command_text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <typeinfo>

#include "mail/mx_exception.h"
#include "text/utf8.h"

void CheckCommandArgument(const std::string& text, const char* command) {
  if (text.find_first_of("\r\n") != std::string::npos)
    throw EMxException(std::string("Line break in the argument of ") + command + ".");
}

namespace {

// One character of a text: where its bytes lie and its case-folded code point. A byte that
// starts no valid UTF-8 sequence stands for itself, so that masking never fails on text a
// server sent in another charset.
struct TFoldedChar {
  std::size_t Begin = 0;
  std::size_t End = 0;
  char32_t Folded = 0;
};

locale_t FoldingLocale() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (const locale_t found = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr)))
        return found;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

// The simple case folding of `c`: upper case then lower case, so that the letters whose
// cases meet only through their upper-case form (long s, Kelvin sign) fold alike.
char32_t Fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  const locale_t locale = FoldingLocale();
  if (locale == nullptr) return c;
  const auto wide = static_cast<wint_t>(c);
  return static_cast<char32_t>(towlower_l(towupper_l(wide, locale), locale));
}

std::vector<TFoldedChar> FoldText(const std::string& text) {
  std::vector<TFoldedChar> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = DecodeUtf8(text, i, code);
    if (length == 0) {
      // A stray byte: kept apart from every character by a code point no text holds.
      const auto lead = static_cast<unsigned char>(text[i]);
      out.push_back({i, i + 1, static_cast<char32_t>(0x110000 + lead)});
      ++i;
      continue;
    }
    out.push_back({i, i + length, Fold(code)});
    i += length;
  }
  return out;
}

}  // namespace

bool SecretLongEnoughToMask(const std::string& secret) {
  return FoldText(secret).size() >= kShortestMaskedSecret;
}

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    const std::vector<TFoldedChar> needle = FoldText(secret);
    if (needle.size() < kShortestMaskedSecret) continue;
    const std::vector<TFoldedChar> haystack = FoldText(text);
    std::string masked;
    std::size_t copied = 0;
    for (std::size_t at = 0; at + needle.size() <= haystack.size();) {
      bool match = true;
      for (std::size_t k = 0; k < needle.size() && match; ++k)
        match = haystack[at + k].Folded == needle[k].Folded;
      if (!match) {
        ++at;
        continue;
      }
      masked.append(text, copied, haystack[at].Begin - copied);
      masked += "****";
      copied = haystack[at + needle.size() - 1].End;
      at += needle.size();
    }
    if (copied == 0) continue;
    masked.append(text, copied, std::string::npos);
    text = std::move(masked);
  }
  return text;
}

void RunMaskingSecrets(const std::vector<std::string>& secrets, const std::function<void()>& step) {
  const bool short_secret = std::any_of(secrets.begin(), secrets.end(), [](const auto& secret) {
    return !secret.empty() && !SecretLongEnoughToMask(secret);
  });
  try {
    step();
  } catch (const EMxProtocolReplyError& error) {
    if (short_secret) throw EMxProtocolReplyError(error.ReplyCode, kLeftOutReplyText);
    const std::string masked = MaskSecrets(error.Message(), secrets);
    if (masked != error.Message()) throw EMxProtocolReplyError(error.ReplyCode, masked);
    throw;
  } catch (const EMxException& error) {
    // Only the plain kind carries server text; the transport's own kinds have fixed texts.
    if (typeid(error) != typeid(EMxException)) throw;
    if (short_secret) throw EMxException(kLeftOutReplyText);
    const std::string masked = MaskSecrets(error.Message(), secrets);
    if (masked != error.Message()) throw EMxException(masked);
    throw;
  }
}
