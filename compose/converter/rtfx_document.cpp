/*
 * Keeps a document as a list of paragraphs, each a list of text runs, and renders it as the inner
 * markup of an XHTML body, as plain text or as simple HTML text. Runs hold their character
 * attributes, with font name, colour and link as pointers to strings interned once in the
 * document, so the pointers stay valid for the document's lifetime. Paragraphs carry alignment,
 * list and table flags that are set while the document is filled. EndCell remembers the paragraph
 * it marks, so a later EndRow can mark the row's end on that same paragraph. XHTML rendering walks
 * the paragraphs in order through a local structure writer, whose open-list and open-table state
 * carries from one paragraph to the next.
 */
#include "compose/converter/rtfx_document.h"

#include "compose/converter/rtfx_component.h"
#include "compose/converter/rtfx_text.h"

namespace {

// Every line break written uses CR LF, in all three output formats.
constexpr const char* kCrLf = "\r\n";

// Shared empty text. Runs point at it until their attributes are set, Intern returns it for empty
// input, and AppendRuns starts from it to mean that no link is open.
const std::string kNoText;

// True when every byte is a blank or a control character (at most ' '). Bytes from 0x80 up count
// as visible because they are compared unsigned. Empty text is blank.
bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

std::string Indent(std::size_t n) {
  return std::string(n, ' ');
}

// Writes list items and table cells with the elements around them: nested lists inside
// the item before them, cells in rows in a table. Every element it opens it also closes.
class TStructureWriter {
 public:
  // The writer appends to `out` by reference, so the string must outlive the writer. All tag
  // states start closed.
  explicit TStructureWriter(std::string& out) : out_(out) {}

  // `lists_` holds one flag per open list, outermost first. Example: a level-1 "ul" and its item
  // are open, and a numbered level-2 paragraph arrives. It skips the closing steps, opens "<ol>"
  // at indent 8 inside that item, and opens its own "<li>" at indent 10. A following level-1
  // bullet paragraph then closes the level-2 item and the "</ol>", closes the old level-1 item and
  // opens a new one.
  void Item(const TDocPara& paragraph) {
    const std::size_t level = static_cast<std::size_t>(paragraph.Level());
    const bool numbered = paragraph.Numbered();
    if (lists_.size() > level) CloseLists(level);
    // At the same depth but in the other kind of list, that list is closed too, so the loop below
    // opens one of the right kind. The level is at least 1, so level - 1 does not wrap.
    if (lists_.size() == level && lists_.back() != numbered) CloseLists(level - 1);
    // A sibling at the same depth closes the previous item, which was left open so that nested
    // lists could go inside it.
    if (lists_.size() == level) CloseItem(level);
    // When a paragraph jumps more than one level deeper, each intermediate list is opened here as
    // well.
    while (lists_.size() < level) {
      const std::size_t depth = lists_.size() + 1;
      out_ += Indent(4 * depth) + (numbered ? "<ol>" : "<ul>") + kCrLf;
      lists_.push_back(numbered);
      // A list nested deeper than the item before it sits in an item of its own.
      if (depth < level) out_ += Indent(4 * depth + 2) + "<li>" + kCrLf;
    }
    // The item stays open after its runs; the next Item call or CloseLists closes it.
    out_ += Indent(4 * level + 2) + "<li>" + kCrLf + Indent(4 * level + 4);
    paragraph.AppendRuns(out_);
    out_ += kCrLf;
  }

  // Closes the lists nested deeper than `level`.
  void CloseLists(std::size_t level) {
    // Each open depth has exactly one open item, because every "ul" or "ol" written is followed by
    // an "<li>". The item is therefore closed before its list. CloseLists(0) closes everything.
    while (lists_.size() > level) {
      const std::size_t depth = lists_.size();
      CloseItem(depth);
      out_ += Indent(4 * depth) + (lists_.back() ? "</ol>" : "</ul>") + kCrLf;
      lists_.pop_back();
    }
  }

