/*
 * Implements the converter's shared frame and the TCustomRtfx conversion. Convert wraps the
 * virtual DoConvert in the before and after hooks. TCustomRtfx::DoConvert checks the RTF header
 * and builds a writer and reader that exist for that run only. After the reader has run, it
 * assembles the page from the leading tags, the writer's document, any debug trace and the
 * trailing tags. Log, ReportProgress, ReplaceHyperlink and ReplaceFont each hand their work to a
 * hook when one is set. ConvertRTFFile adds file reading, CR LF line endings and a whole-file
 * write.
 */
#include "compose/converter/rtfx_component.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "compose/converter/rtfx_reader.h"
#include "compose/converter/rtfx_text.h"
#include "compose/converter/rtfx_writer.h"
#include "mail/atomic_file_write.h"

namespace {

constexpr const char* kCrLf = "\r\n";

// Text of a setting placed into an attribute value or element content.
std::string Escaped(const std::string& text, bool attribute) {
  std::string out;
  rtfx::AppendXmlText(out, text, attribute);
  return out;
}

// Name and value both go through attribute escaping, and each element is indented to sit inside
// head and ends with CR LF.
std::string MetaElement(const char* kind, const std::string& name, const std::string& value) {
  return std::string("    <meta ") + kind + "=\"" + Escaped(name, true) + "\" content=\"" +
         Escaped(value, true) + "\" />" + kCrLf;
}

std::string TwoDigits(int value) {
  std::string out = std::to_string(value);
  // Pads single digits: 7 becomes "07", while 12 stays "12".
  return out.size() < 2 ? "0" + out : out;
}

// Splits text into lines at CR LF, CR or LF; a final line break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // A CR directly followed by an LF counts as one break: "a" CR LF "b" LF gives {"a", "b"},
    // while "a" LF LF "b" gives {"a", "", "b"}.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string SystemError() {
  return std::strerror(errno);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TRtfxXHTMLBase

std::string TRtfxXHTMLBase::Convert(const std::string& rtf) {
  // The before hook runs ahead of DoConvert, and the after hook runs only if DoConvert returns; an
  // exception skips it.
  if (OnBeforeConvert) OnBeforeConvert(*this);
  std::string result = DoConvert(rtf);
  if (OnAfterConvert) OnAfterConvert(*this);
  return result;
}

void TRtfxXHTMLBase::Log(TLogLevel level, const std::string& text) {
  // The trace is kept only in DebugMode, while OnLog receives every message in either mode.
  if (DebugMode) debug_trace_.push_back(text);
  if (OnLog) OnLog(*this, level, text);
}

bool TRtfxXHTMLBase::ReportProgress(int position) {
  if (!OnProgress) return true;
  bool allow_continue = true;
  // The handler starts with allow_continue true and must clear it to stop; with no handler, the
  // run always continues.
  OnProgress(*this, position, allow_continue);
  if (!allow_continue) AbortConversion = true;
  return allow_continue;
}

std::string TRtfxXHTMLBase::ReplaceHyperlink(const std::string& target) {
  std::string link = target;
  // The hook edits the link in place, and without a hook the target comes back unchanged.
  if (OnHyperlink) OnHyperlink(*this, link);
  return link;
}

std::string TRtfxXHTMLBase::GetLeadingHTMLTags() const {
  std::string out;
  if (IncludeDocType) {
    out +=
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
    out += kCrLf;
  }
  out += "<html xmlns=\"http://www.w3.org/1999/xhtml\">";
  out += kCrLf;
  out += "  <head>";
  out += kCrLf;
  out += "    <title>";
  out += kCrLf;
  out += "      " + Escaped(DocumentTitle, false) + kCrLf;
  out += "    </title>";
  out += kCrLf;
  // Each optional meta element is written only when its setting is non-empty or its option is set,
  // always in this order.
  if (!MetaContentType.empty()) out += MetaElement("http-equiv", "content-type", MetaContentType);
  if (!MetaAuthor.empty()) out += MetaElement("name", "author", MetaAuthor);
  if (MetaOptions.Contains(TMetaOption::moMetaDate)) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The date is taken in UTC from gmtime_r and written as
    // year-month-dayThour:minute:second+00:00, with two-digit fields.
    gmtime_r(&now, &utc);
    const std::string date = std::to_string(utc.tm_year + 1900) + "-" + TwoDigits(utc.tm_mon + 1) +
                             "-" + TwoDigits(utc.tm_mday) + "T" + TwoDigits(utc.tm_hour) + ":" +
                             TwoDigits(utc.tm_min) + ":" + TwoDigits(utc.tm_sec) + "+00:00";
    out += MetaElement("name", "date", date);
  }
  if (!MetaDescription.empty()) out += MetaElement("name", "description", MetaDescription);
  if (MetaOptions.Contains(TMetaOption::moMetaGenerator)) {
    // Since ClassName is virtual, a TRtfxXHTML writes "Rtfx TRtfxXHTML 2.3" here.
    out += MetaElement("name", "generator", "Rtfx " + ClassName() + " " + Version());
  }
  if (!MetaKeywords.empty()) out += MetaElement("name", "keywords", MetaKeywords);
  for (const std::string& line : MetaTags) {
    // Each line is split at its first '=', so "a=b=c" gives name a and value b=c; a line with no
    // '=' or an empty value writes nothing.
    const std::size_t equals = line.find('=');
    const std::string name = line.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    if (!value.empty()) out += MetaElement("name", name, value);
  }
  // Head tags are copied as they are, with no escaping.
  for (const std::string& line : HeadTags) out += "    " + line + kCrLf;
  if (!StyleSheetLink.empty()) {
    out += "    <link rel=\"stylesheet\" type=\"text/css\" href=\"" +
           Escaped(StyleSheetLink, true) + "\" />" + kCrLf;
  }
  // An empty style element is written in every case.
  out += "    <style type=\"text/css\">";
  out += kCrLf;
  out += "    </style>";
  out += kCrLf;
  out += "  </head>";
  out += kCrLf;
  out += "  <body>";
  out += kCrLf;
  return out;
}

