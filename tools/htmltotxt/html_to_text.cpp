#include "tools/htmltotxt/html_to_text.h"

#include <gumbo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "mail/mx_charset.h"
#include "text/utf8.h"

namespace {

// ---------------------------------------------------------------------------------------
// Bytes to UTF-8

char LowerAsciiChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The charset the document declares, in lower case; empty when none.
std::string DeclaredCharset(std::string_view html) {
  static constexpr std::string_view kKey = "charset";
  std::string lower(html.substr(0, std::min<std::size_t>(html.size(), 64 * 1024)));
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerAsciiChar);
  std::size_t at = 0;
  while ((at = lower.find(kKey, at)) != std::string::npos) {
    std::size_t i = at + kKey.size();
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (i < lower.size() && lower[i] == '=') {
      ++i;
      while (i < lower.size() && (lower[i] == ' ' || lower[i] == '"' || lower[i] == '\'')) ++i;
      std::string name;
      while (i < lower.size() && name.size() < 40 &&
             ((lower[i] >= 'a' && lower[i] <= 'z') || (lower[i] >= '0' && lower[i] <= '9') ||
              lower[i] == '-' || lower[i] == '_' || lower[i] == ':' || lower[i] == '.')) {
        name += lower[i++];
      }
      if (!name.empty()) return name;
    }
    at += kKey.size();
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Layout of the text

bool IsHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Bounds of the text form. Nested lists and quotes indent their lines only this deep: a
// prefix that grew with each level would make the text grow with the square of the depth.
constexpr int kMaxIndentedLists = 8;
constexpr int kMaxQuotePrefixes = 16;
// The text form is at most this many times as large as its document (plus a little): what
// the document holds is written once, and what the layout adds (line ends, markers,
// prefixes, rules) is bounded by the tags that ask for it.
constexpr std::size_t kMaxTextPerInputByte = 6;
constexpr std::size_t kMinTextLimit = 64 * 1024;
constexpr std::string_view kCutNote = "[The rest of the text is left out.]";

class TextLayout {
 public:
  // At most `limit` bytes of layout are kept; the rest is left out (Cut says so).
  explicit TextLayout(std::size_t limit = std::string::npos) : limit_(limit) {}
  bool Cut() const { return cut_; }

  // Text of the document: runs of white space become one blank.
  void Text(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (IsHtmlSpace(c)) {
        pending_space_ = true;
        continue;
      }
      // A no-break space keeps its place, as a plain blank.
      if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size() &&
          static_cast<unsigned char>(text[i + 1]) == 0xA0) {
        Put(" ");
        ++i;
        continue;
      }
      Put(std::string_view(&text[i], 1));
    }
  }

  // Preformatted text: blanks and line ends as they stand.
  void Preformatted(std::string_view text) {
    for (char c : text) {
      if (c == '\r') continue;
      if (c == '\n') {
        LineBreak();
      } else {
        pending_space_ = false;
        Put(std::string_view(&c, 1));
      }
    }
  }

