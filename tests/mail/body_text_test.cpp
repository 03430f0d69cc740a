// Mail in every script: charset labels as browsers and mail writers use them, body text
// converted from its declared charset (UTF-16 and UTF-32 included, NULs never ending it),
// 8-bit header text in the message's charset, display names decoded after the address
// list is parsed, and uuencoded parts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mail/mx_body_text.h"
#include "mail/mx_charset.h"
#include "mail/mx_enriched_text.h"
#include "mail/mx_message.h"
#include "tests/mail/message_test_support.h"

using message_test::Fixture;
using message_test::Reader;
using message_test::ReadFile;
using message_test::WireForm;

namespace {

TEST(CharsetLabels, MailAndBrowserLabelsReachAConverter) {
  struct Case {
    const char* label;
    std::string bytes;
    const char* utf8;
  };
  const Case cases[] = {
      {"ks_c_5601-1987", "\xBE\xC8\xB3\xE7", "안녕"},
      {"KS_C_5601-1987", "\xBE\xC8\xB3\xE7", "안녕"},
      {"eucgb2312_cn", "\xC4\xFA\xBA\xC3", "您好"},
      {"x-gbk", "\xC4\xFA\xBA\xC3", "您好"},
      {"gb2312", "\xC4\xFA\xBA\xC3", "您好"},
      {"x-sjis", "\x82\xB1\x82\xF1", "こん"},
      {"x-euc-jp", "\xA4\xB3\xA4\xF3", "こん"},
      {"iso-8859-8-i", "\xF9\xEC\xE5\xED", "שלום"},
      {"x-mac-cyrillic", "\x8F\xF0\xE8", "При"},
      {"unicode-1-1-utf-7", "+BB8EQAQ4-", "При"},
      {"koi8-r", "\xF0\xD2\xC9", "При"},
      {"cp1251", "\xCF\xF0\xE8", "При"},
      {" \"ISO-8859-2\" ", "\xB1\xE6", "ąć"},
      {"big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"iso-2022-jp", "\x1B$B$3$s\x1B(B", "こん"},
      // Undefined bytes of Windows-1252 keep their C1 code, as everywhere in the program.
      {"us-ascii", "caf\xE9\x81", "caf\xC3\xA9\xC2\x81"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(CharsetKnown(c.label)) << c.label;
    EXPECT_EQ(CharsetToUtf8(c.bytes, c.label), c.utf8) << c.label;
  }
  EXPECT_EQ(CharsetConverterName("ks_c_5601-1987"), "CP949");
  EXPECT_EQ(CharsetConverterName("Shift_JIS"), "CP932");
  EXPECT_EQ(CharsetConverterName("no-such-charset"), "");
  EXPECT_FALSE(CharsetKnown("no-such-charset"));
  EXPECT_FALSE(CharsetKnown("utf-8'; rm"));
}

TEST(BodyText, DecodedByCharsetOrByteOrderMarkAndNeverCutAtANul) {
  struct Case {
    const char* why;
    std::string bytes;
    const char* charset;
    std::string utf8;
  };
  const Case cases[] = {
      {"UTF-16 with its mark", std::string("\xFF\xFEH\0i\0\n\0", 8), "utf-16", "Hi\n"},
      {"UTF-16 big-endian by label", std::string("\0H\0i", 4), "UTF-16BE", "Hi"},
      {"UTF-16 by its mark alone", std::string("\xFE\xFF\0H\0i", 6), "", "Hi"},
      {"UTF-32 by its mark", std::string("\xFF\xFE\0\0H\0\0\0", 8), "utf-32", "H"},
      {"a stray NUL is dropped", std::string("before\0after", 12), "utf-8", "beforeafter"},
      {"a UTF-8 mark is not text", "\xEF\xBB\xBFok", "utf-8", "ok"},
      {"no charset: valid UTF-8 stays",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"no charset: else Windows-1252",
       "Gr\xFC\xDF"
       "e",
       "",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"unknown charset: as without one", "\xE9", "x-unknown-thing", "\xC3\xA9"},
      {"declared UTF-8 that is not: replacement", "a\xFF", "utf-8", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyBytesToUtf8(c.bytes, c.charset), c.utf8) << c.why;
}

TEST(BodyText, HtmlReadsItsMetaCharsetAndIsMadeToSayUtf8) {
  const TStringList html = {
      "<html><head><META http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">",
      "</head><body>\xF0\xD2\xC9\xD7\xC5\xD4</body></html>"};
  EXPECT_EQ(HtmlMetaCharset(html[0]), "koi8-r");
  EXPECT_EQ(
      TextLinesToUtf8(html, "", true),
      (TStringList{
          "<html><head><META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
          "</head><body>Привет</body></html>"}));
  // The charset of the part wins over the one the document names.
  const TStringList meta5 = {"<meta charset=\"iso-8859-5\"><p>\xF0\xD2\xC9</p>"};
  EXPECT_EQ(TextLinesToUtf8(meta5, "koi8-r", true),
            TStringList{"<meta charset=\"utf-8\"><p>При</p>"});
  // HTML of ASCII only says UTF-8 too: its file may hold converted text of other parts.
  EXPECT_EQ(TextLinesToUtf8({"<meta charset=koi8-r><p>Hi</p>"}, "koi8-r", true),
            TStringList{"<meta charset=utf-8><p>Hi</p>"});
  EXPECT_EQ(TextLinesToUtf8({"<meta charset=koi8-r>"}, "koi8-r", false),
            TStringList{"<meta charset=koi8-r>"});
  // Lines, empty ones included, keep their places.
  EXPECT_EQ(TextLinesToUtf8({"\xF0", "", ""}, "koi8-r", false), (TStringList{"П", "", ""}));
}

TEST(HeaderText, EightBitTextIsReadInTheMessagesCharsetWhenItFits) {
  EXPECT_EQ(HeaderBytesToUtf8("\xD3\xCA\xBC\xFE", "GB2312"), "邮件");
  // Valid UTF-8 stays UTF-8 whatever the message declares.
  EXPECT_EQ(HeaderBytesToUtf8("\xC3\xA9", "KOI8-R"), "\xC3\xA9");
  // Bytes that do not fit the charset, and charsets that would read ASCII otherwise, fall
  // back to Windows-1252.
  EXPECT_EQ(HeaderBytesToUtf8("\xE9\xFF", "SHIFT_JIS"), "\xC3\xA9\xC3\xBF");
  EXPECT_EQ(HeaderBytesToUtf8("\xE9", "UTF-16"), "\xC3\xA9");
  EXPECT_EQ(HeaderBytesToUtf8("\xE9", ""), "\xC3\xA9");
}

// What the store writes of a message: its text as UTF-8, body first, then each text part.
// As the store does, the message is first written whole (for its digest), which sets its
// ContentType to the writer's own.
std::vector<std::string> StoredTexts(TMxMessage& message) {
  std::ostringstream written;
  message.SaveToStream(written);
  TextToUtf8(message);
  std::vector<std::string> texts;
  auto add = [&](const TStringList& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    if (!text.empty()) texts.push_back(text);
  };
  add(message.Body);
  for (int i = 0; i < message.MessageParts.Count(); ++i) {
    if (auto* text = dynamic_cast<TMxText*>(&message.MessageParts[i])) add(text->Body);
  }
  return texts;
}

struct ScriptCase {
  const char* fixture;
  const char* subject;
  const char* from_name;
  std::vector<std::string> texts;
};

std::ostream& operator<<(std::ostream& out, const ScriptCase& c) {
  return out << c.fixture;
}

class MailInEveryScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(MailInEveryScript, SubjectSenderAndTextReadRight) {
  const ScriptCase& c = GetParam();
  TMxMessage message;
  Reader reader(WireForm(Fixture(c.fixture)));
  reader.Read(message);
  EXPECT_EQ(StoredTexts(message), c.texts);
  // The fields as the store takes them, after the text was converted.
  EXPECT_EQ(message.Subject, c.subject);
  EXPECT_EQ(message.From.Name, c.from_name);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MailInEveryScript,
    ::testing::Values(
        ScriptCase{
            "charset_koi8r.eml", "Привет из Москвы", "Иван Петров", {"Добрый день!\nКак дела?\n"}},
        ScriptCase{
            "charset_x_sjis.eml", "会議の資料", "山田太郎", {"こんにちは。\n資料を送ります。\n"}},
        ScriptCase{"charset_iso2022jp.eml",
                   "お知らせ",
                   "鈴木花子",
                   {"お世話になっております。\n明日の会議は十時からです。\n"}},
        // The subject is raw GB2312 without encoded words.
        ScriptCase{"charset_gb2312.eml", "邮件传输失败！", "王小明", {"您好，\n邮件没有送达。\n"}},
        ScriptCase{"charset_ks_c_5601.eml",
                   "회의 일정",
                   "김철수",
                   {"This is a multi-part message in MIME format.\n\n", "안녕하세요.\n",
                    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                    "charset=utf-8\"></head><body><p>안녕하세요.</p></body></html>\n"}},
        // Three parts in three charsets side by side, none garbling another.
        ScriptCase{"charset_mixed_parts.eml",
                   "Zażółć gęślą jaźń",
                   "Jan Nowak",
                   {"Grüße aus Köln\n", "Zażółć gęślą jaźń\n", "-- \nCafé Müller\n"}},
        // A multipart declares no charset: the raw Big5 subject is read in the charset of
        // its text.
        ScriptCase{
            "charset_big5_raw_subject.eml",
            "會議通知",
            "Chen",
            {"明天上午十點開會。\n", "<html><body><p>明天上午十點開會。</p></body></html>\n"}},
        ScriptCase{"charset_utf16.eml",
                   "Wide text",
                   "Ana",
                   {"Hello, Ωmega\nsecond line\n", "beforeafter\n"}},
        // A message that is one part in a charset that spells ASCII otherwise: its text
        // alone, no empty line before it.
        ScriptCase{
            "single_part_utf16.eml", "Wide single part", "Ana", {"Grüße aus Köln\nzweite Zeile\n"}},
        ScriptCase{"single_part_utf7.eml",
                   "Seven-bit single part",
                   "Ana",
                   {"Grüße aus Köln\nzweite Zeile\n"}}));

// HTML in UTF-16 is stored as UTF-8 and says so, held in memory or kept in a spill file.
TEST(MailInEveryScript, WideHtmlSaysItIsUtf8Now) {
  const std::string text =
      "From: a@example.org\nSubject: wide page\nDate: Sun, 10 Mar 2024 10:00:00 +0000\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Type: text/html; charset=utf-16\nContent-Transfer-Encoding: base64\n\n"
      "//"
      "48AGgAdABtAGwAPgA8AGgAZQBhAGQAPgA8AG0AZQB0AGEAIABoAHQAdABwAC0AZQBxAHUAaQB2\nAD0AIgBDAG8AbgB0"
      "AGUAbgB0AC0AVAB5AHAAZQAiACAAYwBvAG4AdABlAG4AdAA9ACIAdABlAHgA\ndAAvAGgAdABtAGwAOwAgAGMAaABhAH"
      "IAcwBlAHQAPQB1AHQAZgAtADEANgAiAD4APAAvAGgAZQBh\nAGQAPgANAAoAPABiAG8AZAB5AD4APABwAD4AqQNtAGUA"
      "ZwBhADwALwBwAD4APAAvAGIAbwBkAHkA\nPgA8AC8AaAB0AG0AbAA+AA0ACgA=\n--b--\n";
  for (const std::size_t spill_beyond : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(spill_beyond);
    TMxMessage message;
    Reader reader(WireForm(text));
    reader.client.SpillTextBeyond = spill_beyond;
    reader.Read(message);
    ASSERT_EQ(message.MessageParts.Count(), 1);
    auto& part = dynamic_cast<TMxText&>(message.MessageParts[0]);
    EXPECT_EQ(part.BodySpill.Active(), spill_beyond > 0);
    TextToUtf8(message);
    TStringList lines;
    ForEachTextLine(part.Body, part.BodySpill,
                    [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, (TStringList{"<html><head><meta http-equiv=\"Content-Type\" "
                                  "content=\"text/html; charset=utf-8\"></head>",
                                  "<body><p>Ωmega</p></body></html>"}));
  }
}

TEST(EnrichedText, TheCommandsGoAndLineBreaksReadAsTheFormatWants) {
  const struct {
    const char* what;
    TStringList enriched;
    TStringList text;
  } cases[] = {
      {"commands and a paragraph",
       {"The build is <bold>green</bold> again.", "", "<italic>Thanks</italic> for the fix."},
       {"The build is green again.", "Thanks for the fix."}},
      {"one line break joins", {"one", "two"}, {"one two"}},
      {"n line breaks are n - 1", {"a", "", "", "b"}, {"a", "", "b"}},
      {"\"<<\" is \"<\", a \"<\" of no command stays",
       {"1 << 2 and a <x and <a b>"},
       {"1 < 2 and a <x and <a b>"}},
      {"the text of a param goes",
       {"<color><param>red</param>Red</color> text", "<PARAM>", "x", "</Param>more"},
       {"Red text more"}},
      {"nofill keeps its lines",
       {"before", "<nofill>", "  line 1", "  line 2", "</nofill>", "after"},
       {"before", "  line 1", "  line 2", "after"}},
      {"a paragraph before nofill",
       {"before", "", "<nofill>", "  line 1", "</nofill>"},
       {"before", "", "  line 1"}},
      {"no lines", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EnrichedLinesToText(c.enriched), c.text);
  }
}

// Enriched text is shown as the text it formats where it is the body: a message of that
// type sent as it is or in base64, and an alternative with no plain text or HTML before it.
TEST(EnrichedText, AnEnrichedBodyIsStoredAsItsText) {
  const std::string body = "The build is <bold>green</bold>\nagain.\n\n<italic>Thanks</italic>.\n";
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"sent as it is", "Content-Type: text/enriched\n\n" + body},
      {"in base64",
       "Content-Type: text/enriched; charset=us-ascii\nContent-Transfer-Encoding: base64\n\n"
       "VGhlIGJ1aWxkIGlzIDxib2xkPmdyZWVuPC9ib2xkPg0KYWdhaW4uDQoNCjxpdGFsaWM+VGhhbmtz\n"
       "PC9pdGFsaWM+Lg0K\n"},
      {"the only alternative shown",
       "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/enriched\n\n" +
           body + "--b\nContent-Type: text/calendar\n\nBEGIN:VCALENDAR\n--b--\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMxMessage message;
    Reader reader(
        WireForm("From: a@example.org\nSubject: note\n"
                 "Date: Sun, 10 Mar 2024 10:00:00 +0000\n" +
                 c.message));
    reader.Read(message);
    EXPECT_EQ(StoredTexts(message),
              std::vector<std::string>{"The build is green again.\nThanks.\n"});
  }
}

TEST(MailInEveryScript, AttachmentNamedInAMailOnlyCharsetKeepsItsName) {
  TMxMessage message;
  Reader reader(WireForm(Fixture("charset_x_sjis.eml")));
  reader.Read(message);
  ASSERT_EQ(message.MessageParts.Count(), 2);
  auto* attachment = dynamic_cast<TMxAttachment*>(&message.MessageParts[1]);
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->Filename, "資料.pdf");
}

TEST(MailInEveryScript, RawEightBitAttachmentNameReadsInTheMessagesCharset) {
  TMxMessage message;
  Reader reader(
      WireForm("Subject: \xB1\xA8\xB8\xE6\n"
               "Content-Type: text/plain; charset=gb2312\n"
               "Content-Disposition: attachment; filename=\"\xB1\xA8\xB8\xE6.txt\"\n\n"
               "data\n"));
  reader.Read(message);
  EXPECT_EQ(message.Subject, "报告");
  ASSERT_EQ(message.MessageParts.Count(), 1);
  auto* attachment = dynamic_cast<TMxAttachment*>(&message.MessageParts[0]);
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->Filename, "报告.txt");
}

TEST(AddressHeaders, DisplayNamesAreDecodedAfterTheAddressesAreFound) {
  TMxMessage message;
  Reader reader(WireForm(Fixture("encoded_display_names.eml")));
  reader.Read(message);
  // An encoded name spelling another address never replaces the real one.
  EXPECT_EQ(message.From.Address, "attacker@evil.example");
  EXPECT_EQ(message.From.Name, "boss@company.com <boss@company.com>");
  EXPECT_EQ(message.From.GetText(),
            "\"boss@company.com <boss@company.com>\" <attacker@evil.example>");
  ASSERT_EQ(message.Recipients.Count(), 2);
  EXPECT_EQ(message.Recipients[0].Name, "Müller, Hans");
  EXPECT_EQ(message.Recipients[0].Address, "hans@example.org");
  EXPECT_EQ(message.Recipients[1].Name, "Support <help>");
  EXPECT_EQ(message.Recipients[1].Address, "support@example.org");
  ASSERT_EQ(message.CCList.Count(), 1);
  EXPECT_EQ(message.CCList[0].Name, "Wei, Li; Zhang");
  EXPECT_EQ(message.CCList[0].Address, "wei@example.org");
  ASSERT_EQ(message.ReplyTo.Count(), 1);
  EXPECT_EQ(message.ReplyTo.GetEMailAddresses(), "\"Jürgen\" <juergen@example.org>");
}

TEST(AddressHeaders, AnEncodedNameHoldingMarkupKeepsTheAddress) {
  TMxMessage message;
  Reader reader(
      WireForm("From: =?utf-8?q?=3Cb=3EBoss=3C/b=3E_=3Cimg_src=3Dx=3E?= <boss@example.org>\n"
               "Reply-To: =?utf-8?q?=22Q=22_=3Cq=40x=3E?= <reply@example.org>\n\n"));
  reader.Read(message);
  EXPECT_EQ(message.From.Address, "boss@example.org");
  EXPECT_EQ(message.From.Name, "<b>Boss</b> <img src=x>");
  // The record's text keeps name and address apart when it is read back.
  TMxEMailAddressItem again;
  again.SetText(message.From.GetText());
  EXPECT_EQ(again.Address, "boss@example.org");
  EXPECT_EQ(again.Name, "<b>Boss</b> <img src=x>");
  ASSERT_EQ(message.ReplyTo.Count(), 1);
  EXPECT_EQ(message.ReplyTo[0].Address, "reply@example.org");
  EXPECT_EQ(message.ReplyTo[0].Name, "\"Q\" <q@x>");
}

TEST(TransferEncodings, UuencodedPartIsDecoded) {
  TMxMessage message;
  Reader reader(WireForm(Fixture("uuencode_transfer.eml")));
  reader.Read(message);
  ASSERT_EQ(message.MessageParts.Count(), 2);
  auto* attachment = dynamic_cast<TMxAttachment*>(&message.MessageParts[1]);
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->Filename, "data.bin");
  std::string expected;
  for (int round = 0; round < 2; ++round) {
    for (int byte = 0; byte < 256; ++byte) expected.push_back(static_cast<char>(byte));
  }
  EXPECT_EQ(ReadFile(attachment->StoredPath), expected);
}

}  // namespace
