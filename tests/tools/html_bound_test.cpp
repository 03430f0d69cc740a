// The bound on received HTML before it reaches a rich-text view: hostile nesting is
// flattened, large or parser-breaking bodies become their text, ordinary mail is kept.
#include "tools/htmltotxt/html_bound.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/html_nesting.h"

namespace {

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  text.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

std::string Nested(std::string_view open, std::string_view inner, std::string_view close,
                   int depth) {
  return Repeat(open, depth) + std::string(inner) + Repeat(close, depth);
}

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The layout work of the kept tables as the bound weighs it: for each table, the elements
// and texts it holds (itself included) times 2 to the power of its depth.
std::size_t TableWeight(const std::string& html) {
  std::vector<std::pair<int, std::size_t>> open;  // depth, pieces so far
  std::size_t total = 0;
  for (std::size_t i = 0; i < html.size();) {
    const bool tag = html[i] == '<';
    const std::size_t end = tag ? html.find('>', i) : html.find('<', i);
    const std::string_view piece =
        std::string_view(html).substr(i, (end == std::string::npos ? html.size() : end) - i);
    i = end == std::string::npos ? html.size() : end + (tag ? 1 : 0);
    if (piece.rfind("</table", 0) == 0) {
      total += open.back().second << open.back().first;
      open.pop_back();
      continue;
    }
    if (piece.rfind("</", 0) == 0) continue;  // an element counts once
    for (auto& table : open) ++table.second;
    if (piece.rfind("<table", 0) == 0) open.push_back({static_cast<int>(open.size()) + 1, 1});
  }
  return total;
}

TEST(HtmlBoundTest, OrdinaryMailKeepsItsFormatting) {
  std::ifstream in(TORVANE_TEST_DATA "/html/newsletter.htm", std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  ASSERT_FALSE(content.str().empty());
  const TBoundedHtml bounded = BoundHtmlForView(content.str());
  EXPECT_EQ(bounded.Kind, TBoundedHtml::TKind::Formatted);
  EXPECT_FALSE(bounded.Flattened);
  EXPECT_TRUE(MeasureNesting(bounded.Content).Balanced);
  EXPECT_GT(Count(bounded.Content, "<table"), 0u);

  const TBoundedHtml styled = BoundHtmlForView(
      "<style>td > p { color: red } a[title=\"a&b\"]:after { content: \"<\\/style></b>\" "
      "}</style>x");
  EXPECT_NE(
      styled.Content.find(
          "<style>td > p { color: red } a[title=\"a&b\"]:after { content: \"<\\/style><\\/b>\" "
          "}</style>"),
      std::string::npos)
      << styled.Content;
  EXPECT_TRUE(MeasureNesting(styled.Content).Balanced);
  // A style sheet too deep to keep its element is left out: its text would be taken for tags.
  THtmlViewLimits shallow;
  shallow.MaxElementDepth = 3;
  const TBoundedHtml deep_style =
      BoundHtmlForView("<div><div><div><style>x<table><tr><td>y</style>z", shallow);
  EXPECT_EQ(deep_style.Content.find("<table"), std::string::npos) << deep_style.Content;
  EXPECT_TRUE(MeasureNesting(deep_style.Content).Balanced);

  const TBoundedHtml small = BoundHtmlForView(
      "<p class=\"a&quot;b\" on\"x=1>Fish &amp; chips &lt;b&gt; <b>bold</b><br>"
      "<img src=\"data:image/png;base64,AAAA\"><script>alert(1)</script></p>");
  EXPECT_EQ(small.Content,
            "<html><head></head><body><p class=\"a&quot;b\">Fish &amp; chips &lt;b&gt; "
            "<b>bold</b><br><img src=\"data:image/png;base64,AAAA\"></p></body></html>");
}

// Each shape nested far too deep: the text stays, the nesting is cut to its bound.
TEST(HtmlBoundTest, DeepNestingIsFlattened) {
  THtmlViewLimits limits;
  // The parser's deadline is not what is tried here (a loaded machine may take its time).
  limits.ParserMilliseconds = 60000;
  const struct {
    const char* name;
    std::string html;
  } cases[] = {
      {"30 tables (1 KB)", Nested("<table><tr><td>", "deepest", "</td></tr></table>", 30)},
      {"5000 tables", Nested("<table><tr><td>", "deepest", "</td></tr></table>", 5000)},
      {"unclosed tables", Repeat("<table><tr><td>x", 5000) + "deepest"},
      {"lists", Nested("<ul><li>", "deepest", "</li></ul>", 5000)},
      {"quotes", Nested("<blockquote>", "deepest", "</blockquote>", 5000)},
      {"divs", Nested("<div>", "deepest", "</div>", 5000)},
      {"formatting", Repeat("<b><i><u><font size=2>", 3000) + "deepest"},
      {"many tables 8 deep",
       Repeat(Nested("<table><tr><td>", "x", "</td></tr></table>", 8), 2000) + "deepest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TBoundedHtml bounded = BoundHtmlForView(c.html, limits);
    ASSERT_EQ(bounded.Kind, TBoundedHtml::TKind::Formatted);
    EXPECT_TRUE(bounded.Flattened);
    EXPECT_NE(bounded.Content.find("deepest"), std::string::npos);
    const THtmlNesting nesting = MeasureNesting(bounded.Content);
    EXPECT_TRUE(nesting.Balanced);
    EXPECT_LE(nesting.Tables, limits.MaxTableDepth);
    EXPECT_LE(nesting.Lists, limits.MaxListDepth);
    EXPECT_LE(nesting.Quotes, limits.MaxQuoteDepth);
    EXPECT_LE(nesting.Elements, limits.MaxElementDepth);
    // The kept tables together stay within the layout budget: each weighs at least 2.
    EXPECT_LE(Count(bounded.Content, "<table"), limits.TableWeightBudget / 2);
    EXPECT_LE(TableWeight(bounded.Content), limits.TableWeightBudget);
  }
}

TEST(HtmlBoundTest, FlattenedTablesKeepCellsAndRowsApart) {
  THtmlViewLimits limits;
  limits.MaxTableDepth = 1;
  const TBoundedHtml bounded = BoundHtmlForView(
      "<table><tr><td><table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"
      "</td></tr></table>",
      limits);
  EXPECT_NE(bounded.Content.find("<td>a b <br>c <br><br></td>"), std::string::npos)
      << bounded.Content;
}

// Lengths near the limits of the view's numbers (the view's layout never ends with some of
// them) are clamped; ordinary ones pass as they are; nothing outside the body is named.
TEST(HtmlBoundTest, LengthsAreClampedAndOutsideReferencesLeftOut) {
  const struct {
    const char* html;
    const char* kept;    // found in the bounded HTML
    const char* absent;  // not found in it ("" for none)
  } cases[] = {
      {"<p style=\"line-height:99999999px\">x", "style=\"line-height:200px\"", "9999"},
      {"<p style=\"line-height:99999999\">x", "style=\"line-height:10\"", "9999"},
      {"<p style=\"font-size:2147483647px\">x", "style=\"font-size:100px\"", "2147"},
      {"<p style=\"FONT-SIZE:1e9pt\">x", "style=\"FONT-SIZE:75pt\"", "1e9"},
      {"<p style=\"font-size:9999%\">x", "style=\"font-size:625%\"", "9999"},
      {"<p style=\"font:bold 9999px/99999 Arial\">x", "style=\"font:bold 100px/10 Arial\"", ""},
      {"<p style=\"margin:99999999px 5px -99999999px\">x", "style=\"margin:2000px 5px -2000px\"",
       ""},
      {"<p style=\"padding:99999em;text-indent:-.5e7in\">x",
       "style=\"padding:125em;text-indent:-20.83in\"", ""},
      {"<div style=\"width:5000%;height:3000mm\">x", "style=\"width:100%;height:529.17mm\"", ""},
      {"<p style=\"font-size:14px;line-height:20px;margin:0 auto;color:#999999;"
       "font-weight:700\">x",
       "style=\"font-size:14px;line-height:20px;margin:0 auto;color:#999999;font-weight:700\"", ""},
      // The view may read a string or comment otherwise than it looks: numbers there too.
      {"<style>p{content:\"\n;line-height:99999999px\"} /* 1e9px */</style>x",
       "p{content:\"\n;line-height:200px\"} /* 2000px */", "9999"},
      {"<style>td{height:99999999px} h1{font-size:500px}</style>x",
       "td{height:2000px} h1{font-size:100px}", "9999"},
      {"<style>@media (max-width:600px){.a{width:99999px}} a:hover{margin:1e9px}</style>x",
       "@media (max-width:600px){.a{width:2000px}} a:hover{margin:2000px}", ""},
      {"<p style=\"background:url(http://x.example/y.png) #fff\">x",
       "style=\"background:none #fff\"", "x.example"},
      {"<style>@import url(\"/etc/passwd\"); body{background-image:url( 'file:///a' )}</style>x",
       "@import none; body{background-image:none}", "passwd"},
      {"<p style=\"background-image:url('data:image/png;base64,AAAA')\">x",
       "url('data:image/png;base64,AAAA')", ""},
      {"<table><tr><td height=99999999 width=99999999>x", "<td height=\"2000\" width=\"2000\">",
       ""},
      {"<table width=\"150%\"><tr><td width=\" 40% \">x", "<table width=\"100%\">", ""},
      {"<table width=\"40%\"><tr><td width=\"600px\">x", "<td width=\"600\">", ""},
      {"<img height=99999999 width=99999999 src=\"/dev/zero\">",
       "<img height=\"2000\" "
       "width=\"2000\">",
       "/dev/zero"},
      {"<img src=\"http://tracker.example/p.gif\" alt=\"logo\">", "<img alt=\"logo\">", "tracker"},
      {"<img src=\" DATA:image/gif;base64,R0lG\">", "src=\" DATA:image/gif;base64,R0lG\"", ""},
      {"<table cellpadding=99999999 cellspacing=99999 border=99999><tr><td>x",
       "<table cellpadding=\"100\" cellspacing=\"100\" border=\"100\">", ""},
      {"<table><tr><td colspan=99999 rowspan=0>x", "<td colspan=\"64\" rowspan=\"1\">", ""},
      {"<font size=99>a</font><font size=+99>b</font><font size=-99>c</font><font size=3>d",
       "<font size=\"7\">a</font><font size=\"+6\">b</font><font size=\"-6\">c</font>"
       "<font size=\"3\">d",
       ""},
      {"<table width=wide><tr><td>x", "<table>", "wide"},
      {"<ol start=99999999999><li>x", "<ol start=\"1000000\">", ""},
      {"<body background=\"file:///etc/hostname\">x", "<body>", "hostname"},
      {"<head><link rel=stylesheet href=\"/etc/x.css\"><base href=\"file:///\"></head>x",
       "<head></head>", "href"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const TBoundedHtml bounded = BoundHtmlForView(c.html);
    ASSERT_EQ(bounded.Kind, TBoundedHtml::TKind::Formatted);
    EXPECT_NE(bounded.Content.find(c.kept), std::string::npos) << bounded.Content;
    if (c.absent[0] != '\0') {
      EXPECT_EQ(bounded.Content.find(c.absent), std::string::npos) << bounded.Content;
    }
  }
}

// What the view's layout of the kept content would cost is weighed: a table's grid (its
// rows times its widest row) counts most. Over the budget the body is shown as text.
TEST(HtmlBoundTest, LargeTablesAreShownAsText) {
  auto table = [](int rows, int columns, const std::string& first_row) {
    std::string html = "<table>" + first_row;
    for (int r = 0; r < rows; ++r) {
      html += "<tr>";
      for (int c = 0; c < columns; ++c) html += "<td>" + std::to_string(r + c) + "</td>";
      html += "</tr>";
    }
    return html + "</table>";
  };
  const struct {
    const char* name;
    std::string html;
    TBoundedHtml::TKind kind;
  } cases[] = {
      {"2000 rows of 4", table(2000, 4, ""), TBoundedHtml::TKind::Formatted},
      {"4000 rows of 4", table(4000, 4, ""), TBoundedHtml::TKind::TooComplex},
      {"9000 rows of 4", table(9000, 4, ""), TBoundedHtml::TKind::TooComplex},
      {"95 x 400", table(400, 95, ""), TBoundedHtml::TKind::TooComplex},
      {"500 rows of 1", table(500, 1, ""), TBoundedHtml::TKind::Formatted},
      // One row of 64 columns widens every row of the grid.
      {"500 rows, one wide", table(500, 1, "<tr><td colspan=99>wide</td></tr>"),
       TBoundedHtml::TKind::TooComplex},
      {"cells spanning downwards", table(1, 1, "<tr><td rowspan=64>x</td></tr>"),
       TBoundedHtml::TKind::Formatted},
  };
  THtmlViewLimits patient;
  patient.ParserMilliseconds = 60000;  // the parser's deadline is tried elsewhere
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TBoundedHtml bounded = BoundHtmlForView(c.html, patient);
    EXPECT_EQ(bounded.Kind, c.kind);
    if (c.kind == TBoundedHtml::TKind::TooComplex) {
      EXPECT_EQ(bounded.Content.find('<'), std::string::npos);
      EXPECT_NE(bounded.Content.find("399"), std::string::npos);
    }
  }
  // Words and elements count too.
  THtmlViewLimits limits;
  limits.LayoutBudget = 1000;
  EXPECT_EQ(BoundHtmlForView(Repeat("word ", 900), limits).Kind, TBoundedHtml::TKind::Formatted);
  EXPECT_EQ(BoundHtmlForView(Repeat("word ", 1100), limits).Kind, TBoundedHtml::TKind::TooComplex);
  EXPECT_EQ(BoundHtmlForView(Repeat("<b></b>", 1100), limits).Kind,
            TBoundedHtml::TKind::TooComplex);

  // The view matches each selector against each element: style sheets that would cost too
  // much are left out, the rest is kept.
  std::string rules;
  for (int i = 0; i < 2000; ++i) rules += ".c" + std::to_string(i) + ", p.d{color:red}";
  const std::string styled = "<style>" + rules + "</style>" + Repeat("<p>para</p>", 2000);
  const TBoundedHtml sheets_left_out = BoundHtmlForView(styled, patient);
  EXPECT_EQ(sheets_left_out.Kind, TBoundedHtml::TKind::Formatted);
  EXPECT_TRUE(sheets_left_out.Flattened);
  EXPECT_EQ(sheets_left_out.Content.find("<style"), std::string::npos);
  EXPECT_EQ(Count(sheets_left_out.Content, "<p>para</p>"), 2000u);
  const TBoundedHtml few = BoundHtmlForView(
      "<style>" + rules.substr(0, 2000) + "</style>" + Repeat("<p>para</p>", 2000), patient);
  EXPECT_FALSE(few.Flattened);
  EXPECT_NE(few.Content.find("<style"), std::string::npos);
}

TEST(HtmlBoundTest, BodiesOverTheBoundsBecomeText) {
  THtmlViewLimits limits;
  limits.MaxFormattedBytes = 1000;
  limits.MaxTextBytes = 1000;
  const std::string paragraph = "<p>Caf\xc3\xa9 <b>menu</b></p>";
  const TBoundedHtml styled = BoundHtmlForView(
      "<style>td > p { color: red } a[title=\"a&b\"]:after { content: \"<\\/style></b>\" "
      "}</style>x");
  EXPECT_NE(
      styled.Content.find(
          "<style>td > p { color: red } a[title=\"a&b\"]:after { content: \"<\\/style><\\/b>\" "
          "}</style>"),
      std::string::npos)
      << styled.Content;

  const TBoundedHtml small = BoundHtmlForView(Repeat(paragraph, 50), limits);
  EXPECT_EQ(small.Kind, TBoundedHtml::TKind::TooLarge);
  EXPECT_FALSE(small.Cut);
  EXPECT_EQ(small.Content.rfind("Caf\xc3\xa9 menu\r\n", 0), 0u) << small.Content;
  EXPECT_EQ(small.Content.find('<'), std::string::npos);

  const TBoundedHtml large = BoundHtmlForView(Repeat(paragraph, 10000), limits);
  EXPECT_EQ(large.Kind, TBoundedHtml::TKind::TooLarge);
  EXPECT_TRUE(large.Cut);
  EXPECT_LE(large.Content.size(), 1000u);
  EXPECT_GE(large.Content.size(), 990u);

  // A parser that would need more memory, or more time, than it has.
  THtmlViewLimits little_memory;
  little_memory.ParserMemoryBytes = 64 * 1024;
  EXPECT_EQ(BoundHtmlForView(Repeat(paragraph, 2000), little_memory).Kind,
            TBoundedHtml::TKind::TooComplex);
  // Many open list items take the parser time that grows with the square of their number
  // (about half a minute for these); it gives up at its deadline.
  THtmlViewLimits little_time;
  little_time.ParserMilliseconds = 50;
  const TBoundedHtml slow = BoundHtmlForView(Repeat("<ul><li>", 8000) + "last", little_time);
  EXPECT_EQ(slow.Kind, TBoundedHtml::TKind::TooComplex);
  EXPECT_NE(slow.Content.find("last"), std::string::npos);
}

// Shapes that no single length clamp covers, each at a size that held the view for
// seconds or for ever: the layout's own sums (runs without a break opportunity, pictures
// per paragraph, summed height, row width) send them to their text form, while the same
// shapes at an ordinary size stay formatted.
TEST(HtmlBoundTest, WhatLayoutSumsIsBounded) {
  std::string row = "<table><tr>";
  for (int i = 0; i < 20000; ++i) row += "<td width=2000>cell</td>";
  row += "</tr></table>";
  const struct {
    const char* name;
    std::string html;
    bool formatted;
  } cases[] = {
      {"a line without a space", "<p>" + std::string(200000, 'a') + "</p>", false},
      {"an unbroken line with spaces",
       "<div style=\"white-space:pre\">" + Repeat("word ", 60000) + "</div>", false},
      {"a pre line", "<pre>" + Repeat("a b ", 50000) + "</pre>", false},
      {"a long word", "<p>" + std::string(300, 'a') + " and more</p>", true},
      {"40,000 pictures in a paragraph", "<p>" + Repeat("<img width=1 height=1>", 40000), false},
      {"5,000 pictures in a paragraph", "<p>" + Repeat("<img width=1 height=1>", 5000), false},
      {"5,000 pictures in paragraphs of their own", Repeat("<p><img width=1 height=1></p>", 5000),
       true},
      {"margins adding up", Repeat("<p style=\"margin:2000px 0\">x</p>", 4250), false},
      {"margins written with exponents and signs",
       Repeat("<p style=\"margin:1e3px 0 -1e3px\">x</p>", 4250), false},
      {"a few large margins", Repeat("<p style=\"margin:2000px 0\">x</p>", 20), true},
      {"tall lines", "<p style=\"font-size:100px;line-height:10\">" + Repeat("x<br>", 10000),
       false},
      {"large pictures", Repeat("<img width=2000 height=2000>", 30000), false},
      {"pictures sized by width only", Repeat("<img width=2000>", 200), false},
      {"a row of wide cells", row, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TBoundedHtml bounded = BoundHtmlForView(c.html);
    EXPECT_EQ(bounded.Kind == TBoundedHtml::TKind::Formatted, c.formatted);
    if (!c.formatted && c.html.find("cell") != std::string::npos) {
      EXPECT_NE(bounded.Content.find("cell"), std::string::npos);  // not an empty view
    }
  }

  // Style sheets count for every element: a sheet that makes every paragraph tall is left
  // out, and the paragraphs kept.
  const TBoundedHtml sheet =
      BoundHtmlForView("<style>p{margin:2000px 0}</style>" + Repeat("<p>paragraph</p>", 2000));
  EXPECT_EQ(sheet.Kind, TBoundedHtml::TKind::Formatted);
  EXPECT_EQ(sheet.Content.find("2000px"), std::string::npos);
  EXPECT_TRUE(sheet.Flattened);
}

// Tables nested with widths in percent weigh more, so that fewer of them keep their tags.
TEST(HtmlBoundTest, PercentWidthsWeighNestedTablesMore) {
  const std::string fixed =
      Repeat(Nested("<table width=600><tr><td>", "x", "</td></tr></table>", 8), 500);
  const std::string percent =
      Repeat(Nested("<table width=\"100%\"><tr><td>", "x", "</td></tr></table>", 8), 500);
  const TBoundedHtml fixed_bounded = BoundHtmlForView(fixed);
  const TBoundedHtml percent_bounded = BoundHtmlForView(percent);
  ASSERT_EQ(percent_bounded.Kind, TBoundedHtml::TKind::Formatted);
  EXPECT_TRUE(percent_bounded.Flattened);
  EXPECT_LT(Count(percent_bounded.Content, "<table"), Count(fixed_bounded.Content, "<table"));
}

// A plain text's view: one step per character and line, and runs without a break
// opportunity priced by their square, so a long run is broken anywhere and a text over
// the budget is shown in part, cut after a line end.
TEST(HtmlBoundTest, PlainTextIsPlannedByWhatItsLayoutCosts) {
  const auto plan = [](const std::u16string& text) { return PlanTextForView(text); };
  const std::u16string line(200000, u'a');
  TextViewPlan p = plan(line);
  EXPECT_FALSE(p.Cut);
  EXPECT_TRUE(p.BreakAnywhere);
  EXPECT_EQ(p.ShownLength, line.size());

  std::u16string words;
  for (int i = 0; i < 20000; ++i) words += u"word ";
  p = plan(words);
  EXPECT_FALSE(p.Cut);
  EXPECT_FALSE(p.BreakAnywhere);

  const std::u16string huge(5000000, u'a');
  p = plan(huge);
  EXPECT_TRUE(p.Cut);
  EXPECT_TRUE(p.BreakAnywhere);
  EXPECT_LT(p.ShownLength, 400000u);

  std::u16string lines;
  for (int i = 0; i < 200000; ++i) lines += u"line\n";
  p = plan(lines);
  EXPECT_TRUE(p.Cut);
  EXPECT_EQ(lines[p.ShownLength - 1], u'\n');  // after a line end

  const std::u16string empty_lines(1000000, u'\n');
  p = plan(empty_lines);
  EXPECT_TRUE(p.Cut);
  EXPECT_LE(p.ShownLength, TextViewLimits{}.MaxLines);

  // A cut never splits a surrogate pair.
  std::u16string pairs;
  for (int i = 0; i < 300000; ++i) pairs += u"\U0001F600";
  p = plan(pairs);
  EXPECT_TRUE(p.Cut);
  EXPECT_EQ(p.ShownLength % 2, 0u);
}

}  // namespace
