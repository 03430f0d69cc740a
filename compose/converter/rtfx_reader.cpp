/*
 * Reads RTF text byte by byte and drives a writer with what it finds. Control words are matched
 * against a set of text words and an indexed token table. Each "{" saves writer and reader state
 * on a stack and each "}" restores it, with runs of identical saved states collapsed into one
 * counted entry. Text bytes are decoded as UTF-8 where DecodeUtf8 accepts them, else through the
 * current code page, and routed by the current document group. Body text goes to the writer, while
 * font names, colour components, field instructions and list marker text are gathered in the
 * reader and finished at a separator or when their group closes.
 */
#include "compose/converter/rtfx_reader.h"

#include <iconv.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

#include "compose/converter/rtfx_component.h"
#include "compose/converter/rtfx_text.h"
#include "compose/converter/rtfx_writer.h"

namespace {

using K = TRTFKeyType;
using P = TRTFProperty;
using D = TRTFDestination;
using F = TRTFFunction;

// Each helper fills only the fields its kind of entry uses. The other fields get neutral values,
// such as fnctTrowd, which Lookup treats as doing nothing.
constexpr TTokenDef Chr(std::string_view word, unsigned char c) {
  return {word, 0, false, K::ktChar, P::propPlain, c, D::destUnknown, F::fnctTrowd};
}
// With `always` set, the default value wins over any parameter, so "\qc5" still gives 3. Otherwise
// the default applies only when no parameter is given: "\b" gives 1 and "\b0" gives 0.
constexpr TTokenDef Prop(std::string_view word, P property, std::int32_t value, bool always) {
  return {word, value, always, K::ktProp, property, 0, D::destUnknown, F::fnctTrowd};
}
constexpr TTokenDef Fnct(std::string_view word, F function) {
  return {word, 0, false, K::ktFnct, P::propPlain, 0, D::destUnknown, function};
}
constexpr TTokenDef Family(std::string_view word) {
  return {word, 0, false, K::ktFamily, P::propPlain, 0, D::destUnknown, F::fnctTrowd};
}
constexpr TTokenDef Dest(std::string_view word, D destination) {
  return {word, 0, false, K::ktDest, P::propPlain, 0, destination, F::fnctTrowd};
}

// Destinations without a group of their own map to dgUnknown, where DeliverByte keeps no text.
// This includes the list marker, which Lookup handles before calling here.
TDocumentGroup GroupOf(TRTFDestination destination) {
  switch (destination) {
    case D::destFontTable:
      return TDocumentGroup::dgFontTable;
    case D::destFileTable:
      return TDocumentGroup::dgFileTable;
    case D::destColorTable:
      return TDocumentGroup::dgColorTable;
    case D::destStyleSheet:
      return TDocumentGroup::dgStyleSheet;
    case D::destRevisionTable:
      return TDocumentGroup::dgRevisionTable;
    case D::destListTable:
      return TDocumentGroup::dgListTable;
    case D::destTemplate:
      return TDocumentGroup::dgTemplate;
    case D::destBodyText:
      return TDocumentGroup::dgBody;
    case D::destBookmark:
      return TDocumentGroup::dgBookmark;
    case D::destInformation:
      return TDocumentGroup::dgInformation;
    case D::destUnknown:
    case D::destUpr:
    case D::destBullet:
      return TDocumentGroup::dgUnknown;
  }
  return TDocumentGroup::dgUnknown;
}

// Appends a colour component as two lower-case hexadecimal digits.
void AppendHexByte(std::string& out, int value) {
  // Example: 171 gives "ab" and 0 gives "00". Callers pass values already clamped to 0..255.
  static constexpr char kDigits[] = "0123456789abcdef";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

// -1 marks a byte that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Example: 300 gives 255 and -5 gives 0.
int ClampColor(int value) {
  return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// The same text the document treats as the default font, so a fallback font adds no font-family
// style.
constexpr std::string_view kDefaultFont = "Times,serif";

// The code page of an RTF font character set; 0 for the sets that name none (the ANSI and
// default sets follow the document's code page, the symbol set has no code page).
int CharsetCodePage(std::int32_t charset) {
  switch (charset) {
    case 77:
      return 10000;
    case 128:
      return 932;
    case 129:
      return 949;
    case 130:
      return 1361;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 254:
      return 437;
    case 255:
      return 850;
    default:
      return 0;
  }
}

// The link target of a field instruction "HYPERLINK "target" switches", made safe for mail;
// empty for any other field, a link inside the document ("\\l") or an unsafe target.
std::string HyperlinkTarget(std::string_view instruction) {
  // Example: "  hyperlink "x" \o "tip"" matches the keyword in any case and yields target x. An
  // unquoted target runs to the next blank. The target then goes through rtfx::SafeLinkTarget,
  // whose answer is returned.
  std::size_t i = 0;
  const auto skip_blanks = [&]() {
    while (i < instruction.size() && static_cast<unsigned char>(instruction[i]) <= ' ') ++i;
  };
  skip_blanks();
  constexpr std::string_view kWord = "HYPERLINK";
  // `i` never exceeds the size, so the subtraction cannot wrap.
  if (instruction.size() - i < kWord.size()) return {};
  for (std::size_t k = 0; k < kWord.size(); ++k) {
    if (std::toupper(static_cast<unsigned char>(instruction[i + k])) != kWord[k]) return {};
  }
  i += kWord.size();
  skip_blanks();
  // A switch straight after the keyword, as in a link inside the document, leaves no target.
  if (i >= instruction.size() || instruction[i] == '\\') return {};
  std::string_view target;
  if (instruction[i] == '"') {
    const std::size_t end = instruction.find('"', i + 1);
    // An unclosed quote gives no target.
    if (end == std::string_view::npos) return {};
    target = instruction.substr(i + 1, end - i - 1);
  } else {
    std::size_t end = i;
    while (end < instruction.size() && static_cast<unsigned char>(instruction[end]) > ' ') ++end;
    target = instruction.substr(i, end - i);
  }
  return rtfx::SafeLinkTarget(target);
}

// Bytes of body text that go to the writer unchanged and may be passed on in one piece.
bool IsPlainTextByte(unsigned char c) {
  // Braces and the backslash are RTF syntax. "&", "<" and ">" are left to the per-byte path
  // through DeliverByte.
  return c >= 0x20 && c < 0x7F && c != '\\' && c != '{' && c != '}' && c != '&' && c != '<' &&
         c != '>';
}

}  // namespace

// Declared before its definition so that TokenIndex can walk it.
extern const TTokenDef tokenTable[90];

namespace {

// An open-addressing index over the token table, so each control word costs one or two
// comparisons instead of a walk over all 90 entries.
class TokenIndex {
 public:
  // Uses linear probing over 256 slots. The table has fewer entries than that, so an empty slot is
  // always found.
  TokenIndex() {
    for (const TTokenDef& entry : tokenTable) {
      std::size_t slot = Hash(entry.Word);
      while (slots_[slot] != nullptr) slot = (slot + 1) & kMask;
      slots_[slot] = &entry;
    }
  }
  const TTokenDef* Find(std::string_view word) const {
    // No table word is longer than 17 bytes ("listoverridetable"), so longer words are rejected
    // without hashing.
    if (word.empty() || word.size() > 17) return nullptr;
    // Probing stops at the first empty slot, which ends every chain.
    for (std::size_t slot = Hash(word); slots_[slot] != nullptr; slot = (slot + 1) & kMask) {
      if (slots_[slot]->Word == word) return slots_[slot];
    }
    return nullptr;
  }

 private:
  static constexpr std::size_t kMask = 255;
  static std::size_t Hash(std::string_view word) {
    // Mixes the length and the bytes, folds high bits into low ones, and keeps the low 8 bits as
    // the slot number.
    std::size_t h = word.size() * 131;
    for (char c : word) h = h * 31 + static_cast<unsigned char>(c);
    return (h ^ (h >> 7)) & kMask;
  }
  const TTokenDef* slots_[kMask + 1] = {};
};

}  // namespace

const TTokenDef* FindToken(std::string_view word) {
  // Built once, on the first call; C++ initialises a function-local static only once, even with
  // concurrent callers.
  static const TokenIndex index;
  return index.Find(word);
}

// Symbol entries match the one-character words from ReadControl, so "\{" delivers a brace as text.
// A backslash followed by a line break delivers a line feed byte. A Prop value is what the word
// sets when no parameter is given.
const TTokenDef tokenTable[90] = {
    // Characters.
    Chr("\\", '\\'),
    Chr("{", '{'),
    Chr("}", '}'),
    Chr("tab", 9),
    Chr("ldblquote", '"'),
    Chr("rdblquote", '"'),
    Chr("\n", 10),
    Chr("\r", 10),
    // Properties.
    Prop("b", P::propBold, 1, false),
    Prop("i", P::propItalic, 1, false),
    Prop("ul", P::propUnderline, 1, false),
    Prop("ulnone", P::propUnderline, 0, true),
    Prop("strike", P::propStrikeOut, 1, false),
    Prop("fs", P::propFontSize, 0, false),
    Prop("f", P::propFontNumber, 0, false),
    Prop("cf", P::propFontColor, 0, false),
    Prop("red", P::propRed, 0, false),
    Prop("green", P::propGreen, 0, false),
    Prop("blue", P::propBlue, 0, false),
    Prop("deff", P::propDeff, 0, false),
    Prop("pard", P::propPard, 0, false),
    Prop("li", P::propLeftInd, 0, false),
    Prop("fi", P::propFirstInd, 0, false),
    Prop("super", P::propSuper, 1, false),
    Prop("up", P::propSuper, 1, false),
    Prop("sub", P::propSub, 1, false),
    Prop("nosupersub", P::propNoSuper, 0, true),
    Prop("u", P::propUnicode, 0, false),
    Prop("ql", P::propJustL, 1, true),
    Prop("qr", P::propJustR, 2, true),
    Prop("qc", P::propJustC, 3, true),
    Prop("qj", P::propJustified, 4, true),
    Prop("bullet", P::propBullet, 1, true),
    Prop("pnlvlbody", P::propNumbered, 1, true),
    Prop("pndec", P::propNumbered, 1, true),
    Prop("pnucltr", P::propNumbered, 1, true),
    Prop("pnlcltr", P::propNumbered, 1, true),
    Prop("pnucrm", P::propNumbered, 1, true),
    Prop("pnlcrm", P::propNumbered, 1, true),
    // Functions.
    Fnct("par", F::fnctPar),
    Fnct("plain", F::fnctPlain),
    Fnct("*", F::fnctSkipDest),
    Fnct("'", F::fnctHex),
    Fnct("bin", F::fnctBin),
    Fnct("trowd", F::fnctTrowd),
    Fnct("cell", F::fnctCell),
    Fnct("row", F::fnctRow),
    Fnct("clfts", F::fnctSkipWord),
    Fnct("clw", F::fnctSkipWord),
    Fnct("trfts", F::fnctSkipWord),
    Fnct("trw", F::fnctSkipWord),
    // Font families.
    Family("fnil"),
    Family("froman"),
    Family("fswiss"),
    Family("fmodern"),
    Family("fscript"),
    Family("fdecor"),
    Family("ftech"),
    Family("fbidi"),
    // Destinations.
    Dest("fonttbl", D::destFontTable),
    Dest("colortbl", D::destColorTable),
    Dest("filetbl", D::destFileTable),
    Dest("stylesheet", D::destStyleSheet),
    Dest("revtbl", D::destRevisionTable),
    Dest("listtable", D::destListTable),
    Dest("listoverridetable", D::destListTable),
    Dest("template", D::destTemplate),
    Dest("info", D::destInformation),
    Dest("bkmkstart", D::destBookmark),
    Dest("upr", D::destUpr),
    Dest("pntext", D::destBullet),
    // Paragraph numbering: read for the kind of list it makes, its text skipped.
    Dest("pn", D::destUnknown),
    Dest("pnlvlblt", D::destUnknown),
    Dest("pntxtb", D::destUnknown),
    Dest("file", D::destUnknown),
    Dest("footer", D::destUnknown),
    Dest("footerf", D::destUnknown),
    Dest("footerl", D::destUnknown),
    Dest("footerr", D::destUnknown),
    Dest("header", D::destUnknown),
    Dest("headerf", D::destUnknown),
    Dest("headerl", D::destUnknown),
    Dest("headerr", D::destUnknown),
    Dest("author", D::destUnknown),
    Dest("annotation", D::destUnknown),
    Dest("bkmkend", D::destUnknown),
    Dest("field", D::destUnknown),
    Dest("docvar", D::destUnknown),
    Dest("fldrslt", D::destUnknown),
    Dest("pict", D::destUnknown),
};

TRtfxXHTMLReader::TRtfxXHTMLReader(TRtfxXHTMLBase* component, TRtfxXHTMLWriter* writer)
    : component_(component), writer_(writer) {
  component_->Log(TLogLevel::logInfo, "RtfxXSReader created");
}

TRtfxXHTMLReader::~TRtfxXHTMLReader() = default;

// Only the text, the position and the stop flag are reset here; groups, fonts, colours and code
// pages are not. When a callback is set, progress is reported in steps of ten: 1000 bytes give a
// step of 100, with reports at 0, 10, 20 and so on.
void TRtfxXHTMLReader::convertRTFToHTML(std::string_view text) {
  text_ = text;
  pos_ = 0;
  stopped_ = false;
  if (component_->OnProgress) {
    progress_step_ = static_cast<std::size_t>(std::llround(static_cast<double>(text.size()) / 10));
    progress_mark_ = 0;
    progress_position_ = 0;
    // A false answer to the first report ends the call before any byte is read.
    if (!component_->ReportProgress(0)) return;
  }
  const std::size_t size = text_.size();
  while (pos_ < size) {
    if (component_->OnProgress) {
      CheckProgress();
      if (stopped_) break;
    }
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    switch (c) {
      // Line breaks outside control words are layout only and produce no text.
      case '\r':
      case '\n':
        break;
      case '\\':
        ReadControl();
        break;
      case '{':
        pushRTFState();
        break;
      case '}':
        popRTFState();
        break;
      default:
        // When DecodeUtf8 reports a length, pos_ moves past the rest of the sequence; for a
        // two-byte sequence it skips one more byte. Otherwise the single byte is left to the code
        // page.
        if (c >= 0x80) {
          // Raw bytes are Windows-1252, except where they form a UTF-8 sequence.
          std::uint32_t code_point;
          const std::size_t length = DecodeUtf8(text_, pos_ - 1, code_point);
          if (length > 0) {
            pos_ += length - 1;
            DeliverCodePoint(code_point);
          } else {
            DeliverByte(c);
          }
        } else if (IsPlainTextByte(c) && internal_state_ == TInternalState::isNorm &&
                   document_group_ == TDocumentGroup::dgBody &&
                   dest_state_ == TDestState::dsNormal && unicode_skip_left_ == 0 && !hidden_ &&
                   pending_high_surrogate_ == 0 && pending_lead_ == 0 && !component_->OnProgress) {
          // A stretch of ordinary body text goes to the writer in one piece.
          const std::size_t start = pos_ - 1;
          while (pos_ < size && IsPlainTextByte(static_cast<unsigned char>(text_[pos_]))) ++pos_;
          // The conditions above match the cases where DeliverByte would pass these same bytes to
          // the writer one at a time. These cases are: body group, normal destination, nothing
          // hidden, and no fallback, half surrogate or lead byte pending. The fast path is off
          // while progress is reported, so CheckProgress still runs on each byte.
          writer_->AddText(text_.substr(start, pos_ - start));
        } else {
          DeliverByte(c);
        }
        break;
    }
  }
  // A high surrogate still waiting at the end of the text becomes U+FFFD.
  FlushPendingSurrogate();
}

void TRtfxXHTMLReader::CheckProgress() {
  // Example: with a step of 100, the report of 10 comes once pos_ passes 100. The next comes once
  // pos_ passes the new mark by 100. A false answer stops the main loop.
  if (pos_ - progress_mark_ <= progress_step_) return;
  progress_mark_ = pos_;
  progress_position_ += 10;
  if (!component_->ReportProgress(progress_position_)) stopped_ = true;
}

void TRtfxXHTMLReader::ReadControl() {
  const unsigned char first = At(pos_);
  // Anything but a lower-case letter is a one-character control symbol, such as "\'" or "\{".
  if (first < 'a' || first > 'z') {
    // A control symbol; past the end of the text it is the NUL byte.
    const std::string_view symbol =
        pos_ < text_.size() ? text_.substr(pos_, 1) : std::string_view("\0", 1);
    ++pos_;
    Lookup(symbol, false, 0);
    return;
  }
  const std::size_t start = pos_;
  while (At(pos_) >= 'a' && At(pos_) <= 'z') ++pos_;
  const std::string_view word = text_.substr(start, pos_ - start);
  bool negative = false;
  if (At(pos_) == '-') {
    negative = true;
    ++pos_;
  }
  bool has_parameter = false;
  std::int64_t value = 0;
  while (At(pos_) >= '0' && At(pos_) <= '9') {
    has_parameter = true;
    // Saturate: a parameter never exceeds the 32-bit range, however many digits follow.
    if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (At(pos_) - '0');
    ++pos_;
  }
  if (value > std::numeric_limits<std::int32_t>::max()) {
    value = std::numeric_limits<std::int32_t>::max();
  }
  // The magnitude is kept unsigned for "\bin", which checks the sign through the signed parameter.
  if (has_parameter) last_parameter_ = static_cast<std::uint32_t>(value);
  // A single space ends the word and is not text; any further spaces are text.
  if (At(pos_) == ' ') ++pos_;
  Lookup(word, has_parameter, static_cast<std::int32_t>(negative ? -value : value));
}

void TRtfxXHTMLReader::Lookup(std::string_view word, bool has_parameter, std::int32_t parameter) {
  if (unicode_skip_left_ > 0 && word != "'") {
    // A control word standing in as the fallback of a Unicode character.
    --unicode_skip_left_;
    return;
  }
  if (LookupTextWord(word, has_parameter, parameter)) return;
  if (word == "uc") {
    // The number of fallback characters after each "\u" in this group.
    skip_unknown_destination_ = false;
    dest_state_ = TDestState::dsNormal;
    if (has_parameter) unicode_skip_count_ = parameter < 0 ? 0 : (parameter > 16 ? 16 : parameter);
    return;
  }
  const TTokenDef* entry = FindToken(word);
  // An unknown word right after "\*" starts skipping its destination; otherwise it is ignored. Any
  // word that resolves clears a pending "\*".
  if (entry == nullptr) {
    if (skip_unknown_destination_) dest_state_ = TDestState::dsSkipping;
    skip_unknown_destination_ = false;
    return;
  }
  skip_unknown_destination_ = false;
  dest_state_ = TDestState::dsNormal;
  switch (entry->Kind) {
    case K::ktChar:
      DeliverByte(entry->Character);
      break;
    case K::ktDest:
      if (entry->Destination == D::destBullet) {
        // The marker is read for the kind of list; the item starts here.
        if (document_group_ == TDocumentGroup::dgBody) {
          writer_->SetNumbering(numbered_list_ ? TNumberingStyle::nsNumbered
                                               : TNumberingStyle::nsBullet);
        }
        list_text_.clear();
        SetDocGroup(TDocumentGroup::dgListText);
        break;
      }
      SetDocGroup(GroupOf(entry->Destination));
      break;
    case K::ktProp: {
      const std::int32_t value =
          (entry->UseDefault || !has_parameter) ? entry->DefaultValue : parameter;
      if (entry->Property == P::propUnicode) {
        if (has_parameter) HandleUnicode(value);
      } else if (entry->Property == P::propNumbered) {
        // Read inside the skipped "\\pn" group of a body paragraph.
        const bool in_body =
            document_group_ == TDocumentGroup::dgBody ||
            (!stack_.empty() && stack_.back().DocumentGroup == TDocumentGroup::dgBody);
        // "\pn" switches to dgUnknown, so inside its group the body is found in the state saved by
        // the "{" that opened that group.
        if (in_body) {
          numbered_list_ = true;
          writer_->SetNumbering(TNumberingStyle::nsNumbered);
        }
      } else {
        SetProperty(entry->Property, value);
      }
      break;
    }
    case K::ktFnct:
      switch (entry->Function) {
        case F::fnctBin: {
          // Binary data: skip the given number of bytes unread.
          pending_bin_count_ = has_parameter && parameter > 0 ? last_parameter_ : 0;
          // Example: "\bin5 " skips the five bytes after its space, or fewer at the end of the
          // text. "\bin-3" skips none.
          const std::size_t left = text_.size() > pos_ ? text_.size() - pos_ : 0;
          pos_ += pending_bin_count_ < left ? pending_bin_count_ : left;
          pending_bin_count_ = 0;
          internal_state_ = TInternalState::isNorm;
          break;
        }
        case F::fnctHex:
          ReadHexEscape();
          break;
        case F::fnctSkipDest:
          skip_unknown_destination_ = true;
          break;
        case F::fnctPar:
          // A paragraph mark counts only in the body, not inside tables or skipped text.
          if (document_group_ == TDocumentGroup::dgBody) {
            FlushPendingSurrogate();
            writer_->AddPar();
            // Cleared so that a "\pard" in the next paragraph does not restore this paragraph's
            // list marker.
            last_marker_ = TNumberingStyle::nsNone;
          }
          break;
        case F::fnctPlain:
          // "\plain" also makes text visible again and, in the body, returns to the default font's
          // code page.
          writer_->ResetCharacterAttributes();
          hidden_ = false;
          if (document_group_ == TDocumentGroup::dgBody) SelectFontCodePage(default_font_number_);
          break;
        // ReadControl stops at the first capital letter, so "\clwWidth2000" arrives as "clw" and
        // "Width2000" is passed over here.
        case F::fnctSkipWord:
          // The rest of a word such as "clwWidth": up to the next backslash or brace.
          while (pos_ < text_.size() && text_[pos_] != '\\' && text_[pos_] != '{' &&
                 text_[pos_] != '}') {
            ++pos_;
          }
          break;
        case F::fnctCell:
          // Clears the remembered list marker, as "\par" does.
          if (document_group_ == TDocumentGroup::dgBody) {
            FlushPendingSurrogate();
            writer_->EndCell();
            last_marker_ = TNumberingStyle::nsNone;
          }
          break;
        case F::fnctRow:
          // A row end outside the body is ignored, like cell and paragraph ends.
          if (document_group_ == TDocumentGroup::dgBody) writer_->EndRow();
          break;
        case F::fnctTrowd:
          break;
      }
      break;
    case K::ktFamily:
      break;
  }
}

// Example: "\'e9" delivers byte 0xE9 through DeliverByte. The byte is therefore decoded by the
// current code page and counts as one Unicode fallback.
void TRtfxXHTMLReader::ReadHexEscape() {
  const int high = HexValue(static_cast<char>(At(pos_)));
  const int low = HexValue(static_cast<char>(At(pos_ + 1)));
  if (high >= 0 && low >= 0) {
    pos_ += 2;
    DeliverByte(static_cast<unsigned char>(high * 16 + low));
    return;
  }
  // A broken escape is dropped with the text characters it took for its digits; a control
  // word, a group or a line break after it is read as usual.
  for (int taken = 0; taken < 2 && pos_ < text_.size(); ++taken) {
    const unsigned char c = At(pos_);
    if (c == '\\' || c == '{' || c == '}' || c == '\r' || c == '\n') break;
    ++pos_;
  }
}

void TRtfxXHTMLReader::FlushPendingSurrogate() {
  // A high surrogate that was not completed by its low half becomes U+FFFD. It is written only in
  // normal body text and dropped elsewhere.
  if (pending_high_surrogate_ == 0) return;
  pending_high_surrogate_ = 0;
  if (document_group_ == TDocumentGroup::dgBody && dest_state_ == TDestState::dsNormal) {
    writer_->AddUnicode(0xFFFD);
  }
}

// Each byte first counts as a Unicode fallback, then releases any pending surrogate, then goes to
// the current group. The gathered texts are checked against their caps before appending: 4096
// bytes for instructions, 64 for list text and 1024 for font names.
void TRtfxXHTMLReader::DeliverByte(unsigned char c) {
  if (unicode_skip_left_ > 0) {
    --unicode_skip_left_;
    return;
  }
  FlushPendingSurrogate();
  if (dest_state_ != TDestState::dsNormal) return;
  switch (document_group_) {
    case TDocumentGroup::dgBody:
      if (hidden_) break;
      // Bytes the code page does not take go to the writer unchanged. These are bytes below 0x80,
      // and any byte while the page is 1252.
      if (!DeliverCodePageByte(c)) writer_->AddChar(c);
      break;
    case TDocumentGroup::dgFieldInstruction:
      if (field_instruction_.size() < 4096)
        AppendUtf8(field_instruction_, rtfx::Cp1252ToUnicode(c));
      break;
    case TDocumentGroup::dgListText:
      if (list_text_.size() < 64) list_text_ += static_cast<char>(c);
      break;
    case TDocumentGroup::dgFontTable:
      // A font table written without a group per font ends each name with ";".
      if (c == ';' && depth_ == 2) {
        // With one group per font, the ";" stays in the name at depth 3. The font is then stored
        // when its group closes, and finishFontTable cuts the name at the ";".
        StoreFont();
      } else if (font_name_.size() < 1024) {
        AppendUtf8(font_name_, rtfx::Cp1252ToUnicode(c));
      }
      break;
    case TDocumentGroup::dgColorTable:
      // The entry takes the red, green and blue values read since the last ";", which were reset
      // to 0 there. An empty entry after another one therefore gives "#000000".
      if (c == ';') finishColorTableEntry();
      break;
    default:
      break;
  }
}

namespace {

// Lead bytes of the double-byte code pages.
bool IsLeadByte(int code_page, unsigned char c) {
  // Code page 932 has two lead-byte ranges; the other double-byte pages share one range.
  if (code_page == 932) return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  return c >= 0x81 && c <= 0xFE;
}

// The code points `converter` gives for `bytes`; empty when it gives none or fails.
std::vector<std::uint32_t> ConvertToCodePoints(iconv_t converter, const std::string& bytes) {
  std::vector<std::uint32_t> out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  // Four output bytes per input byte, plus slack, since UTF-32 takes four bytes per code point.
  std::string result(bytes.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* dest = result.data();
  std::size_t dest_left = result.size();
  if (iconv(converter, &in, &in_left, &dest, &dest_left) == static_cast<std::size_t>(-1))
    return out;
  // Code pages with combining marks (1255, 1258) hold a letter back until they know no mark
  // follows; the end of the input releases it.
  if (iconv(converter, nullptr, nullptr, &dest, &dest_left) == static_cast<std::size_t>(-1))
    return out;
  // Each four bytes form one code point, least significant byte first, as UTF-32LE writes them.
  for (std::size_t i = 0; i + 4 <= result.size() - dest_left; i += 4) {
    out.push_back(static_cast<std::uint32_t>(static_cast<unsigned char>(result[i])) |
                  static_cast<std::uint32_t>(static_cast<unsigned char>(result[i + 1])) << 8 |
                  static_cast<std::uint32_t>(static_cast<unsigned char>(result[i + 2])) << 16 |
                  static_cast<std::uint32_t>(static_cast<unsigned char>(result[i + 3])) << 24);
  }
  return out;
}

// An iconv converter from the code page to UTF-32, closed with its last owner; null when
// iconv does not know the code page.
std::shared_ptr<void> OpenCodePage(int code_page) {
  // Example: 1251 gives "CP1251", and 10000 gives "MACINTOSH".
  const std::string name =
      code_page == 10000 ? std::string("MACINTOSH") : "CP" + std::to_string(code_page);
  iconv_t converter = iconv_open("UTF-32LE", name.c_str());
  // The failure value of iconv_open becomes a null pointer, so callers test the pointer alone.
  if (converter == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return std::shared_ptr<void>(converter,
                               [](void* handle) { iconv_close(static_cast<iconv_t>(handle)); });
}

}  // namespace

// Asking for the current code page only drops a pending lead byte. Otherwise the reader first
// falls back to 1252, so any failure below leaves 1252, where bytes reach the writer unconverted.
// Zero, negative values, 1252 and values above 65535 stop at that fallback.
void TRtfxXHTMLReader::SetCodePage(int code_page) {
  pending_lead_ = 0;
  if (code_page == code_page_) return;
  code_page_ = 1252;
  double_byte_ = false;
  high_bytes_ = nullptr;
  double_byte_converter_.reset();
  if (code_page <= 0 || code_page == 1252 || code_page > 65535) return;
  const bool double_byte =
      code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950;
  if (double_byte) {
    // The converter is cached per page, null if iconv refused the page, so a failed open is not
    // retried.
    auto cached = double_byte_converters_.find(code_page);
    if (cached == double_byte_converters_.end()) {
      cached = double_byte_converters_.emplace(code_page, OpenCodePage(code_page)).first;
    }
    double_byte_converter_ = cached->second;
    if (!double_byte_converter_) return;
  } else {
    // A single-byte page is turned once into a 128-entry table for bytes 0x80 to 0xFF. Bytes that
    // do not give exactly one code point stay 0 and are later written as U+FFFD. A page that iconv
    // does not know caches an empty table and keeps 1252.
    auto cached = code_page_tables_.find(code_page);
    if (cached == code_page_tables_.end()) {
      std::vector<std::uint32_t> table;
      if (const std::shared_ptr<void> converter = OpenCodePage(code_page)) {
        table.assign(128, 0);
        for (int b = 0x80; b <= 0xFF; ++b) {
          const std::vector<std::uint32_t> one = ConvertToCodePoints(
              static_cast<iconv_t>(converter.get()), std::string(1, static_cast<char>(b)));
          if (one.size() == 1) table[static_cast<std::size_t>(b - 0x80)] = one[0];
        }
      }
      cached = code_page_tables_.emplace(code_page, std::move(table)).first;
    }
    if (cached->second.empty()) return;
    high_bytes_ = &cached->second;
  }
  code_page_ = code_page;
  double_byte_ = double_byte;
}

bool TRtfxXHTMLReader::DeliverCodePageByte(unsigned char c) {
  // False tells DeliverByte to write the byte itself.
  if (code_page_ == 1252) return false;
  if (double_byte_) {
    const auto convert = [&](const std::string& bytes) {
      const std::vector<std::uint32_t> code =
          ConvertToCodePoints(static_cast<iconv_t>(double_byte_converter_.get()), bytes);
      writer_->AddUnicode(code.size() == 1 ? code[0] : 0xFFFD);
    };
    // A held lead byte pairs with whatever byte follows, even one below 0x80. A pair that does not
    // convert to exactly one code point gives U+FFFD.
    if (pending_lead_ != 0) {
      const std::string pair{static_cast<char>(pending_lead_), static_cast<char>(c)};
      pending_lead_ = 0;
      convert(pair);
      return true;
    }
    if (c < 0x80) return false;
    if (IsLeadByte(code_page_, c)) {
      // The lead byte waits for its partner; SetCodePage drops it if the page changes first.
      pending_lead_ = c;
      return true;
    }
    convert(std::string(1, static_cast<char>(c)));
    return true;
  }
  if (c < 0x80) return false;
  const std::uint32_t code = (*high_bytes_)[static_cast<std::size_t>(c - 0x80)];
  writer_->AddUnicode(code != 0 ? code : 0xFFFD);
  return true;
}

// These words are handled before the token table; true means a word was handled. The quote, dash,
// space and bullet words are caught here first, including those also in the token table. They go
// through DeliverUnicodeValue, so they reach body text, font names, field instructions or list
// text.
bool TRtfxXHTMLReader::LookupTextWord(std::string_view word, bool has_parameter,
                                      std::int32_t parameter) {
  struct TextWord {
    std::string_view Word;
    std::uint32_t CodePoint;
  };
  static constexpr TextWord kCharacters[] = {
      {"lquote", 0x2018},
      {"rquote", 0x2019},
      {"ldblquote", 0x201C},
      {"rdblquote", 0x201D},
      {"emdash", 0x2014},
      {"endash", 0x2013},
      {"emspace", 0x2003},
      {"enspace", 0x2002},
      {"bullet", 0x2022},
      // The non-breaking space and hyphen.
      {"~", 0x00A0},
      {"_", 0x2011},
  };
  // Acts like a token-table match: it clears a pending "\*" and returns to the normal destination
  // state.
  const auto known = [this]() {
    skip_unknown_destination_ = false;
    dest_state_ = TDestState::dsNormal;
  };
  for (const TextWord& entry : kCharacters) {
    if (word != entry.Word) continue;
    known();
    FlushPendingSurrogate();
    DeliverUnicodeValue(entry.CodePoint);
    return true;
  }
  if (word == "line") {
    known();
    FlushPendingSurrogate();
    if (document_group_ == TDocumentGroup::dgBody) writer_->AddLineBreak();
    return true;
  }
  if (word == "ansicpg") {
    known();
    if (has_parameter) {
      SetCodePage(parameter);
      // Stored after SetCodePage, so a page that iconv does not know leaves the document at 1252.
      document_code_page_ = code_page_;
    }
    return true;
  }
  if (word == "mac" || word == "pc" || word == "pca" || word == "ansi") {
    known();
    // Each word names a fixed code page, which also becomes the document's page.
    SetCodePage(word == "mac" ? 10000 : word == "pc" ? 437 : word == "pca" ? 850 : 1252);
    document_code_page_ = code_page_;
    return true;
  }
  // The character set of a font in the font table names the code page of its 8-bit text.
  if (word == "fcharset" || word == "cpg") {
    known();
    if (document_group_ == TDocumentGroup::dgFontTable && has_parameter) {
      const int code_page = word == "cpg" ? parameter : CharsetCodePage(parameter);
      // Keyed by the font number last read in the font table. A character set without a code page
      // stores nothing, so that font follows the document's code page.
      if (code_page > 0) font_code_pages_[table_font_number_] = code_page;
    }
    return true;
  }
  if (word == "v") {
    known();
    // "\v" and "\v1" hide body text, and "\v0" shows it again.
    if (document_group_ == TDocumentGroup::dgBody) hidden_ = !has_parameter || parameter != 0;
    return true;
  }
  // A field shows its result; its instruction is read for the target of a link.
  if (word == "field") {
    known();
    // A new field drops the instruction and link of the field before it.
    field_instruction_.clear();
    field_link_.clear();
    return true;
  }
  if (word == "fldinst") {
    known();
    field_instruction_.clear();
    // The instruction is gathered until its group closes, where popRTFState turns it into
    // field_link_.
    SetDocGroup(TDocumentGroup::dgFieldInstruction);
    return true;
  }
  if (word == "fldrslt") {
    known();
    // The result text of a field with a link target is sent to the writer as a link.
    if (document_group_ == TDocumentGroup::dgBody && !field_link_.empty()) {
      writer_->SetLink(field_link_);
    }
    return true;
  }
  // Lists of the document's list table: the paragraph's list and its level; the marker
  // text says whether the list counts.
  if (word == "listtext") {
    known();
    list_text_.clear();
    SetDocGroup(TDocumentGroup::dgListText);
    return true;
  }
  if (word == "ls") {
    known();
    if (document_group_ == TDocumentGroup::dgBody && has_parameter && parameter > 0) {
      // A list number only sets the kind of list when nothing has set it yet.
      if (writer_->GetNumbering() == TNumberingStyle::nsNone) {
        writer_->SetNumbering(numbered_list_ ? TNumberingStyle::nsNumbered
                                             : TNumberingStyle::nsBullet);
      }
    }
    return true;
  }
  if (word == "ilvl") {
    known();
    if (document_group_ == TDocumentGroup::dgBody && has_parameter) {
      // "\ilvl" counts from 0: 0 gives level 1, 8 and above give 9, and negative values give 1.
      writer_->SetListLevel(parameter < 0 ? 1 : (parameter > 8 ? 9 : parameter + 1));
    }
    return true;
  }
  if (word == "intbl") {
    known();
    // Outside the body the flag is ignored.
    if (document_group_ == TDocumentGroup::dgBody) writer_->SetInTable(true);
    return true;
  }
  // Cells of a table nested in a cell stay in the outer cell, apart as by a tab.
  if (word == "nestcell") {
    known();
    FlushPendingSurrogate();
    // The tab goes through DeliverByte, so hidden text and skipped groups drop it like any other
    // byte.
    DeliverByte(9);
    return true;
  }
  if (word == "nestrow") {
    known();
    FlushPendingSurrogate();
    // The end of a nested row becomes a line break within the outer cell.
    if (document_group_ == TDocumentGroup::dgBody && !hidden_) writer_->AddLineBreak();
    return true;
  }
  return false;
}

// Handles UTF-8 decoded from raw bytes. The whole sequence counts as one Unicode fallback, and in
// the body the code point goes straight to the writer.
void TRtfxXHTMLReader::DeliverCodePoint(std::uint32_t code_point) {
  if (unicode_skip_left_ > 0) {
    --unicode_skip_left_;
    return;
  }
  FlushPendingSurrogate();
  if (dest_state_ != TDestState::dsNormal) return;
  switch (document_group_) {
    case TDocumentGroup::dgBody:
      if (!hidden_) writer_->AddUnicode(code_point);
      break;
    case TDocumentGroup::dgFontTable:
      if (font_name_.size() < 1024) AppendUtf8(font_name_, code_point);
      break;
    case TDocumentGroup::dgFieldInstruction:
      if (field_instruction_.size() < 4096) AppendUtf8(field_instruction_, code_point);
      break;
    case TDocumentGroup::dgListText:
      if (list_text_.size() < 64) AppendUtf8(list_text_, code_point);
      break;
    default:
      break;
  }
}

void TRtfxXHTMLReader::HandleUnicode(std::int32_t value) {
  // RTF writes code points above 32767 as negative 16-bit numbers, and characters beyond
  // the 16-bit range as two surrogates.
  std::uint32_t unit =
      value < 0 ? static_cast<std::uint32_t>(value + 65536) : static_cast<std::uint32_t>(value);
  // Below -32768 the value fits no 16-bit unit and becomes U+FFFD.
  if (value < -32768) unit = 0xFFFD;
  const std::uint32_t high = pending_high_surrogate_;
  pending_high_surrogate_ = 0;
  std::uint32_t code_point = unit;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A new high surrogate releases an earlier unpaired one as U+FFFD. The new one waits, while
    // its fallback characters are still skipped.
    if (high != 0) DeliverUnicodeValue(0xFFFD);
    pending_high_surrogate_ = unit;
    unicode_skip_left_ = unicode_skip_count_;
    return;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    // A low surrogate without a high one becomes U+FFFD.
    code_point = high != 0 ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD;
  } else if (high != 0) {
    // A pending high surrogate followed by an ordinary unit is released as U+FFFD before that
    // unit.
    DeliverUnicodeValue(0xFFFD);
  }
  DeliverUnicodeValue(code_point);
  unicode_skip_left_ = unicode_skip_count_;
}

// In the body the code point goes to the writer through SetProperty. In the gathering groups, a
// code point that XML does not allow becomes U+FFFD. Other groups, and destinations not in the
// normal state, drop it.
void TRtfxXHTMLReader::DeliverUnicodeValue(std::uint32_t code_point) {
  if (dest_state_ != TDestState::dsNormal) return;
  const std::uint32_t safe = rtfx::IsXmlChar(code_point) ? code_point : 0xFFFD;
  if (document_group_ == TDocumentGroup::dgBody) {
    if (!hidden_) SetProperty(P::propUnicode, static_cast<std::int32_t>(code_point));
  } else if (document_group_ == TDocumentGroup::dgFontTable && font_name_.size() < 1024) {
    AppendUtf8(font_name_, safe);
  } else if (document_group_ == TDocumentGroup::dgFieldInstruction &&
             field_instruction_.size() < 4096) {
    AppendUtf8(field_instruction_, safe);
  } else if (document_group_ == TDocumentGroup::dgListText && list_text_.size() < 64) {
    AppendUtf8(list_text_, safe);
  }
}

void TRtfxXHTMLReader::SetProperty(TRTFProperty property, std::int32_t value) {
  // Character attributes apply only when the component's font conversion options include them.
  const TFontOptions& options = component_->FontConversionOptions;
  switch (document_group_) {
    case TDocumentGroup::dgBody:
      switch (property) {
        case P::propBold:
        case P::propItalic:
        case P::propUnderline:
        case P::propStrikeOut: {
          if (!options.Contains(TFontOption::opFontStyle)) break;
          const TFontStyle style = property == P::propBold        ? TFontStyle::fsBold
                                   : property == P::propItalic    ? TFontStyle::fsItalic
                                   : property == P::propUnderline ? TFontStyle::fsUnderline
                                                                  : TFontStyle::fsStrikeOut;
          TFontStyles styles = writer_->GetFontStyle();
          // Only the value 1 switches a style on: "\b" gives 1, while "\b0" or "\b2" switch it
          // off.
          if (value == 1) {
            styles.Include(style);
          } else {
            styles.Exclude(style);
          }
          writer_->SetFontStyle(styles);
          break;
        }
        case P::propJustL:
          writer_->SetAlignment(TParagraphAlignment::paLeftJustify);
          break;
        case P::propJustR:
          writer_->SetAlignment(TParagraphAlignment::paRightJustify);
          break;
        case P::propJustC:
          writer_->SetAlignment(TParagraphAlignment::paCenter);
          break;
        case P::propJustified:
          writer_->SetAlignment(TParagraphAlignment::paJustify);
          break;
        case P::propPard:
          writer_->ResetParagraphAttributes();
          numbered_list_ = false;
          // A list marker whose group closed before this "\pard", in the same paragraph, is
          // applied again after the reset.
          if (last_marker_ != TNumberingStyle::nsNone) writer_->SetNumbering(last_marker_);
          break;

        case P::propFontSize:
          // RTF gives sizes in half points.
          if (options.Contains(TFontOption::opFontSize)) writer_->SetFontSize(value / 2);
          break;
        case P::propFontNumber:
          if (options.Contains(TFontOption::opFontName)) {
            writer_->SetFontName(GetFontNameByNr(value));
          }
          // The code page follows the font even when font names are not converted.
          SelectFontCodePage(value);
          break;
        case P::propFontColor: {
          if (!options.Contains(TFontOption::opFontColor)) break;
          std::string color = "#000000";
          // Without a colour table every colour is black. An index outside a filled table is
          // logged and also gives black. "\cf0" takes the first entry.
          if (!color_table_.empty()) {
            if (value >= 0 && static_cast<std::size_t>(value) < color_table_.size()) {
              color = color_table_[static_cast<std::size_t>(value)];
            } else {
              component_->Log(TLogLevel::logWarning,
                              "Color " + std::to_string(value) + " not found");
            }
          }
          writer_->SetFontColor(color);
          break;
        }
        case P::propBullet:
          writer_->SetNumbering(TNumberingStyle::nsBullet);
          break;
        case P::propSuper:
          writer_->SetSuperscript(value == 1);
          break;
        case P::propSub:
          writer_->SetSubscript(value == 1);
          break;
        case P::propNoSuper:
          writer_->SetSuperscript(false);
          writer_->SetSubscript(false);
          break;
        case P::propUnicode:
          writer_->AddUnicode(value);
          break;
        // The default font is usually named in the document's header, which is body text.
        case P::propDeff:
          default_font_number_ = value;
          break;
        default:
          break;
      }
      break;
    case TDocumentGroup::dgColorTable:
      // Components for the entry that the next ";" finishes.
      if (property == P::propRed) red_ = value;
      if (property == P::propGreen) green_ = value;
      if (property == P::propBlue) blue_ = value;
      break;
    case TDocumentGroup::dgFontTable:
      if (property == P::propFontNumber) {
        // The table number always keys the font's code page. The number used to store the name
        // follows it only when font names are converted.
        table_font_number_ = value;
        if (options.Contains(TFontOption::opFontName)) current_font_number_ = value;
      }
      break;
    default:
      // Outside the body, colour table and font table, only the default font number is read.
      if (property == P::propDeff) default_font_number_ = value;
      break;
  }
}

// Entering a group resets the internal state and pending fallbacks before the state is saved. A
// state equal to the top entry only raises that entry's repeat count, unless groups are pending
// unsaved. Beyond kMaxSavedGroups, groups are counted but not saved, and their "}" restores
// nothing.
void TRtfxXHTMLReader::pushRTFState() {
  internal_state_ = TInternalState::isNorm;
  unicode_skip_left_ = 0;
  ++depth_;
  TReaderProperties state{writer_->GetCharacterProperties(),
                          writer_->GetParagraphProperties(),
                          dest_state_,
                          internal_state_,
                          document_group_,
                          unicode_skip_count_,
                          code_page_,
                          hidden_};
  if (!stack_.empty() && unsaved_groups_ == 0 && stack_.back().SameState(state) &&
      stack_.back().Repeats < UINT32_MAX) {
    ++stack_.back().Repeats;
    return;
  }
  if (stack_.size() >= kMaxSavedGroups) {
    ++unsaved_groups_;
    return;
  }
  stack_.push_back(std::move(state));
}

// The pending surrogate is released while the closing group's state still applies. The font table
// is finished before the state is restored, since both steps depend on the group being closed.
void TRtfxXHTMLReader::popRTFState() {
  unicode_skip_left_ = 0;
  FlushPendingSurrogate();
  --depth_;
  const TDocumentGroup group = document_group_;
  // A font table opened inside the outer document group is complete when the depth falls to 1. A
  // per-font group falling from depth 3 to 2 stores its font.
  const bool font_table_done = depth_ == 1 && group == TDocumentGroup::dgFontTable;
  if (font_table_done) finishFontTable();
  if (depth_ == 2 && group == TDocumentGroup::dgFontTable) StoreFont();
  // The "}" of an unsaved group restores nothing, and it also skips the field and list-text steps
  // below.
  if (unsaved_groups_ > 0) {
    --unsaved_groups_;
    return;
  }
  if (depth_ > 0 && !stack_.empty()) {
    TReaderProperties& saved = stack_.back();
    writer_->SetCharacterProperties(saved.Character);
    writer_->SetParagraphProperties(saved.Paragraph);
    dest_state_ = saved.DestState;
    internal_state_ = saved.InternalState;
    document_group_ = saved.DocumentGroup;
    unicode_skip_count_ = saved.UnicodeSkipCount;
    hidden_ = saved.Hidden;
    if (saved.CodePage != code_page_) SetCodePage(saved.CodePage);
    // The entry is popped only once its last repeat has been consumed.
    if (--saved.Repeats == 0) stack_.pop_back();
  }
  // Outside every group no saved state can be matched by a "}" any more.
  if (depth_ <= 0) stack_.clear();
  // After the font table, body text starts with the default font's code page.
  if (font_table_done && document_group_ == TDocumentGroup::dgBody) {
    SelectFontCodePage(default_font_number_);
  }
  // Leaving the instruction group turns the gathered instruction into the link target for the
  // field's result.
  if (group == TDocumentGroup::dgFieldInstruction &&
      document_group_ != TDocumentGroup::dgFieldInstruction) {
    field_link_ = HyperlinkTarget(field_instruction_);
  }
  // A marker group that closes back into the body decides the kind of list.
  if (group == TDocumentGroup::dgListText && document_group_ == TDocumentGroup::dgBody) {
    FinishListText();
  }
}

// Example: "1." and " iv)" are counted markers. "abcde." is not, because five letters are too
// many, and a bare "a" with nothing after it is not either. Without a counted marker the item is
// bulleted, unless a "\pn" word made the list numbered.
void TRtfxXHTMLReader::FinishListText() {
  // The marker of a counted item: a number or up to four letters (a, iv) before "." or ")".
  std::size_t i = 0;
  while (i < list_text_.size() && (list_text_[i] == ' ' || list_text_[i] == '\t')) ++i;
  std::size_t start = i;
  while (i < list_text_.size() && std::isdigit(static_cast<unsigned char>(list_text_[i]))) ++i;
  if (i == start) {
    while (i < list_text_.size() && i - start < 5 &&
           std::isalpha(static_cast<unsigned char>(list_text_[i])))
      ++i;
    if (i - start > 4) i = start;
  }
  const bool numbered = numbered_list_ || (i > start && i < list_text_.size() &&
                                           (list_text_[i] == '.' || list_text_[i] == ')'));
  // Remembered for "\pard" until the next "\par" or "\cell".
  last_marker_ = numbered ? TNumberingStyle::nsNumbered : TNumberingStyle::nsBullet;
  writer_->SetNumbering(last_marker_);
  // Stored also when the writer already held this numbering: a "\\pard" in the marker's
  // group may have cleared it from the paragraph.
  writer_->StoreParagraphProperties();
  list_text_.clear();
}

void TRtfxXHTMLReader::SelectFontCodePage(std::int32_t font_number) {
  const auto found = font_code_pages_.find(font_number);
  // Fonts that got no code page from the font table follow the document's code page.
  SetCodePage(found != font_code_pages_.end() ? found->second : document_code_page_);
}

// Keys are decimal font numbers. A number stored twice keeps its first index while fonts_ still
// grows, so lookups find the first name. The name is stored as read, and finishFontTable cuts it
// at ";".
void TRtfxXHTMLReader::StoreFont() {
  std::string key = std::to_string(current_font_number_);
  font_index_.emplace(key, fonts_.size());
  fonts_.emplace_back(std::move(key), TFontDescriptor{font_name_});
  font_name_.clear();
}

// Example: "\red255\green0\blue128;" gives "#ff0080".
void TRtfxXHTMLReader::finishColorTableEntry() {
  std::string color = "#";
  AppendHexByte(color, ClampColor(red_));
  AppendHexByte(color, ClampColor(green_));
  AppendHexByte(color, ClampColor(blue_));
  color_table_.push_back(std::move(color));
  red_ = green_ = blue_ = 0;
}

// Each new name is cut at its first ";" and passed to the component's ReplaceFont. An empty font
// list gets font "0" with the default name, so lookups for font 0 succeed.
void TRtfxXHTMLReader::finishFontTable() {
  // Only the fonts stored since the previous font table was finished, so a document
  // with many font tables is still read in one pass.
  for (; finished_fonts_ < fonts_.size(); ++finished_fonts_) {
    std::string& name = fonts_[finished_fonts_].second.Name;
    const std::size_t semicolon = name.find(';');
    if (semicolon != std::string::npos) name.erase(semicolon);
    component_->ReplaceFont(name);
  }
  if (fonts_.empty()) {
    component_->Log(TLogLevel::logWarning, "Font table is empty");
    font_index_.emplace("0", 0);
    fonts_.emplace_back("0", TFontDescriptor{std::string(kDefaultFont)});
    finished_fonts_ = fonts_.size();
  }
  writer_->SetDefaultFontName(GetFontNameByNr(default_font_number_));
}

// A missing number is logged and gives the default font name.
std::string TRtfxXHTMLReader::GetFontNameByNr(std::int32_t number) {
  const auto found = font_index_.find(std::to_string(number));
  if (found == font_index_.end()) {
    component_->Log(TLogLevel::logWarning, "Font " + std::to_string(number) + " not found");
    return std::string(kDefaultFont);
  }
  return fonts_[found->second].second.Name;
}
