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
                         const std::string& font_name, const std::string& font_color,
                         int font_size);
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

 private:
  bool IsHyperlink() const;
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
  int font_size_ = 12;
};

// One paragraph: its runs (never empty once text is appended), alignment and bullet flag.
class TDocPara {
 public:
  TDocPara(TRtfxXHTMLDocument* owner, std::size_t index);

  TRtfxXHTMLDocumentText* addText();
  // The last run, appending one when there is none.
  TRtfxXHTMLDocumentText* getText();
  // The run that takes new attributes: a fresh one when the last run already holds text.
  TRtfxXHTMLDocumentText* nextText();
  void add(std::string_view text) { getText()->add(text); }
  void add(char byte) { getText()->add(byte); }
  // `numbered`: the list item belongs to a numbered list (<ol>), else to a bulleted one.
  void setParProperties(TParagraphAlignment alignment, bool bullet, bool numbered = false);

  std::string getOpenListTags() const;
  std::string getCloseListTags() const;
  std::string getParOpenTag() const;
  std::string getParCloseTag() const;
  std::string toString(TOutputFormat format) const;
  void AppendTo(std::string& out, TOutputFormat format) const;

  TParagraphAlignment Alignment() const { return alignment_; }
  bool Bullet() const { return bullet_; }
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
  void setParProperties(TParagraphAlignment alignment, bool bullet, bool numbered = false);
  void setTextProperties(bool bold, bool italic, bool underline, bool strike_out,
                         const std::string& font_name, const std::string& font_color,
                         int font_size);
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
};
