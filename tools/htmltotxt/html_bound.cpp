#include "tools/htmltotxt/html_bound.h"

#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "text/markup.h"
#include "text/utf8.h"
#include "tools/htmltotxt/html_to_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every block the parser takes comes from here, so a parse that runs out of its budget is
// left by a jump back to ParseWithin and its memory given back as a whole; the tree of a
// finished parse is freed the same way, without the parser's recursive clean-up.
struct Arena {
  struct Block {
    Block* previous;
    Block* next;
    std::size_t size;
  };
  static constexpr std::size_t kHeader = (sizeof(Block) + alignof(std::max_align_t) - 1) /
                                         alignof(std::max_align_t) * alignof(std::max_align_t);

  Block* last = nullptr;
  std::size_t used = 0;
  std::size_t limit = 0;
  Clock::time_point deadline;
  unsigned calls = 0;
  std::jmp_buf* escape = nullptr;

  ~Arena() {
    while (last != nullptr) {
      Block* previous = last->previous;
      std::free(last);
      last = previous;
    }
  }
};

void* ArenaAllocate(void* userdata, std::size_t size) {
  auto* arena = static_cast<Arena*>(userdata);
  // The clock is read now and then: the parser allocates for nearly every token, also in
  // the loops that make hostile nesting slow.
  const bool late = (++arena->calls & 0xFF) == 0 && Clock::now() > arena->deadline;
  if (late || size > arena->limit || arena->used > arena->limit - size) {
    std::longjmp(*arena->escape, 1);
  }
  auto* block = static_cast<Arena::Block*>(std::malloc(size + Arena::kHeader));
  if (block == nullptr) std::longjmp(*arena->escape, 1);
  block->previous = arena->last;
  block->next = nullptr;
  block->size = size;
  if (arena->last != nullptr) arena->last->next = block;
  arena->last = block;
  arena->used += size;
  return reinterpret_cast<unsigned char*>(block) + Arena::kHeader;
}

void ArenaFree(void* userdata, void* pointer) {
  if (pointer == nullptr) return;
  auto* arena = static_cast<Arena*>(userdata);
  auto* block =
      reinterpret_cast<Arena::Block*>(static_cast<unsigned char*>(pointer) - Arena::kHeader);
  if (block->next != nullptr) block->next->previous = block->previous;
  if (block->previous != nullptr) block->previous->next = block->next;
  if (arena->last == block) arena->last = block->previous;
  arena->used -= block->size;
  std::free(block);
}

// The parse, or nullptr when it ran out of time or memory. Nothing with a destructor lives
// in this frame, so the jump out of the parser skips no clean-up.
[[gnu::noinline]] GumboOutput* ParseWithin(Arena& arena, const GumboOptions& options,
                                           const std::string& utf8) {
  std::jmp_buf escape;
  arena.escape = &escape;
  if (setjmp(escape) != 0) return nullptr;
  return gumbo_parse_with_options(&options, utf8.data(), utf8.size());
}

// Cuts `text` to at most `limit` bytes at the start of a UTF-8 character.
bool CutAt(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return false;
  text.resize(CutUtf8(text, limit).size());
  return true;
}

TBoundedHtml TextForm(std::string_view html, TBoundedHtml::TKind kind,
                      const THtmlViewLimits& limits) {
  TBoundedHtml result;
  result.Kind = kind;
  // Tags take room too, so a few times the text limit of the body is enough to fill it.
  std::string head(html.substr(0, limits.MaxTextBytes * 4));
  CutAt(head, head.size() < html.size() ? head.size() - 1 : head.size());
  result.Content = StripTags(head);
  result.Cut = CutAt(result.Content, limits.MaxTextBytes) || head.size() < html.size();
  return result;
}

// A style sheet is read as it stands, without entities; only an end tag inside it is
// broken up ("<\/" means "</" to CSS), so the sheet cannot end early.
void AppendStyleText(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') out += '\\';
  }
}

bool IsVoid(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Elements whose content is never shown as text of the message.
bool IsDroppedWhole(GumboTag tag) {
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_IFRAME ||
         tag == GUMBO_TAG_OBJECT || tag == GUMBO_TAG_APPLET || tag == GUMBO_TAG_FRAMESET ||
         tag == GUMBO_TAG_LINK || tag == GUMBO_TAG_BASE;
}

bool IsList(GumboTag tag) {
  return tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_DL ||
         tag == GUMBO_TAG_MENU || tag == GUMBO_TAG_DIR;
}

bool IsListItem(GumboTag tag) {
  return tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT;
}

bool IsTablePart(GumboTag tag) {
  return tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TFOOT ||
         tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_COL;
}

// Attribute names as the view reads them; anything else in a name is left out whole.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Lengths

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// An address of data inside the message itself; anything else would be loaded from
// somewhere else.
bool IsEmbedded(std::string_view url) {
  url = TrimSpace(url);
  if (!url.empty() && (url.front() == '"' || url.front() == '\'')) url.remove_prefix(1);
  return StartsWithNoCase(TrimSpace(url), "data:");
}

// CSS pixels in one of a unit (lower case); unknown units count as pixels.
double PixelsPerUnit(std::string_view unit) {
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"pt", 96.0 / 72.0}, {"pc", 16.0}, {"in", 96.0},  {"cm", 96.0 / 2.54}, {"mm", 96.0 / 25.4},
      {"q", 96.0 / 101.6}, {"em", 16.0}, {"rem", 16.0}, {"ex", 8.0},         {"ch", 8.0}};
  for (const auto& [name, pixels] : kUnits) {
    if (unit == name) return pixels;
  }
  return 1.0;
}

