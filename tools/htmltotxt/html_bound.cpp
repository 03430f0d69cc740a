#include "tools/htmltotxt/html_bound.h"

#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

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
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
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

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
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
         tag == GUMBO_TAG_OBJECT || tag == GUMBO_TAG_APPLET || tag == GUMBO_TAG_FRAMESET;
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

// Writes the parsed tree back as HTML, flattening what is nested too deep. The walk keeps
// its own stack: the tree may be as deep as the body is long.
class Writer {
 public:
  Writer(const THtmlViewLimits& limits, std::size_t size_hint) : limits_(limits) {
    out_.reserve(size_hint + size_hint / 8);
  }

  std::string Run(const GumboNode* document, bool* flattened) {
    CountTableNodes(document);
    Frame root;
    root.node = document;
    stack_.push_back(root);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const GumboVector* children = Children(frame.node);
      if (children == nullptr || frame.next_child >= children->length) {
        out_ += frame.close;
        stack_.pop_back();
        continue;
      }
      const auto* child = static_cast<const GumboNode*>(children->data[frame.next_child++]);
      Visit(child, stack_.back());
    }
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
  };

  // How many nodes each table holds, itself included, found by one walk in post-order.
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
      if (!open.empty()) open.back().nodes += done.nodes;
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
          AppendStyleText(out_, node->v.text.text);
        } else {
          AppendEscaped(out_, node->v.text.text, false);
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
    const char* name = gumbo_normalized_tagname(tag);
    bool keep = element.tag_namespace == GUMBO_NAMESPACE_HTML && tag != GUMBO_TAG_UNKNOWN &&
                name != nullptr && name[0] != '\0' &&
                parent.element_depth < limits_.MaxElementDepth;
    std::string_view before;
    std::string_view after;
    if (tag == GUMBO_TAG_TABLE) {
      const std::size_t weight = NodesIn(node) << std::min(parent.table_depth + 1, 30);
      keep = keep && parent.table_depth < limits_.MaxTableDepth &&
             table_weight_ + weight <= limits_.TableWeightBudget;
      if (keep) {
        table_weight_ += weight;
        ++frame.table_depth;
      }
      frame.table_kept = keep;
      after = "<br>";
    } else if (tag == GUMBO_TAG_TR) {
      keep = keep && parent.table_kept;
      after = "<br>";
    } else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
      keep = keep && parent.table_kept;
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
    if (tag == GUMBO_TAG_STYLE && !keep) return;
    if (!keep) {
      if (element.tag_namespace == GUMBO_NAMESPACE_HTML && tag != GUMBO_TAG_UNKNOWN) {
        flattened_ = true;
      }
      out_ += before;
      frame.close = after;
      if (!IsVoid(tag)) stack_.push_back(std::move(frame));
      return;
    }
    out_ += '<';
    out_ += name;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      if (!IsPlainName(attribute->name)) continue;
      out_ += ' ';
      out_ += attribute->name;
      out_ += "=\"";
      AppendEscaped(out_, attribute->value, true);
      out_ += '"';
    }
    out_ += '>';
    if (IsVoid(tag)) return;
    ++frame.element_depth;
    frame.close = std::string("</") + name + ">";
    stack_.push_back(std::move(frame));
  }

  const THtmlViewLimits& limits_;
  std::vector<Frame> stack_;
  std::string out_;
  std::unordered_map<const GumboNode*, std::size_t> table_nodes_;
  std::size_t table_weight_ = 0;
  bool flattened_ = false;
};

}  // namespace

TBoundedHtml BoundHtmlForView(std::string_view html, const THtmlViewLimits& limits) {
  if (html.size() > limits.MaxFormattedBytes) {
    return TextForm(html, TBoundedHtml::TKind::TooLarge, limits);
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
  result.Content = Writer(limits, utf8.size()).Run(output->document, &result.Flattened);
  // The arena frees the tree.
  return result;
}
