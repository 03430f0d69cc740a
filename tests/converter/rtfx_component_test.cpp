// The converter component: its settings, the page frame, font replacement, conversion of
// files and texts, progress, logging and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/converter/converter_test_support.h"

using namespace convertertest;

namespace {

// A minimal RTF document with one Arial font entry and one 10-point paragraph holding "Hello"; the
// paragraph left open after its \par is what renders as the trailing kEmptyP in the expected
// pages.
const std::string kHelloRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\r\n"
    "\\viewkind4\\uc1\\pard\\f0\\fs20 Hello\\par\r\n}\r\n";

// The exact head that the default settings produce, with CRLF line ends and two-space indent
// steps; its title, content type and generator meta are the defaults checked in the first test.
const std::string kPageStart =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
    "  <head>\r\n"
    "    <title>\r\n"
    "      Untitled document\r\n"
    "    </title>\r\n"
    "    <meta http-equiv=\"content-type\" content=\"text/html; charset=iso-8859-1\" />\r\n"
    "    <meta name=\"generator\" content=\"Rtfx TRtfxXHTML 2.3\" />\r\n"
    "    <style type=\"text/css\">\r\n"
    "    </style>\r\n"
    "  </head>\r\n"
    "  <body>\r\n";
// Closes body and html with no final line break; the file output adds one more CRLF after it.
const std::string kPageEnd = "\r\n  </body>\r\n</html>";

// Pins every setting of a fresh converter, so any change to a default shows up here first.
TEST(RtfxComponent, DefaultsAreThoseOfTheMessageWindow) {
  TRtfxXHTML converter;
  EXPECT_FALSE(converter.AbortConversion);
  EXPECT_TRUE(converter.AddOuterHTML);
  EXPECT_TRUE(converter.ConvertHyperlinks);
  EXPECT_FALSE(converter.DebugMode);
  EXPECT_EQ(converter.DocumentTitle, "Untitled document");
  for (auto option : {TFontOption::opFontName, TFontOption::opFontSize, TFontOption::opFontStyle,
                      TFontOption::opFontColor}) {
    EXPECT_TRUE(converter.FontConversionOptions.Contains(option));
  }
  EXPECT_TRUE(converter.IncludeDocType);
  EXPECT_TRUE(converter.HeadTags.empty());
  EXPECT_EQ(converter.MetaAuthor, "");
  EXPECT_EQ(converter.MetaContentType, "text/html; charset=iso-8859-1");
  EXPECT_EQ(converter.MetaDescription, "");
  EXPECT_EQ(converter.MetaKeywords, "");
  EXPECT_TRUE(converter.MetaOptions.Contains(TMetaOption::moMetaGenerator));
  EXPECT_FALSE(converter.MetaOptions.Contains(TMetaOption::moMetaDate));
  EXPECT_TRUE(converter.MetaTags.empty());
  EXPECT_EQ(converter.OutputFormat, TOutputFormat::ofXHTML);
  EXPECT_EQ(converter.StyleSheetLink, "");
  EXPECT_EQ(converter.Version(), "2.3");
  // The setter has no effect: Version stays "2.3", the same as the static VersionString.
  converter.SetVersion("9.9");
  EXPECT_EQ(converter.Version(), "2.3");
  EXPECT_EQ(TRtfxXHTML::VersionString(), "2.3");
  // Each line has the form "prefix=replacement"; ReplaceFont walks these lines in this order.
  EXPECT_EQ(
      converter.ReplaceFonts,
      (std::vector<std::string>{"Arial=Arial,Helvetica,sans-serif", "Courier=Courier,monospace",
                                "Symbol=Symbol", "Times=Times,serif"}));
  EXPECT_EQ(converter.ClassName(), "TRtfxXHTML");
}

// Beyond matching the text, the whole page must parse as well-formed XML; a failure reports the
// checker's error and byte offset.
TEST(RtfxComponent, HelloInTenPointArialMakesThePage) {
  TRtfxXHTML converter;
  const std::string page = converter.Convert(kHelloRtf);
  EXPECT_EQ(page, kPageStart + P(Span(kArial + "font-size:10pt;", "Hello")) + kEmptyP + kPageEnd);
  const auto check = xmlcheck::Check(page);
  EXPECT_TRUE(check.Ok) << check.Error << " at " << check.Offset;
}

TEST(RtfxComponent, WithoutOuterHtmlOnlyTheParagraphs) {
  TRtfxXHTML converter;
  // With the outer HTML off there is no doctype, head or body frame, only the body content.
  converter.AddOuterHTML = false;
  EXPECT_EQ(converter.Convert(kHelloRtf), P(Span(kArial + "font-size:10pt;", "Hello")) + kEmptyP);
}

TEST(RtfxComponent, TextWithoutRtfHeaderGivesNothing) {
  // Empty text, a cut-off header, plain text, a leading blank and an upper-case control word all
  // fail, so the header must start at the first byte and is case-sensitive.
  for (const std::string text : {"", "{\\rt", "hello", " {\\rtf1 x}", "{\\RTF1 x}"}) {
    RecordingConverter converter;
    EXPECT_EQ(converter.Convert(text), "") << text;
    // Each failed text gives an empty result together with an error-level log entry.
    EXPECT_TRUE(converter.HasLogged(TLogLevel::logError, "No RTF header found"));
  }
}

// Document, writer and reader are created before the conversion starts, and the outer HTML
// wrapping runs only after the conversion has ended.
TEST(RtfxComponent, LogsTheStepsOfAConversion) {
  RecordingConverter converter;
  converter.Convert(kHelloRtf);
  std::vector<std::string> texts;
  for (const auto& line : converter.Logged) texts.push_back(line.Text);
  // The writer creates its document before it logs its own creation.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"RtfxXSDocument created", "TRtfxXHTMLWriter created",
                                      "RtfxXSReader created", "Start conversion",
                                      "End of conversion", "Start wrapping", "End of wrapping"}));
}