  // A word of the layout itself (a list marker, a link target): placed like text.
  void Word(std::string_view word) {
    if (word.empty()) return;
    // An attribute value may hold line ends of its own; a word stays on its line.
    std::string flat(word);
    std::replace_if(
        flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    Put(flat);
  }

  // The next text starts at least `lines` line ends after what was written (1: a new line,
  // 2: after an empty line). Nothing is added before the first text.
  void Block(int lines) {
    wanted_breaks_ = std::max(wanted_breaks_, lines);
    pending_space_ = false;
  }

  // An explicit line end (<br>): one more line end each time.
  void LineBreak() {
    if (Full()) return;
    ApplyWantedBreaks();
    out_ += '\n';
    pending_space_ = false;
  }

  // A blank before the next text unless it starts a line.
  void Space() { pending_space_ = true; }

  bool AtLineStart() const { return wanted_breaks_ > 0 || out_.empty() || out_.back() == '\n'; }
  std::size_t Size() const { return out_.size(); }
  std::string_view Since(std::size_t position) const {
    return std::string_view(out_).substr(std::min(position, out_.size()));
  }

  // Prefix of every line begun from now on (quotes, list indentation).
  void PushPrefix(std::string_view prefix) { prefix_ += prefix; }
  void PopPrefix(std::size_t length) { prefix_.resize(prefix_.size() - length); }

  // The finished text: blanks at line ends removed, at most one empty line in a row, no
  // empty lines at the start or end, CR LF line ends.
  std::string Finish() {
    Full();
    std::string result;
    result.reserve(out_.size() + out_.size() / 16 + kCutNote.size() + 4);
    int empty_lines = 0;
    bool any_line = false;
    std::size_t start = 0;
    while (start <= out_.size()) {
      std::size_t end = out_.find('\n', start);
      if (end == std::string::npos) end = out_.size();
      std::string_view line = std::string_view(out_).substr(start, end - start);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      if (IsBlankLine(line)) {
        ++empty_lines;
      } else {
        if (any_line && empty_lines > 0) result += "\r\n";
        result += line;
        result += "\r\n";
        any_line = true;
        empty_lines = 0;
      }
      start = end + 1;
    }
    if (cut_) {
      if (any_line) result += "\r\n";
      result += kCutNote;
      result += "\r\n";
    }
    return result;
  }

 private:
  // A line that holds nothing but its prefix counts as empty.
  static bool IsBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t>") == std::string_view::npos;
  }

  void ApplyWantedBreaks() {
    if (wanted_breaks_ == 0) return;
    if (!out_.empty()) {
      int present = 0;
      for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && present < wanted_breaks_;
           ++it) {
        ++present;
      }
      for (int k = present; k < wanted_breaks_; ++k) out_ += '\n';
    }
    wanted_breaks_ = 0;
  }

  // True once the layout holds its limit: nothing more is added.
  bool Full() {
    if (out_.size() < limit_) return false;
    if (!cut_) {
      // The cut falls at the start of a character.
      out_.resize(Utf8CharStart(out_, limit_));
      cut_ = true;
    }
    return true;
  }

  void Put(std::string_view piece) {
    if (Full()) return;
    ApplyWantedBreaks();
    const bool line_start = out_.empty() || out_.back() == '\n';
    if (line_start) {
      out_ += prefix_;
    } else if (pending_space_ && out_.back() != ' ' && out_.back() != '\t') {
      out_ += ' ';
    }
    pending_space_ = false;
    out_ += piece;
  }

  std::string out_;
  std::string prefix_;
  std::size_t limit_;
  int wanted_breaks_ = 0;
  bool pending_space_ = false;
  bool cut_ = false;
};

// ---------------------------------------------------------------------------------------
// Walking the document

enum class Kind {
  Inline,
  Skip,
  Block,
  Paragraph,
  LineBreak,
  Rule,
  ListItem,
  List,
  Cell,
  Row,
  Quote,
  Pre,
  Link,
  Image
};

Kind KindOf(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_VIDEO:
      return Kind::Skip;
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_FIELDSET:
      return Kind::Paragraph;
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
      return Kind::Block;
    case GUMBO_TAG_BR:
      return Kind::LineBreak;
    case GUMBO_TAG_HR:
      return Kind::Rule;
    case GUMBO_TAG_LI:
      return Kind::ListItem;
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_MENU:
      return Kind::List;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      return Kind::Cell;
    case GUMBO_TAG_TR:
      return Kind::Row;
    case GUMBO_TAG_BLOCKQUOTE:
      return Kind::Quote;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
      return Kind::Pre;
    case GUMBO_TAG_A:
      return Kind::Link;
    case GUMBO_TAG_IMG:
      return Kind::Image;
    default:
      return Kind::Inline;
  }
}

std::string_view Attribute(const GumboNode* node, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&node->v.element.attributes, name);
  return attribute == nullptr ? std::string_view() : std::string_view(attribute->value);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsHtmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsHtmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The target of a link worth writing after its text: web and mail addresses, not page