std::string FormatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string result(text);
  while (result.back() == '0') result.pop_back();
  if (result.back() == '.') result.pop_back();
  return result;
}

// The largest magnitude of a number with this unit in this property.
struct TLengthRange {
  double pixels;   // a length in any unit, in CSS pixels
  double percent;  // a percentage
  double plain;    // a number without a unit
};

TLengthRange RangeOf(std::string_view property, bool after_slash, const THtmlViewLimits& limits) {
  const double font = limits.MaxFontSize;
  const double length = limits.MaxLength;
  if (property == "font-size") return {font, font / 16.0 * 100.0, font};
  if (property == "line-height") return {2 * font, 1000.0, 10.0};
  // The font shorthand: a weight, a size, and after the slash a line height.
  if (property == "font")
    return after_slash ? TLengthRange{2 * font, 1000.0, 10.0}
                       : TLengthRange{font, font / 16.0 * 100.0, 1000.0};
  return {length, 100.0, length};
}

// Copies CSS (a style sheet, or the declarations of a style attribute) with every number
// clamped: in a declaration's value into the range of its property, elsewhere (selectors,
// strings, comments, text the view may read otherwise than it looks) into the widest range.
// Every "url()" that is not embedded data is replaced by "none".
// `selectors`, when given, is raised by the number of selectors the sheet holds.
std::string BoundStyle(std::string_view css, const THtmlViewLimits& limits,
                       std::size_t* selectors = nullptr) {
  std::string out;
  out.reserve(css.size());
  std::size_t segment = 0;  // where the text since the last { } or ; begins
  bool in_value = false;
  bool after_slash = false;
  std::string property;
  std::size_t i = 0;
  while (i < css.size()) {
    const char c = css[i];
    if (selectors != nullptr && (c == '{' || (c == ',' && !in_value))) ++*selectors;
    if (c == '{' || c == '}' || c == ';') {
      out += c;
      segment = ++i;
      in_value = false;
      continue;
    }
    if (c == ':' && !in_value) {
      const std::string_view name = TrimSpace(css.substr(segment, i - segment));
      if (!name.empty() && std::all_of(name.begin(), name.end(), IsNameChar)) {
        property = LowerText(name);
        in_value = true;
        after_slash = false;
      }
      out += c;
      ++i;
      continue;
    }
    const bool boundary = i == 0 || (!IsNameChar(css[i - 1]) && css[i - 1] != '#' &&
                                     css[i - 1] != '\\' && css[i - 1] != '.');
    if (boundary && StartsWithNoCase(css.substr(i), "url(")) {
      std::size_t end = i + 4;
      while (end < css.size() && css[end] != ')') {
        if (css[end] == '"' || css[end] == '\'') {
          const char quote = css[end];
          ++end;
          while (end < css.size() && css[end] != quote) end += css[end] == '\\' ? 2 : 1;
        }
        ++end;
      }
      const std::size_t stop = std::min(end + 1, css.size());
      if (IsEmbedded(css.substr(i + 4, std::min(end, css.size()) - (i + 4)))) {
        out.append(css.substr(i, stop - i));
      } else {
        out += "none";
      }
      i = stop;
      continue;
    }
    if (c == '/' && in_value) after_slash = true;
    std::size_t start = i;
    if ((c == '+' || c == '-') && i + 1 < css.size()) ++start;
    const bool number = boundary && start < css.size() &&
                        (IsDigit(css[start]) ||
                         (css[start] == '.' && start + 1 < css.size() && IsDigit(css[start + 1])));
    if (!number) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = start;
    while (end < css.size() && IsDigit(css[end])) ++end;
    if (end < css.size() && css[end] == '.') {
      ++end;
      while (end < css.size() && IsDigit(css[end])) ++end;
    }
    if (end + 1 < css.size() && (css[end] == 'e' || css[end] == 'E') &&
        (IsDigit(css[end + 1]) || ((css[end + 1] == '+' || css[end + 1] == '-') &&
                                   end + 2 < css.size() && IsDigit(css[end + 2])))) {
      end += 2;
      while (end < css.size() && IsDigit(css[end])) ++end;
    }
    const std::string digits(css.substr(i, end - i));
    std::size_t unit_end = end;
    if (unit_end < css.size() && css[unit_end] == '%') {
      ++unit_end;
    } else {
      while (unit_end < css.size() && IsNameChar(css[unit_end])) ++unit_end;
    }
    const std::string unit = LowerText(css.substr(end, unit_end - end));
    const TLengthRange range = RangeOf(in_value ? property : "", after_slash, limits);
    const double most = unit == "%"    ? range.percent
                        : unit.empty() ? range.plain
                                       : range.pixels / PixelsPerUnit(unit);
    const double value = std::strtod(digits.c_str(), nullptr);
    if (std::isfinite(value) && std::fabs(value) <= most) {
      out.append(css.substr(i, unit_end - i));
    } else {
      out += FormatNumber(value < 0 ? -most : most);
      out += unit;
    }
    i = unit_end;
  }
  return out;
}

