// The RTF reader through the converter: each group of known control words and symbols,
// the font and colour tables, hexadecimal and Unicode characters, skipped destinations,
// bullets, and the reader's failures.
#include <gtest/gtest.h>
#include <cctype>
#include <string>
#include <string_view>

#include "compose/converter/rtfx_reader.h"
#include "compose/converter/rtfx_writer.h"
#include "tests/converter/converter_test_support.h"

using namespace convertertest;

namespace {

// One case of ReaderBodyTest. Body is wrapped by ConvertBody between kHeader and a closing brace,
// so it can use fonts 0 and 1 and colours 1 and 2 from that header.
struct BodyCase {
  const char* Name;
  std::string Body;      // RTF after kHeader, before the final "}"
  // The exact output without the page frame, built from the paragraph helpers so the indentation
  // and CRLF endings match.
  std::string Expected;  // XHTML body
};

// Lets gtest print a failing case by its Name instead of dumping the struct's bytes. It is found
// by argument-dependent lookup because it sits in the same namespace as BodyCase.
void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.Name;
}

class ReaderBodyTest : public ::testing::TestWithParam<BodyCase> {};

// Each body case checks three things: the exact output, that the output is well-formed XML, and
// that it uses only the element and attribute names the converter writes.
TEST_P(ReaderBodyTest, ConvertsToExpectedXhtml) {
  const BodyCase& c = GetParam();
  const std::string body = ConvertBody(c.Body);
  EXPECT_EQ(body, c.Expected);
  const auto check = xmlcheck::Check(body, true);
  EXPECT_TRUE(check.Ok) << check.Error << " at " << check.Offset << " in\n" << body;
  std::string offender;
  EXPECT_TRUE(OnlyConverterElements(check, &offender)) << offender;
}

// What one \tab becomes: four non-breaking spaces written as numeric entities, which keeps the
// page 7-bit.
const std::string kTabs = "&#160;&#160;&#160;&#160;";