std::string TRtfxXHTMLBase::GetTrailingHTMLTags() const {
  return std::string(kCrLf) + "  </body>" + kCrLf + "</html>";
}

void TRtfxXHTMLBase::ConvertRTFFile(const std::string& input_path, const std::string& output_path) {
  std::ifstream input(input_path, std::ios::binary);
  if (!input) {
    throw ERtfxFileError("Cannot open file \"" + input_path + "\". " + SystemError());
  }
  // An empty file reaches DoConvert as an empty string, fails its header check, and converts to
  // empty output.
  const std::string content((std::istreambuf_iterator<char>(input)),
                            std::istreambuf_iterator<char>());
  // bad() marks a read error; reaching the end of the file only sets eof and fail, which is
  // expected here.
  if (input.bad()) {
    throw ERtfxFileError("Cannot read file \"" + input_path + "\". " + SystemError());
  }
  // The file is converted byte for byte: line breaks are not text in RTF, but the counts
  // of "\\bin" data include any that the data holds.
  const std::string result = Convert(content);
  // An aborted run writes nothing, so any existing output file is left as it was.
  if (AbortConversion) return;

  std::string output;
  output.reserve(result.size() + 64);
  // Every line, including the last, ends in CR LF whatever breaks the converter produced, and
  // empty output stays empty.
  for (const std::string& line : SplitLines(result)) {
    output += line;
    output += kCrLf;
  }
  // Written whole under a temporary name first, so no half-written page is ever loaded.
  const std::error_code error = WriteFileAtomically(output_path, output);
  if (error) {
    throw ERtfxFileError("Cannot write file \"" + output_path + "\". " + error.message());
  }
}

// ---------------------------------------------------------------------------------------
// TCustomRtfx

TCustomRtfx::TCustomRtfx()
    : ReplaceFonts{"Arial=Arial,Helvetica,sans-serif", "Courier=Courier,monospace", "Symbol=Symbol",
                   "Times=Times,serif"} {}

TCustomRtfx::~TCustomRtfx() = default;

std::string TCustomRtfx::DoConvert(const std::string& rtf) {
  // Each run starts not aborted and with an empty trace, so one converter can be used for many
  // conversions.
  AbortConversion = false;
  debug_trace_.clear();
  // compare stops at the end of a short input, so input under five bytes fails the check instead
  // of throwing.
  if (rtf.compare(0, 5, "{\\rtf") != 0) {
    Log(TLogLevel::logError, "No RTF header found");
    return {};
  }
  // This runs on every exit from here on, exceptions included, so Reader() and Writer() return
  // null afterwards and a run's trace never outlives it.
  struct Discard {
    TCustomRtfx* self;
    ~Discard() {
      self->reader_.reset();
      self->writer_.reset();
      self->debug_trace_.clear();
    }
  } discard{this};

  writer_ = std::make_unique<TRtfxXHTMLWriter>(this);
  // The writer is made first because the reader is given its pointer.
  reader_ = std::make_unique<TRtfxXHTMLReader>(this, writer_.get());
  Log(TLogLevel::logInfo, "Start conversion");
  reader_->convertRTFToHTML(rtf);
  Log(TLogLevel::logInfo, "End of conversion");

  // The trace mixed into the page is that of the conversion itself.
  const std::size_t trace_lines = debug_trace_.size();
  std::string result;
  if (AddOuterHTML) {
    Log(TLogLevel::logInfo, "Start wrapping");
    result = GetLeadingHTMLTags();
  }
  // The document follows the leading tags, or stands alone when AddOuterHTML is off.
  writer_->Document().AppendTo(result, OutputFormat);
  if (DebugMode) {
    for (std::size_t i = 0; i < trace_lines; ++i) {
      const std::string& line = debug_trace_[i];
      if (OutputFormat == TOutputFormat::ofXHTML) {
        std::string comment;
        rtfx::AppendXmlText(comment, line, false);
        // "--" may not occur inside a comment.
        for (std::size_t at = comment.find("--"); at != std::string::npos;
             at = comment.find("--", at)) {
          comment.replace(at, 2, "- -");
        }
        result += "    <!-- " + comment + " -->" + kCrLf;
      } else {
        // In any other output format, each trace line goes out through rtfx::ToUtf8 as a line of
        // its own.
        result += rtfx::ToUtf8(line) + kCrLf;
      }
    }
  }
  if (AddOuterHTML) {
    result += GetTrailingHTMLTags();
    Log(TLogLevel::logInfo, "End of wrapping");
  }
  return result;
}

void TCustomRtfx::ReplaceFont(std::string& font_name) {
  // When OnReplaceFont is set, it replaces the table lookup entirely.
  if (OnReplaceFont) {
    OnReplaceFont(*this, font_name);
    return;
  }
  for (const std::string& line : ReplaceFonts) {
    const std::size_t equals = line.find('=');
    // Lines without '=' or with an empty name are skipped.
    if (equals == std::string::npos || equals == 0) continue;
    // This is a prefix match: with "Arial=Arial,Helvetica,sans-serif", a font named "Arial Black"
    // becomes "Arial,Helvetica,sans-serif", and the loop goes on testing later lines against the
    // new name.
    if (font_name.compare(0, equals, line, 0, equals) == 0) font_name = line.substr(equals + 1);
  }
}