// The value of a size attribute clamped into [low, high]: its leading number, with a
// "%" kept (at most 100). Empty when the value holds no number: the attribute is left out.
std::string BoundNumberAttribute(std::string_view value, long low, long high, bool percent,
                                 bool keep_sign) {
  value = TrimSpace(value);
  std::size_t i = 0;
  const bool sign = !value.empty() && (value[0] == '+' || value[0] == '-');
  if (sign) ++i;
  if (i >= value.size() || !IsDigit(value[i])) return {};
  long number = 0;
  for (; i < value.size() && IsDigit(value[i]); ++i) {
    number = std::min(number * 10 + (value[i] - '0'), 100000000L);
  }
  while (i < value.size() && (IsDigit(value[i]) || value[i] == '.')) ++i;
  if (sign && value[0] == '-') number = -number;
  if (percent && i < value.size() && value[i] == '%') {
    return std::to_string(std::clamp(number, 0L, 100L)) + "%";
  }
  number = std::clamp(number, low, high);
  return keep_sign && sign && number >= 0 ? "+" + std::to_string(number) : std::to_string(number);
}

// The value the view is given for an attribute; nullopt leaves the attribute out.
std::optional<std::string> BoundAttribute(GumboTag tag, std::string_view name,
                                          std::string_view value, const THtmlViewLimits& limits) {
  if (name == "style") return BoundStyle(value, limits);
  if (name == "src" || name == "background" || name == "lowsrc" || name == "dynsrc" ||
      name == "poster" || name == "srcset") {
    if (name == "src" || name == "background") {
      if (IsEmbedded(value)) return std::string(value);
    }
    return std::nullopt;
  }
  auto number = [&](long low, long high, bool percent,
                    bool keep_sign = false) -> std::optional<std::string> {
    std::string bounded = BoundNumberAttribute(value, low, high, percent, keep_sign);
    if (bounded.empty()) return std::nullopt;
    return bounded;
  };
  if (name == "width" || name == "height") return number(0, limits.MaxLength, true);
  if (name == "size") {
    if (tag == GUMBO_TAG_FONT || tag == GUMBO_TAG_BASEFONT) {
      // 1 to 7, or a step up or down from the base size.
      const bool relative =
          !TrimSpace(value).empty() && (TrimSpace(value)[0] == '+' || TrimSpace(value)[0] == '-');
      return relative ? number(-6, 6, false, true) : number(1, 7, false);
    }
    return number(0, limits.MaxSpacing, false);
  }
  if (name == "cellpadding" || name == "cellspacing" || name == "border" || name == "hspace" ||
      name == "vspace" || name == "marginwidth" || name == "marginheight" || name == "leftmargin" ||
      name == "topmargin") {
    return number(0, limits.MaxSpacing, false);
  }
  if (name == "colspan" || name == "rowspan") return number(1, limits.MaxSpan, false);
  if (name == "start" || name == "value") return number(-1000000, 1000000, false);
  return std::string(value);
}

// ---------------------------------------------------------------------------------------
// What a document's layout sums: the helpers of the Writer's cost model. They read CSS
// already bounded by BoundStyle, so every number in it is within the view's ranges.

// Calls `declaration(property in lower case, value)` for each declaration of CSS (a style
// attribute, or a whole style sheet: selectors end at "{" like declarations at ";").
template <class F>
void ForEachDeclaration(std::string_view css, F&& declaration) {
  std::size_t i = 0;
  while (i < css.size()) {
    std::size_t end = css.find_first_of(";{}", i);
    if (end == std::string_view::npos) end = css.size();
    const std::string_view text = css.substr(i, end - i);
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = TrimSpace(text.substr(0, colon));
      if (!name.empty() && std::all_of(name.begin(), name.end(), IsNameChar)) {
        declaration(LowerText(name), text.substr(colon + 1));
      }
    }
    i = end + 1;
  }
}

// Calls `number(magnitude, unit in lower case, after_slash)` for each number of a value.
template <class F>
void ForEachNumber(std::string_view value, F&& number) {
  bool after_slash = false;
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c == '/') after_slash = true;
    const bool starts = IsDigit(c) || (c == '.' && i + 1 < value.size() && IsDigit(value[i + 1]));
    // A number inside a name or a colour is none; a sign counts as nothing (magnitudes).
    const bool inside =
        i > 0 && value[i - 1] != '-' && (IsNameChar(value[i - 1]) || value[i - 1] == '#');
    if (!starts || inside) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < value.size() && (IsDigit(value[end]) || value[end] == '.')) ++end;
    if (end + 1 < value.size() && (value[end] == 'e' || value[end] == 'E') &&
        (IsDigit(value[end + 1]) || ((value[end + 1] == '+' || value[end + 1] == '-') &&
                                     end + 2 < value.size() && IsDigit(value[end + 2])))) {
      end += 2;
      while (end < value.size() && IsDigit(value[end])) ++end;
    }
    const double magnitude = std::strtod(std::string(value.substr(i, end - i)).c_str(), nullptr);
    std::size_t unit_end = end;
    if (unit_end < value.size() && value[unit_end] == '%') {
      ++unit_end;
    } else {
      while (unit_end < value.size() && IsNameChar(value[unit_end])) ++unit_end;
    }
    if (std::isfinite(magnitude)) {
      number(magnitude, LowerText(value.substr(end, unit_end - end)), after_slash);
    }
    i = unit_end;
  }
}

// A length in pixels: font-relative units by `font` pixels, a percentage of the widest
// length the view is given.
double PixelsOf(double magnitude, const std::string& unit, double font,
                const THtmlViewLimits& limits) {
  if (unit == "%") return magnitude / 100.0 * limits.MaxLength;
  if (unit == "em" || unit == "rem") return magnitude * font;
  if (unit == "ex" || unit == "ch") return magnitude * font / 2;
  return magnitude * PixelsPerUnit(unit);
}

bool IsShorthandBox(std::string_view property) {
  return property == "margin" || property == "padding" || property == "border" ||
         property == "border-width" || property == "border-style";
}