// A backslash before a line feed, or before CR LF, ends the paragraph, while bare line breaks
// inside text are dropped. Hex escapes below 0x20, 00 included, are removed. In text, ampersand
// and angle brackets are escaped but quotes and apostrophes stay literal. That is why the source
// "&amp;" comes out as "&amp;amp;": the input is text, not markup.
INSTANTIATE_TEST_SUITE_P(
    Characters, ReaderBodyTest,
    ::testing::Values(
        BodyCase{"EscapedBackslashAndBraces", "a\\\\b\\{c\\}", P("a\\b{c}")},
        BodyCase{"TabGivesBlanks", "a\\tab b", P("a" + kTabs + "b")},
        BodyCase{"NonBreakingSpaceAndHyphen", "Dr.\\~Smith\\_Jones",
                 P("Dr.&#160;Smith&#8209;Jones")},
        BodyCase{"OptionalHyphenDropped", "hy\\-phen", P("hyphen")},
        BodyCase{"DoubleQuotes", "\\ldblquote x\\rdblquote ", P("&#8220;x&#8221;")},
        BodyCase{"TypographicCharacters",
                 "isn\\rquote t\\lquote q\\rquote a\\emdash b\\endash c\\emspace d\\enspace e",
                 P("isn&#8217;t&#8216;q&#8217;a&#8212;b&#8211;c&#8195;d&#8194;e")},
        BodyCase{"LineBreakKeepsWordsApart", "one\\line two", P("one<br />two")},
        BodyCase{"BackslashLineFeed", "a\\\nb", P("a") + P("b")},
        BodyCase{"BackslashCarriageReturn", "a\\\r\nb", P("a") + P("b")},
        BodyCase{"LineBreaksInTextIgnored", "a\r\nb\nc\rd", P("abcd")},
        BodyCase{"MarkupCharactersEscaped", "<script>&amp;\"'", P("&lt;script&gt;&amp;amp;\"'")},
        BodyCase{"ControlCharactersDropped", "a\\'01\\'1fb\\'00c", P("abc")}),
    [](const auto& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Properties, ReaderBodyTest,
    ::testing::Values(
        BodyCase{"BoldOnAndOff", "\\b x\\b0 y", P("<b>x</b>y")},
        BodyCase{"BoldTwoEndsBold", "\\b x\\b2 y", P("<b>x</b>y")},
        BodyCase{"ItalicUnderlineStrike", "\\i a\\i0\\ul b\\ulnone\\strike c\\strike0 d",
                 P("<i>a</i><u>b</u><strike>c</strike>d")},
        BodyCase{"UlnoneIgnoresParameter", "\\ul a\\ulnone1 b", P("<u>a</u>b")},
        BodyCase{"WrappingOrder", "\\b\\i\\ul\\strike x",
                 P("<strike><u><i><b>x</b></i></u></strike>")},
        BodyCase{"OddHalfPointsTruncate", "\\fs17 x", P(Span("font-size:8pt;", "x"))},
        BodyCase{"TwelvePointsNeedNoStyle", "\\fs24 x", P("x")},
        BodyCase{"FontFromTable", "\\f1 x", P(Span(kCourier, "x"))},
        BodyCase{"MissingFontIsTimes", "\\f9 x", P("x")},
        BodyCase{"ColourFromTable", "\\cf1 x\\cf0 y", P(Span("color:#ff0000;", "x") + "y")},
        BodyCase{"MissingColourIsBlack", "\\cf7 x", P("x")},
        BodyCase{"StyleOrder", "\\f0\\fs20\\cf1 x",
                 P(Span(kArial + "color:#ff0000;font-size:10pt;", "x"))},
        BodyCase{
            "PlainResetsToDefaultFont", "\\f1\\b\\fs30\\cf1 x\\plain y",
            P(Span(kCourier + "color:#ff0000;font-size:15pt;", "<b>x</b>") + Span(kArial, "y"))},
        BodyCase{"CentredAndRight", "\\qc a\\par\\qr b\\par\\qj c\\par\\ql d",
                 PAlign("center", "a") + PAlign("right", "b") + PAlign("justify", "c") + P("d")},
        BodyCase{"AlignmentCarriesOver", "\\qc a\\par b\\par\\pard c",
                 PAlign("center", "a") + PAlign("center", "b") + P("c")},
        BodyCase{"SuperAndSubscriptDoNotShow", "\\super a\\nosupersub b\\sub c\\up3 d", P("abcd")},
        BodyCase{"IndentsIgnored", "\\li720\\fi-360 x", P("x")},
        BodyCase{"UnicodeWithFallbackSkipped", "\\u8364?x", P("&#8364;x")},
        BodyCase{"NegativeUnicodeIs16Bit", "\\u-4064?", P("&#61472;")},
        BodyCase{"SurrogatePairCombined", "\\u-10179?\\u-8704?", P("&#128512;")},
        BodyCase{"LoneSurrogateReplaced", "\\u-10179?x", P("&#65533;x")},
        BodyCase{"FallbackAsHexSkipped", "\\u8220\\'93x", P("&#8220;x")},
        BodyCase{"FallbackCountFromUc", "\\uc2\\u8364ab c", P("&#8364; c")},
        BodyCase{"NoFallbackWithUcZero", "\\uc0\\u8364 ab", P("&#8364;ab")},
        BodyCase{"UcRestoredAtGroupEnd", "{\\uc0 \\u8364 a}\\u8364 ab", P("&#8364;a&#8364;b")},
        BodyCase{"NonXmlCodePointReplaced", "\\u1 x", P("&#65533;")},
        BodyCase{"UnicodeWithoutParameterIgnored", "\\u x", P("x")},
        BodyCase{"HugeParameterSaturates", "\\fs999999999999999999999 x",
                 P(Span("font-size:1073741823pt;", "x"))}),
    [](const auto& info) { return std::string(info.param.Name); });

// A \par at the end leaves an empty paragraph. In \bin4 the four bytes after the space (backslash,
// two braces, z) are skipped, leaving "ab". A known control word inside a skipped destination ends
// the skipping, and paragraph marks inside \info are ignored. The Windows-1252 cases show \'85 as
// three literal dots and \'81 kept as &#129;.
INSTANTIATE_TEST_SUITE_P(
    Functions, ReaderBodyTest,
    ::testing::Values(
        BodyCase{"ParagraphMark", "a\\par b\\par", P("a") + P("b") + kEmptyP},
        BodyCase{"HexLatin1", "\\'e9\\'c9\\'a0\\'ff", P("&#233;&#201;&#160;&#255;")},
        BodyCase{"HexUpperCaseDigits", "\\'E9", P("&#233;")},
        BodyCase{"HexWindows1252Specials", "\\'82\\'84\\'85\\'89\\'8b\\'93\\'94\\'99\\'9b",
                 P("&#8218;&#8222;...&#8240;&#8249;&#8220;&#8221;&#8482;&#8250;")},
        BodyCase{"HexWindows1252Others", "\\'80\\'91\\'92\\'96\\'97\\'8a\\'81",
                 P("&#8364;&#8216;&#8217;&#8211;&#8212;&#352;&#129;")},
        BodyCase{"SkippedDestination", "{\\*\\unknown text {nested} more}after", P("after")},
        BodyCase{"KnownWordEndsSkipping", "{\\*\\unknown skipped\\b bold}x", P("<b>bold</b>x")},
        BodyCase{"BinaryDataSkipped", "a\\bin4 \\}{zb", P("ab")},
        BodyCase{"BinaryCountPastEnd", "a\\bin99 xyz", P("a")},
        BodyCase{"TableRowWordsIgnored", "\\trowd\\trwWidth200\\clwWidth300\\cellx100 a\\cell",
                 kTableOpen + Td("a") + kTableClose},
        BodyCase{"SkippedWordStopsAtBrace", "{\\b x\\clwWidth3}y", P("<b>x</b>y")},
        BodyCase{"ParagraphMarkOutsideBodyIgnored", "{\\info\\par{\\title t\\par}}x", P("x")}),
    [](const auto& info) { return std::string(info.param.Name); });

// 8-bit text in the code page the document names.
INSTANTIATE_TEST_SUITE_P(
    CodePages, ReaderBodyTest,
    ::testing::Values(BodyCase{"Cyrillic", "\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2",
                               P("&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;")},
                      BodyCase{"MacRoman", "\\mac \\'8a\\'9f\\'a7", P("&#228;&#252;&#223;")},
                      BodyCase{"ShiftJisPairs", "\\ansicpg932 \\'82\\'a0\\'93\\'fa\\'96{\\'7b}",
                               P("&#12354;&#26085;&#26412;")},
                      BodyCase{"Windows1252ByDefault", "\\ansicpg1252 \\'e9", P("&#233;")},
                      BodyCase{"UnknownCodePageKeepsWindows1252", "\\ansicpg99999 \\'e9",
                               P("&#233;")}),
    [](const auto& info) { return std::string(info.param.Name); });

// The text of stylesheet, info, header, footer and picture groups is dropped. A field shows its
// result, and an \fldinst without \* still supplies the link target. Unknown words are dropped
// together with their parameters; \linex is not \line. A group's end restores bold and colour.
// Closing braces beyond those opened undo nothing, so \i still applies after them.
INSTANTIATE_TEST_SUITE_P(
    Destinations, ReaderBodyTest,
    ::testing::Values(
        BodyCase{"StyleSheetDropped", "{\\stylesheet{\\s0 Normal;}{\\s1 Heading;}}x", P("x")},
        BodyCase{"InformationDropped", "{\\info{\\author me}{\\title T}}x", P("x")},
        BodyCase{"HeaderAndFooterDropped", "{\\header hdr}{\\footer ftr}x", P("x")},
        BodyCase{"PictureDropped", "{\\pict\\wmetafile8 0102ab}x", P("x")},
        BodyCase{"FieldResultKept", "{\\field{\\*\\fldinst HYPERLINK}{\\fldrslt link}}x",
                 P("linkx")},
        BodyCase{"FieldInstructionWithoutStarIsTheTarget",
                 "see {\\field{\\fldinst{HYPERLINK \"http://x.example/\"}}{\\fldrslt{\\ul here}}}.",
                 P("see <a href=\"http://x.example/\"><u>here</u></a>.")},
        BodyCase{"UnknownWordsIgnored", "a\\zzz b\\linex c", P("abc")},
        BodyCase{"GroupRestoresAttributes", "{\\b\\cf1 x}y{\\i z}",
                 P(Span("color:#ff0000;", "<b>x</b>") + "y<i>z</i>")},
        BodyCase{"SurplusBracesRestoreNothing", "{\\b x}}}\\i y", P("<b>x</b><i>y</i>")}),
    [](const auto& info) { return std::string(info.param.Name); });

// A pntext group marks a list item, and the bullet or number inside it is never shown. Items form
// ul unless a \pn group with \pndec makes them ol. The \pn group may come after the pntext or
// before it, and it holds until \pard. \bullet outside pntext is only the character &#8226;. An
// item's span gets the item's eight-space indent. A trailing empty pntext adds no item; the list
// closes and an empty paragraph follows.
INSTANTIATE_TEST_SUITE_P(
    Bullets, ReaderBodyTest,
    ::testing::Values(
        BodyCase{"PntextGroupsMakeList",
                 "{\\pntext\\f0\\'b7\\tab}a\\par{\\pntext\\f0\\'b7\\tab}b\\par c",
                 "    <ul>" + kCrLf + "      <li>" + kCrLf + "        a" + kCrLf + "      </li>" +
                     kCrLf + "      <li>" + kCrLf + "        b" + kCrLf + "      </li>" + kCrLf +
                     "    </ul>" + kCrLf + P("c")},
        BodyCase{"BulletWordIsTheBulletCharacter", "\\bullet a\\par b", P("&#8226;a") + P("b")},
        BodyCase{"ItemSpanIndentedEight", "{\\pntext\\'b7}\\fs20 a\\par",
                 "    <ul>" + kCrLf + "      <li>" + kCrLf + "        " +
                     Span("font-size:10pt;", "a", "        ") + kCrLf + "      </li>" + kCrLf +
                     "    </ul>" + kCrLf + kEmptyP},
        BodyCase{"EmptyItemKeepsListClosed", "{\\pntext\\'b7}a\\par{\\pntext\\'b7}",
                 "    <ul>" + kCrLf + "      <li>" + kCrLf + "        a" + kCrLf + "      </li>" +
                     kCrLf + "    </ul>" + kCrLf + kEmptyP},
        // Numbering after the item text (as the editor's RTF writes it) and
        // before it, kept for the following items until \pard.
        BodyCase{"NumberedItemsMakeAnOrderedList",
                 "\\pard{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}a\\par"
                 "\\pard{\\pntext 2.\\tab}{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}b\\par"
                 "\\pard{\\pntext\\'b7\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}c\\par",
                 "    <ol>" + kCrLf + "      <li>" + kCrLf + "        a" + kCrLf + "      </li>" +
                     kCrLf + "      <li>" + kCrLf + "        b" + kCrLf + "      </li>" + kCrLf +
                     "    </ol>" + kCrLf + "    <ul>" + kCrLf + "      <li>" + kCrLf + "        c" +
                     kCrLf + "      </li>" + kCrLf + "    </ul>" + kCrLf + kEmptyP},
        BodyCase{"NumberingBeforeTheTextHoldsUntilPard",
                 "{\\*\\pn\\pnlvlbody\\pndec}{\\pntext 1.\\tab}a\\par"
                 "{\\pntext 2.\\tab}b\\par\\pard c",
                 "    <ol>" + kCrLf + "      <li>" + kCrLf + "        a" + kCrLf + "      </li>" +
                     kCrLf + "      <li>" + kCrLf + "        b" + kCrLf + "      </li>" + kCrLf +
                     "    </ol>" + kCrLf + P("c")}),
    [](const auto& info) { return std::string(info.param.Name); });

// Links: the target is the field's, only for web and mail addresses; colour makes none.
INSTANTIATE_TEST_SUITE_P(
    Links, ReaderBodyTest,
    ::testing::Values(
        BodyCase{"FieldTargetIsTheHref",
                 "{\\field{\\*\\fldinst HYPERLINK \"https://example.org/agenda?id=7&v=2\"}"
                 "{\\fldrslt the agenda page}}",
                 P("<a href=\"https://example.org/agenda?id=7&amp;v=2\">the agenda page</a>")},
        BodyCase{"MailtoTarget",
                 "{\\field{\\*\\fldinst{ HYPERLINK \"mailto:ann@example.org\" }}"
                 "{\\fldrslt{\\ul\\cf2 mail Ann}}}",
                 P("<a href=\"mailto:ann@example.org\">" +
                   Span("color:#0000ff;", "<u>mail Ann</u>") + "</a>")},
        BodyCase{"WwwTargetGetsHttp",
                 "{\\field{\\*\\fldinst HYPERLINK www.example.org/page}{\\fldrslt here}}",
                 P("<a href=\"http://www.example.org/page\">here</a>")},
        BodyCase{"ScriptTargetKeepsTextOnly",
                 "{\\field{\\*\\fldinst HYPERLINK \"javascript:alert(1)\"}{\\fldrslt click}}",
                 P("click")},
        BodyCase{"LocalTargetKeepsTextOnly",
                 "{\\field{\\*\\fldinst HYPERLINK \\\\l \"_Toc1\"}{\\fldrslt chapter}}",
                 P("chapter")},
        BodyCase{"OtherFieldKeepsResult", "{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}} x", P("3 x")},
        BodyCase{"LinkEndsWithItsField",
                 "{\\field{\\*\\fldinst HYPERLINK \"http://a.example/\"}{\\fldrslt{\\plain a}}} b",
                 P("<a href=\"http://a.example/\">" + Span(kArial, "a") + "</a> b")},
        BodyCase{"BlueUnderlineAloneIsNoLink", "\\cf2\\ul see the \\ulnone\\cf0 x",
                 P(Span("color:#0000ff;", "<u>see the </u>") + "x")}),
    [](const auto& info) { return std::string(info.param.Name); });

// Text of real documents: non-breaking characters, hidden text, broken escapes.
INSTANTIATE_TEST_SUITE_P(
    RealText, ReaderBodyTest,
    ::testing::Values(
        BodyCase{"HiddenTextNotShown", "a{\\v hidden\\'e9\\u8364?}b\\v c\\v0 d", P("abd")},
        BodyCase{"PlainEndsHiddenText", "\\v a\\plain b", P(Span(kArial, "b"))},
        BodyCase{"BrokenEscapeSkippedAlone", "a\\'zzb\\'g0c", P("abc")},
        BodyCase{"EscapeBeforeControlWordKeepsLetters", "a\\'\\ul after", P("a<u>after</u>")},
        BodyCase{"EscapeAtGroupEnd", "{a\\'}b", P("ab")}),
    [](const auto& info) { return std::string(info.param.Name); });

// Lists nested and from the list table, and tables.
INSTANTIATE_TEST_SUITE_P(
    Structure, ReaderBodyTest,
    ::testing::Values(
        BodyCase{"NestedBulletsFromTheEditor",
                 "\\pard{\\pntext\\bullet\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\bullet}}\\li360\\ilvl0 "
                 "a\\par"
                 "\\pard{\\pntext\\bullet\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\bullet}}\\li720\\ilvl1 "
                 "b\\par"
                 "\\pard{\\pntext\\bullet\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\bullet}}\\li360\\ilvl0 "
                 "c\\par"
                 "\\pard d",
                 ListTag(1, "<ul>") + Li(1, "a") + ListTag(2, "<ul>") + Li(2, "b") + LiEnd(2) +
                     ListTag(2, "</ul>") + LiEnd(1) + Li(1, "c") + LiEnd(1) + ListTag(1, "</ul>") +
                     P("d")},
        BodyCase{
            "ListTableItemsAsWordWritesThem",
            "{\\listtext\\pard\\plain\\f3 \\'b7\\tab}\\pard\\plain\\fi-360\\li720\\ls1\\ilvl0 "
            "a\\par"
            "{\\listtext\\pard\\plain\\f1 o\\tab}\\pard\\plain\\fi-360\\li1440\\ls1\\ilvl1 b\\par"
            "{\\listtext\\pard\\plain 1.\\tab}\\pard\\plain\\fi-360\\li720\\ls2\\ilvl0 c\\par"
            "{\\listtext\\pard\\plain 2.\\tab}\\pard\\plain\\fi-360\\li720\\ls2\\ilvl0 d\\par"
            "\\pard\\plain e",
            ListTag(1, "<ul>") + Li(1, Span(kArial, "a", "        ")) + ListTag(2, "<ul>") +
                Li(2, Span(kArial, "b", "        ")) + LiEnd(2) + ListTag(2, "</ul>") + LiEnd(1) +
                ListTag(1, "</ul>") + ListTag(1, "<ol>") + Li(1, Span(kArial, "c", "        ")) +
                LiEnd(1) + Li(1, Span(kArial, "d", "        ")) + LiEnd(1) + ListTag(1, "</ol>") +
                P(Span(kArial, "e"))},
        BodyCase{"TableOfTwoRows",
                 "\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\line c\\cell\\row"
                 "\\trowd\\cellx1000\\cellx2000\\pard\\intbl d\\cell\\cell\\row\\pard after",
                 kTableOpen + Td("a") + Td("b<br />c") + kRowBreak + Td("d") + "        <td>" +
                     kCrLf + "          " + kCrLf + "        </td>" + kCrLf + kTableClose +
                     P("after")},
        BodyCase{"CellOfTwoParagraphs", "\\pard\\intbl a\\par b\\cell\\row\\pard x",
                 kTableOpen + "        <td>" + kCrLf + "          a<br />" + kCrLf + "          b" +
                     kCrLf + "        </td>" + kCrLf + kTableClose + P("x")}),
    [](const auto& info) { return std::string(info.param.Name); });

// The font and colour tables in the forms a document may give them.
struct TableCase {
  // Labels the case in test names and in PrintTo.
  const char* Name;
  // A whole document with no kHeader, so each font or colour table form is tested alone.
  std::string Rtf;
  std::string Expected;
};

// Same role as the PrintTo for BodyCase, for the table cases.
void PrintTo(const TableCase& c, std::ostream* os) {
  *os << c.Name;
}

class ReaderTableTest : public ::testing::TestWithParam<TableCase> {};

// Unlike ReaderBodyTest, the RTF is used as given, and element names are not checked.
TEST_P(ReaderTableTest, ConvertsToExpectedXhtml) {
  TRtfxXHTML converter;
  converter.AddOuterHTML = false;
  const std::string body = converter.Convert(GetParam().Rtf);
  EXPECT_EQ(body, GetParam().Expected);
  EXPECT_TRUE(xmlcheck::Check(body, true).Ok) << body;
}

INSTANTIATE_TEST_SUITE_P(
    FontAndColourTables, ReaderTableTest,
    ::testing::Values(
        TableCase{"FontAndColourOfTheSpecimen",
                  "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
                  "\\f0\\cf1 Hi\\par}",
                  P(Span(kArial + "color:#ff0000;", "Hi")) + kEmptyP},
        TableCase{"ColourComponentsTwoHexDigits",
                  "{\\rtf1{\\colortbl\\red15\\green0\\blue171;}\\cf0 x}",
                  P(Span("color:#0f00ab;", "x"))},
        TableCase{"ColourComponentsClamped",
                  "{\\rtf1{\\colortbl\\red300\\green-5\\blue255;}\\cf0 x}",
                  P(Span("color:#ff00ff;", "x"))},
        TableCase{"EmptyColourTableGivesBlack", "{\\rtf1{\\colortbl}\\cf3 x}", P("x")},
        TableCase{"FontNameCutAtSemicolon", "{\\rtf1{\\fonttbl{\\f3\\fnil Tahoma;junk}}\\f3 x}",
                  P(Span("font-family:Tahoma;", "x"))},
        TableCase{"FontAlternativesSkipped",
                  "{\\rtf1{\\fonttbl{\\f0\\froman{\\*\\panose 02020603}{\\*\\falt Tms}"
                  "Times New Roman;}}\\f0 x}",
                  P("x")},
        TableCase{"FontTableWithoutGroups",
                  "{\\rtf1{\\fonttbl\\f0\\fswiss Arial;\\f1\\fmodern Courier New;}\\f1 x}",
                  P(Span(kCourier, "x"))},
        TableCase{"FontNameFromHexIsEscaped", "{\\rtf1{\\fonttbl{\\f0 Ev\"il<b>\\'e9;}}\\f0 x}",
                  P(Span("font-family:Ev&quot;il&lt;b&gt;&#233;;", "x"))},
        TableCase{"DefaultFontFromDeff",
                  "{\\rtf1\\deff1{\\fonttbl{\\f0 Arial;}{\\f1 Courier;}}\\b x\\plain y}",
                  P("<b>x</b>" + Span(kCourier, "y"))},
        TableCase{"EmptyFontTableGivesTimes", "{\\rtf1{\\fonttbl}\\f0\\b x\\plain y}",
                  P("<b>x</b>y")},
        TableCase{"RawUtf8Text", "{\\rtf1 caf\xc3\xa9 \xe2\x82\xac}", P("caf&#233; &#8364;")},
        TableCase{"RawWindows1252Text", "{\\rtf1 caf\xe9 \x80}", P("caf&#233; &#8364;")}),
    [](const auto& info) { return std::string(info.param.Name); });

// Code pages of the fonts' character sets.
INSTANTIATE_TEST_SUITE_P(
    FontCharsets, ReaderTableTest,
    ::testing::Values(
        TableCase{"CyrillicFont",
                  "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}"
                  "{\\f1 \\'cf\\'f0\\'e8}\\'e9}",
                  P(Span(kArial, "&#1055;&#1088;&#1080;") + "&#233;")},
        TableCase{
            "ShiftJisFont",
            "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 \\'82\\'a0\\'93\\'fa}",
            P(Span("font-family:MS Mincho;", "&#12354;&#26085;"))},
        TableCase{"HebrewDefaultFont",
                  "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset177 David;}}\\'f9\\'ec\\'e5\\'ed}",
                  P("&#1513;&#1500;&#1493;&#1501;")},
        TableCase{"AnsiCharsetFollowsTheDocument",
                  "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 Arial;}}\\f0 \\'e9}",
                  P(Span(kArial, "&#1081;"))}),
    [](const auto& info) { return std::string(info.param.Name); });

// Every word of the table reaches its own entry (a word listed twice would reach only the
// first); near misses of known words are unknown.
TEST(RtfReader, EveryWordOfTheTokenTableFindsItsOwnEntry) {
  // FindToken returns a pointer into tokenTable. Comparing addresses rather than words catches a
  // duplicate word, because a lookup of the second copy would return the first entry.
  for (const TTokenDef& entry : tokenTable) EXPECT_EQ(FindToken(entry.Word), &entry) << entry.Word;
  // An empty word, a change of case, a prefix, a longer word and a tab must all miss, so the
  // lookup matches only whole words exactly.
  for (const std::string_view word :
       {"", "B", "Par", "bo", "bold", "pnlvl", "fonttbls", "fieldx", "tabs", "\t"})
    EXPECT_EQ(FindToken(word), nullptr) << word;
}

// The RTF of a group that starts with the control word or symbol `word` and holds "text",
// followed by "x".
std::string GroupStartingWith(const std::string& word) {
  // A word starting with a letter needs a space so that "text" is not read as part of it; a symbol
  // ends after one character. For example, "b" gives "{\b text}x" and "~" gives "{\~text}x".
  const bool letters = std::isalpha(static_cast<unsigned char>(word[0])) != 0;
  return "{\\" + word + (letters ? " " : "") + "text}x";
}

// What each kind of word of the table does to the text of the group it starts: a character
// word puts a character before it, a property keeps it (formatted), a destination takes it
// out of the body (but a field and its result: their text is what the field shows), and a
// font family stays out of the font's name. Functions each act in their own way (the
// Functions cases above).
TEST(RtfReader, EveryWordOfTheTokenTableActsAsItsKind) {
  // The expectation is chosen by each entry's Kind, so a word added to the table is checked
  // without adding a case here.
  for (const TTokenDef& entry : tokenTable) {
    const std::string word(entry.Word);
    switch (entry.Kind) {
      case TRTFKeyType::ktChar: {
        // A character word writes its character before "text", so the body differs from
        // P("textx"), yet "textx" must still appear because the group's end adds nothing between
        // the two.
        const std::string body = ConvertBody(GroupStartingWith(word));
        EXPECT_NE(body, P("textx")) << word;
        EXPECT_NE(body.find("textx"), std::string::npos) << word;
        break;
      }
      case TRTFKeyType::ktProp:
        // A property only has to keep the text; formatting tags may wrap it.
        EXPECT_NE(ConvertBody(GroupStartingWith(word)).find("text"), std::string::npos) << word;
        break;
      case TRTFKeyType::ktDest: {
        // Only field and fldrslt keep their text; every other destination must remove it from the
        // body.
        const bool shown = word == "field" || word == "fldrslt";
        EXPECT_EQ(ConvertBody(GroupStartingWith(word)).find("text") != std::string::npos, shown)
            << word;
        break;
      }
      case TRTFKeyType::ktFamily: {
        // The family word is placed before the name inside a font table, and the span must still
        // read "Foo" alone. The full page is searched with find, so the page frame does not
        // matter.
        TRtfxXHTML converter;
        const std::string page =
            converter.Convert("{\\rtf1{\\fonttbl{\\f0\\" + word + " Foo;}}\\f0 x}");
        EXPECT_NE(page.find(Span("font-family:Foo;", "x")), std::string::npos) << word;
        break;
      }
      case TRTFKeyType::ktFnct:
        // Functions have no common rule and are covered by the Functions cases.
        break;
    }
  }
}

TEST(RtfReader, WarningsForMissingFontAndColour) {
  // The warnings name the missing indices as written in the RTF (7 and 9), and an info line is
  // logged when the reader is created.
  RecordingConverter converter;
  converter.Convert(kHeader + "\\f7\\cf9 x}");
  EXPECT_TRUE(converter.HasLogged(TLogLevel::logWarning, "Font 7 not found"));
  EXPECT_TRUE(converter.HasLogged(TLogLevel::logWarning, "Color 9 not found"));
  EXPECT_TRUE(converter.HasLogged(TLogLevel::logInfo, "RtfxXSReader created"));

  RecordingConverter empty;
  // The empty font table must be reported exactly once, however often fonts are looked up.
  const std::string body = empty.Convert("{\\rtf1{\\fonttbl}x}");
  EXPECT_EQ(empty.CountLogged("Font table is empty"), 1);
}

TEST(RtfReader, FontOptionsOffKeepAttributesOut) {
  // With only opFontColor, the font, size and bold are dropped and the colour span stays. An empty
  // set drops everything, underline and colour included. The same converter is reused, so each
  // Convert call applies the options set at that time.
  TRtfxXHTML converter;
  converter.AddOuterHTML = false;
  converter.FontConversionOptions = {TFontOption::opFontColor};
  EXPECT_EQ(converter.Convert(kHeader + "\\f1\\fs40\\b\\cf1 x}"), P(Span("color:#ff0000;", "x")));
  converter.FontConversionOptions = {};
  EXPECT_EQ(converter.Convert(kHeader + "\\f1\\fs40\\b\\ul\\cf1 x}"), P("x"));
}

// Deep nesting keeps the saved states bounded and the output well formed; each group's
// end restores the formatting it began with, however deep.
TEST(RtfReader, DeepNestingIsBoundedAndRestored) {
  // With 100000 nested bold groups, the conversion must finish, produce one bold run, and leave
  // "y" plain after all the group ends.
  const int depth = 100000;
  std::string rtf = "{\\rtf1 ";
  for (int i = 0; i < depth; ++i) rtf += "{\\b ";
  rtf += "x";
  for (int i = 0; i < depth; ++i) rtf += "}";
  rtf += "y}";

  TRtfxXHTML converter;
  converter.AddOuterHTML = false;
  EXPECT_EQ(converter.Convert(rtf), P("<b>x</b>y"));

  // Each level changes the state: bold on, bold off, and so on; text at each level.
  std::string alternating = "{\\rtf1 ";
  // Alternating \b and \b0 makes every level's state differ from its parent, so equal records
  // cannot be shared. The 2000 groups nested inside the skipped destination must be skipped
  // together with "gone".
  const int levels = 3000;
  for (int i = 0; i < levels; ++i) alternating += i % 2 == 0 ? "{\\b " : "{\\b0 ";
  for (int i = 0; i < levels; ++i) alternating += "}";
  alternating += "{\\*\\skipped ";
  for (int i = 0; i < 2000; ++i) alternating += "{";
  for (int i = 0; i < 2000; ++i) alternating += "}";
  alternating += "gone}after}";
  EXPECT_EQ(converter.Convert(alternating), P("after"));

  // Driving the reader directly exposes its depth and saved-state counters. The reader also keeps
  // its state between calls to convertRTFToHTML.
  TRtfxXHTMLWriter writer(&converter);
  TRtfxXHTMLReader reader(&converter, &writer);
  // 5000 opening braces with no content are all counted as open groups. Nothing changes the state,
  // so every level shares a single saved record.
  reader.convertRTFToHTML(std::string(5000, '{'));
  EXPECT_EQ(reader.GroupDepth(), 5000);
  EXPECT_EQ(reader.SavedGroupCount(), 1u);  // equal states share one record
}

TEST(RtfReader, DestinationSetsDocumentGroup) {
  // The reader keeps its state across convertRTFToHTML calls, so the input can stop inside a group
  // and the state can be inspected there.
  TRtfxXHTML converter;
  TRtfxXHTMLWriter writer(&converter);
  TRtfxXHTMLReader reader(&converter, &writer);
  // The colour table is left open. Entry 0 comes from the empty slot before the first ';' and
  // reads "#000000". Entry 1 is components 1, 2 and 3, each as two hex digits.
  reader.convertRTFToHTML("{\\rtf1{\\colortbl;\\red1\\green2\\blue3;");
  EXPECT_EQ(reader.DocumentGroup(), TDocumentGroup::dgColorTable);
  ASSERT_EQ(reader.ColorTable().size(), 2u);
  EXPECT_EQ(reader.ColorTable()[0], "#000000");
  EXPECT_EQ(reader.ColorTable()[1], "#010203");
  // Closing the table and opening a \* group of an unknown word switches the reader to skipping.
  // The next closing brace returns it to normal, and the document group back to the body.
  reader.convertRTFToHTML("}{\\*\\foo");
  EXPECT_EQ(reader.DestState(), TDestState::dsSkipping);
  reader.convertRTFToHTML("}");
  EXPECT_EQ(reader.DestState(), TDestState::dsNormal);
  EXPECT_EQ(reader.DocumentGroup(), TDocumentGroup::dgBody);
}

}  // namespace
