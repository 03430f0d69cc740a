// Rich text written from a text document: what "save as rich text" stores and what the send
// step hands to the RTF-to-XHTML converter.
#include <gtest/gtest.h>

#include <QFont>
#include <QTextCursor>
#include <QTextDocument>

#include "compose/converter/rtfx_component.h"
#include "platform/rtf.h"

namespace {

TEST(DocumentToRtfTest, FormattingEscapesAndNonAscii) {
  QTextDocument document;
  document.setDefaultFont(QFont("DejaVu Sans", 10));
  document.setHtml(
      QString::fromUtf8("<p>Plain {braces} and \\backslash</p>"
                        "<p align=\"center\"><b>bold</b> <i>italic</i> <u>under</u> "
                        "<span style=\"color:#ff0000\">red</span></p>"
                        "<p>Gr\xC3\xBC\xC3\x9F"
                        "e \xE2\x82\xAC</p>"));
  const std::string rtf = DocumentToRtf(document);
  EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi", 0), 0u) << rtf;
  EXPECT_NE(rtf.find("Plain \\{braces\\} and \\\\backslash"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\qc"), std::string::npos);
  EXPECT_NE(rtf.find("\\b bold}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\i italic}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\ul under}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\red255\\green0\\blue0;"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("Gr\\u252?\\u223?e \\u8364?"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("{\\fonttbl{\\f0\\fnil DejaVu Sans;}"), std::string::npos) << rtf;
  // Braces balance, so every reader can take the document apart.
  int depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
    } else if (rtf[i] == '{') {
      ++depth;
    } else if (rtf[i] == '}') {
      --depth;
      ASSERT_GE(depth, 0);
    }
  }
  EXPECT_EQ(depth, 0);
}

// What the editor holds reaches the XHTML body: a line break inside a paragraph stays a
// break, and a no-break space, typographic quotes and the euro sign keep their characters.
TEST(DocumentToRtfTest, ConverterKeepsBreaksAndCharacters) {
  QTextDocument document;
  document.setDefaultFont(QFont("DejaVu Sans", 10));
  QTextCursor cursor(&document);
  cursor.insertText(QString::fromUtf8("first line"));
  cursor.insertText(QString(QChar(0x2028)));
  cursor.insertText(
      QString::fromUtf8("second\xC2\xA0line \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC"));

  TRtfxXHTML converter;
  const std::string page = converter.Convert(DocumentToRtf(document));
  const std::size_t first = page.find("first line");
  const std::size_t second = page.find("second");
  ASSERT_NE(first, std::string::npos) << page;
  ASSERT_NE(second, std::string::npos) << page;
  EXPECT_EQ(page.find("first linesecond"), std::string::npos) << page;
  EXPECT_NE(page.find("&#160;line"), std::string::npos) << page;
  EXPECT_NE(page.find("&#8220;quoted&#8221;"), std::string::npos) << page;
  EXPECT_NE(page.find("&#8364;"), std::string::npos) << page;
}

// Lists and links survive the way to the sent XHTML (and a saved .rtf loaded again): list
// items become <ul>/<li>, a link keeps its visible text.
TEST(DocumentToRtfTest, ListsAndLinksReachTheConverter) {
  QTextDocument document;
  document.setDefaultFont(QFont("DejaVu Sans", 10));
  document.setHtml(
      "<p>Before</p><ul><li>apples</li><li>pears</li></ul>"
      "<ol><li>first</li><li>second</li></ol>"
      "<p>See <a href=\"http://example.org/\">the site</a> now</p>");
  const std::string rtf = DocumentToRtf(document);
  EXPECT_NE(rtf.find("{\\pntext\\bullet\\tab}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("{\\pntext 2.\\tab}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("HYPERLINK \"http://example.org/\""), std::string::npos) << rtf;

  TRtfxXHTML converter;
  const std::string page = converter.Convert(rtf);
  const std::size_t list = page.find("<ul>");
  ASSERT_NE(list, std::string::npos) << page;
  EXPECT_LT(page.find("Before"), list);
  int items = 0;
  for (std::size_t at = page.find("<li>"); at != std::string::npos; at = page.find("<li>", at + 1))
    ++items;
  EXPECT_EQ(items, 4) << page;
  EXPECT_LT(page.find("apples"), page.find("</ul>")) << page;
  EXPECT_NE(page.find("the site"), std::string::npos) << page;
  EXPECT_EQ(page.find("HYPERLINK"), std::string::npos) << page;
  EXPECT_EQ(page.find("2.&nbsp;"), std::string::npos) << page;
  EXPECT_NE(page.find("<a href=\"http://example.org/\">"), std::string::npos) << page;
}

// The converter's view of what the editor writes: a nested list nested, a table a table,
// a link's target with a double quote in it still whole.
TEST(DocumentToRtfTest, NestedListsTablesAndQuotedTargetsReachTheConverter) {
  QTextDocument document;
  document.setHtml(
      "<ul><li>outer<ul><li>inner</li></ul></li><li>second</li></ul>"
      "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>"
      "<p><a href='http://example.org/?q=\"x\"'>quoted</a></p>");
  const std::string rtf = DocumentToRtf(document);
  EXPECT_NE(rtf.find("\\ilvl1"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\intbl"), std::string::npos) << rtf;

  TRtfxXHTML converter;
  converter.AddOuterHTML = false;
  std::string page = converter.Convert(rtf);
  // Without blanks and spans, the structure alone.
  std::string bare;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page.compare(i, 5, "<span") == 0) {
      i = page.find('>', i);
      continue;
    }
    if (page.compare(i, 7, "</span>") == 0) {
      i += 6;
      continue;
    }
    if (static_cast<unsigned char>(page[i]) > ' ') bare += page[i];
  }
  EXPECT_NE(bare.find("<ul><li>outer<ul><li>inner</li></ul></li><li>second</li></ul>"),
            std::string::npos)
      << page;
  EXPECT_NE(bare.find("<tableborder=\"1\"><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td>"
                      "</tr></table>"),
            std::string::npos)
      << page;
  EXPECT_NE(bare.find("<ahref=\"http://example.org/?q=%22x%22\"><u>quoted</u></a>"),
            std::string::npos)
      << page;
}

}  // namespace