// The pixels the declarations add to a box's height (the shorthands count twice: top and
// bottom), or with `horizontal` to its width.
double BoxPixels(std::string_view css, double font, bool horizontal,
                 const THtmlViewLimits& limits) {
  double sum = 0;
  ForEachDeclaration(css, [&](const std::string& property, std::string_view value) {
    static constexpr std::string_view kVertical[] = {
        "margin-top",    "margin-bottom",    "padding-top",         "padding-bottom", "border-top",
        "border-bottom", "border-top-width", "border-bottom-width", "height",         "min-height",
        "top",           "bottom",           "margin-block",        "padding-block",  "block-size",
        "min-block-size"};
    static constexpr std::string_view kHorizontal[] = {"margin-left",
                                                       "margin-right",
                                                       "padding-left",
                                                       "padding-right",
                                                       "border-left",
                                                       "border-right",
                                                       "border-left-width",
                                                       "border-right-width",
                                                       "width",
                                                       "min-width",
                                                       "left",
                                                       "right",
                                                       "margin-inline",
                                                       "padding-inline",
                                                       "inline-size",
                                                       "min-inline-size",
                                                       "text-indent"};
    const bool shorthand = IsShorthandBox(property);
    bool counted = shorthand;
    for (const std::string_view name : horizontal ? std::span<const std::string_view>(kHorizontal)
                                                  : std::span<const std::string_view>(kVertical)) {
      counted = counted || property == name;
    }
    if (!counted) return;
    ForEachNumber(value, [&](double magnitude, const std::string& unit, bool) {
      sum += (shorthand ? 2 : 1) * PixelsOf(magnitude, unit, font, limits);
    });
  });
  return sum;
}

// The font size and line height CSS sets, from those it inherits.
struct TLineBox {
  double font = 16;          // pixels
  double line_factor = 1.5;  // line height in fonts
  double line_pixels = 0;    // a line height set in pixels
  double Line() const { return std::max(font * line_factor, line_pixels); }
};

// `largest`: every value counts as if it applied (a style sheet's rules, whose elements
// are not known), so the result is the largest box any of them gives.
TLineBox LineBoxOf(std::string_view css, TLineBox box, bool largest,
                   const THtmlViewLimits& limits) {
  const TLineBox parent = box;
  const auto set_font = [&](double pixels) {
    box.font = largest ? std::max(box.font, pixels) : pixels;
  };
  const auto set_line = [&](double magnitude, const std::string& unit) {
    if (unit.empty()) {
      box.line_factor = largest ? std::max(box.line_factor, magnitude) : magnitude;
      if (!largest) box.line_pixels = 0;
    } else {
      const double pixels =
          unit == "%" ? magnitude / 100.0 * box.font : PixelsOf(magnitude, unit, box.font, limits);
      box.line_pixels = largest ? std::max(box.line_pixels, pixels) : pixels;
    }
  };
  ForEachDeclaration(css, [&](const std::string& property, std::string_view value) {
    if (property == "font-size" || property == "font") {
      ForEachNumber(value, [&](double magnitude, const std::string& unit, bool after_slash) {
        if (property == "font" && after_slash) {
          set_line(magnitude, unit);
        } else if (property == "font-size" || !unit.empty()) {
          set_font(unit == "%"
                       ? magnitude / 100.0 * parent.font
                       : PixelsOf(magnitude, unit.empty() ? "px" : unit, parent.font, limits));
        }
      });
    } else if (property == "line-height") {
      ForEachNumber(value, [&](double magnitude, const std::string& unit, bool) {
        set_line(magnitude, unit);
      });
    }
  });
  return box;
}

// Elements the view always lays out inside the paragraph around them.
bool IsInline(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_ABBR:
    case GUMBO_TAG_ACRONYM:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BDI:
    case GUMBO_TAG_BDO:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_DATA:
    case GUMBO_TAG_DEL:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INS:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_LABEL:
    case GUMBO_TAG_MARK:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_Q:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TIME:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
    case GUMBO_TAG_VAR:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_BLINK:
    case GUMBO_TAG_UNKNOWN:
      return true;
    default:
      return false;
  }
}

// Elements whose lines are never broken between words.
bool IsUnbroken(GumboTag tag) {
  return tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_NOBR || tag == GUMBO_TAG_LISTING ||
         tag == GUMBO_TAG_XMP || tag == GUMBO_TAG_PLAINTEXT || tag == GUMBO_TAG_TEXTAREA;
}

bool Mentions(std::string_view css, std::string_view word) {
  return LowerText(css).find(word) != std::string::npos;
}

// Writes the parsed tree back as HTML, flattening what is nested too deep. The walk keeps
// its own stack: the tree may be as deep as the body is long.
class Writer {
 public:
  // Without `style_sheets`, style elements are left out whole.
  Writer(const THtmlViewLimits& limits, std::size_t size_hint, bool style_sheets)
      : limits_(limits), style_sheets_(style_sheets) {
    out_.reserve(size_hint + size_hint / 8);
  }

  // False when the kept content is over the layout budget: what laying it out costs (its
  // elements and words, table grids, selector matching, unbroken runs, pictures per
  // paragraph), or its height or width.
  bool WithinLayoutBudget() const {
    std::size_t grid = 0;
    for (const TableGrid& table : tables_) {
      grid += std::max(table.rows, table.spanned_rows) * table.columns;
    }
    // The view matches every selector of the style sheets against every element.
    const std::size_t matching =
        style_sheets_ ? selectors_ * elements_ / limits_.SelectorMatchesPerCost : 0;
    const double total = static_cast<double>(cost_) +
                         static_cast<double>(grid) * static_cast<double>(limits_.CellCost) +
                         static_cast<double>(matching) + runs_cost_ + pictures_cost_;
    return total <= static_cast<double>(limits_.LayoutBudget) && height_ <= limits_.MaxHeight &&
           width_ <= limits_.MaxWidth;
  }

