/*
 * Turns the bytes of mail text into UTF-8. A charset label is normalised (case, blanks, quotes)
 * and looked up in a sorted table of converter names; a label the table lacks is used as the
 * system converter's own name when iconv can open it. Windows-1252 and x-user-defined are decoded
 * here byte by byte, every other converter goes through iconv, and a byte-order mark at the start
 * of a body wins over the declared charset. BodyBytesToUtf8 converts a whole text at once, while
 * BodyBytesDecoder takes it in pieces: it holds bytes until four have come to decide on a mark,
 * then keeps a character split at a piece's end for the next piece. The `meta` charset of an HTML
 * document can be read from its first 64 KiB, or rewritten to "utf-8" throughout.
 */
#include "mail/mx_charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>

#include "mail/mx_text.h"

namespace {

// Windows-1252 at 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

// Every label of the Encoding Standard with the converter it names, and the aliases mail
// writers use beyond it, sorted by label. Three choices differ from a browser's: "gbk",
// "gb2312" and their kin read as GB18030 (the superset, as browsers decode them too),
// "iso-2022-jp" as ISO-2022-JP-2 (its superset), and the ISO-2022 forms of Korean and
// Chinese, which browsers refuse, are converted: in mail they are genuine charsets.
struct CharsetLabel {
  // The lower-case, trimmed form a label is compared in, as NormalLabel produces it.
  std::string_view label;
  // An iconv name, or WINDOWS-1252 or X-USER-DEFINED, which Convert decodes itself without iconv.
  std::string_view converter;
};
// The table must stay sorted by label in byte order, because CharsetConverterName searches it with
// std::lower_bound; one entry out of place can make its neighbours unfindable. Labels are stored
// in lower case, since the key is lowered before the search.
constexpr CharsetLabel kCharsetLabels[] = {
    {"866", "IBM866"},
    {"ansi_x3.4-1968", "WINDOWS-1252"},
    {"arabic", "ISO-8859-6"},
    {"ascii", "WINDOWS-1252"},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "BIG5-HKSCS"},
    {"big5-hkscs", "BIG5-HKSCS"},
    {"chinese", "GB18030"},
    {"cn-big5", "BIG5-HKSCS"},
    {"cp1250", "CP1250"},
    {"cp1251", "CP1251"},
    {"cp1252", "WINDOWS-1252"},
    {"cp1253", "CP1253"},
    {"cp1254", "CP1254"},
    {"cp1255", "CP1255"},
    {"cp1256", "CP1256"},
    {"cp1257", "CP1257"},
    {"cp1258", "CP1258"},
    {"cp819", "WINDOWS-1252"},
    {"cp866", "IBM866"},
    {"csbig5", "BIG5-HKSCS"},
    {"cseuckr", "CP949"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GB18030"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP-2"},
    {"csiso2022kr", "ISO-2022-KR"},
    {"csiso58gb231280", "GB18030"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8"},
    {"csisolatin1", "WINDOWS-1252"},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "CP1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "CP949"},
    {"csmacintosh", "MACINTOSH"},
    {"csshiftjis", "CP932"},
    {"csunicode", "UTF-16LE"},
    {"csunicode11utf7", "UTF-7"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "CP874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-cn", "GB18030"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "CP949"},
    {"eucgb2312_cn", "GB18030"},
    {"gb18030", "GB18030"},
    {"gb2312", "GB18030"},
    {"gb_2312", "GB18030"},
    {"gb_2312-80", "GB18030"},
    {"gbk", "GB18030"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"ibm819", "WINDOWS-1252"},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-cn", "ISO-2022-CN-EXT"},
    {"iso-2022-cn-ext", "ISO-2022-CN-EXT"},
    {"iso-2022-jp", "ISO-2022-JP-2"},
    {"iso-2022-jp-2", "ISO-2022-JP-2"},
    {"iso-2022-kr", "ISO-2022-KR"},
    {"iso-8859-1", "WINDOWS-1252"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "CP874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-9", "CP1254"},
    {"iso-ir-100", "WINDOWS-1252"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "CP1254"},
    {"iso-ir-149", "CP949"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GB18030"},
    {"iso8859-1", "WINDOWS-1252"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "CP874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "CP1254"},
    {"iso88591", "WINDOWS-1252"},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "CP874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "CP1254"},
    {"iso_8859-1", "WINDOWS-1252"},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", "WINDOWS-1252"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "CP1254"},
    {"iso_8859-9:1989", "CP1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "CP949"},
    {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601-1989", "CP949"},
    {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"},
    {"l1", "WINDOWS-1252"},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "CP1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", "WINDOWS-1252"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "CP1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8"},
    {"mac", "MACINTOSH"},
    {"macintosh", "MACINTOSH"},
    {"ms932", "CP932"},
    {"ms_kanji", "CP932"},
    {"shift-jis", "CP932"},
    {"shift_jis", "CP932"},
    {"sjis", "CP932"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "CP874"},
    {"ucs-2", "UTF-16LE"},
    {"ucs-4", "UTF-32LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-7", "UTF-7"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", "WINDOWS-1252"},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-32", "UTF-32LE"},
    {"utf-32be", "UTF-32BE"},
    {"utf-32le", "UTF-32LE"},
    {"utf-7", "UTF-7"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"},
    {"windows-1252", "WINDOWS-1252"},
    {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"},
    {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"},
    {"windows-31j", "CP932"},
    {"windows-874", "CP874"},
    {"windows-949", "CP949"},
    {"x-cp1250", "CP1250"},
    {"x-cp1251", "CP1251"},
    {"x-cp1252", "WINDOWS-1252"},
    {"x-cp1253", "CP1253"},
    {"x-cp1254", "CP1254"},
    {"x-cp1255", "CP1255"},
    {"x-cp1256", "CP1256"},
    {"x-cp1257", "CP1257"},
    {"x-cp1258", "CP1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GB18030"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"x-mac-roman", "MACINTOSH"},
    {"x-mac-ukrainian", "MAC-CYRILLIC"},
    {"x-sjis", "CP932"},
    {"x-unicode20utf8", "UTF-8"},
    {"x-user-defined", "X-USER-DEFINED"},
    {"x-x-big5", "BIG5-HKSCS"},
};

// The label in lower case, without blanks and quotes around it.
std::string NormalLabel(std::string_view label) {
  // Blanks and control characters are trimmed first so that quotes behind them are reached, and
  // again after the quotes go, so that ` "ISO-8859-1" ` becomes `iso-8859-1`.
  std::string_view trimmed = TrimSpaceOrControl(label);
  // Quotes are stripped at each end on their own and of either kind, so a mismatched pair such as
  // "utf-8' is accepted too.
  while (!trimmed.empty() && (trimmed.front() == '"' || trimmed.front() == '\'')) {
    trimmed.remove_prefix(1);
  }
  while (!trimmed.empty() && (trimmed.back() == '"' || trimmed.back() == '\'')) {
    trimmed.remove_suffix(1);
  }
  return LowerAscii(TrimSpaceOrControl(trimmed));
}

// Only these three labels count; BodyBytesToUtf8 and BodyBytesDecoder treat them as no charset, so
// text declared ASCII that is valid UTF-8 is kept as it is instead of being read through the
// table's WINDOWS-1252.
bool IsAsciiLabel(std::string_view label) {
  const std::string name = NormalLabel(label);
  return name == "us-ascii" || name == "ascii" || name == "ansi_x3.4-1968";
}

// Owns one iconv descriptor and closes it when destroyed; copying is deleted so that each
// descriptor is closed once. A failed iconv_open is not thrown: it leaves the descriptor at its
// failure value, which valid() reports and callers must check before get().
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

// Accepts only names of 1 to 40 letters, digits and `-_.:+`; ConverterFor hands nothing else to
// iconv_open. A name with a blank, a slash or a quote gives false.
bool IsPlainCharsetName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Only bytes 0x80 to 0x9F differ from Latin-1, so only they index the 32-entry table (0x80 reads
// entry 0); every other byte, such as 0xE9, is its own code point.
std::uint32_t Windows1252CodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kWindows1252High[byte - 0x80];
  return byte;
}

// Every byte maps to some code point, so this never fails; 1.5 times the input is reserved because
// bytes from 0x80 up take two or three UTF-8 bytes.
std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) AppendUtf8(out, Windows1252CodePoint(static_cast<unsigned char>(c)));
  return out;
}

// All or nothing: valid UTF-8 is kept as it is, anything else is read whole as Windows-1252,
// including any UTF-8 sequences inside it.
std::string HeaderBytesToUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Windows1252ToUtf8(bytes);
}

// Binary search on the normalised label: "  Latin1 " becomes "latin1" and gives "WINDOWS-1252".
// Empty when the table lacks the label, an empty label included.
std::string CharsetConverterName(std::string_view label) {
  const std::string key = NormalLabel(label);
  const auto* end = std::end(kCharsetLabels);
  const auto* found = std::lower_bound(
      std::begin(kCharsetLabels), end, key,
      [](const CharsetLabel& entry, const std::string& k) { return entry.label < k; });
  // lower_bound gives the first entry not less than the key, so only an exact match counts:
  // "latin" stops at "latin1" and gives empty.
  if (found == end || found->label != key) return {};
  return std::string(found->converter);
}

namespace {

// The converter for a charset: the table's, else the system converter's own name for it
// when the system knows it; empty when neither does.
std::string ConverterFor(std::string_view charset) {
  std::string name = CharsetConverterName(charset);
  if (!name.empty()) return name;
  // A label outside the table is probed by opening an iconv descriptor toward UTF-8, closed again
  // at once; the normalised name is returned and opened anew by whoever converts.
  const std::string plain = NormalLabel(charset);
  if (!IsPlainCharsetName(plain)) return {};
  IconvHandle probe("UTF-8", plain);
  return probe.valid() ? plain : std::string();
}

// Converts with the named converter. Strict: nothing when a byte does not belong to the
// charset; otherwise such a byte becomes U+FFFD.
std::optional<std::string> Convert(std::string_view bytes, const std::string& converter,
                                   bool strict) {
  // These two decoders accept every byte, so `strict` makes no difference to them.
  if (converter == "WINDOWS-1252") return Windows1252ToUtf8(bytes);
  if (converter == "X-USER-DEFINED") {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      // Bytes below 0x80 stay as they are; each higher byte goes to 0xF780 plus its distance above
      // 0x80, so 0x80 gives U+F780 and 0xFF gives U+F7FF.
      AppendUtf8(out, byte < 0x80 ? byte : 0xF780u + byte - 0x80u);
    }
    return out;
  }
  // Valid UTF-8 declared UTF-8 is copied without iconv; invalid UTF-8 goes on through iconv, so
  // its bad bytes fail a strict call or become U+FFFD.
  if (converter == "UTF-8" && IsValidUtf8(bytes)) return std::string(bytes);
  IconvHandle handle("UTF-8", converter);
  if (!handle.valid()) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::array<char, 4096> buffer;
  // iconv takes `char**` only to advance the pointer; the input is not written.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (true) {
    char* dest = buffer.data();
    std::size_t dest_left = buffer.size();
    // Each pass fills at most one 4096-byte buffer, which is appended before errno is looked at.
    // With empty input the null source pointer makes this first call a reset, which succeeds and
    // leads straight to the flush.
    const std::size_t rc =
        iconv(handle.get(), in_left > 0 ? &in : nullptr, &in_left, &dest, &dest_left);
    out.append(buffer.data(), buffer.size() - dest_left);
    if (rc != static_cast<std::size_t>(-1)) {
      if (in_left == 0) {
        // Flush a stateful converter back to its initial state.
        dest = buffer.data();
        dest_left = buffer.size();
        iconv(handle.get(), nullptr, nullptr, &dest, &dest_left);
        out.append(buffer.data(), buffer.size() - dest_left);
        break;
      }
      continue;
    }
    // E2BIG only means the buffer filled; its bytes are already appended, so the loop goes on with
    // a fresh buffer.
    if (errno == E2BIG) continue;
    // Strict: any byte the charset cannot read, or a character cut off at the end, fails the whole
    // text.
    if (strict) return std::nullopt;
    out += "\xEF\xBF\xBD";
    // One U+FFFD for each byte skipped: after a bad byte the next one is tried as the start of a
    // character.
    if (errno == EILSEQ && in_left > 0) {
      ++in;
      --in_left;
      continue;
    }
    break;  // an incomplete character at the end, or an unexpected failure
  }
  return out;
}

// False when `text` is shorter than `prefix`; letter case is compared by SameTextIgnoringCase.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         SameTextIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Unlike IsPlainCharsetName, no '+' is allowed here; the length limit comes from
// ForEachMetaCharset, which stops at 40 characters.
bool IsCharsetNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ':' || c == '.';
}

// Calls `found(begin, end)` for the charset name inside every `meta` tag of `html`.
template <typename Found>
void ForEachMetaCharset(std::string_view html, Found found) {
  // Each '<' followed by "meta" in any case opens a tag, which ends at the next '>' or at the end
  // of the text when none follows.
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (!StartsWithIgnoringCase(html.substr(at + 1), "meta")) {
      ++at;
      continue;
    }
    const std::size_t tag_end = std::min(html.find('>', at), html.size());
    // `key + 7 <= tag_end` keeps the seven-character window inside the tag.
    for (std::size_t key = at; key + 7 <= tag_end; ++key) {
      if (!SameTextIgnoringCase(html.substr(key, 7), "charset")) continue;
      std::size_t i = key + 7;
      while (i < tag_end && (html[i] == ' ' || html[i] == '\t')) ++i;
      // Any "charset" followed by '=' counts, so both `<meta charset="x">` and
      // `content="text/html; charset=x"` are found; a "charset" without '=' is passed over.
      if (i >= tag_end || html[i] != '=') continue;
      ++i;
      while (i < tag_end && (html[i] == ' ' || html[i] == '"' || html[i] == '\'')) ++i;
      std::size_t name_end = i;
      // A name runs over charset characters only, so a closing quote, ';' or blank ends it; past
      // 40 characters it is cut.
      while (name_end < tag_end && name_end - i < 40 && IsCharsetNameChar(html[name_end])) {
        ++name_end;
      }
      // An empty name is skipped without a call; `found` returning false ends the whole scan, not
      // just this tag.
      if (name_end > i && !found(i, name_end)) return;
      // The search goes on after the name, so a second charset in the same tag is found as well.
      key = name_end;
    }
    // The next '<' is searched from the tag's '>'; when the tag ran to the end of the text, find
    // gives npos and the scan ends.
    at = tag_end;
  }
}

}  // namespace

// True when the table or iconv knows the charset; an ASCII label is known through the table.
bool CharsetKnown(const std::string& charset) {
  return !ConverterFor(charset).empty();
}

// Lenient: an unknown charset, UTF-8 (even invalid UTF-8) or a converter iconv cannot open gives
// the bytes back unchanged; otherwise unreadable bytes become U+FFFD.
std::string CharsetToUtf8(const std::string& bytes, const std::string& charset) {
  const std::string converter = ConverterFor(charset);
  if (converter.empty() || converter == "UTF-8") return bytes;
  return Convert(bytes, converter, false).value_or(bytes);
}

// Strict: nothing for an unknown charset, for invalid UTF-8 declared UTF-8, or for any byte the
// charset cannot read.
std::optional<std::string> CharsetToUtf8Strict(std::string_view bytes, std::string_view charset) {
  const std::string converter = ConverterFor(charset);
  if (converter.empty()) return std::nullopt;
  if (converter == "UTF-8") {
    if (!IsValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  return Convert(bytes, converter, true);
}

// Valid UTF-8 wins even over a declared charset. Otherwise the charset is tried strictly, so
// "caf\xE9" declared iso-8859-15 reads "café"; whatever that cannot read falls back to
// Windows-1252.
std::string HeaderBytesToUtf8(std::string_view bytes, std::string_view charset) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  // Charsets whose ASCII bytes do not read as ASCII are not tried; ASCII labels are skipped
  // because the table reads them as Windows-1252, the fallback below anyway.
  if (!charset.empty() && !IsAsciiLabel(charset) && AsciiReadsAsAscii(charset)) {
    if (std::optional<std::string> text = CharsetToUtf8Strict(bytes, charset)) return *text;
  }
  return Windows1252ToUtf8(bytes);
}

// Judged by converter name, so "unicode" and "ucs-2", both UTF-16LE, count as wide; an unknown
// charset is not wide.
bool IsWideCharset(std::string_view charset) {
  const std::string converter = ConverterFor(charset);
  return converter.starts_with("UTF-16") || converter.starts_with("UTF-32") ||
         converter.starts_with("UCS-2") || converter.starts_with("UCS-4");
}

// False for wide charsets and for the ISO-2022, UTF-7 and HZ families, where ASCII bytes can form
// shift or escape sequences. An unknown or empty charset gives an empty converter and so true.
bool AsciiReadsAsAscii(std::string_view charset) {
  if (IsWideCharset(charset)) return false;
  const std::string converter = ConverterFor(charset);
  return !converter.starts_with("ISO-2022") && !converter.starts_with("UTF-7") &&
         !converter.starts_with("HZ");
}

// `length` is set to the mark's byte count, 0 when there is none; the name returned is one Convert
// accepts.
std::string_view ByteOrderMark(std::string_view bytes, std::size_t& length) {
  const auto starts = [&](std::string_view mark) { return bytes.starts_with(mark); };
  using namespace std::string_view_literals;
  length = 0;
  if (starts("\xEF\xBB\xBF"sv)) {
    length = 3;
    return "UTF-8";
  }
  // The four-byte UTF-32 marks are tested before the two-byte UTF-16 ones, since the little-endian
  // UTF-32 mark begins with the UTF-16LE one; the `sv` suffix keeps the zero bytes a plain string
  // literal would end at.
  if (starts("\xFF\xFE\0\0"sv)) {
    length = 4;
    return "UTF-32LE";
  }
  if (starts("\0\0\xFE\xFF"sv)) {
    length = 4;
    return "UTF-32BE";
  }
  if (starts("\xFF\xFE"sv)) {
    length = 2;
    return "UTF-16LE";
  }
  if (starts("\xFE\xFF"sv)) {
    length = 2;
    return "UTF-16BE";
  }
  return {};
}

// A byte-order mark wins over the declared charset. Without one, a known converter is used, and
// text that converter cannot be opened for, or text without a known charset, gets
// HeaderBytesToUtf8's reading.
std::string BodyBytesToUtf8(std::string_view bytes, std::string_view charset) {
  const std::string converter = IsAsciiLabel(charset) ? std::string() : ConverterFor(charset);
  std::size_t mark_length = 0;
  std::string_view mark = ByteOrderMark(bytes, mark_length);
  // A little-endian UTF-32 mark begins with the UTF-16 one: text declared UTF-16 starting
  // with it is UTF-16 whose first character is U+0000.
  if (mark == "UTF-32LE" && converter.starts_with("UTF-16")) {
    mark = "UTF-16LE";
    mark_length = 2;
  }
  std::string out;
  if (!mark.empty()) {
    out = Convert(bytes.substr(mark_length), std::string(mark), false).value_or(std::string());
  } else if (!converter.empty()) {
    std::optional<std::string> converted = Convert(bytes, converter, false);
    out = converted ? std::move(*converted) : HeaderBytesToUtf8(bytes);
  } else {
    out = HeaderBytesToUtf8(bytes);
  }
  // Zero characters are removed from every result, such as the U+0000 a UTF-16 text gets from the
  // mark read above.
  std::erase(out, '\0');
  return out;
}

// Opened once per decoder, so iconv's shift state carries from one piece to the next.
struct BodyBytesDecoder::Handle {
  explicit Handle(const std::string& from) : iconv("UTF-8", from) {}
  IconvHandle iconv;
};

// Only stored; the converter is chosen in Start, once enough bytes have come.
BodyBytesDecoder::BodyBytesDecoder(std::string_view charset) : charset_(charset) {}

BodyBytesDecoder::~BodyBytesDecoder() = default;

// Until four bytes are held nothing is converted: pieces of 2 and then 3 bytes leave `out`
// unchanged on the first call and start the decoder with 5 bytes held on the second.
void BodyBytesDecoder::Add(std::string_view bytes, std::string& out) {
  held_.append(bytes);
  // A byte-order mark is at most four bytes long: the start decides once it has come.
  if (!started_) {
    if (held_.size() < 4) return;
    Start();
  }
  Convert(out, false);
}

// Must be the last call: it starts the decoder even when fewer than four bytes came, converts all
// that is held and ends any character left incomplete with U+FFFD.
void BodyBytesDecoder::Finish(std::string& out) {
  if (!started_) Start();
  Convert(out, true);
}

// Chooses the converter once, as BodyBytesToUtf8 does, and drops the mark from the held bytes. No
// handle is opened for an empty converter or the two built-in ones; a converter iconv cannot open
// is cleared, so the text gets HeaderBytesToUtf8's reading.
void BodyBytesDecoder::Start() {
  started_ = true;
  const std::string declared = IsAsciiLabel(charset_) ? std::string() : ConverterFor(charset_);
  std::size_t mark_length = 0;
  std::string_view mark = ByteOrderMark(held_, mark_length);
  // As BodyBytesToUtf8: text declared UTF-16 whose mark reads as UTF-32LE is UTF-16.
  if (mark == "UTF-32LE" && declared.starts_with("UTF-16")) {
    mark = "UTF-16LE";
    mark_length = 2;
  }
  converter_ = mark.empty() ? declared : std::string(mark);
  held_.erase(0, mark_length);
  if (converter_.empty() || converter_ == "WINDOWS-1252" || converter_ == "X-USER-DEFINED") return;
  handle_ = std::make_unique<Handle>(converter_);
  if (!handle_->iconv.valid()) {
    handle_.reset();
    converter_.clear();
  }
}

// `from` marks where this call's output starts, so the removal of zero characters below touches
// only that.
void BodyBytesDecoder::Convert(std::string& out, bool last) {
  const std::size_t from = out.size();
  if (!handle_) {
    // Byte by byte: every piece converts by itself.
    if (converter_.empty()) {
      // The UTF-8-or-Windows-1252 choice of HeaderBytesToUtf8 is made for each piece on its own.
      out += HeaderBytesToUtf8(held_);
    } else {
      // The file-level Convert, which this member hides; when it gives nothing, the held bytes are
      // passed on unchanged.
      out += ::Convert(held_, converter_, false).value_or(held_);
    }
    held_.clear();
  } else {
    std::array<char, 4096> buffer;
    char* in = held_.data();
    std::size_t in_left = held_.size();
    while (in_left > 0) {
      char* dest = buffer.data();
      std::size_t dest_left = buffer.size();
      const std::size_t rc = iconv(handle_->iconv.get(), &in, &in_left, &dest, &dest_left);
      // errno is saved at once, before appending the output can change it.
      const int error = errno;
      out.append(buffer.data(), buffer.size() - dest_left);
      if (rc != static_cast<std::size_t>(-1) || error == E2BIG) continue;
      // EINVAL before the last piece: the bytes of the incomplete character stay held for the next
      // Add.
      if (error == EINVAL && !last) break;  // a character the next piece completes
      out += "\xEF\xBF\xBD";
      if (error != EILSEQ) {
        in_left = 0;  // an incomplete character at the end, or an unexpected failure
        break;
      }
      ++in;
      --in_left;
    }
    // Only consumed bytes are erased; what stays is the start of a character the next piece
    // completes.
    held_.erase(0, held_.size() - in_left);
    // The last call flushes the shift state as Convert does.
    if (last) {
      char* dest = buffer.data();
      std::size_t dest_left = buffer.size();
      iconv(handle_->iconv.get(), nullptr, nullptr, &dest, &dest_left);
      out.append(buffer.data(), buffer.size() - dest_left);
    }
  }
  out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\0'),
            out.end());
}

// Only the first 64 KiB are searched, and the first name found is returned in lower case: `<meta
// charset="ISO-8859-2">` gives "iso-8859-2". Empty when no `meta` tag names one.
std::string HtmlMetaCharset(std::string_view html) {
  std::string name;
  ForEachMetaCharset(html.substr(0, std::min<std::size_t>(html.size(), 64 * 1024)),
                     [&](std::size_t begin, std::size_t end) {
                       name = LowerAscii(html.substr(begin, end - begin));
                       return false;
                     });
  return name;
}

// Every charset name of every `meta` tag, anywhere in the text, is replaced and the rest copied:
// `<meta charset="Windows-1251">` becomes `<meta charset="utf-8">`.
std::string HtmlMetaCharsetToUtf8(std::string_view html) {
  std::string out;
  std::size_t copied = 0;
  ForEachMetaCharset(html, [&](std::size_t begin, std::size_t end) {
    out.append(html, copied, begin - copied);
    out += "utf-8";
    copied = end;
    return true;
  });
  // The text after the last name replaced, or the whole text when no name was found.
  out.append(html, copied, std::string_view::npos);
  return out;
}