  // Paragraphs of one cell are joined with "<br />" inside one "td". The table, row and cell are
  // opened by the first paragraph that needs them.
  void Cell(const TDocPara& paragraph) {
    // The empty paragraph a row leaves behind belongs to no cell.
    if (!in_cell_ && !paragraph.EndsCell() && paragraph.RendersBlank()) return;
    // Open lists close before any cell content, so lists and tables never interleave.
    CloseLists(0);
    if (!in_table_) out_ += std::string("    <table border=\"1\">") + kCrLf;
    in_table_ = true;
    if (!in_row_) out_ += std::string("      <tr>") + kCrLf;
    in_row_ = true;
    // A further paragraph of an open cell continues the cell after a line break.
    if (in_cell_) {
      out_ += std::string("<br />") + kCrLf + Indent(10);
    } else {
      out_ += std::string("        <td>") + kCrLf + Indent(10);
    }
    in_cell_ = true;
    paragraph.AppendRuns(out_);
    // A row end is only marked on a paragraph that also ended a cell, so the cell is closed before
    // the row.
    if (paragraph.EndsCell()) CloseCell();
    if (paragraph.EndsRow()) CloseRow();
  }

  // Closes any open cell and row before the table; does nothing when no table is open.
  void CloseTable() {
    if (!in_table_) return;
    CloseRow();
    out_ += std::string("    </table>") + kCrLf;
    in_table_ = false;
  }

 private:
  // The indent matches the "<li>" that Item wrote for the same depth.
  void CloseItem(std::size_t depth) { out_ += Indent(4 * depth + 2) + "</li>" + kCrLf; }
  void CloseCell() {
    if (!in_cell_) return;
    out_ += std::string(kCrLf) + "        </td>" + kCrLf;
    in_cell_ = false;
  }
  // Closes the open cell first, then writes "</tr>" only if a row is open.
  void CloseRow() {
    CloseCell();
    if (!in_row_) return;
    out_ += std::string("      </tr>") + kCrLf;
    in_row_ = false;
  }

