// Media types, disposition types and parameters of MIME header values, the RFC 2231 forms
// included.
#include <gtest/gtest.h>

#include <string>

#include "mail/mx_mime_parameters.h"

TEST(MimeParameters, MediaAndDispositionTypes) {
  EXPECT_EQ(MimeMediaType(" Text/HTML ; charset=x"), "text/html");
  EXPECT_EQ(MimeMediaType("image / gif"), "image/gif");
  EXPECT_EQ(MimeMediaType("text"), "");
  EXPECT_EQ(MimeMediaType("/plain"), "");
  EXPECT_EQ(MimeMediaType(""), "");
  EXPECT_EQ(MimeDispositionType(" ATTACHMENT ;filename=a"), "attachment");
  EXPECT_EQ(MimeDispositionType(""), "");
}

TEST(MimeParameters, Values) {
  struct Case {
    const char* value;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"attachment; filename=\"report.pdf\"", "filename", "report.pdf"},
      {"attachment; FILENAME = report.pdf ; size=10", "filename", "report.pdf"},
      {"attachment; filename=\"a;b \\\"c\\\".txt\"", "filename", "a;b \"c\".txt"},
      {"attachment; filename=\"open", "filename", "open"},
      {"multipart/mixed; boundary= \"padded\"", "boundary", "padded"},
      // A parameter whose name merely ends in the one asked for is another one.
      {"text/plain; x-name=a", "name", ""},
      {"text/plain; name", "name", ""},
      {"attachment", "filename", ""},
      // RFC 2231: charset and language, percent-escapes; preferred over the plain value.
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''%74%6F%C3%BC%72.txt", "filename",
       "to\xC3\xBCr.txt"},
      {"attachment; filename*=iso-8859-1'de'Gr%FC%DFe.txt", "filename",
       "Gr\xC3\xBC\xC3\x9F"
       "e.txt"},
      {"attachment; filename*=''%41%zz", "filename", "A%zz"},
      {"attachment; filename*=no-quotes%41", "filename", "no-quotesA"},
      // Continuations, in any order, escaped or not; a gap ends them.
      {"attachment; filename*1=\" b\"; filename*0=\"a\"", "filename", "a b"},
      {"attachment; filename*0*=UTF-8''%C3%A4; filename*1*=%C3%B6; filename*2=\".x\"", "filename",
       "\xC3\xA4\xC3\xB6.x"},
      {"attachment; filename*0=a; filename*2=c", "filename", "a"},
      // A charset the system does not know: the bytes by the rule for 8-bit text.
      {"attachment; filename*=x-unknown''%E9", "filename", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MimeParameter(c.value, c.name), c.expected) << c.value;
  }
}