  std::string Run(const GumboNode* document, bool* flattened) {
    CountTableNodes(document);
    Frame root;
    root.node = document;
    root.line = style_sheets_ ? std::max(root.box.Line(), sheet_box_.Line()) : root.box.Line();
    stack_.push_back(root);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const GumboVector* children = Children(frame.node);
      if (children == nullptr || frame.next_child >= children->length) {
        out_ += frame.close;
        Leave(frame);
        stack_.pop_back();
        continue;
      }
      const auto* child = static_cast<const GumboNode*>(children->data[frame.next_child++]);
      Visit(child, stack_.back());
    }
    EndRun();
    EndParagraph();
    *flattened = flattened_;
    return std::move(out_);
  }

 private:
  struct Frame {
    const GumboNode* node = nullptr;
    unsigned next_child = 0;
    std::string close;  // written when the node's children are done
    int element_depth = 0;
    int table_depth = 0;
    int list_depth = 0;
    int quote_depth = 0;
    bool table_kept = true;  // the nearest enclosing table keeps its tags
    bool list_kept = true;   // the nearest enclosing list keeps its tags
    std::size_t table = 0;   // the nearest enclosing kept table (its index + 1; 0: none)
    // The cost model's view of the element.
    TLineBox box;            // its font and line height as CSS sets them
    double line = 0;         // the height of each of its lines, style sheets included
    bool unbroken = false;   // its lines are not broken between words
    bool pre = false;        // line ends in its text end lines
    bool block = false;      // it is a paragraph of its own
    int percent_tables = 0;  // kept tables around it with a width in percent
    std::size_t cell = 0;    // the nearest enclosing kept cell (its slot + 1; 0: none)
    enum class TRole { Other, Table, Row, Cell } role = TRole::Other;  // of a kept element
    double own_width = 0;  // a kept cell's own width, with its spacing
  };

  // The grid of a kept table as the view lays it out.
  struct TableGrid {
    std::size_t rows = 0;
    std::size_t spanned_rows = 0;  // rows that cells spanning downwards reach
    std::size_t columns = 0;       // of its widest row
    std::size_t row_columns = 0;   // of the row being written
    double cell_spacing = 0;       // pixels each cell adds beside its content
    double row_width = 0;          // pixels of the row being written
    double widest_row = 0;         // pixels
  };

  // A break opportunity: the run before it is done.
  void EndRun() {
    const double run = static_cast<double>(run_);
    runs_cost_ += run * run / static_cast<double>(limits_.RunCostDivisor);
    width_ = std::max(width_, run_width_);
    run_ = 0;
    run_width_ = 0;
  }

  // A paragraph ends: the view places its pictures again for each of its lines.
  void EndParagraph() {
    const double pictures = static_cast<double>(pictures_);
    pictures_cost_ += pictures * pictures / static_cast<double>(limits_.PictureCostDivisor);
    pictures_ = 0;
  }

  void Leave(const Frame& frame) {
    if (frame.block) {
      EndRun();
      EndParagraph();
    }
    if (frame.role == Frame::TRole::Cell && frame.table != 0 && frame.cell != 0) {
      TableGrid& grid = tables_[frame.table - 1];
      grid.row_width += std::max(frame.own_width, cells_[frame.cell - 1] + grid.cell_spacing);
      cells_.pop_back();
    } else if (frame.role == Frame::TRole::Row && frame.table != 0) {
      TableGrid& grid = tables_[frame.table - 1];
      grid.widest_row = std::max(grid.widest_row, grid.row_width);
      width_ = std::max(width_, grid.widest_row);
    } else if (frame.role == Frame::TRole::Table && frame.table != 0) {
      // The table is as wide as its widest row, and so is the cell that holds it.
      const TableGrid& grid = tables_[frame.table - 1];
      width_ = std::max(width_, grid.widest_row);
      const std::size_t outer = stack_.size() >= 2 ? stack_[stack_.size() - 2].cell : 0;
      if (outer != 0) cells_[outer - 1] = std::max(cells_[outer - 1], grid.widest_row);
    }
  }

  // Counts the words of a text (each one as if it stood on a line of its own) and its
  // runs without a break opportunity.
  void CountText(std::string_view text, const Frame& parent) {
    bool in_word = false;
    const double glyph = parent.box.font * 0.6;
    for (const char c : text) {
      const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (!space && !in_word) {
        ++cost_;
        height_ += parent.line;
      }
      in_word = !space;
      if (space && (!parent.unbroken || (c == '\n' && parent.pre))) {
        EndRun();
      } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++run_;
        if (parent.unbroken) run_width_ += glyph;
      }
    }
  }

  // The pixels of a bounded length attribute (a percentage of the widest length).
  double AttributePixels(const std::optional<std::string>& value) const {
    if (!value || value->empty()) return 0;
    const double number = std::strtod(value->c_str(), nullptr);
    return value->back() == '%' ? number / 100.0 * limits_.MaxLength : number;
  }

  // The attributes of a kept element the cost model reads, as the view is given them.
  struct TKeptAttributes {
    std::string style;
    std::optional<std::string> width;
    std::optional<std::string> height;
    bool nowrap = false;
    bool size = false;
    double spacing = 0;  // cellpadding, cellspacing and border together

    void Take(const std::string& name, const std::string& value) {
      if (name == "style") style = value;
      if (name == "width") width = value;
      if (name == "height") height = value;
      if (name == "nowrap") nowrap = true;
      if (name == "size") size = true;
      if (name == "cellpadding" || name == "cellspacing" || name == "border") {
        spacing += std::strtod(value.c_str(), nullptr);
      }
    }
  };

  // What a kept element adds to the layout's sums: its box's height, its line height and
  // breaking for its content, its paragraph, its picture, its table's row widths.
  void Measure(GumboTag tag, const TKeptAttributes& kept, const Frame& parent, Frame& frame) {
    frame.box = LineBoxOf(kept.style, parent.box, false, limits_);
    if (tag == GUMBO_TAG_H1 || tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 || tag == GUMBO_TAG_H4 ||
        tag == GUMBO_TAG_H5 || tag == GUMBO_TAG_H6) {
      frame.box.font = std::max(frame.box.font, parent.box.font * 2);
    } else if (tag == GUMBO_TAG_BIG) {
      frame.box.font = std::max(frame.box.font, parent.box.font * 1.5);
    } else if ((tag == GUMBO_TAG_FONT || tag == GUMBO_TAG_BASEFONT) && kept.size) {
      frame.box.font = std::max(frame.box.font, 48.0);
    }
    frame.line = frame.box.Line();
    if (style_sheets_) frame.line = std::max(frame.line, sheet_box_.Line());
    frame.pre = parent.pre || (IsUnbroken(tag) && tag != GUMBO_TAG_NOBR);
    frame.unbroken = parent.unbroken || IsUnbroken(tag) || kept.nowrap ||
                     Mentions(kept.style, "white-space") || (style_sheets_ && sheet_unbroken_);
    const bool table_part = tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD ||
                            tag == GUMBO_TAG_TH || tag == GUMBO_TAG_LI;
    frame.block = !IsInline(tag) && !Mentions(kept.style, "display") &&
                  (table_part || !(style_sheets_ && sheet_inline_));
    if (frame.block || tag == GUMBO_TAG_BR) EndRun();
    if (frame.block) EndParagraph();
    height_ += BoxPixels(kept.style, frame.box.font, false, limits_) +
               (style_sheets_ ? sheet_vertical_ : 0) + AttributePixels(kept.height);
    if (frame.block || tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR) height_ += frame.line;
    if (tag == GUMBO_TAG_IMG) {
      ++pictures_;
      // Without a height the view takes the picture's own, in proportion to a width.
      const double ratio = limits_.MaxPictureRatio;
      if (!kept.height && !Mentions(kept.style, "height")) {
        height_ += kept.width                      ? AttributePixels(kept.width) * ratio
                   : Mentions(kept.style, "width") ? limits_.MaxLength * ratio
                                                   : limits_.MaxPictureSide;
      }
      if (frame.unbroken) {
        run_width_ += kept.width ? AttributePixels(kept.width) : limits_.MaxPictureSide;
      }
    }
    if (tag == GUMBO_TAG_TABLE && frame.table != 0 && frame.table != parent.table) {
      frame.role = Frame::TRole::Table;
      tables_[frame.table - 1].cell_spacing = 2 * kept.spacing + 4;
    } else if (tag == GUMBO_TAG_TR && frame.table != 0) {
      frame.role = Frame::TRole::Row;
    } else if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) && frame.table != 0) {
      frame.role = Frame::TRole::Cell;
      cells_.push_back(0);
      frame.cell = cells_.size();
      frame.own_width =
          AttributePixels(kept.width) + BoxPixels(kept.style, frame.box.font, true, limits_) +
          (style_sheets_ ? sheet_horizontal_ : 0) + tables_[frame.table - 1].cell_spacing;
    }
  }

  static long SpanOf(const GumboElement& element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    if (attribute == nullptr) return 1;
    return std::strtol(attribute->value, nullptr, 10);
  }

  // How many nodes each table holds, itself included, found by one walk in post-order;
  // and what the style sheets may give any element.
  void CountTableNodes(const GumboNode* document) {
    struct Open {
      const GumboNode* node;
      unsigned next_child;
      std::size_t nodes;
    };
    std::vector<Open> open{{document, 0, 1}};
    while (!open.empty()) {
      Open& top = open.back();
      const GumboVector* children = Children(top.node);
      if (children != nullptr && top.next_child < children->length) {
        const auto* child = static_cast<const GumboNode*>(children->data[top.next_child++]);
        open.push_back({child, 0, 1});
        continue;
      }
      const Open done = top;
      open.pop_back();
      if (done.node->type == GUMBO_NODE_ELEMENT && done.node->v.element.tag == GUMBO_TAG_TABLE) {
        table_nodes_[done.node] = done.nodes;
      }
      if (style_sheets_ && done.node->type == GUMBO_NODE_ELEMENT &&
          done.node->v.element.tag == GUMBO_TAG_STYLE) {
        MeasureStyleSheet(done.node->v.element.children);
      }
      if (!open.empty()) open.back().nodes += done.nodes;
    }
  }

  // A style sheet's rules apply to elements the model does not match them with, so every
  // element is taken to get all of their margins and the largest of their line heights,
  // and any unbroken or inline display they set.
  void MeasureStyleSheet(const GumboVector& children) {
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type != GUMBO_NODE_TEXT && child->type != GUMBO_NODE_WHITESPACE &&
          child->type != GUMBO_NODE_CDATA) {
        continue;
      }
      const std::string sheet = BoundStyle(child->v.text.text, limits_);
      sheet_vertical_ += BoxPixels(sheet, TLineBox{}.font, false, limits_);
      sheet_horizontal_ += BoxPixels(sheet, TLineBox{}.font, true, limits_);
      sheet_box_ = LineBoxOf(sheet, sheet_box_, true, limits_);
      sheet_unbroken_ = sheet_unbroken_ || Mentions(sheet, "white-space");
      sheet_inline_ = sheet_inline_ || Mentions(sheet, "inline");
    }
  }

  std::size_t NodesIn(const GumboNode* table) const {
    const auto found = table_nodes_.find(table);
    return found == table_nodes_.end() ? 1 : found->second;
  }

  static const GumboVector* Children(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      return &node->v.element.children;
    }
    return nullptr;
  }

  void Visit(const GumboNode* node, const Frame& parent) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (parent.node->type == GUMBO_NODE_ELEMENT &&
            parent.node->v.element.tag == GUMBO_TAG_STYLE) {
          AppendStyleText(out_, BoundStyle(node->v.text.text, limits_, &selectors_));
        } else {
          AppendMarkupEscaped(out_, node->v.text.text, false);
          CountText(node->v.text.text, parent);
        }
        return;
      case GUMBO_NODE_ELEMENT:
        break;
      default:
        return;  // comments, templates
    }
    const GumboElement& element = node->v.element;
    const GumboTag tag = element.tag;
    if (IsDroppedWhole(tag)) return;
    Frame frame = parent;
    frame.node = node;
    frame.next_child = 0;
    frame.close.clear();
    frame.block = false;
    frame.role = Frame::TRole::Other;
    frame.own_width = 0;
    const char* name = gumbo_normalized_tagname(tag);
    bool keep = element.tag_namespace == GUMBO_NAMESPACE_HTML && tag != GUMBO_TAG_UNKNOWN &&
                name != nullptr && name[0] != '\0' &&
                parent.element_depth < limits_.MaxElementDepth;
    std::string_view before;
    std::string_view after;
    if (tag == GUMBO_TAG_TABLE) {
      // A table with a width in percent is laid out again for each width its container
      // tries, so it weighs as if it were one level deeper, and so do the tables in it.
      const GumboAttribute* width = gumbo_get_attribute(&element.attributes, "width");
      const GumboAttribute* style = gumbo_get_attribute(&element.attributes, "style");
      const bool percent = (width != nullptr && std::strchr(width->value, '%') != nullptr) ||
                           (style != nullptr && Mentions(style->value, "width") &&
                            std::strchr(style->value, '%') != nullptr);
      frame.percent_tables = parent.percent_tables + (percent ? 1 : 0);
      const std::size_t weight = NodesIn(node)
                                 << std::min(parent.table_depth + 1 + frame.percent_tables, 30);
      keep = keep && parent.table_depth < limits_.MaxTableDepth &&
             table_weight_ + weight <= limits_.TableWeightBudget;
      if (keep) {
        table_weight_ += weight;
        ++frame.table_depth;
        tables_.emplace_back();
        frame.table = tables_.size();
      }
      frame.table_kept = keep;
      after = "<br>";
    } else if (tag == GUMBO_TAG_TR) {
      keep = keep && parent.table_kept;
      if (keep && parent.table != 0) {
        TableGrid& grid = tables_[parent.table - 1];
        ++grid.rows;
        grid.row_columns = 0;
        grid.row_width = 0;
      }
      after = "<br>";
    } else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
      keep = keep && parent.table_kept;
      if (keep && parent.table != 0) {
        const auto span = [&](const char* name) {
          return static_cast<std::size_t>(
              std::clamp(SpanOf(element, name), 1L, static_cast<long>(limits_.MaxSpan)));
        };
        TableGrid& grid = tables_[parent.table - 1];
        grid.row_columns += span("colspan");
        grid.columns = std::max(grid.columns, grid.row_columns);
        grid.spanned_rows = std::max(grid.spanned_rows, grid.rows + span("rowspan") - 1);
      }
      after = " ";
    } else if (IsTablePart(tag)) {
      keep = keep && parent.table_kept;
    } else if (IsList(tag)) {
      keep = keep && parent.list_depth < limits_.MaxListDepth;
      if (keep) ++frame.list_depth;
      frame.list_kept = keep;
      after = "<br>";
    } else if (IsListItem(tag)) {
      keep = keep && parent.list_kept;
      before = "<br>";
    } else if (tag == GUMBO_TAG_BLOCKQUOTE) {
      keep = keep && parent.quote_depth < limits_.MaxQuoteDepth;
      if (keep) ++frame.quote_depth;
      before = "<br>";
      after = "<br>";
    }
    // A style sheet's text is written as it stands, which is safe only inside its element.
    if (tag == GUMBO_TAG_STYLE && (!keep || !style_sheets_)) {
      flattened_ = flattened_ || !style_sheets_;
      return;
    }
    if (!keep) {
      if (element.tag_namespace == GUMBO_NAMESPACE_HTML && tag != GUMBO_TAG_UNKNOWN) {
        flattened_ = true;
      }
      out_ += before;
      frame.close = after;
      if (!IsVoid(tag)) stack_.push_back(std::move(frame));
      return;
    }
    ++cost_;
    ++elements_;
    out_ += '<';
    out_ += name;
    TKeptAttributes kept;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      if (!IsPlainName(attribute->name)) continue;
      const std::string lower = LowerText(attribute->name);
      const std::optional<std::string> value =
          BoundAttribute(tag, lower, attribute->value, limits_);
      if (!value) continue;
      kept.Take(lower, *value);
      out_ += ' ';
      out_ += attribute->name;
      out_ += "=\"";
      AppendMarkupEscaped(out_, *value, true);
      out_ += '"';
    }
    out_ += '>';
    Measure(tag, kept, parent, frame);
    if (IsVoid(tag)) return;
    ++frame.element_depth;
    frame.close = std::string("</") + name + ">";
    stack_.push_back(std::move(frame));
  }

  const THtmlViewLimits& limits_;
  const bool style_sheets_;
  std::vector<Frame> stack_;
  std::string out_;
  std::unordered_map<const GumboNode*, std::size_t> table_nodes_;
  std::size_t table_weight_ = 0;
  std::vector<TableGrid> tables_;
  std::size_t cost_ = 0;
  std::size_t elements_ = 0;
  // The cost model's sums.
  std::size_t run_ = 0;        // characters since the last break opportunity
  double run_width_ = 0;       // pixels of the unbroken line being written
  double runs_cost_ = 0;       // of the runs without a break opportunity
  std::size_t pictures_ = 0;   // of the paragraph being written
  double pictures_cost_ = 0;   // of the pictures per paragraph
  double height_ = 0;          // pixels
  double width_ = 0;           // pixels of the widest table row or unbroken line
  std::vector<double> cells_;  // content width of each open kept cell
  // What the style sheets may give every element.
  double sheet_vertical_ = 0;
  double sheet_horizontal_ = 0;
  TLineBox sheet_box_{16, 1.5, 0};
  bool sheet_unbroken_ = false;
  bool sheet_inline_ = false;
  std::size_t selectors_ = 0;
  bool flattened_ = false;
};

}  // namespace