// Font replacement: each matching line replaces the name, later lines see the new name.
struct FontCase {
  std::string Name;
  std::string Expected;
};

class ReplaceFontTest : public ::testing::TestWithParam<FontCase> {};

// ReplaceFont changes the string it is given in place.
TEST_P(ReplaceFontTest, ReplacesByPrefix) {
  TRtfxXHTML converter;
  std::string name = GetParam().Name;
  converter.ReplaceFont(name);
  EXPECT_EQ(name, GetParam().Expected);
}

// Matching is by prefix and case-sensitive, so "TimesNewRomanPS" and "Arial Black" match but
// "times new roman" does not; names no line matches, the empty name among them, stay as they are.
INSTANTIATE_TEST_SUITE_P(DefaultLines, ReplaceFontTest,
                         ::testing::Values(FontCase{"Times New Roman", "Times,serif"},
                                           FontCase{"TimesNewRomanPS", "Times,serif"},
                                           FontCase{"times new roman", "times new roman"},
                                           FontCase{"Courier New", "Courier,monospace"},
                                           FontCase{"Arial Black", "Arial,Helvetica,sans-serif"},
                                           FontCase{"Arial", "Arial,Helvetica,sans-serif"},
                                           FontCase{"Symbol", "Symbol"},
                                           FontCase{"Tahoma", "Tahoma"}, FontCase{"", ""}));

// "Sans Serif" first matches "Sans" and becomes "Helvetica", which then matches "Helv" and becomes
// "Helvetica,sans-serif"; the line without "=" is skipped without an error.
TEST(RtfxComponent, ReplaceFontLinesChainAndHookDecidesAlone) {
  TRtfxXHTML converter;
  converter.ReplaceFonts = {"Sans=Helvetica", "Helv=Helvetica,sans-serif", "broken line"};
  std::string name = "Sans Serif";
  converter.ReplaceFont(name);
  EXPECT_EQ(name, "Helvetica,sans-serif");

  // With OnReplaceFont set, the value the hook writes is the result.
  converter.OnReplaceFont = [](TRtfxXHTMLBase&, std::string& font) { font = "mine"; };
  name = "Arial";
  converter.ReplaceFont(name);
  EXPECT_EQ(name, "mine");
}

