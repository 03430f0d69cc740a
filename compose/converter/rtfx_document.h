// The document model the converter's writer fills: paragraphs made of text runs, each
// run with its own character attributes, rendered as the inner part of an XHTML body
// (or as plain text or simple HTML text).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "compose/converter/rtfx_types.h"

class TRtfxXHTMLBase;
class TDocPara;
class TRtfxXHTMLDocument;

// One text run: text already escaped for the output format, and its attributes.
class TRtfxXHTMLDocumentText {
 public:
  explicit TRtfxXHTMLDocumentText(TDocPara* owner);

  void add(std::string_view text) { text_.append(text); }
  void add(char byte) { text_.push_back(byte); }
  void setTextProperties(bool bold, bool italic, bool underline, bool strike_out,
                         const std::string& font_name, const std::string& font_color, int font_size,
                         const std::string& link = {});
  // The run as XHTML; empty for a run without text.
  std::string toString() const;
  void AppendXhtml(std::string& out) const;
  // The text alone.
  const std::string& toPlainText() const { return text_; }

  bool HasText() const { return !text_.empty(); }
  // True when the run's XHTML holds nothing but blanks and control characters.
  bool RendersBlank() const;

  bool Bold() const { return bold_; }
  bool Italic() const { return italic_; }
  bool Underline() const { return underline_; }
  bool StrikeOut() const { return strike_out_; }
  const std::string& FontName() const { return *font_name_; }
  const std::string& FontColor() const { return *font_color_; }
  int FontSize() const { return font_size_; }
  // The target of the link the run belongs to; empty outside links.
  const std::string& Link() const { return *link_; }

 private:
  bool HasStyle() const;

  TDocPara* owner_;
  std::string text_;
  bool bold_ = false;
  bool underline_ = false;
  bool italic_ = false;
  bool strike_out_ = false;
  // Shared texts held by the document: runs mostly repeat a few names and colours.
  const std::string* font_name_;
  const std::string* font_color_;
  const std::string* link_;
  int font_size_ = 12;
};

// One paragraph: its runs (never empty once text is appended), alignment and bullet flag.
class TDocPara {
 public:
  // Lists nested deeper than this are written at this depth.
  static constexpr int kMaxListLevel = 9;

  TDocPara(TRtfxXHTMLDocument* owner, std::size_t index);

  TRtfxXHTMLDocumentText* addText();
  // The last run, appending one when there is none.
  TRtfxXHTMLDocumentText* getText();
  // The run that takes new attributes: a fresh one when the last run already holds text.
  TRtfxXHTMLDocumentText* nextText();
  void add(std::string_view text) { getText()->add(text); }
  void add(char byte) { getText()->add(byte); }
  // `numbered`: the list item belongs to a numbered list (<ol>), else to a bulleted one;
  // `level`: how deep the list is nested (1 for the outermost); `in_table`: the paragraph
  // is part of a table cell.
  void setParProperties(TParagraphAlignment alignment, bool bullet, bool numbered = false,
                        int level = 1, bool in_table = false);
  // The paragraph is the last of its table cell, or of its table row.
  void MarkCellEnd();
  void MarkRowEnd() { ends_row_ = true; }

  std::string getParOpenTag() const;
  std::string getParCloseTag() const;
  // The paragraph alone, as a list item or table cell would be written outside its list
  // or table.
  std::string toString(TOutputFormat format) const;
  void AppendTo(std::string& out, TOutputFormat format) const;
  // The runs as XHTML, links wrapped in "a" elements.
  void AppendRuns(std::string& out) const;

  TParagraphAlignment Alignment() const { return alignment_; }
  bool Bullet() const { return bullet_; }
  bool Numbered() const { return numbered_; }
  int Level() const { return level_; }
  bool InTable() const { return in_table_; }
  bool EndsCell() const { return ends_cell_; }
  bool EndsRow() const { return ends_row_; }
  // A bullet paragraph with visible content; only such paragraphs become list items, so
  // that every "ul" opened is also closed.
  bool IsListItem() const;
  bool RendersBlank() const;
  const std::vector<TRtfxXHTMLDocumentText>& Runs() const { return runs_; }
  TRtfxXHTMLDocument* Document() const { return owner_; }
  std::size_t Index() const { return index_; }

 private:
  TRtfxXHTMLDocument* owner_;
  std::size_t index_;
  std::vector<TRtfxXHTMLDocumentText> runs_;
  TParagraphAlignment alignment_ = TParagraphAlignment::paNone;
  bool bullet_ = false;
  bool numbered_ = false;
  int level_ = 1;
  bool in_table_ = false;
  bool ends_cell_ = false;
  bool ends_row_ = false;
};

class TRtfxXHTMLDocument {
 public:
  explicit TRtfxXHTMLDocument(TRtfxXHTMLBase* component);

  void Initialize();
  void add(std::string_view text) { getPar()->add(text); }
  void add(char byte) { getPar()->add(byte); }
  void addPar();
  TDocPara* getPar() const { return paragraphs_.back().get(); }
  TDocPara* prevPar(const TDocPara* paragraph) const;
  TDocPara* nextPar(const TDocPara* paragraph) const;
  void setParProperties(TParagraphAlignment alignment, bool bullet, bool numbered = false,
                        int level = 1, bool in_table = false);
  void setTextProperties(bool bold, bool italic, bool underline, bool strike_out,
                         const std::string& font_name, const std::string& font_color, int font_size,
                         const std::string& link = {});
  // Ends the current table cell (and the paragraph), or the current row of the table.
  void EndCell();
  void EndRow();
  std::string toString(TOutputFormat format) const;
  void AppendTo(std::string& out, TOutputFormat format) const;

  // The document's one copy of a text, valid as long as the document.
  const std::string* Intern(const std::string& text);

  TRtfxXHTMLBase* Component() const { return component_; }
  std::size_t ParagraphCount() const { return paragraphs_.size(); }
  TDocPara* Paragraph(std::size_t index) const { return paragraphs_[index].get(); }

 private:
  TRtfxXHTMLBase* component_;
  std::vector<std::unique_ptr<TDocPara>> paragraphs_;
  std::unordered_set<std::string> texts_;
  const std::string* last_text_ = nullptr;
  // The last paragraph that ended a table cell and no row end has marked yet.
  TDocPara* last_cell_end_ = nullptr;
};
