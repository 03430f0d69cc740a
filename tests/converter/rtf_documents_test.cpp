// Whole documents as a rich-text editor writes them, converted through files exactly as
// the send step does, compared with their expected pages; and a sweep of generated
// documents whose pages must all be well-formed XML.
#include <gtest/gtest.h>

#include <random>

#include "tests/converter/converter_test_support.h"

using namespace convertertest;

namespace {

// Each case name N in this folder has a source N.rtf and an expected page N.htm.
const std::filesystem::path kData = std::filesystem::path(TORVANE_TEST_DATA) / "rtf";

// Parameterised by the base name of one document pair in kData; the six names are supplied by the
// instantiation below.
class DocumentTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DocumentTest, ConvertsToExpectedPage) {
  // The source is copied into a fresh temporary folder as message.rtf, so the page is written
  // beside the copy and the data folder is only read.
  TempFolder folder;
  const auto base = std::filesystem::path(folder / "message");
  std::filesystem::copy_file(kData / (GetParam() + ".rtf"), base.string() + ".rtf");
  TRtfxXHTML converter;
  // The output is read back in binary mode so that the CRLF line endings the converter writes are
  // compared byte for byte.
  converter.ConvertRTFFile(base.string() + ".rtf", base.string() + ".htm");
  const std::string page = ReadFile(base.string() + ".htm");
  // The comparison is exact, so any change in whitespace, attribute order or the form of an entity
  // fails the case.
  EXPECT_EQ(page, ReadFile(kData / (GetParam() + ".htm")));

  // The page must also parse as XML. ASSERT ends the case here on a parse error, so the element
  // scan only ever sees a parsed result.
  const auto check = xmlcheck::Check(page);
  ASSERT_TRUE(check.Ok) << check.Error << " at " << check.Offset;
  std::string offender;
  EXPECT_TRUE(OnlyConverterElements(check, &offender)) << offender;
  // Every character at or above 0x80 must therefore reach the page as a numeric entity. ASSERT
  // ends the case at the first such byte instead of reporting each one.
  for (char c : page) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "page is not 7-bit";
}

INSTANTIATE_TEST_SUITE_P(EditorDocuments, DocumentTest,
                         ::testing::Values("arial_paragraph", "mixed_runs", "alignment", "bullets",
                                           "special_characters", "unknown_destinations"));

// Text of the special characters document stays inside its spans: no element appears
// beyond those the converter writes, and the script text is still text.
TEST(Documents, TextNeverBecomesMarkup) {
  // Converted from a string rather than through files, with the converter's default settings.
  TRtfxXHTML converter;
  const std::string page = converter.Convert(ReadFile(kData / "special_characters.rtf"));
  const auto check = xmlcheck::Check(page);
  ASSERT_TRUE(check.Ok) << check.Error;
  int spans = 0;
  for (const auto& element : check.Elements) {
    EXPECT_NE(element.Name, "script");
    spans += element.Name == "span" ? 1 : 0;
  }
  // This count depends on the content of special_characters.rtf. Editing that document means
  // updating the number.
  EXPECT_EQ(spans, 4);
  // The script tag from the document must survive as escaped text. The angle brackets become &lt;
  // and &gt; while the double quotes stay literal.
  EXPECT_NE(page.find("&lt;script&gt;alert(\"x\")&lt;/script&gt;"), std::string::npos);
}