// Sets every frame option away from its default, then checks what each one adds to or drops from
// the head.
TEST(RtfxComponent, PageFrameOptions) {
  TRtfxXHTML converter;
  converter.IncludeDocType = false;
  converter.DocumentTitle = "Tom & <Jerry>";
  converter.MetaAuthor = "A \"quoted\" author";
  converter.MetaDescription = "desc";
  converter.MetaKeywords = "k1, k2";
  converter.MetaOptions = {TMetaOption::moMetaDate};
  converter.MetaTags = {"robots=noindex", "empty="};
  converter.HeadTags = {"<base target=\"_blank\" />"};
  converter.StyleSheetLink = "mail.css";
  // An empty content type drops the content-type meta entirely.
  converter.MetaContentType = "";
  const std::string head = converter.GetLeadingHTMLTags();
  EXPECT_EQ(head.find("<!DOCTYPE"), std::string::npos);
  EXPECT_NE(head.find("      Tom &amp; &lt;Jerry&gt;\r\n"), std::string::npos);
  EXPECT_EQ(head.find("content-type"), std::string::npos);
  EXPECT_NE(head.find("    <meta name=\"author\" content=\"A &quot;quoted&quot; author\" />\r\n"),
            std::string::npos);
  EXPECT_NE(head.find("    <meta name=\"description\" content=\"desc\" />\r\n"), std::string::npos);
  EXPECT_NE(head.find("    <meta name=\"keywords\" content=\"k1, k2\" />\r\n"), std::string::npos);
  EXPECT_NE(head.find("    <meta name=\"robots\" content=\"noindex\" />\r\n"), std::string::npos);
  // A meta tag with an empty value after "=" is left out.
  EXPECT_EQ(head.find("\"empty\""), std::string::npos);
  // MetaOptions now holds only the date option, so the generator meta disappears.
  EXPECT_EQ(head.find("generator"), std::string::npos);
  EXPECT_NE(head.find("    <base target=\"_blank\" />\r\n"), std::string::npos);
  EXPECT_NE(head.find("    <link rel=\"stylesheet\" type=\"text/css\" href=\"mail.css\" />\r\n"),
            std::string::npos);
  // The date is written with seconds and a +00:00 offset, that is, in UTC.
  EXPECT_TRUE(std::regex_search(head, std::regex("    <meta name=\"date\" content=\"\\d{4}-\\d\\d-"
                                                 "\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00\" />\r\n")));
  // The order of the head: title, metas, head tags, link, style.
  EXPECT_LT(head.find("author"), head.find("date"));
  EXPECT_LT(head.find("date"), head.find("description"));
  EXPECT_LT(head.find("description"), head.find("keywords"));
  EXPECT_LT(head.find("keywords"), head.find("robots"));
  EXPECT_LT(head.find("robots"), head.find("<base"));
  EXPECT_LT(head.find("<base"), head.find("<link"));
  EXPECT_LT(head.find("<link"), head.find("<style"));
  // Even with escaped title and author values, the full page must still be well-formed XML.
  const std::string page = converter.Convert(kHelloRtf);
  const auto check = xmlcheck::Check(page);
  EXPECT_TRUE(check.Ok) << check.Error << " at " << check.Offset << "\n" << page;
}

// OnBeforeConvert gets the converter itself as sender and fires before "Start conversion" is
// logged; OnAfterConvert fires after the conversion.
TEST(RtfxComponent, ConvertCallsHooksAround) {
  TRtfxXHTML converter;
  std::vector<std::string> calls;
  converter.OnBeforeConvert = [&](TRtfxXHTMLBase& sender) {
    EXPECT_EQ(&sender, &converter);
    calls.push_back("before");
  };
  converter.OnAfterConvert = [&](TRtfxXHTMLBase&) { calls.push_back("after"); };
  converter.OnLog = [&](TRtfxXHTMLBase&, TLogLevel, const std::string& text) {
    if (text == "Start conversion") calls.push_back("convert");
  };
  converter.Convert(kHelloRtf);
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "convert", "after"}));
}

// With 1000 bytes of text the handler sees 0, 10, 20 and so on, at least nine reports; allow
// always arrives true, and AbortConversion stays false when no handler clears it.
TEST(RtfxComponent, ProgressIsReportedInTenths) {
  TRtfxXHTML converter;
  std::vector<int> positions;
  converter.OnProgress = [&](TRtfxXHTMLBase&, int position, bool& allow) {
    EXPECT_TRUE(allow);
    positions.push_back(position);
  };
  const std::string rtf = "{\\rtf1 " + std::string(1000, 'x') + "}";
  converter.Convert(rtf);
  ASSERT_GE(positions.size(), 9u);
  for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], int(i) * 10);
  EXPECT_FALSE(converter.AbortConversion);
}

