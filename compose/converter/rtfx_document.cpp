#include "compose/converter/rtfx_document.h"

#include "compose/converter/rtfx_component.h"
#include "compose/converter/rtfx_text.h"

namespace {

constexpr const char* kCrLf = "\r\n";

const std::string kNoText;

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Run

TRtfxXHTMLDocumentText::TRtfxXHTMLDocumentText(TDocPara* owner)
    : owner_(owner), font_name_(&kNoText), font_color_(&kNoText) {}

void TRtfxXHTMLDocumentText::setTextProperties(bool bold, bool italic, bool underline,
                                               bool strike_out, const std::string& font_name,
                                               const std::string& font_color, int font_size) {
  bold_ = bold;
  italic_ = italic;
  underline_ = underline;
  strike_out_ = strike_out;
  TRtfxXHTMLDocument* document = owner_->Document();
  font_name_ = document->Intern(font_name);
  font_color_ = document->Intern(font_color);
  font_size_ = font_size;
}

bool TRtfxXHTMLDocumentText::IsHyperlink() const {
  return owner_->Document()->Component()->ConvertHyperlinks && underline_ &&
         *font_color_ == "#0000ff";
}

bool TRtfxXHTMLDocumentText::HasStyle() const {
  return (!font_name_->empty() && *font_name_ != "Times,serif") ||
         (!font_color_->empty() && *font_color_ != "#000000") || font_size_ != 12;
}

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
  if (IsHyperlink()) {
    out += owner_->Document()->Component()->ReplaceHyperlink(text_);
  } else {
    out += text_;
  }
  if (bold_) out += "</b>";
  if (italic_) out += "</i>";
  if (underline_) out += "</u>";
  if (strike_out_) out += "</strike>";
  if (styled) out += "</span>";
}

// ---------------------------------------------------------------------------------------
// Paragraph

TDocPara::TDocPara(TRtfxXHTMLDocument* owner, std::size_t index) : owner_(owner), index_(index) {
  addText();
}

TRtfxXHTMLDocumentText* TDocPara::addText() {
  runs_.emplace_back(this);
  return &runs_.back();
}

TRtfxXHTMLDocumentText* TDocPara::getText() {
  if (runs_.empty()) return addText();
  return &runs_.back();
}

TRtfxXHTMLDocumentText* TDocPara::nextText() {
  TRtfxXHTMLDocumentText* last = getText();
  if (last->HasText()) return addText();
  return last;
}

void TDocPara::setParProperties(TParagraphAlignment alignment, bool bullet, bool numbered) {
  alignment_ = alignment;
  bullet_ = bullet;
  numbered_ = bullet && numbered;
}

bool TDocPara::RendersBlank() const {
  for (const auto& run : runs_) {
    if (!run.RendersBlank()) return false;
  }
  return true;
}

bool TDocPara::IsListItem() const {
  return bullet_ && !RendersBlank();
}

std::string TDocPara::getOpenListTags() const {
  if (!IsListItem()) return {};
  const TDocPara* previous = owner_->prevPar(this);
  if (previous == nullptr || !previous->IsListItem() || previous->numbered_ != numbered_)
    return std::string(numbered_ ? "    <ol>" : "    <ul>") + kCrLf;
  return {};
}

std::string TDocPara::getCloseListTags() const {
  if (!IsListItem()) return {};
  const TDocPara* next = owner_->nextPar(this);
  if (next == nullptr || !next->IsListItem() || next->numbered_ != numbered_)
    return std::string(numbered_ ? "    </ol>" : "    </ul>") + kCrLf;
  return {};
}

std::string TDocPara::getParOpenTag() const {
  if (IsListItem()) return getOpenListTags() + "      <li>" + kCrLf + "        ";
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
  if (IsListItem()) return std::string(kCrLf) + "      </li>" + kCrLf + getCloseListTags();
  return std::string(kCrLf) + "    </p>" + kCrLf;
}

std::string TDocPara::toString(TOutputFormat format) const {
  std::string out;
  AppendTo(out, format);
  return out;
}

void TDocPara::AppendTo(std::string& out, TOutputFormat format) const {
  if (format != TOutputFormat::ofXHTML) {
    for (const auto& run : runs_) out += run.toPlainText();
    if (format == TOutputFormat::ofHTMLText) out += "<br />";
    out += kCrLf;
    return;
  }
  if (RendersBlank()) {
    out += "    <p>";
    out += kCrLf;
    out += "    </p>";
    out += kCrLf;
    return;
  }
  out += getParOpenTag();
  for (const auto& run : runs_) run.AppendXhtml(out);
  out += getParCloseTag();
}

// ---------------------------------------------------------------------------------------
// Document

TRtfxXHTMLDocument::TRtfxXHTMLDocument(TRtfxXHTMLBase* component) : component_(component) {
  Initialize();
  component_->Log(TLogLevel::logInfo, "RtfxXSDocument created");
}

void TRtfxXHTMLDocument::Initialize() {
  paragraphs_.clear();
  addPar();
}

void TRtfxXHTMLDocument::addPar() {
  paragraphs_.push_back(std::make_unique<TDocPara>(this, paragraphs_.size()));
}

TDocPara* TRtfxXHTMLDocument::prevPar(const TDocPara* paragraph) const {
  const std::size_t index = paragraph->Index();
  if (index == 0 || index > paragraphs_.size()) return nullptr;
  return paragraphs_[index - 1].get();
}

TDocPara* TRtfxXHTMLDocument::nextPar(const TDocPara* paragraph) const {
  const std::size_t index = paragraph->Index();
  if (index + 1 >= paragraphs_.size()) return nullptr;
  return paragraphs_[index + 1].get();
}

void TRtfxXHTMLDocument::setParProperties(TParagraphAlignment alignment, bool bullet,
                                          bool numbered) {
  getPar()->setParProperties(alignment, bullet, numbered);
}

void TRtfxXHTMLDocument::setTextProperties(bool bold, bool italic, bool underline, bool strike_out,
                                           const std::string& font_name,
                                           const std::string& font_color, int font_size) {
  getPar()->nextText()->setTextProperties(bold, italic, underline, strike_out, font_name,
                                          font_color, font_size);
}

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
    estimate += 32;
    for (const auto& run : paragraph->Runs()) estimate += run.toPlainText().size() + 96;
  }
  out.reserve(out.size() + estimate);
  for (const auto& paragraph : paragraphs_) paragraph->AppendTo(out, format);
}