// anchors or scripts; a mail address without its "mailto:".
std::string LinkTarget(std::string_view href) {
  href = Trim(href);
  std::string lower(href.substr(0, 11));
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerAsciiChar);
  if (lower.rfind("mailto:", 0) == 0) return std::string(href.substr(7));
  if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
      lower.rfind("ftp://", 0) == 0) {
    return std::string(href);
  }
  return {};
}

struct Frame {
  const GumboNode* node = nullptr;
  Kind kind = Kind::Inline;
  unsigned next_child = 0;
  std::size_t text_start = 0;     // Link: where its text began
  std::size_t prefix_length = 0;  // Quote, List: what it added to the line prefix
  long counter = 0;               // List: the next item number (0 for bullets)
  int cells = 0;                  // Row: cells begun so far
  int pre_depth = 0;              // preformatted text inside this frame
};

class Walker {
 public:
  explicit Walker(std::size_t limit) : layout_(limit) {}

  std::string Run(const GumboNode* root) {
    Enter(root);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const GumboVector* children = Children(frame.node);
      if (children != nullptr && frame.next_child < children->length) {
        const auto* child = static_cast<const GumboNode*>(children->data[frame.next_child++]);
        Enter(child);
        continue;
      }
      Leave(Pop());
    }
    return layout_.Finish();
  }

 private:
  static const GumboVector* Children(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      return &node->v.element.children;
    }
    return nullptr;
  }

  int PreDepth() const { return stack_.empty() ? 0 : stack_.back().pre_depth; }

  void Enter(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (PreDepth() > 0) {
          layout_.Preformatted(node->v.text.text);
        } else {
          layout_.Text(node->v.text.text);
        }
        return;
      case GUMBO_NODE_COMMENT:
        return;
      case GUMBO_NODE_DOCUMENT:
        Push(Frame{node, Kind::Block});
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
    }
    Frame frame{node, KindOf(node->v.element.tag)};
    frame.pre_depth = PreDepth();
    switch (frame.kind) {
      case Kind::Skip:
        return;
      case Kind::LineBreak:
        layout_.LineBreak();
        return;
      case Kind::Rule:
        layout_.Block(1);
        layout_.Word("----------------------------------------");
        layout_.Block(1);
        return;
      case Kind::Image: {
        const std::string_view alt = Trim(Attribute(node, "alt"));
        if (!alt.empty()) layout_.Word("[" + std::string(alt) + "]");
        return;
      }
      case Kind::Block:
      case Kind::Row:
        layout_.Block(1);
        break;
      case Kind::Paragraph:
        layout_.Block(2);
        break;
      case Kind::Pre:
        layout_.Block(2);
        ++frame.pre_depth;
        break;
      case Kind::Quote:
        layout_.Block(2);
        if (quote_prefixes_ < kMaxQuotePrefixes) {
          layout_.PushPrefix("> ");
          frame.prefix_length = 2;
          ++quote_prefixes_;
        }
        break;
      case Kind::List: {
        // A nested list is indented under the item that holds it.
        const bool nested = InList();
        layout_.Block(nested ? 1 : 2);
        if (nested && list_indents_ < kMaxIndentedLists) {
          layout_.PushPrefix("   ");
          frame.prefix_length = 3;
          ++list_indents_;
        }
        if (node->v.element.tag == GUMBO_TAG_OL) {
          const std::string start(Attribute(node, "start"));
          char* end = nullptr;
          const long first = std::strtol(start.c_str(), &end, 10);
          frame.counter = (!start.empty() && end != nullptr && *end == '\0') ? first : 1;
          if (frame.counter == 0) frame.counter = 1;
        }
        break;
      }
      case Kind::ListItem: {
        layout_.Block(1);
        Frame* list = NearestList();
        if (list != nullptr && list->counter != 0) {
          layout_.Word(std::to_string(list->counter++) + ".");
        } else {
          layout_.Word("*");
        }
        layout_.Space();
        break;
      }
      case Kind::Cell: {
        Frame* row = NearestRow();
        if (row != nullptr && row->cells++ > 0 && !layout_.AtLineStart()) layout_.Word("\t");
        break;
      }
      case Kind::Link:
        frame.text_start = layout_.Size();
        break;
      case Kind::Inline:
        break;
    }
    Push(frame);
  }

  void Leave(const Frame& frame) {
    switch (frame.kind) {
      case Kind::Block:
      case Kind::Row:
      case Kind::ListItem:
        layout_.Block(1);
        break;
      case Kind::Paragraph:
      case Kind::Pre:
        layout_.Block(2);
        break;
      case Kind::Quote:
        layout_.Block(2);
        layout_.PopPrefix(frame.prefix_length);
        if (frame.prefix_length > 0) --quote_prefixes_;
        break;
      case Kind::List:
        layout_.Block(InList() ? 1 : 2);
        layout_.PopPrefix(frame.prefix_length);
        if (frame.prefix_length > 0) --list_indents_;
        break;
      case Kind::Link: {
        const std::string target = LinkTarget(Attribute(frame.node, "href"));
        if (target.empty()) break;
        const std::string_view text = Trim(layout_.Since(frame.text_start));
        if (text == target) break;
        layout_.Space();
        layout_.Word("<" + target + ">");
        break;
      }
      default:
        break;
    }
  }

  // The open lists, rows and cells, found without walking the stack of frames, so that
  // deep documents are laid out in linear time.
  void Push(const Frame& frame) {
    if (frame.kind == Kind::List) lists_.push_back(stack_.size());
    if (frame.kind == Kind::Row || frame.kind == Kind::Cell) tables_.push_back(stack_.size());
    stack_.push_back(frame);
  }
  Frame Pop() {
    Frame frame = stack_.back();
    stack_.pop_back();
    if (frame.kind == Kind::List) lists_.pop_back();
    if (frame.kind == Kind::Row || frame.kind == Kind::Cell) tables_.pop_back();
    return frame;
  }
  bool InList() const { return !lists_.empty(); }
  Frame* NearestList() { return lists_.empty() ? nullptr : &stack_[lists_.back()]; }
  // The row of a cell being begun; a table inside a cell has rows of its own.
  Frame* NearestRow() {
    if (tables_.empty() || stack_[tables_.back()].kind != Kind::Row) return nullptr;
    return &stack_[tables_.back()];
  }

  TextLayout layout_;
  int quote_prefixes_ = 0;
  int list_indents_ = 0;
  std::vector<Frame> stack_;
  std::vector<std::size_t> lists_;
  std::vector<std::size_t> tables_;
};

}  // namespace