// Clearing allow at 30 sets AbortConversion, and no output file is written at all.
TEST(RtfxComponent, ProgressHandlerStopsTheConversion) {
  TempFolder folder;
  const auto input = std::filesystem::path(folder / "m.rtf");
  const auto output = std::filesystem::path(folder / "m.htm");
  WriteFile(input, "{\\rtf1 " + std::string(1000, 'x') + "}");
  TRtfxXHTML converter;
  converter.OnProgress = [&](TRtfxXHTMLBase&, int position, bool& allow) {
    if (position == 30) allow = false;
  };
  converter.ConvertRTFFile(input.string(), output.string());
  EXPECT_TRUE(converter.AbortConversion);
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The reference to font 9 logs "Font 9 not found"; with DebugMode on, that entry appears as an XML
// comment at paragraph indentation and the page still parses, and with it off no comment appears.
TEST(RtfxComponent, DebugModeMixesLogIntoOutputAsComments) {
  TRtfxXHTML converter;
  converter.DebugMode = true;
  const std::string page = converter.Convert(kHeader + "\\f9 x}");
  EXPECT_NE(page.find("    <!-- Font 9 not found -->\r\n"), std::string::npos);
  EXPECT_TRUE(xmlcheck::Check(page).Ok);
  converter.DebugMode = false;
  EXPECT_EQ(converter.Convert(kHeader + "\\f9 x}").find("<!--"), std::string::npos);
}

// Each test gets its own temporary folder and a fresh converter; In and Out name the RTF input and
// the HTML output inside that folder.
class ConvertFileTest : public ::testing::Test {
 protected:
  std::filesystem::path In() const { return folder_ / "message.rtf"; }
  std::filesystem::path Out() const { return folder_ / "message.htm"; }
  TempFolder folder_;
  TRtfxXHTML converter_;
};

TEST_F(ConvertFileTest, WritesThePageWithCrLfLines) {
  // LF line ends in the RTF file make no difference.
  std::string lf = kHelloRtf;
  // Removing every CR leaves LF-only line ends in the input.
  lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
  WriteFile(In(), lf);
  converter_.ConvertRTFFile(In().string(), Out().string());
  // The file holds the page that Convert would return, followed by one extra CRLF.
  EXPECT_EQ(ReadFile(Out()),
            kPageStart + P(Span(kArial + "font-size:10pt;", "Hello")) + kEmptyP + kPageEnd + kCrLf);
  // No ".tmp" file stays next to the output after a successful write.
  EXPECT_FALSE(std::filesystem::exists(Out().string() + ".tmp"));
}

// A file without an RTF header still creates the output file, and any old content is replaced with
// an empty file.
TEST_F(ConvertFileTest, FileWithoutHeaderGivesEmptyPage) {
  WriteFile(In(), "plain text, not rich text\r\n");
  WriteFile(Out(), "old content");
  converter_.ConvertRTFFile(In().string(), Out().string());
  ASSERT_TRUE(std::filesystem::exists(Out()));
  EXPECT_EQ(ReadFile(Out()), "");
}

// A broken escape costs only itself: the rest of the file is converted.
TEST_F(ConvertFileTest, BrokenEscapeLosesOnlyItself) {
  // "\'zz" carries no hex digits, so only that escape is lost.
  WriteFile(In(), "{\\rtf1 caf\\'zz au lait}");
  WriteFile(Out(), "old content");
  converter_.ConvertRTFFile(In().string(), Out().string());
  EXPECT_NE(ReadFile(Out()).find("caf au lait"), std::string::npos) << ReadFile(Out());
  // After ConvertRTFFile returns, the converter holds neither a reader nor a writer.
  EXPECT_EQ(converter_.Reader(), nullptr);
  EXPECT_EQ(converter_.Writer(), nullptr);
}

// The file is read byte for byte: "\\bin" counts the line breaks its data holds.
TEST_F(ConvertFileTest, BinaryDataKeepsItsLineBreaks) {
  // \bin4 takes the four bytes x, LF, y, z as binary data, so "b" follows directly; the later LF
  // and CRLF are RTF line breaks that add no text, which leaves "abcd".
  WriteFile(In(), "{\\rtf1 a\\bin4 x\nyzb\r\nc\nd}");
  converter_.ConvertRTFFile(In().string(), Out().string());
  EXPECT_NE(ReadFile(Out()).find("      abcd\r\n"), std::string::npos) << ReadFile(Out());
}

TEST_F(ConvertFileTest, MissingInputFails) {
  // Uses try/catch rather than EXPECT_THROW so the message of the error can be checked as well.
  try {
    converter_.ConvertRTFFile(folder_ / "absent.rtf", Out().string());
    FAIL() << "no exception";
  } catch (const ERtfxFileError& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot open file"), std::string::npos);
  }
  // The failed open must not leave an output file behind.
  EXPECT_FALSE(std::filesystem::exists(Out()));
}

TEST_F(ConvertFileTest, UnwritableOutputFails) {
  WriteFile(In(), kHelloRtf);
  // A folder in the output path that does not exist makes the write throw ERtfxFileError.
  EXPECT_THROW(converter_.ConvertRTFFile(In().string(), folder_ / "no/such.htm"), ERtfxFileError);
}

}  // namespace