TBoundedHtml BoundHtmlForView(std::string_view html, const THtmlViewLimits& limits) {
  if (html.size() > limits.MaxFormattedBytes) {
    return TextForm(html, TBoundedHtml::TKind::TooLarge, limits);
  }
  // Nesting that deep would only run the parser out of its time.
  if (ContainerDepth(html) > kMaxParsedDepth) {
    return TextForm(html, TBoundedHtml::TKind::TooComplex, limits);
  }
  const std::string utf8 = HtmlBytesToUtf8(html);
  Arena arena;
  arena.limit = limits.ParserMemoryBytes;
  arena.deadline = Clock::now() + std::chrono::milliseconds(limits.ParserMilliseconds);
  GumboOptions options = kGumboDefaultOptions;
  // The parse errors are not used; each would keep a copy of the open elements.
  options.max_errors = 0;
  options.allocator = ArenaAllocate;
  options.deallocator = ArenaFree;
  options.userdata = &arena;
  const GumboOutput* output = ParseWithin(arena, options, utf8);
  if (output == nullptr) return TextForm(html, TBoundedHtml::TKind::TooComplex, limits);
  TBoundedHtml result;
  Writer writer(limits, utf8.size(), true);
  result.Content = writer.Run(output->document, &result.Flattened);
  if (!writer.WithinLayoutBudget()) {
    // The style sheets may be what costs the view too much: without them the rest may be
    // kept.
    Writer plain(limits, utf8.size(), false);
    result.Content = plain.Run(output->document, &result.Flattened);
    if (!plain.WithinLayoutBudget()) {
      return TextForm(html, TBoundedHtml::TKind::TooComplex, limits);
    }
  }
  // The arena frees the tree.
  return result;
}