// Random documents built from the pieces of real RTF and from hostile ones: each page
// is well-formed XML, or the conversion fails with "ceUnknownCharacter".
TEST(Documents, GeneratedDocumentsGiveWellFormedPages) {
  // The pieces mix valid control words, out-of-range parameters (\cf99, \fs-4, \f7), cut or odd
  // hex and Unicode escapes, raw high and control bytes, stray markup characters, tables with
  // hostile names, and braces. The braces are listed twice so that groups open and close more
  // often than any other piece.
  const std::vector<std::string> pieces = {"{",
                                           "}",
                                           "{",
                                           "}",
                                           "\\b ",
                                           "\\b0 ",
                                           "\\i ",
                                           "\\ul ",
                                           "\\ulnone ",
                                           "\\strike ",
                                           "\\cf1 ",
                                           "\\cf2 ",
                                           "\\cf99 ",
                                           "\\f0 ",
                                           "\\f1 ",
                                           "\\f7 ",
                                           "\\fs20 ",
                                           "\\fs-4 ",
                                           "\\qc ",
                                           "\\qr ",
                                           "\\qj ",
                                           "\\pard ",
                                           "\\plain ",
                                           "\\par ",
                                           "\\par\r\n",
                                           "\\tab ",
                                           "\\row ",
                                           "\\cell ",
                                           "\\bullet ",
                                           "{\\pntext\\'b7\\tab}",
                                           "{\\pntext}",
                                           "\\'e9",
                                           "\\'80",
                                           "\\'3c",
                                           "\\'26",
                                           "\\'22",
                                           "\\'00",
                                           "\\'0d",
                                           "\\u8364?",
                                           "\\u-10179?",
                                           "\\u-8704?",
                                           "\\u0 ",
                                           "\\uc0 ",
                                           "\\uc3 ",
                                           "\\*",
                                           "\\unknown ",
                                           "\\bin3 ",
                                           "\\clwWidth",
                                           "{\\fonttbl{\\f0 A\"r<i>al;}{\\f1 Courier New;}}",
                                           "{\\fonttbl\\f2 X;}",
                                           "{\\colortbl;\\red0\\green0\\blue255;}",
                                           "{\\colortbl\\red999;}",
                                           "<",
                                           ">",
                                           "&",
                                           "\"",
                                           "'",
                                           "]]>",
                                           "--",
                                           "text ",
                                           "\xc3\xa9",
                                           "\xe2\x82",
                                           "\x80",
                                           "\x01",
                                           "\\\\",
                                           "\\{",
                                           "\\}",
                                           "\\",
                                           "\\\r\n",
                                           "\\ldblquote ",
                                           "{\\*\\generator x;}",
                                           "{\\info{\\title t}}",
                                           "{\\stylesheet{\\s0 n;}}",
                                           "\\deff1 ",
                                           "\\super ",
                                           "\\nosupersub "};
  // A fixed seed makes the 3000 documents the same on every run, so a failure printed with its RTF
  // can be reproduced.
  std::mt19937 random(20261212);
  for (int round = 0; round < 3000; ++round) {
    std::string rtf = "{\\rtf1";
    // Each document is "{\rtf1" followed by 1 to 40 random pieces. No closing brace is appended,
    // so many documents leave groups open.
    const int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) rtf += pieces[random() % pieces.size()];
    TRtfxXHTML converter;
    converter.ConvertHyperlinks = true;
    // DebugMode is on in rounds 0, 7, 14 and so on, IncludeDocType in even rounds, and
    // ConvertHyperlinks in every round, so the settings combine in several ways.
    converter.DebugMode = round % 7 == 0;
    converter.IncludeDocType = round % 2 == 0;
    std::string page;
    // The only failure tolerated is an ERtfxConversionError with exactly the message
    // "ceUnknownCharacter". That round then checks no page. Any other exception type escapes and
    // fails the test.
    try {
      page = converter.Convert(rtf);
    } catch (const ERtfxConversionError& error) {
      EXPECT_STREQ(error.what(), "ceUnknownCharacter");
      continue;
    }
    const auto check = xmlcheck::Check(page);
    // The message carries both the generating RTF and the page, so the failing input can be read
    // without rerunning the sweep.
    ASSERT_TRUE(check.Ok) << check.Error << " at " << check.Offset << " for\n"
                          << rtf << "\n\n"
                          << page;
    std::string offender;
    // ASSERT stops the loop at the first bad page instead of repeating the report for later
    // rounds.
    ASSERT_TRUE(OnlyConverterElements(check, &offender)) << offender << " for\n" << rtf;
  }
}

}  // namespace
