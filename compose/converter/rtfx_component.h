// The RTF-to-XHTML converter component: its settings, the frame of the XHTML page, font
// replacement, links, logging, and the conversion of an RTF file or text.
//
// The XHTML it writes is 7-bit ASCII: every character above 127 is written as a character
// reference, so the page matches whatever charset its content-type meta element declares.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compose/converter/rtfx_types.h"

class TRtfxXHTMLReader;
class TRtfxXHTMLWriter;

class TRtfxXHTMLBase {
 public:
  TRtfxXHTMLBase() = default;
  virtual ~TRtfxXHTMLBase() = default;
  TRtfxXHTMLBase(const TRtfxXHTMLBase&) = delete;
  TRtfxXHTMLBase& operator=(const TRtfxXHTMLBase&) = delete;

  static std::string VersionString() { return "2.3"; }
  virtual std::string ClassName() const { return "TRtfxXHTMLBase"; }
  virtual std::string DoConvert(const std::string& rtf) = 0;
  virtual std::string Convert(const std::string& rtf);
  virtual void Log(TLogLevel level, const std::string& text);
  virtual void ReplaceFont(std::string& font_name) = 0;

  // Reads the RTF file, converts it and writes the result to the output file. Throws
  // ERtfxFileError when a file cannot be read or written and ERtfxConversionError when
  // the RTF is faulty; the output file is then left untouched.
  void ConvertRTFFile(const std::string& input_path, const std::string& output_path);

  // The address a link of the text points at, from the target of its field (an "http:",
  // "https:" or "mailto:" address); the OnHyperlink hook may change it, and an empty
  // result makes no link.
  std::string ReplaceHyperlink(const std::string& target);
  std::string GetLeadingHTMLTags() const;
  std::string GetTrailingHTMLTags() const;

  // Reports reading progress; returns false (and sets AbortConversion) when the progress
  // handler asks to stop.
  bool ReportProgress(int position);

  std::string Version() const { return VersionString(); }
  void SetVersion(const std::string&) {}

  // Settings, with the values the message window uses.
  bool AbortConversion = false;
  bool AddOuterHTML = true;
  bool ConvertHyperlinks = true;
  // Mixes the log texts of a conversion into its output as comments.
  bool DebugMode = false;
  std::string DocumentTitle = "Untitled document";
  TFontOptions FontConversionOptions{TFontOption::opFontName, TFontOption::opFontSize,
                                     TFontOption::opFontStyle, TFontOption::opFontColor};
  bool IncludeDocType = true;
  std::vector<std::string> HeadTags;
  std::string MetaAuthor;
  std::string MetaContentType = "text/html; charset=iso-8859-1";
  std::string MetaDescription;
  std::string MetaKeywords;
  TMetaOptions MetaOptions{TMetaOption::moMetaGenerator};
  std::vector<std::string> MetaTags;
  TOutputFormat OutputFormat = TOutputFormat::ofXHTML;
  std::string StyleSheetLink;

  // Event hooks.
  std::function<void(TRtfxXHTMLBase& sender)> OnBeforeConvert;
  std::function<void(TRtfxXHTMLBase& sender)> OnAfterConvert;
  std::function<void(TRtfxXHTMLBase& sender, std::string& link)> OnHyperlink;
  std::function<void(TRtfxXHTMLBase& sender, TLogLevel level, const std::string& text)> OnLog;
  std::function<void(TRtfxXHTMLBase& sender, int position, bool& allow_continue)> OnProgress;
  std::function<void(TRtfxXHTMLBase& sender, std::string& font_name)> OnReplaceFont;

 protected:
  // Log texts of the running conversion, kept while DebugMode is on.
  std::vector<std::string> debug_trace_;
};

class TCustomRtfx : public TRtfxXHTMLBase {
 public:
  TCustomRtfx();
  ~TCustomRtfx() override;

  std::string ClassName() const override { return "TCustomRtfx"; }
  std::string DoConvert(const std::string& rtf) override;
  void ReplaceFont(std::string& font_name) override;

  // The reader and writer of the running conversion (null between conversions).
  TRtfxXHTMLReader* Reader() const { return reader_.get(); }
  TRtfxXHTMLWriter* Writer() const { return writer_.get(); }

  // Lines "name=replacement": a font whose name starts with name takes the replacement.
  std::vector<std::string> ReplaceFonts;

 private:
  std::unique_ptr<TRtfxXHTMLWriter> writer_;
  std::unique_ptr<TRtfxXHTMLReader> reader_;
};

// The converter placed on every message window.
class TRtfxXHTML : public TCustomRtfx {
 public:
  std::string ClassName() const override { return "TRtfxXHTML"; }
};
