// The converter's writer: receives characters, paragraph marks and attribute changes
// from the RTF reader, escapes the characters for the output format and keeps the
// document model up to date.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "compose/converter/rtfx_document.h"
#include "compose/converter/rtfx_types.h"

class TRtfxXHTMLBase;

class TRtfxXHTMLWriter {
 public:
  explicit TRtfxXHTMLWriter(TRtfxXHTMLBase* component);
  virtual ~TRtfxXHTMLWriter() = default;
  TRtfxXHTMLWriter(const TRtfxXHTMLWriter&) = delete;
  TRtfxXHTMLWriter& operator=(const TRtfxXHTMLWriter&) = delete;

  // A byte of RTF text, read as Windows-1252; a line feed starts a new paragraph.
  void AddChar(unsigned char byte);
  // Printable ASCII text without "&", "<" and ">", which every output format keeps as it is.
  void AddText(std::string_view text) { document_->add(text); }
  void AddPar();
  // A line break inside the paragraph.
  void AddLineBreak();
  // A Unicode code point.
  void AddUnicode(std::int64_t code_point);

  void SetFontSize(int size);
  void SetFontName(const std::string& name);
  void SetFontColor(const std::string& color);
  void SetFontStyle(TFontStyles style);
  void SetSubscript(bool on);
  void SetSuperscript(bool on);
  void SetAlignment(TParagraphAlignment alignment);
  void SetNumbering(TNumberingStyle numbering);
  // The target of the link following text belongs to (empty: no link).
  void SetLink(const std::string& target);
  // How deep the list of the paragraph is nested, 1 for the outermost.
  void SetListLevel(int level);
  void SetInTable(bool in_table);
  // Ends the current table cell, which also ends its paragraph; ends the table's row.
  void EndCell();
  void EndRow();
  virtual void SetDefaultFontName(const std::string& name);

  int GetFontSize() const { return character_.FontSize; }
  const std::string& GetFontName() const { return character_.FontName; }
  const std::string& GetFontColor() const { return character_.FontColor; }
  TFontStyles GetFontStyle() const { return character_.FontStyle; }
  bool GetSubscript() const { return character_.Subscript; }
  bool GetSuperscript() const { return character_.Superscript; }
  TParagraphAlignment GetAlignment() const { return paragraph_.Alignment; }
  TNumberingStyle GetNumbering() const { return paragraph_.Numbering; }
  const std::string& GetLink() const { return character_.Link; }
  const std::string& DefaultFontName() const { return default_font_name_; }

  void ResetCharacterAttributes();
  void ResetParagraphAttributes();
  TCharacterProperties GetCharacterProperties() const { return character_; }
  TParagraphProperties GetParagraphProperties() const { return paragraph_; }
  void SetCharacterProperties(const TCharacterProperties& properties);
  void SetParagraphProperties(const TParagraphProperties& properties);

  void StoreTextProperties();
  void StoreParagraphProperties();

  TRtfxXHTMLDocument& Document() { return *document_; }
  const TRtfxXHTMLDocument& Document() const { return *document_; }

 private:
  bool HasOption(TFontOption option) const;

  TRtfxXHTMLBase* component_;
  std::unique_ptr<TRtfxXHTMLDocument> document_;
  TCharacterProperties character_;
  TParagraphProperties paragraph_;
  bool xhtml_;
  TOutputFormat format_;
  std::string default_font_name_;
};