TextViewPlan PlanTextForView(std::u16string_view text, const TextViewLimits& limits) {
  TextViewPlan plan;
  plan.ShownLength = text.size();
  const auto saturating_add = [](std::size_t& sum, std::size_t add) {
    sum = add > SIZE_MAX - sum ? SIZE_MAX : sum + add;
  };
  const auto run_cost = [&](std::size_t run) {
    const std::size_t squared = run > 0 && run > SIZE_MAX / run ? SIZE_MAX : run * run;
    return squared / limits.RunCostDivisor;
  };
  const auto lines_of = [&](std::size_t length) {
    return std::max<std::size_t>(1, (length + limits.CharsPerLine - 1) / limits.CharsPerLine);
  };
  std::size_t cost = 0;
  std::size_t lines = 0;  // of the paragraphs before the current one
  std::size_t runs = 0;
  std::size_t run = 0;
  std::size_t paragraph = 0;      // length of the current paragraph
  std::size_t last_line_end = 0;  // just after the last line end
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool line_end = c == u'\n' || c == u'\r' || c == 0x2029 || c == 0x2028;
    const bool space = c == u' ' || c == u'\t' || c == 0x200B || c == 0x3000 || line_end;
    saturating_add(cost, 1);
    if (space) {
      saturating_add(runs, run_cost(run));
      run = 0;
    } else {
      ++run;
    }
    ++paragraph;
    if (line_end) {
      saturating_add(lines, lines_of(paragraph));
      paragraph = 0;
      last_line_end = i + 1;
    }
    const std::size_t shown_lines = lines + lines_of(paragraph);
    if (cost + shown_lines * limits.LineCost > limits.MaxCost || shown_lines > limits.MaxLines) {
      // Over the budget from here on: the shown part ends at the last line end when that
      // keeps at least half of it, otherwise here.
      std::size_t end = last_line_end > i / 2 ? last_line_end : i;
      if (end > 0 && end < text.size() && text[end] >= 0xDC00 && text[end] <= 0xDFFF &&
          text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) {
        --end;
      }
      plan.ShownLength = end;
      plan.Cut = true;
      break;
    }
  }
  saturating_add(runs, run_cost(run));
  plan.BreakAnywhere = runs > limits.MaxRunCost;
  return plan;
}