std::string HtmlBytesToUtf8(std::string_view html) {
  if (IsValidUtf8(html)) return std::string(html);
  const std::string charset = DeclaredCharset(html);
  if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
    // The charset's label may be any a browser or mail writer uses ("ks_c_5601-1987").
    if (std::optional<std::string> converted = CharsetToUtf8Strict(html, charset)) {
      return *converted;
    }
  }
  return Windows1252ToUtf8(html);
}

namespace {

// The allocator of a bounded parse: every block carries its size in front of it.
struct Budget {
  std::size_t limit = 0;
  std::size_t used = 0;
  void (*on_exhausted)() = nullptr;
};

constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

void* BoundedAllocate(void* userdata, std::size_t size) {
  auto* budget = static_cast<Budget*>(userdata);
  if (size > budget->limit || budget->used > budget->limit - size) {
    budget->on_exhausted();
    std::abort();  // on_exhausted does not return
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) {
    budget->on_exhausted();
    std::abort();
  }
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  return block + kBlockHeader;
}

void BoundedFree(void* userdata, void* pointer) {
  if (pointer == nullptr) return;
  auto* budget = static_cast<Budget*>(userdata);
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  budget->used -= size;
  std::free(block);
}

}  // namespace

std::size_t TextLimit(std::size_t html_size) {
  return std::max(kMinTextLimit, html_size * kMaxTextPerInputByte);
}

