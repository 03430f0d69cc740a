// Text escaped for HTML and XML: the three markup characters always, the double quote only
// inside attribute values, every other byte as it is.
#include "text/markup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Markup, EscapesTheMarkupCharactersAndQuotesOnlyInAttributes) {
  struct Case {
    std::string_view text;
    bool quotes;
    std::string_view escaped;
  };
  const Case cases[] = {
      {"", false, ""},
      {"plain text", false, "plain text"},
      {"a & b < c > d", false, "a &amp; b &lt; c &gt; d"},
      {"&amp;", false, "&amp;amp;"},
      {"say \"hi\"", false, "say \"hi\""},
      {"say \"hi\"", true, "say &quot;hi&quot;"},
      {"it's", true, "it's"},
      {"<a href=\"x\">", true, "&lt;a href=&quot;x&quot;&gt;"},
      // Bytes above 127 and control characters are the caller's to judge.
      {"\xC3\xA9\t\n\x01", false, "\xC3\xA9\t\n\x01"},
  };
  for (const Case& c : cases) {
    std::string out = "[";
    AppendMarkupEscaped(out, c.text, c.quotes);
    EXPECT_EQ(out, "[" + std::string(c.escaped)) << c.text;
  }
}

}  // namespace
