#include "mail/mx_encoded_words.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "mail/mx_header_list.h"

namespace {

// Latin-1 and UTF-8 forms of the sample texts.
const std::string kCafeLatin1 = "Caf\xE9 au lait";
const std::string kGruesseUtf8 =
    "Gr\xC3\xBC\xC3\x9F"
    "e";
const std::string kKoelnUtf8 = "K\xC3\xB6ln";
const std::string kNihongoUtf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
const std::string kNihongoSjis = "\x93\xFA\x96{\x8C\xEA";

std::vector<std::string> SplitFolds(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find("\r\n ", start);
    words.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 3;
  }
  return words;
}

struct EncodeCase {
  std::string text;
  char letter;
  std::string charset;
  std::string encoded;
  friend std::ostream& operator<<(std::ostream& os, const EncodeCase& c) {
    return os << "'" << c.text << "' " << c.letter << " " << c.charset;
  }
};

class EncodeHeaderCases : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeHeaderCases, Encodes) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(EncodeHeader(c.text, "", c.letter, bit8, c.charset), c.encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeHeaderCases,
    ::testing::Values(
        EncodeCase{"Hello", 'Q', "ISO-8859-1", "Hello"}, EncodeCase{"", 'Q', "UTF-8", ""},
        EncodeCase{kCafeLatin1, 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?Caf=E9?= au lait"},
        EncodeCase{kGruesseUtf8 + " aus " + kKoelnUtf8, 'Q', "UTF-8",
                   "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus =?UTF-8?Q?K=C3=B6ln?="},
        // Adjacent words that need encoding make one run, the blank between them inside.
        EncodeCase{kGruesseUtf8 + " " + kKoelnUtf8, 'Q', "UTF-8",
                   "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_K=C3=B6ln?="},
        EncodeCase{"  lead " + kKoelnUtf8 + "  ", 'Q', "UTF-8", "  lead =?UTF-8?Q?K=C3=B6ln?=  "},
        EncodeCase{"x=y? \xC3\xA9_", 'Q', "UTF-8", "x=y? =?UTF-8?Q?=C3=A9=5F?="},
        EncodeCase{kGruesseUtf8, 'B', "UTF-8", "=?UTF-8?B?R3LDvMOfZQ==?="}));

TEST(EncodeHeader, SpecialsForceEncoding) {
  EXPECT_EQ(EncodeHeader("Doe, John", kRfc822Specials, 'Q', bit8, "UTF-8"),
            "=?UTF-8?Q?Doe=2C?= John");
}

// Long runs fold into several encoded words of at most 75 characters, each holding whole
// UTF-8 characters, so that every word decodes on its own.
TEST(EncodeHeader, LongRunsFoldIntoWholeWords) {
  std::string text;
  for (int i = 0; i < 80; ++i) text += "\xC3\xA9";  // 80 accented letters
  text += " \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";  // and some euro signs
  for (char letter : {'Q', 'B'}) {
    const std::string encoded = EncodeHeader(text, "", letter, bit8, "UTF-8");
    const std::vector<std::string> words = SplitFolds(encoded);
    EXPECT_GT(words.size(), 2u);
    std::string joined;
    for (const std::string& word : words) {
      EXPECT_LE(word.size(), 75u);
      EXPECT_EQ(word.substr(0, 10), std::string("=?UTF-8?") + letter + "?");
      EXPECT_EQ(word.substr(word.size() - 2), "?=");
      const std::string alone = DecodeHeader(word);
      EXPECT_EQ(alone.find("\xEF\xBF\xBD"), std::string::npos) << word;
      joined += alone;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(DecodeHeader(encoded), text);
    // Stored through the header list, every word is on a line of its own and no line is
    // empty.
    TMxHeaderList list;
    list.SetValue("Subject", encoded);
    // ("Subject:" may stand alone when the first word does not fit beside it).
    std::vector<std::string> stored;
    for (const std::string& line : list) {
      EXPECT_FALSE(TrimHeaderText(line).empty());
      if (line != "Subject:") stored.push_back(TrimHeaderText(line));
    }
    if (!stored.empty() && stored[0].rfind("Subject: ", 0) == 0) stored[0].erase(0, 9);
    EXPECT_EQ(stored, words);
    EXPECT_EQ(DecodeHeader(list.GetValue("Subject")), text);
  }
}

TEST(EncodeHeader, Latin1QRunFoldsWithTheSameWordStart) {
  const std::string text(80, '\xE9');
  const std::string encoded = EncodeHeader(text, "", 'Q', bit8, "ISO-8859-1");
  for (const std::string& word : SplitFolds(encoded)) {
    EXPECT_LE(word.size(), 75u);
    EXPECT_EQ(word.substr(0, 15), "=?ISO-8859-1?Q?");
  }
}

TEST(EncodeAddress, NamesAreQuotedOrEncoded) {
  TMxEMailAddressList list;
  EXPECT_EQ(EncodeAddress(list, 'Q', bit8, "UTF-8"), "");
  TMxEMailAddressItem& plain = list.Add();
  plain.Address = "j@d.org";
  TMxEMailAddressItem& comma = list.Add();
  comma.Name = "Doe, John";
  comma.Address = "j@d.org";
  TMxEMailAddressItem& quote = list.Add();
  quote.Name = "Say \"hi\" \\o/";
  quote.Address = "s@d.org";
  TMxEMailAddressItem& eight_bit = list.Add();
  eight_bit.Name = "J\xC3\xBCrgen, M.";
  eight_bit.Address = "jm@d.org";
  EXPECT_EQ(EncodeAddressItem(plain, 'Q', bit8, "UTF-8"), "j@d.org");
  EXPECT_EQ(EncodeAddressItem(comma, 'Q', bit8, "UTF-8"), "\"Doe, John\" <j@d.org>");
  EXPECT_EQ(EncodeAddressItem(quote, 'Q', bit8, "UTF-8"), "\"Say \\\"hi\\\" \\\\o/\" <s@d.org>");
  EXPECT_EQ(EncodeAddressItem(eight_bit, 'Q', bit8, "UTF-8"),
            "=?UTF-8?Q?J=C3=BCrgen=2C_M=2E?= <jm@d.org>");
  EXPECT_EQ(EncodeAddress(list, 'Q', bit8, "UTF-8"),
            "j@d.org, \"Doe, John\" <j@d.org>, \"Say \\\"hi\\\" \\\\o/\" <s@d.org>, "
            "=?UTF-8?Q?J=C3=BCrgen=2C_M=2E?= <jm@d.org>");
}

TEST(EncodeAddress, LineBreaksNeverReachTheHeader) {
  TMxEMailAddressItem item;
  item.Name = "X";
  item.Address = "a@b.c\r\nBcc: victim@example.com";
  EXPECT_EQ(EncodeAddressItem(item, 'Q', bit8, "UTF-8"), "\"X\" <a@b.cBcc: victim@example.com>");
}

TEST(InitializeISO, LabelsHeadersUtf8) {
  TTransfer transfer = iso2022jp;
  char letter = 0;
  std::string charset;
  InitializeISO(transfer, letter, charset);
  EXPECT_EQ(transfer, bit8);
  EXPECT_EQ(charset, "UTF-8");
  EXPECT_TRUE(letter == 'Q' || letter == 'B');
}

struct DecodeCase {
  std::string value;
  std::string decoded;
  friend std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
    return os << "'" << c.value << "'";
  }
};

class DecodeHeaderCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeHeaderCases, Decodes) {
  EXPECT_EQ(DecodeHeader(GetParam().value), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeHeaderCases,
    ::testing::Values(
        DecodeCase{"plain text", "plain text"}, DecodeCase{"", ""},
        DecodeCase{"=?iso-8859-1?q?Gr=FC=DFe_aus_K=F6ln?=", kGruesseUtf8 + " aus " + kKoelnUtf8},
        DecodeCase{"=?ISO-8859-1?B?SGFsbG8=?=", "Hallo"},
        DecodeCase{"=?UTF-8?B?R3LDvMOfZQ==?=", kGruesseUtf8},
        DecodeCase{"=?utf-8?Q?Gr=C3=BC=C3=9Fe?=", kGruesseUtf8},
        // Whitespace between two decoded words goes, other text stays.
        DecodeCase{"=?ISO-8859-1?Q?Gr=FC?= =?ISO-8859-1?Q?=DFe?=", kGruesseUtf8},
        DecodeCase{"=?ISO-8859-1?Q?a?=\r\n\t=?ISO-8859-1?Q?b?=", "ab"},
        DecodeCase{"Re: =?ISO-8859-1?Q?K=F6ln?= ist sch=F6n", "Re: " + kKoelnUtf8 + " ist sch=F6n"},
        DecodeCase{"=?ISO-8859-1?Q?a?= x =?ISO-8859-1?Q?b?=", "a x b"},
        DecodeCase{"=?windows-1252?Q?=80_5?=", "\xE2\x82\xAC 5"},
        // Incomplete words stay as they are.
        DecodeCase{"=?windows-1252?Q?abc", "=?windows-1252?Q?abc"},
        DecodeCase{"=?ISO-8859-1?Q", "=?ISO-8859-1?Q"}, DecodeCase{"=??Q?abc?=", "=??Q?abc?="},
        DecodeCase{"=?ISO-8859-1?X?abc?=", "=?ISO-8859-1?X?abc?="},
        // A charset the system does not know stays encoded.
        DecodeCase{"=?x-no-such-charset?Q?abc?=", "=?x-no-such-charset?Q?abc?="},
        DecodeCase{"=?../../etc?Q?abc?=", "=?../../etc?Q?abc?="},
        // An "=" that is no escape stays as it stands instead of failing the message.
        DecodeCase{"=?ISO-8859-1?Q?100=ZZ_sure?=", "100=ZZ sure"},
        DecodeCase{"=?ISO-8859-1?Q?a=?=", "a="}, DecodeCase{"=?ISO-8859-1?Q?a=4?=", "a=4"},
        // NUL characters are removed.
        DecodeCase{"=?ISO-8859-1?Q?a=00b?=", "ab"},
        // A UTF-8 character split between two words comes out whole.
        DecodeCase{"=?UTF-8?Q?=C3?= =?UTF-8?Q?=BC?=", "\xC3\xBC"},
        // Bytes that are not of the charset become replacement characters.
        DecodeCase{"=?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=FF?=", "\xC3\xA9\xFF"},
        DecodeCase{"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", kNihongoUtf8},
        // The older JIS X 0208 designation ESC $ @ reads the same.
        DecodeCase{"=?iso-2022-jp?B?GyRARnxLXDhsGyhC?=", kNihongoUtf8},
        DecodeCase{"=?UTF-8*en?Q?hi?=", "hi"}));

TEST(Iso2022Jp, DecodesBothDesignations) {
  EXPECT_EQ(Decode2022JP("\x1B$BF|K\\8l\x1B(B"), kNihongoSjis);
  EXPECT_EQ(Decode2022JP("\x1B$@F|K\\8l\x1B(B!"), kNihongoSjis + "!");
  EXPECT_EQ(Decode2022JP("\x1B$BF|\x1B(Jx"), "\x93\xFAx");
  // An unknown sequence is dropped and keeps the mode; a short ESC is dropped alone.
  EXPECT_EQ(Decode2022JP("a\x1B(Ib\x1B"), "ab");
  // A single byte left in two-byte mode is dropped.
  EXPECT_EQ(Decode2022JP("\x1B$BF|K"), "\x93\xFA");
}

TEST(Iso2022Jp, EncodesShiftJis) {
  EXPECT_EQ(Encode2022JP(kNihongoSjis + "abc"), "\x1B$BF|K\\8l\x1B(Babc");
  EXPECT_EQ(Decode2022JP(Encode2022JP(kNihongoSjis)), kNihongoSjis);
  // Half-width katakana become their full-width forms, voiced marks joined.
  EXPECT_EQ(Encode2022JP("\xB1"), "\x1B$B%\"\x1B(B");
  EXPECT_EQ(Encode2022JP("\xB6\xDE"), "\x1B$B%,\x1B(B");
  EXPECT_EQ(Encode2022JP("\xCA\xDF"), "\x1B$B%Q\x1B(B");
  EXPECT_EQ(Encode2022JP("\xB1\xDE"), "\x1B$B%\"!+\x1B(B");
  // A lead byte at the end and the user-defined area are dropped.
  EXPECT_EQ(Encode2022JP("a\x93"), "a");
  EXPECT_EQ(Encode2022JP("\xF0\x40z\xFF"), "z");
}

TEST(Iso2022Jp, HeaderEncodingConvertsFromShiftJis) {
  const std::string encoded = EncodeHeader(kNihongoSjis, "", 'B', iso2022jp, "ISO-2022-JP");
  EXPECT_EQ(encoded, "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=");
  EXPECT_EQ(DecodeHeader(encoded), kNihongoUtf8);
}

}  // namespace
