// Text as 7-bit XML content: what the writer puts into element text and attribute values.
#include "compose/converter/rtfx_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case appends to "[" to prove AppendXmlText appends. Quotes are escaped only in attributes;
// tab, CR and LF stay raw in text but become references in attributes; other C0 controls are
// dropped while DEL passes; valid UTF-8 gives one reference per code point; any other high byte is
// referenced as Windows-1252.
TEST(XmlText, EscapesMarkupDropsForbiddenControlsAndReferencesEveryHighCharacter) {
  struct Case {
    const char* why;
    std::string_view text;
    bool attribute;
    std::string_view xml;
  };
  const Case cases[] = {
      {"plain", "Arial Narrow", true, "Arial Narrow"},
      {"markup", "a & <b>", false, "a &amp; &lt;b&gt;"},
      {"quote in text", "\"x\"", false, "\"x\""},
      {"quote in attribute", "\"x\"", true, "&quot;x&quot;"},
      {"line breaks in text", "a\tb\r\nc", false, "a\tb\r\nc"},
      {"line breaks in attribute", "a\tb\r\nc", true, "a&#9;b&#13;&#10;c"},
      {"other controls",
       "a\x01\x1F"
       "b\x7F",
       false, "ab\x7F"},
      {"UTF-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", false, "caf&#233; &#128512;"},
      {"Windows-1252", "caf\xE9 \x80", false, "caf&#233; &#8364;"},
      // No UTF-8: each byte is read as Windows-1252 on its own.
      {"surrogate", "\xED\xA0\x80", false, "&#237;&#160;&#8364;"},
      {"overlong", "\xC0\xAF", false, "&#192;&#175;"},
  };
  for (const Case& c : cases) {
    std::string out = "[";
    rtfx::AppendXmlText(out, c.text, c.attribute);
    EXPECT_EQ(out, "[" + std::string(c.xml)) << c.why;
  }
}

// Valid UTF-8 is kept and every other high byte is recoded from Windows-1252; an encoded surrogate
// is not valid UTF-8, so it is recoded byte by byte.
TEST(XmlText, MixedBytesBecomeUtf8) {
  EXPECT_EQ(rtfx::ToUtf8("caf\xC3\xA9 caf\xE9"), "caf\xC3\xA9 caf\xC3\xA9");
  EXPECT_EQ(rtfx::ToUtf8("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xE2\x82\xAC");
}

}  // namespace
