/*
 * Turns the RTF reader's calls into additions to a TRtfxXHTMLDocument, escaping characters for the
 * output format fixed at construction. The attribute setters keep a copy of the current character
 * and paragraph properties and pass them to the document only when a value actually changes. A
 * line feed through AddChar is the one path that ends a paragraph; AddPar, EndCell and the
 * non-XHTML line break all go through it. After each new paragraph the full property state is
 * stored again, so the document's new paragraph starts with the current formatting.
 */
#include "compose/converter/rtfx_writer.h"

#include "compose/converter/rtfx_component.h"
#include "compose/converter/rtfx_text.h"
#include "text/markup.h"

namespace {

// Bytes of Windows-1252 that keep a fixed text of their own; every other byte beyond ASCII
// is written as a numeric character reference.
const char* Cp1252Special(unsigned char byte) {
  return byte == 133 ? "..." : nullptr;
}

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

}  // namespace

// The output format is read once here; xhtml_ and format_ do not follow later changes of the
// component's setting.
TRtfxXHTMLWriter::TRtfxXHTMLWriter(TRtfxXHTMLBase* component)
    : component_(component),
      document_(std::make_unique<TRtfxXHTMLDocument>(component)),
      xhtml_(component->OutputFormat == TOutputFormat::ofXHTML),
      format_(component->OutputFormat) {
  component_->Log(TLogLevel::logInfo, "TRtfxXHTMLWriter created");
}

bool TRtfxXHTMLWriter::HasOption(TFontOption option) const {
  return component_->FontConversionOptions.Contains(option);
}

void TRtfxXHTMLWriter::AddChar(unsigned char c) {
  if (c == '\n') {
    // The paragraph is added before the numbering is cleared, so the paragraph that ends keeps its
    // list item; both property sets are then stored for the new one.
    document_->addPar();
    paragraph_.Numbering = TNumberingStyle::nsNone;
    StoreParagraphProperties();
    StoreTextProperties();
    return;
  }
  // NUL bytes are dropped in every format.
  if (c == 0) return;
  if (!xhtml_) {
    // Plain and simple HTML text are written in UTF-8, the text encoding of this system.
    if (c < 0x80) {
      document_->add(static_cast<char>(c));
    } else {
      std::string utf8;
      AppendUtf8(utf8, rtfx::Cp1252ToUnicode(c));
      document_->add(utf8);
    }
    return;
  }
  if (c < 0x80) {
    if (c == '\t') {
      // Numeric references: XML read without the XHTML DTD knows no named entities
      // beyond the five of XML itself.
      document_->add("&#160;&#160;&#160;&#160;");
    } else if (c >= 0x20 || c == '\r') {
      // Control characters other than the line breaks are not allowed in XML.
      std::string escaped;
      AppendMarkupEscaped(escaped, std::string_view(reinterpret_cast<const char*>(&c), 1), false);
      document_->add(escaped);
    }
    return;
  }
  // A byte with a fixed text of its own (only 133) is written as that text instead of as a
  // character reference.
  if (const char* special = Cp1252Special(c)) {
    document_->add(special);
    return;
  }
  std::string reference;
  rtfx::AppendCharRef(reference, rtfx::Cp1252ToUnicode(c));
  document_->add(reference);
}

void TRtfxXHTMLWriter::AddPar() {
  // The numbering belongs to the paragraph that ends; the next one starts without.
  AddChar('\n');
}

void TRtfxXHTMLWriter::AddLineBreak() {
  if (xhtml_) {
    document_->add("<br />");
  } else {
    AddChar('\n');
  }
}

void TRtfxXHTMLWriter::AddUnicode(std::int64_t n) {
  // Code point 0 is ignored. Negative values, values above 0x10FFFF and any code point IsXmlChar
  // rejects (a surrogate, a control character) become U+FFFD.
  if (n == 0) return;
  std::uint32_t cp = kReplacementCharacter;
  if (n > 0 && n <= 0x10FFFF && rtfx::IsXmlChar(static_cast<std::uint32_t>(n))) {
    cp = static_cast<std::uint32_t>(n);
  }
  std::string text;
  // Only ASCII text gets raw UTF-8; HTML text gets a numeric reference like XHTML. AddChar, by
  // contrast, writes UTF-8 for both non-XHTML formats.
  if (format_ == TOutputFormat::ofASCIIText) {
    AppendUtf8(text, cp);
  } else {
    rtfx::AppendCharRef(text, cp);
  }
  document_->add(text);
}

void TRtfxXHTMLWriter::SetFontSize(int size) {
  // Each font setter skips a value that is unchanged or whose font option is off. With the option
  // off, the stored value stays at its default and the document is never told.
  if (size == character_.FontSize || !HasOption(TFontOption::opFontSize)) return;
  character_.FontSize = size;
  StoreTextProperties();
}

void TRtfxXHTMLWriter::SetFontName(const std::string& name) {
  if (name == character_.FontName || !HasOption(TFontOption::opFontName)) return;
  character_.FontName = name;
  StoreTextProperties();
}

