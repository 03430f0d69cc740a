// The writer and its document model: escaping, runs and their wrapping, paragraphs and
// lists, and the plain output formats.
#include <gtest/gtest.h>

#include "compose/converter/rtfx_writer.h"
#include "tests/converter/converter_test_support.h"

using namespace convertertest;

namespace {

// Add feeds text to the writer byte by byte as unsigned values; Render prints the document in the
// converter's current output format; Recreate builds a fresh writer, which tests call after
// changing converter settings.
class WriterTest : public ::testing::Test {
 protected:
  void Add(const std::string& text) {
    for (char c : text) writer_->AddChar(static_cast<unsigned char>(c));
  }
  std::string Render() { return writer_->Document().toString(converter_.OutputFormat); }
  void Recreate() { writer_ = std::make_unique<TRtfxXHTMLWriter>(&converter_); }

  RecordingConverter converter_;
  // converter_ is declared first, so it is built before the writer that points to it and destroyed
  // after it.
  std::unique_ptr<TRtfxXHTMLWriter> writer_ = std::make_unique<TRtfxXHTMLWriter>(&converter_);
};

TEST_F(WriterTest, EscapesMarkupCharacters) {
  Add("a & b < c > d \"e\"");
  // Double quotes stay literal in element text.
  EXPECT_EQ(Render(), P("a &amp; b &lt; c &gt; d \"e\""));
}

// Black is never written as a colour; italic wraps bold inside the span, and the style attribute
// starts on a new, indented line.
TEST_F(WriterTest, BoldItalicRunInArialTenPoint) {
  writer_->SetFontName("Arial,Helvetica,sans-serif");
  writer_->SetFontColor("#000000");
  writer_->SetFontSize(10);
  writer_->SetFontStyle({TFontStyle::fsBold, TFontStyle::fsItalic});
  Add("text");
  EXPECT_EQ(Render(), P("<span style=\r\n      \"font-family:Arial,Helvetica,sans-serif;"
                        "font-size:10pt;\"><i><b>text</b></i></span>"));
}

// "Times,serif" in black counts as the default look, so the text needs no span.
TEST_F(WriterTest, TimesAndBlackNeedNoStyle) {
  writer_->SetFontName("Times,serif");
  writer_->SetFontColor("#000000");
  Add("x");
  EXPECT_EQ(Render(), P("x"));
}

// Bold inside the link starts a new run, yet both linked runs share one anchor whose target has &
// and " escaped; with ConvertHyperlinks off the text stays but no anchor is written, and an empty
// link ends it.
TEST_F(WriterTest, LinkedRunsShareOneAnchorWithTheTargetEscaped) {
  for (const bool convert : {true, false}) {
    converter_.ConvertHyperlinks = convert;
    Recreate();
    Add("see ");
    writer_->SetLink("http://example.org/?a=1&b=\"2\"");
    Add("the ");
    writer_->SetFontStyle({TFontStyle::fsBold});
    Add("page");
    writer_->SetFontStyle({});
    writer_->SetLink("");
    Add(".");
    const std::string inner = "the <b>page</b>";
    EXPECT_EQ(Render(), P("see " +
                          (convert ? "<a href=\"http://example.org/?a=1&amp;b=&quot;2&quot;\">" +
                                         inner + "</a>"
                                   : inner) +
                          "."))
        << convert;
    EXPECT_TRUE(xmlcheck::Check(Render(), true).Ok);
  }
}

// Blue, underlined text alone makes no anchor; only SetLink does.
TEST_F(WriterTest, ColourAndUnderlineMakeNoLink) {
  writer_->SetFontColor("#0000ff");
  writer_->SetFontStyle({TFontStyle::fsUnderline});
  Add("see the ");
  EXPECT_EQ(Render().find("<a "), std::string::npos);
}

// The hook can rewrite the target or clear it, and a cleared target leaves the text without an
// anchor.
TEST_F(WriterTest, HyperlinkHookDecidesTheTarget) {
  converter_.OnHyperlink = [](TRtfxXHTMLBase&, std::string& link) {
    link = link == "http://a.example/" ? "" : link + "#x";
  };
  writer_->SetLink("http://a.example/");
  Add("a");
  writer_->SetLink("http://b.example/");
  Add("b");
  EXPECT_EQ(Render(), P("a<a href=\"http://b.example/#x\">b</a>"));
}

TEST_F(WriterTest, BulletParagraphsFormOneList) {
  // As the reader does for a bullet group at the start of each paragraph: the bullet is
  // stored in the paragraph, then the writer's numbering is restored at the group's end.
  for (const char* item : {"one", "two"}) {
    // Consecutive bullet paragraphs join one ul, even though the writer's own numbering is
    // restored after each bullet is set.
    const TParagraphProperties saved = writer_->GetParagraphProperties();
    writer_->SetNumbering(TNumberingStyle::nsBullet);
    writer_->SetParagraphProperties(saved);
    Add(item);
    writer_->AddPar();
  }
  Add("after");
  EXPECT_EQ(Render(),
            "    <ul>\r\n      <li>\r\n        one\r\n      </li>\r\n"
            "      <li>\r\n        two\r\n      </li>\r\n    </ul>\r\n" +
                P("after"));
}

// AddPar closes both the li and the ul; numbering is not carried into the next paragraph, which is
// a plain p.
TEST_F(WriterTest, AddParEndsTheItemAndStartsAPlainParagraph) {
  writer_->SetNumbering(TNumberingStyle::nsBullet);
  Add("x");
  writer_->AddPar();
  Add("y");
  EXPECT_EQ(Render(), ListTag(1, "<ul>") + Li(1, "x") + LiEnd(1) + ListTag(1, "</ul>") + P("y"));
}

TEST_F(WriterTest, EmptyBulletParagraphsNeverLeaveListOpen) {
  // item, empty item, item, empty item at the end
  for (const char* text : {"a", "", "b", ""}) {
    writer_->SetNumbering(TNumberingStyle::nsBullet);
    Add(text);
    writer_->AddChar('\n');
  }
  // Each empty bullet paragraph renders as an empty p, not as an empty li, so the list closes
  // before it and reopens for "b"; the last newline leaves one more empty paragraph at the end.
  const std::string out = Render();
  const auto check = xmlcheck::Check(out, true);
  EXPECT_TRUE(check.Ok) << check.Error << "\n" << out;
  const std::string item_a = "    <ul>\r\n      <li>\r\n        a\r\n      </li>\r\n    </ul>\r\n";
  const std::string item_b = "    <ul>\r\n      <li>\r\n        b\r\n      </li>\r\n    </ul>\r\n";
  EXPECT_EQ(out, item_a + kEmptyP + item_b + kEmptyP + kEmptyP);
}

// A tab becomes four no-break-space references, while a paragraph holding only blanks renders as
// empty.
TEST_F(WriterTest, TabsAreContentBlanksAreNot) {
  Add("\t");
  writer_->AddChar('\n');
  Add("   ");
  EXPECT_EQ(Render(), P("&#160;&#160;&#160;&#160;") + kEmptyP);
}

// Two colour changes with no text between them leave one run, which carries the last colour.
TEST_F(WriterTest, ColourChangedTwiceBeforeTextKeepsOneRun) {
  writer_->SetFontColor("#ff0000");
  writer_->SetFontColor("#00ff00");
  Add("x");
  ASSERT_EQ(writer_->Document().getPar()->Runs().size(), 1u);
  EXPECT_EQ(Render(), P(Span("color:#00ff00;", "x")));
}

// Each attribute change after text opens a new run, so a, b and c give three runs.
TEST_F(WriterTest, AttributeChangeAfterTextStartsRun) {
  Add("a");
  writer_->SetFontStyle({TFontStyle::fsBold});
  Add("b");
  writer_->SetFontStyle({});
  Add("c");
  EXPECT_EQ(writer_->Document().getPar()->Runs().size(), 3u);
  EXPECT_EQ(Render(), P("a<b>b</b>c"));
}

// Alignment and font size carry over into the paragraph that the newline starts.
TEST_F(WriterTest, NewParagraphTakesCurrentAttributes) {
  writer_->SetAlignment(TParagraphAlignment::paRightJustify);
  writer_->SetFontSize(20);
  Add("a");
  writer_->AddChar('\n');
  Add("b");
  EXPECT_EQ(Render(), PAlign("right", Span("font-size:20pt;", "a")) +
                          PAlign("right", Span("font-size:20pt;", "b")));
}

// The character reset returns to the default font name set before, 12 points, no style and black;
// the paragraph reset returns to left alignment.
TEST_F(WriterTest, ResetsGoBackToDefaults) {
  writer_->SetDefaultFontName("Courier,monospace");
  writer_->SetFontStyle({TFontStyle::fsBold});
  writer_->SetFontSize(8);
  writer_->SetAlignment(TParagraphAlignment::paCenter);
  writer_->ResetCharacterAttributes();
  writer_->ResetParagraphAttributes();
  EXPECT_EQ(writer_->GetFontName(), "Courier,monospace");
  EXPECT_EQ(writer_->GetFontSize(), 12);
  EXPECT_TRUE(writer_->GetFontStyle().Empty());
  EXPECT_EQ(writer_->GetFontColor(), "#000000");
  EXPECT_EQ(writer_->GetAlignment(), TParagraphAlignment::paLeftJustify);
}

// Only the writer's state changes; the paragraph already open keeps its left alignment.
TEST_F(WriterTest, SetParagraphPropertiesDoesNotTouchTheDocument) {
  TParagraphProperties centred;
  centred.Alignment = TParagraphAlignment::paCenter;
  writer_->SetParagraphProperties(centred);
  Add("x");
  EXPECT_EQ(writer_->GetAlignment(), TParagraphAlignment::paCenter);
  EXPECT_EQ(Render(), P("x"));
}

// Surrogates, negative values and values above 0x10FFFF all become 65533.
TEST_F(WriterTest, UnicodeBecomesCharacterReference) {
  writer_->AddUnicode(8364);
  writer_->AddUnicode(0xD800);
  writer_->AddUnicode(-5);
  writer_->AddUnicode(0x110000);
  EXPECT_EQ(Render(), P("&#8364;&#65533;&#65533;&#65533;"));
}

// Every byte from 160 to 255 becomes a numeric reference, so the whole output stays 7-bit.
TEST_F(WriterTest, Latin1BytesBecomeEntities) {
  for (int c = 160; c <= 255; ++c) writer_->AddChar(static_cast<unsigned char>(c));
  const std::string out = Render();
  EXPECT_NE(out.find("&#160;&#161;"), std::string::npos);
  EXPECT_NE(out.find("&#169;"), std::string::npos);
  EXPECT_NE(out.find("&#233;"), std::string::npos);
  EXPECT_NE(out.find("&#254;&#255;"), std::string::npos);
  EXPECT_TRUE(xmlcheck::Check(out, true).Ok);
  for (char c : out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// The HTML text format drops paragraph and style markup, leaves & raw, recodes the Windows-1252
// byte as UTF-8, and ends each line with <br /> and CRLF.
TEST_F(WriterTest, HtmlTextKeepsAmpersandAndBreaksLines) {
  converter_.OutputFormat = TOutputFormat::ofHTMLText;
  Recreate();
  writer_->SetAlignment(TParagraphAlignment::paCenter);
  writer_->SetFontStyle({TFontStyle::fsBold});
  Add("a & b\xe9");
  writer_->AddChar('\n');
  Add("c");
  EXPECT_EQ(Render(), "a & b\xc3\xa9<br />\r\nc<br />\r\n");
}

// The ASCII text format escapes nothing, writes UTF-8 and ends with CRLF.
TEST_F(WriterTest, AsciiTextIsUtf8) {
  converter_.OutputFormat = TOutputFormat::ofASCIIText;
  Recreate();
  Add("x<\x80");
  writer_->AddUnicode(233);
  EXPECT_EQ(Render(), "x<\xe2\x82\xac\xc3\xa9\r\n");
}

// Quotes and markup in the font name and colour must not break out of the style attribute: the
// output parses, holds only a p and a span, and the span has exactly one attribute.
TEST_F(WriterTest, StyleValuesAreEscaped) {
  writer_->SetFontName("A\"B<C&D");
  writer_->SetFontColor("red\" onclick=\"x");
  Add("x");
  const std::string out = Render();
  const auto check = xmlcheck::Check(out, true);
  ASSERT_TRUE(check.Ok) << check.Error;
  std::string offender;
  EXPECT_TRUE(OnlyConverterElements(check, &offender)) << offender;
  ASSERT_EQ(check.Elements.size(), 2u);  // p, span
  EXPECT_EQ(check.Elements[1].Attributes.size(), 1u);
}

TEST_F(WriterTest, LogsItsCreation) {
  // Building the writer also logs the creation of its document.
  EXPECT_TRUE(converter_.HasLogged(TLogLevel::logInfo, "TRtfxXHTMLWriter created"));
  EXPECT_TRUE(converter_.HasLogged(TLogLevel::logInfo, "RtfxXSDocument created"));
}

// prevPar and nextPar return nullptr at either end of the document; Initialize drops all
// paragraphs and text, leaving one empty paragraph.
TEST(XhtmlDocument, NeighboursAndInitialize) {
  TRtfxXHTML converter;
  TRtfxXHTMLDocument document(&converter);
  TDocPara* first = document.getPar();
  document.addPar();
  TDocPara* second = document.getPar();
  EXPECT_EQ(document.prevPar(first), nullptr);
  EXPECT_EQ(document.nextPar(first), second);
  EXPECT_EQ(document.prevPar(second), first);
  EXPECT_EQ(document.nextPar(second), nullptr);
  document.add("x");
  document.Initialize();
  EXPECT_EQ(document.ParagraphCount(), 1u);
  EXPECT_EQ(document.toString(TOutputFormat::ofXHTML), kEmptyP);
}

}  // namespace