namespace {

// The layout's own limit: its line ends become CR LF (at most half again as much), and the
// note of a cut is added.
std::size_t LayoutLimit(std::size_t html_size) {
  return TextLimit(html_size) / 2;
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  return HtmlToText(html, THtmlParseLimits{});
}

std::size_t ContainerDepth(std::string_view html) {
  static constexpr std::string_view kContainers[] = {"ul",  "ol",    "dl",
                                                     "div", "table", "blockquote"};
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    const bool end = at + 1 < html.size() && html[at + 1] == '/';
    const std::size_t name = at + (end ? 2 : 1);
    for (const std::string_view container : kContainers) {
      if (name + container.size() >= html.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < container.size() && same; ++i) {
        same = LowerAsciiChar(html[name + i]) == container[i];
      }
      const char after = html[name + container.size()];
      if (!same || !(IsHtmlSpace(after) || after == '>' || after == '/')) continue;
      if (end) {
        depth -= depth > 0 ? 1 : 0;
      } else {
        deepest = std::max(deepest, ++depth);
      }
      break;
    }
  }
  return deepest;
}

std::string HtmlToText(std::string_view html, const THtmlParseLimits& limits) {
  // The parser's work for each element grows with the elements open around it: a document
  // nested far deeper than any mail gets the stripped text at once.
  if (ContainerDepth(html) > kMaxParsedDepth) return StripTags(html);
  const std::string utf8 = HtmlBytesToUtf8(html);
  GumboOptions options = kGumboDefaultOptions;
  // The parse errors are not used; a broken page must not fill memory with them.
  options.max_errors = 0;
  Budget budget{limits.MemoryBudget, 0, limits.OnExhausted};
  if (limits.MemoryBudget > 0 && limits.OnExhausted != nullptr) {
    options.allocator = BoundedAllocate;
    options.deallocator = BoundedFree;
    options.userdata = &budget;
  }
  GumboOutput* output = gumbo_parse_with_options(&options, utf8.data(), utf8.size());
  std::string text = Walker(LayoutLimit(html.size())).Run(output->document);
  gumbo_destroy_output(&options, output);
  return text;
}

std::string StripTags(std::string_view html) {
  const std::string utf8 = HtmlBytesToUtf8(html);
  std::string lower(utf8);
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerAsciiChar);
  TextLayout layout(LayoutLimit(html.size()));
  std::size_t i = 0;
  while (i < utf8.size() && !layout.Cut()) {
    if (utf8[i] == '<') {
      std::size_t end = std::string::npos;
      if (lower.compare(i, 4, "<!--") == 0) {
        end = lower.find("-->", i + 4);
        end = end == std::string::npos ? end : end + 2;
      } else if (lower.compare(i, 7, "<script") == 0 || lower.compare(i, 6, "<style") == 0) {
        const bool script = lower[i + 2] == 'c';
        end = lower.find(script ? "</script" : "</style", i + 1);
        if (end != std::string::npos) end = lower.find('>', end);
      } else {
        end = lower.find('>', i + 1);
        const std::string_view tag = std::string_view(lower).substr(i + 1, 3);
        if (tag.rfind("br", 0) == 0) {
          layout.LineBreak();
        } else if (tag.rfind("p", 0) == 0 || tag.rfind("/p", 0) == 0 || tag.rfind("div", 0) == 0 ||
                   tag.rfind("/di", 0) == 0 || tag.rfind("tr", 0) == 0 || tag.rfind("li", 0) == 0) {
          layout.Block(1);
        }
      }
      if (end == std::string::npos) break;
      i = end + 1;
      layout.Space();
      continue;
    }
    if (utf8[i] == '&') {
      static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
          {"&amp;", "&"},   {"&lt;", "<"},  {"&gt;", ">"},
          {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"}};
      bool decoded = false;
      for (const auto& [entity, value] : kEntities) {
        if (lower.compare(i, entity.size(), entity) == 0) {
          layout.Text(value);
          i += entity.size();
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    std::size_t next = utf8.find_first_of("<&", i + 1);
    if (next == std::string::npos) next = utf8.size();
    layout.Text(std::string_view(utf8).substr(i, next - i));
    i = next;
  }
  return layout.Finish();
}
