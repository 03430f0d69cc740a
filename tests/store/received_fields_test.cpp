// Record fields taken from a received message are cut to a sane length, at a character.
#include "store/received_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// CutFieldText keeps a text within limit bytes. A longer text ends in "..." and is cut only where
// a character begins.
TEST(ReceivedFieldsTest, LongTextsAreCutAtACharacter) {
  const std::string umlaut = "\xc3\xbc";          // two bytes
  const std::string letter = "\xf0\x9d\x84\x9e";  // four bytes
  // For "abcdefghij" with limit 8 the result is 5 letters plus "...", 8 bytes. With "abcde" before
  // the umlaut, the umlaut's two bytes would sit at positions 6 and 7 and cannot fit before the
  // dots, so the cut stays after "abcde". With "ab" before the four-byte letter the cut falls back
  // to "ab", giving 5 bytes. A limit of 2 leaves room for only two dots.
  const struct {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"short stays", "Quarterly report", 16, "Quarterly report"},
      {"ASCII", "abcdefghij", 8, "abcde..."},
      {"before a two-byte character", "abcd" + umlaut + "xyz", 8, "abcd..."},
      {"inside a two-byte character", "abcde" + umlaut + "xyz", 8, "abcde..."},
      {"inside a four-byte character", "ab" + letter + "xyzxyz", 8, "ab..."},
      {"limit below the mark", "abcdef", 2, ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutFieldText(c.text, c.limit), c.expected);
  }
}

// The text fields here are built only of one-byte letters, so each cut text fills its limit
// exactly. To has its own address-list limit, short fields stay as they are, and MessageFileName
// keeps all 2000 bytes.
TEST(ReceivedFieldsTest, ReceivedRecordFieldsAreCut) {
  TIndexRecord record;
  record.Subject = std::string(50 * 1024 * 1024, 's');
  record.SenderText = std::string(5000, 'f');
  record.To = std::string(10000, 't');
  record.ReplyTo = "a@example.org";
  record.MessageID = "<" + std::string(3000, 'm') + ">";
  record.UIDL = "UIDL-1";
  record.MessageFileName = std::string(2000, 'p');  // a path of the program's: kept
  CutReceivedRecordFields(record);
  EXPECT_EQ(record.Subject.size(), kMaxRecordTextBytes);
  EXPECT_EQ(record.Subject.substr(record.Subject.size() - 3), "...");
  EXPECT_EQ(record.SenderText.size(), kMaxRecordTextBytes);
  EXPECT_EQ(record.MessageID.size(), kMaxRecordTextBytes);
  EXPECT_EQ(record.To.size(), kMaxRecordAddressListBytes);
  EXPECT_EQ(record.ReplyTo, "a@example.org");
  EXPECT_EQ(record.UIDL, "UIDL-1");
  EXPECT_EQ(record.MessageFileName.size(), 2000u);
}

// UidlForm and MessageIdForm return the value itself when a record field can hold it unchanged.
// Otherwise they return "Digest " followed by 64 characters. An empty UIDL gives an empty form.
TEST(ReceivedFieldsTest, IdsTakeOneFormThatARecordFieldHoldsUnchanged) {
  const std::string long_uid(71, 'u');
  const std::string long_id = "<" + std::string(1200, 'm') + "@x>";
  const struct {
    const char* name;
    std::string form;
    std::string expected;  // "" for a digest form
  } cases[] = {
      {"a UIDL of 70 characters", UidlForm(std::string(70, 'u')), std::string(70, 'u')},
      {"a UIDL of 71 characters", UidlForm(long_uid), ""},
      {"a UIDL with a blank", UidlForm("a b"), ""},
      {"a UIDL with the separator", UidlForm("a;;;;;b"), ""},
      {"an empty UIDL", UidlForm(""), "-"},
      {"a Message-ID", MessageIdForm("<a@x>"), "<a@x>"},
      {"a Message-ID over 1,000 bytes", MessageIdForm(long_id), ""},
      {"a Message-ID ending in a semicolon", MessageIdForm("<a@x>;"), ""},
      {"a Message-ID holding a line break", MessageIdForm("<a\r\n@x>"), ""},
      {"a Message-ID that is a placeholder", MessageIdForm("No Message ID"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "-" marks an expected empty form, because an empty expected text already stands for a
    // digest.
    if (c.expected == "-") {
      EXPECT_EQ(c.form, "");
    } else if (c.expected.empty()) {
      // rfind from position 0 matches only at the start, so this checks the prefix. 7 + 64 is the
      // length of "Digest " plus the digest text.
      EXPECT_EQ(c.form.rfind("Digest ", 0), 0u) << c.form;
      EXPECT_EQ(c.form.size(), 7u + 64u);
    } else {
      EXPECT_EQ(c.form, c.expected);
    }
  }
  // UIDLs that differ only after the 70-character mark still give different digests.
  EXPECT_NE(UidlForm(long_uid), UidlForm(long_uid + "v"));
  // Mail without a Message-ID is named by its header.
  const std::vector<std::string> header = {"From: a@x", "Subject: s"};
  // With no Message-ID the identity becomes "Header digest " plus HeaderDigest of the header
  // lines. With no header lines either, it is empty.
  EXPECT_EQ(MessageIdentity("", header), "Header digest " + HeaderDigest(header));
  EXPECT_EQ(MessageIdentity("", {}), "");
  EXPECT_EQ(MessageIdentity("<a@x>", header), "<a@x>");
}

}  // namespace