  std::string& out_;
  // One entry per open list, innermost last; true for "ol" and false for "ul".
  std::vector<bool> lists_;
  // Each flag is true from its opening tag until its closing tag is written.
  bool in_table_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Run

TRtfxXHTMLDocumentText::TRtfxXHTMLDocumentText(TDocPara* owner)
    : owner_(owner), font_name_(&kNoText), font_color_(&kNoText), link_(&kNoText) {}

// The texts are interned through the paragraph's document. The run therefore keeps pointers that
// stay valid as long as the document does, and all empty strings share one empty text.
void TRtfxXHTMLDocumentText::setTextProperties(bool bold, bool italic, bool underline,
                                               bool strike_out, const std::string& font_name,
                                               const std::string& font_color, int font_size,
                                               const std::string& link) {
  bold_ = bold;
  italic_ = italic;
  underline_ = underline;
  strike_out_ = strike_out;
  TRtfxXHTMLDocument* document = owner_->Document();
  font_name_ = document->Intern(font_name);
  font_color_ = document->Intern(font_color);
  font_size_ = font_size;
  link_ = document->Intern(link);
}

// True when the run differs from the default look (Times,serif, #000000, 12 pt) and so needs a
// span. Example: an empty font name with size 10 still gives true, through the size alone.
bool TRtfxXHTMLDocumentText::HasStyle() const {
  return (!font_name_->empty() && *font_name_ != "Times,serif") ||
         (!font_color_->empty() && *font_color_ != "#000000") || font_size_ != 12;
}

// Any emphasis or style wraps the text in markup, so such a run counts as visible even when its
// text is only blanks.
bool TRtfxXHTMLDocumentText::RendersBlank() const {
  if (text_.empty()) return true;
  // Any wrapping element or span puts markup into the rendering.
  if (bold_ || italic_ || underline_ || strike_out_ || HasStyle()) return false;
  return IsBlank(text_);
}

std::string TRtfxXHTMLDocumentText::toString() const {
  std::string out;
  AppendXhtml(out);
  return out;
}

// Wraps the text from the outside in: span, strike, u, i, b. Example: bold italic text at 10 pt
// gives a span with style "font-size:10pt;", then "<i><b>text</b></i></span>". The text is
// appended as stored; only the font name and colour pass through rtfx::AppendXmlText.
void TRtfxXHTMLDocumentText::AppendXhtml(std::string& out) const {
  if (text_.empty()) return;
  const bool styled = HasStyle();
  if (!bold_ && !italic_ && !underline_ && !strike_out_ && !styled) {
    out += text_;
    return;
  }
  if (styled) {
    out += "<span style=";
    out += kCrLf;
    // The style attribute goes on its own line, indented two columns more in bullet paragraphs.
    out += owner_->Bullet() ? "        " : "      ";
    out += '"';
    if (!font_name_->empty() && *font_name_ != "Times,serif") {
      out += "font-family:";
      rtfx::AppendXmlText(out, *font_name_, true);
      out += ';';
    }
    if (!font_color_->empty() && *font_color_ != "#000000") {
      out += "color:";
      rtfx::AppendXmlText(out, *font_color_, true);
      out += ';';
    }
    if (font_size_ != 12) {
      out += "font-size:";
      out += std::to_string(font_size_);
      out += "pt;";
    }
    out += "\">";
  }
  // Bold innermost, strike-out outermost.
  if (strike_out_) out += "<strike>";
  if (underline_) out += "<u>";
  if (italic_) out += "<i>";
  if (bold_) out += "<b>";
  out += text_;
  if (bold_) out += "</b>";
  if (italic_) out += "</i>";
  if (underline_) out += "</u>";
  if (strike_out_) out += "</strike>";
  if (styled) out += "</span>";
}

// ---------------------------------------------------------------------------------------
// Paragraph

TDocPara::TDocPara(TRtfxXHTMLDocument* owner, std::size_t index) : owner_(owner), index_(index) {
  // Every paragraph starts with one empty run, so getText and add always have a run to write to.
  addText();
}

// Returns a pointer into `runs_`. The next emplace_back may reallocate the vector, so the pointer
// stays valid only until another run is appended.
TRtfxXHTMLDocumentText* TDocPara::addText() {
  runs_.emplace_back(this);
  return &runs_.back();
}

TRtfxXHTMLDocumentText* TDocPara::getText() {
  if (runs_.empty()) return addText();
  return &runs_.back();
}

// An empty last run is reused. Attribute changes with no text between them therefore overwrite
// each other instead of leaving empty runs behind.
TRtfxXHTMLDocumentText* TDocPara::nextText() {
  TRtfxXHTMLDocumentText* last = getText();
  if (last->HasText()) return addText();
  return last;
}

void TDocPara::setParProperties(TParagraphAlignment alignment, bool bullet, bool numbered,
                                int level, bool in_table) {
  alignment_ = alignment;
  bullet_ = bullet;
  // A numbered flag without the bullet flag is dropped. The level is clamped to 1..kMaxListLevel,
  // so 0 becomes 1 and 12 becomes 9.
  numbered_ = bullet && numbered;
  level_ = level < 1 ? 1 : (level > kMaxListLevel ? kMaxListLevel : level);
  in_table_ = in_table;
}

void TDocPara::MarkCellEnd() {
  // A cell end puts the paragraph in the table even when no in-table flag was set.
  in_table_ = true;
  ends_cell_ = true;
}

// Also true for a paragraph that holds only its initial empty run.
bool TDocPara::RendersBlank() const {
  for (const auto& run : runs_) {
    if (!run.RendersBlank()) return false;
  }
  return true;
}

// Blank bullet paragraphs are rendered as ordinary paragraphs.
bool TDocPara::IsListItem() const {
  return bullet_ && !RendersBlank();
}

// Left alignment and no alignment both give a plain "<p>". The tag is followed by a line break and
// the six-space indent of the runs.
std::string TDocPara::getParOpenTag() const {
  std::string tag;
  switch (alignment_) {
    case TParagraphAlignment::paRightJustify:
      tag = "    <p align=\"right\">";
      break;
    case TParagraphAlignment::paCenter:
      tag = "    <p align=\"center\">";
      break;
    case TParagraphAlignment::paJustify:
      tag = "    <p align=\"justify\">";
      break;
    default:
      tag = "    <p>";
      break;
  }
  return tag + kCrLf + "      ";
}

std::string TDocPara::getParCloseTag() const {
  return std::string(kCrLf) + "    </p>" + kCrLf;
}

std::string TDocPara::toString(TOutputFormat format) const {
  std::string out;
  AppendTo(out, format);
  return out;
}

void TDocPara::AppendTo(std::string& out, TOutputFormat format) const {
  // Plain text and HTML text write the run text without markup, one line per paragraph. HTML text
  // adds "<br />" before the line break.
  if (format != TOutputFormat::ofXHTML) {
    for (const auto& run : runs_) out += run.toPlainText();
    if (format == TOutputFormat::ofHTMLText) out += "<br />";
    out += kCrLf;
    return;
  }
  // A blank paragraph becomes an empty "p", without its runs or its alignment.
  if (RendersBlank()) {
    out += "    <p>";
    out += kCrLf;
    out += "    </p>";
    out += kCrLf;
    return;
  }
  out += getParOpenTag();
  AppendRuns(out);
  out += getParCloseTag();
}

// Runs without text are skipped and do not close an open link. Example: runs linked to x, x and
// then unlinked write "<a href=...>" before the first, nothing before the second, and "</a>"
// before the third. When hyperlinks are not converted, or the replacement target is empty,
// `open_link` still moves on, so the rest of that link's runs stay bare too.
void TDocPara::AppendRuns(std::string& out) const {
  TRtfxXHTMLBase* component = owner_->Component();
  // Runs of one link share one "a" element; the target stands in the attribute, escaped.
  const std::string* open_link = &kNoText;
  bool anchor_open = false;
  for (const auto& run : runs_) {
    if (!run.HasText()) continue;
    if (run.Link() != *open_link) {
      if (anchor_open) out += "</a>";
      anchor_open = false;
      open_link = &run.Link();
      if (!open_link->empty() && component->ConvertHyperlinks) {
        const std::string href = component->ReplaceHyperlink(*open_link);
        if (!href.empty()) {
          out += "<a href=\"";
          rtfx::AppendXmlText(out, href, true);
          out += "\">";
          anchor_open = true;
        }
      }
    }
    run.AppendXhtml(out);
  }
  if (anchor_open) out += "</a>";
}

// ---------------------------------------------------------------------------------------
// Document

TRtfxXHTMLDocument::TRtfxXHTMLDocument(TRtfxXHTMLBase* component) : component_(component) {
  // The document starts with one empty paragraph, so getPar always has one to return.
  Initialize();
  component_->Log(TLogLevel::logInfo, "RtfxXSDocument created");
}

void TRtfxXHTMLDocument::Initialize() {
  // `last_cell_end_` points into the paragraphs being dropped, so it is cleared with them. The
  // interned texts are kept.
  paragraphs_.clear();
  last_cell_end_ = nullptr;
  addPar();
}

void TRtfxXHTMLDocument::addPar() {
  // The index is the paragraph's position, which prevPar and nextPar use to find its neighbours.
  paragraphs_.push_back(std::make_unique<TDocPara>(this, paragraphs_.size()));
}

TDocPara* TRtfxXHTMLDocument::prevPar(const TDocPara* paragraph) const {
  const std::size_t index = paragraph->Index();
  // Null for the first paragraph and for an index past the end.
  if (index == 0 || index > paragraphs_.size()) return nullptr;
  return paragraphs_[index - 1].get();
}

TDocPara* TRtfxXHTMLDocument::nextPar(const TDocPara* paragraph) const {
  const std::size_t index = paragraph->Index();
  // Null for the last paragraph.
  if (index + 1 >= paragraphs_.size()) return nullptr;
  return paragraphs_[index + 1].get();
}

void TRtfxXHTMLDocument::setParProperties(TParagraphAlignment alignment, bool bullet, bool numbered,
                                          int level, bool in_table) {
  getPar()->setParProperties(alignment, bullet, numbered, level, in_table);
}

void TRtfxXHTMLDocument::EndCell() {
  getPar()->MarkCellEnd();
  // Remembered so that EndRow marks the row end on the last cell's paragraph, even after new
  // paragraphs were added.
  last_cell_end_ = getPar();
}

void TRtfxXHTMLDocument::EndRow() {
  // The row ends with the last cell ended; no cell comes after that one, so marking it
  // never splits a row, even when text outside the table came between.
  if (last_cell_end_ != nullptr) last_cell_end_->MarkRowEnd();
  // Cleared so that a second row end with no new cell marks nothing.
  last_cell_end_ = nullptr;
}

void TRtfxXHTMLDocument::setTextProperties(bool bold, bool italic, bool underline, bool strike_out,
                                           const std::string& font_name,
                                           const std::string& font_color, int font_size,
                                           const std::string& link) {
  // The attributes go to a fresh run when the current one already holds text, so the earlier text
  // keeps its own attributes.
  getPar()->nextText()->setTextProperties(bold, italic, underline, strike_out, font_name,
                                          font_color, font_size, link);
}

// Repeated requests for the same text return the cached pointer without hashing. Pointers to
// elements of an unordered_set stay valid across rehashing, so earlier runs keep theirs as the set
// grows.
const std::string* TRtfxXHTMLDocument::Intern(const std::string& text) {
  if (text.empty()) return &kNoText;
  if (last_text_ != nullptr && *last_text_ == text) return last_text_;
  last_text_ = &*texts_.insert(text).first;
  return last_text_;
}

std::string TRtfxXHTMLDocument::toString(TOutputFormat format) const {
  std::string out;
  AppendTo(out, format);
  return out;
}

void TRtfxXHTMLDocument::AppendTo(std::string& out, TOutputFormat format) const {
  // Room for the text and a span with its tags for every run, so the page grows once.
  std::size_t estimate = 0;
  for (const auto& paragraph : paragraphs_) {
    // Example: two paragraphs with one 10-byte run each reserve 2 × (32 + 10 + 96) = 276 bytes.
    estimate += 32;
    for (const auto& run : paragraph->Runs()) estimate += run.toPlainText().size() + 96;
  }
  out.reserve(out.size() + estimate);
  if (format != TOutputFormat::ofXHTML) {
    // Cells of a table row stand on one line, apart by a tab.
    for (const auto& paragraph : paragraphs_) {
      // Example: a row with cells "a" and "b" in plain text gives "a", a tab, then "b" followed by
      // the line break of the row-ending paragraph.
      if (paragraph->InTable() && paragraph->EndsCell() && !paragraph->EndsRow()) {
        for (const auto& run : paragraph->Runs()) out += run.toPlainText();
        out += '\t';
      } else {
        paragraph->AppendTo(out, format);
      }
    }
    return;
  }
  // The writer's state spans all paragraphs. Table paragraphs go to cells and visible bullet
  // paragraphs to list items. Any other paragraph closes an open table and all lists before it is
  // written.
  TStructureWriter writer(out);
  for (const auto& paragraph : paragraphs_) {
    if (paragraph->InTable()) {
      writer.Cell(*paragraph);
    } else if (paragraph->IsListItem()) {
      writer.CloseTable();
      writer.Item(*paragraph);
    } else {
      writer.CloseTable();
      writer.CloseLists(0);
      paragraph->AppendTo(out, format);
    }
  }
  // Whatever is still open at the end is closed, the table first and then the lists.
  writer.CloseTable();
  writer.CloseLists(0);
}