void TRtfxXHTMLWriter::SetFontColor(const std::string& color) {
  if (color == character_.FontColor || !HasOption(TFontOption::opFontColor)) return;
  character_.FontColor = color;
  StoreTextProperties();
}

void TRtfxXHTMLWriter::SetFontStyle(TFontStyles style) {
  if (style == character_.FontStyle || !HasOption(TFontOption::opFontStyle)) return;
  character_.FontStyle = style;
  StoreTextProperties();
}

void TRtfxXHTMLWriter::SetSubscript(bool on) {
  character_.Subscript = on;
}

void TRtfxXHTMLWriter::SetSuperscript(bool on) {
  character_.Superscript = on;
}

void TRtfxXHTMLWriter::SetAlignment(TParagraphAlignment alignment) {
  // Paragraph layout is kept only for XHTML; in the text formats alignment, numbering and list
  // level stay at their defaults.
  if (alignment == paragraph_.Alignment || !xhtml_) return;
  paragraph_.Alignment = alignment;
  StoreParagraphProperties();
}

void TRtfxXHTMLWriter::SetNumbering(TNumberingStyle numbering) {
  if (numbering == paragraph_.Numbering || !xhtml_) return;
  paragraph_.Numbering = numbering;
  StoreParagraphProperties();
}

void TRtfxXHTMLWriter::SetLink(const std::string& target) {
  // Links are stored in every output format, whatever the font options.
  if (target == character_.Link) return;
  character_.Link = target;
  StoreTextProperties();
}

void TRtfxXHTMLWriter::SetListLevel(int level) {
  if (level == paragraph_.Level || !xhtml_) return;
  paragraph_.Level = level;
  StoreParagraphProperties();
}

void TRtfxXHTMLWriter::SetInTable(bool in_table) {
  if (in_table == paragraph_.InTable) return;
  paragraph_.InTable = in_table;
  StoreParagraphProperties();
}

void TRtfxXHTMLWriter::EndCell() {
  // The cell's paragraph is marked as in a table and stored before the document closes the cell.
  // The line feed that follows opens the next paragraph, which still carries InTable until
  // SetInTable(false).
  paragraph_.InTable = true;
  StoreParagraphProperties();
  document_->EndCell();
  AddChar('\n');
}

void TRtfxXHTMLWriter::EndRow() {
  // Text after the last cell that no cell mark ended is a cell of its own.
  if (!document_->getPar()->RendersBlank() && !document_->getPar()->EndsCell()) EndCell();
  document_->EndRow();
}

void TRtfxXHTMLWriter::SetDefaultFontName(const std::string& name) {
  default_font_name_ = name;
}

void TRtfxXHTMLWriter::ResetCharacterAttributes() {
  // Goes through the setters, so font options that are off stay untouched and only changed values
  // reach the document; the link is left as it is.
  SetFontColor("#000000");
  SetFontSize(12);
  SetFontStyle({});
  SetFontName(default_font_name_);
  SetSubscript(false);
  SetSuperscript(false);
}

void TRtfxXHTMLWriter::ResetParagraphAttributes() {
  SetAlignment(TParagraphAlignment::paLeftJustify);
  SetNumbering(TNumberingStyle::nsNone);
  SetListLevel(1);
  SetInTable(false);
}

void TRtfxXHTMLWriter::SetCharacterProperties(const TCharacterProperties& p) {
  SetFontColor(p.FontColor);
  SetFontSize(p.FontSize);
  SetFontStyle(p.FontStyle);
  SetFontName(p.FontName);
  SetSubscript(p.Subscript);
  SetSuperscript(p.Superscript);
  SetLink(p.Link);
}

void TRtfxXHTMLWriter::SetParagraphProperties(const TParagraphProperties& p) {
  // Unlike SetCharacterProperties, this assigns directly, bypasses the xhtml_ check and does not
  // notify the document. The values reach it at the next StoreParagraphProperties, for example at
  // the next paragraph.
  paragraph_ = p;
}

void TRtfxXHTMLWriter::StoreTextProperties() {
  const TFontStyles& style = character_.FontStyle;
  document_->setTextProperties(
      style.Contains(TFontStyle::fsBold), style.Contains(TFontStyle::fsItalic),
      style.Contains(TFontStyle::fsUnderline), style.Contains(TFontStyle::fsStrikeOut),
      character_.FontName, character_.FontColor, character_.FontSize, character_.Link);
}

void TRtfxXHTMLWriter::StoreParagraphProperties() {
  // The three-way numbering becomes two flags, "is a list item" and "is numbered"; nsBullet gives
  // (true, false).
  document_->setParProperties(paragraph_.Alignment, paragraph_.Numbering != TNumberingStyle::nsNone,
                              paragraph_.Numbering == TNumberingStyle::nsNumbered, paragraph_.Level,
                              paragraph_.InTable);
}
