// The tests' XML checker must reject what a browser or mail reader would choke on.
#include <gtest/gtest.h>

#include "tests/converter/xml_check.h"

namespace {

struct XmlCase {
  const char* Text;
  bool Fragment;
  bool WellFormed;
};

class XmlCheckTest : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlCheckTest, JudgesWellFormedness) {
  const auto result = xmlcheck::Check(GetParam().Text, GetParam().Fragment);
  EXPECT_EQ(result.Ok, GetParam().WellFormed) << GetParam().Text << ": " << result.Error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlCheckTest,
    ::testing::Values(
        XmlCase{"<!DOCTYPE html PUBLIC \"a\" \"b\">\r\n<html><p a=\"1\" b='2'>x&amp;&eacute;"
                "&#233;&#xE9;<br /></p><!-- c --></html>",
                false, true},
        XmlCase{"<p>\r\n<span style=\r\n \"x\">t</span></p><p></p>", true, true},
        XmlCase{"<html>", false, false},                   // not closed
        XmlCase{"<a><b></a></b>", false, false},           // crossed
        XmlCase{"<a>x < y</a>", false, false},             // raw "<"
        XmlCase{"<a>x & y</a>", false, false},             // raw "&"
        XmlCase{"<a>&bogus;</a>", false, false},           // undeclared entity
        XmlCase{"<a>&#0;</a>", false, false},              // not a character
        XmlCase{"<a>&#55357;</a>", false, false},          // surrogate
        XmlCase{"<a x=1></a>", false, false},              // unquoted
        XmlCase{"<a x=\"1\" x=\"2\"></a>", false, false},  // twice
        XmlCase{"<a x=\"<\"></a>", false, false},          // "<" in value
        XmlCase{"<a x=\"1\"y=\"2\"></a>", false, false},   // no space
        XmlCase{"<a>\x01</a>", false, false},              // control character
        XmlCase{"<a>\x80</a>", false, false},              // not UTF-8
        XmlCase{"<a>]]></a>", false, false},               // CDATA end in text
        XmlCase{"<a><!-- a -- b --></a>", false, false},   // "--" in comment
        XmlCase{"<a></a><b></b>", false, false},           // two roots
        XmlCase{"</p>", true, false},                      // end without start
        XmlCase{"<link rel=stylesheet href=\"x\">", false, false}));

}  // namespace
