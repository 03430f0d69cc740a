/*
 * Tests vCard reading and writing, and the file store built on them. ParseVCards turns text into
 * VCard objects. WriteVCards writes them back as CRLF text with folded lines. ReadVCardFile also
 * handles byte-order marks and UTF-16, and reports leftover text in read_in_part. VCardStore loads
 * and saves one file, gives each card an EntryId, drops removed contacts from groups and refuses
 * to overwrite a file read only in part. Many tests write, parse again and compare, to show that
 * nothing is lost on the way.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <random>

#include "contacts/vcard_store.h"
#include "mail/mx_exception.h"

namespace {

QByteArray Crlf(const char* text) {
  // Assumes the text holds no CR yet; otherwise CR CR LF would result.
  return QByteArray(text).replace("\n", "\r\n");
}

// The one card of `text`.
VCard OneCard(const QByteArray& text) {
  // EXPECT rather than ASSERT keeps the test running, and the empty VCard returned when nothing
  // was read keeps callers from indexing an empty vector.
  const std::vector<VCard> cards = ParseVCards(text);
  EXPECT_EQ(cards.size(), 1u);
  return cards.empty() ? VCard() : cards[0];
}

TEST(VCardRead, ContactFieldsOfBothVersions) {
  const VCard v3 =
      OneCard(Crlf("BEGIN:VCARD\nVERSION:3.0\nN:Doe;Jane;;;\nFN:Jane Doe\n"
                   "EMAIL;TYPE=INTERNET:jane@example.org\nEMAIL;TYPE=INTERNET,pref:jd@example.org\n"
                   "TEL;TYPE=HOME,VOICE:+1 555 0100\nTEL;TYPE=WORK:+1 555 0199\nEND:VCARD\n"));
  EXPECT_EQ(v3.Version(), "3.0");
  EXPECT_EQ(v3.DisplayName(), "Jane Doe");
  EXPECT_EQ(v3.FamilyName(), "Doe");
  EXPECT_EQ(v3.GivenName(), "Jane");
  // The address marked pref wins, and EmailAddresses lists it first.
  EXPECT_EQ(v3.EmailAddress(), "jd@example.org");
  EXPECT_EQ(v3.EmailAddresses(), (QStringList{"jd@example.org", "jane@example.org"}));
  // Only the TYPE list matters: HOME in a list with VOICE picks the home number, and WORK picks
  // the business one.
  EXPECT_EQ(v3.HomeTelephoneNumber(), "+1 555 0100");
  EXPECT_EQ(v3.BusinessTelephoneNumber(), "+1 555 0199");
  EXPECT_FALSE(v3.IsGroup());

  const VCard v4 = OneCard(
      Crlf("BEGIN:VCARD\nVERSION:4.0\nFN:Jo\nEMAIL;PREF=2:two@example.org\n"
           "EMAIL;PREF=1:one@example.org\nTEL;VALUE=uri;TYPE=\"voice,home\":tel:+44-20-7946\n"
           "TEL;TYPE=work;TYPE=cell:0123\nEND:VCARD\n"));
  EXPECT_EQ(v4.Version(), "4.0");
  // In 4.0 the lower PREF value wins, whatever the order of the lines.
  EXPECT_EQ(v4.EmailAddress(), "one@example.org");
  // A quoted type list is split at commas, and the tel: prefix of a uri value is dropped.
  EXPECT_EQ(v4.HomeTelephoneNumber(), "+44-20-7946");
  // Repeated TYPE parameters add up, so work plus cell still counts as business.
  EXPECT_EQ(v4.BusinessTelephoneNumber(), "0123");
}

TEST(VCardRead, DisplayNameFallsBackToNameOrganizationAndAddress) {
  // Without FN, the name is given name then family name taken from N. Next comes the first ORG
  // component with its escape removed, then the email address. These cards use bare LF and no
  // final line end.
  EXPECT_EQ(OneCard("BEGIN:VCARD\nN:Doe;John\nEND:VCARD").DisplayName(), "John Doe");
  EXPECT_EQ(OneCard("BEGIN:VCARD\nORG:Acme\\, Inc.;Sales\nEND:VCARD").DisplayName(), "Acme, Inc.");
  EXPECT_EQ(OneCard("BEGIN:VCARD\nEMAIL:a@b.c\nEND:VCARD").DisplayName(), "a@b.c");
}

TEST(VCardRead, FoldedLinesAreJoinedBeforeDecoding) {
  // "Zoë" folded inside the two bytes of "ë", and a fold with a tab.
  QByteArray text =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Zo\xC3\r\n \xAB Smith\r\nNOTE:one "
      "\r\n\ttwo\r\nEND:VCARD\r\n";
  const VCard card = OneCard(text);
  // The fold is removed from the bytes before UTF-8 decoding, so the two halves of the character
  // join again.
  EXPECT_EQ(card.DisplayName(), QString::fromUtf8("Zo\xC3\xAB Smith"));
  // Unfolding removes the line end and one space or tab only, so the space before the fold stays.
  EXPECT_EQ(card.Note(), "one two");
}

TEST(VCardRead, EscapesInTextAndStructuredValues) {
  const VCard card = OneCard(
      "BEGIN:VCARD\nVERSION:3.0\nFN:Smith\\, John\\; Jr.\nN:Smith\\;Jones;John\\,Paul;;;\n"
      "NOTE:line one\\nline two\\Nthree\\\\end\nEND:VCARD\n");
  EXPECT_EQ(card.DisplayName(), "Smith, John; Jr.");
  // In a structured value an escaped semicolon stays inside its component.
  EXPECT_EQ(card.FamilyName(), "Smith;Jones");
  EXPECT_EQ(card.GivenName(), "John,Paul");
  EXPECT_EQ(card.Note(), "line one\nline two\nthree\\end");
}

TEST(VCardRead, LineEndsAndLetterCase) {
  // Each kind of line end is tried with lowercase names and parameters.
  for (const char* end : {"\r\n", "\n", "\r"}) {
    QByteArray text = QByteArray("begin:vcard") + end + "version:4.0" + end + "fn:Low" + end +
                      "item1.email;type=work:x@y.z" + end + "end:vcard";
    const VCard card = OneCard(text);
    EXPECT_EQ(card.DisplayName(), "Low") << end;
    EXPECT_EQ(card.EmailAddress(), "x@y.z");
    ASSERT_NE(card.Find("EMAIL"), nullptr);
    // The "item1." prefix is split off into the property's group, and the name is found
    // case-insensitively.
    EXPECT_EQ(card.Find("EMAIL")->group, "item1");
  }
}

// Version 2.1 cards may use bare parameters, quoted-printable with soft line breaks, and CHARSET.
TEST(VCardRead, OldCardsBareParametersQuotedPrintableAndCharset) {
  const VCard card = OneCard(
      "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=ISO-8859-1:M\xFCller;J\xFCrgen\n"
      "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:J=C3=BCrgen M=C3=BC=\nller\n"
      "TEL;HOME;VOICE:555\nNOTE;QUOTED-PRINTABLE:a=3Bb\nEND:VCARD\n");
  EXPECT_EQ(card.DisplayName(), QString::fromUtf8("J\xC3\xBCrgen M\xC3\xBCller"));
  EXPECT_EQ(card.FamilyName(), QString::fromUtf8("M\xC3\xBCller"));
  EXPECT_EQ(card.HomeTelephoneNumber(), "555");
  // A semicolon decoded from quoted-printable stays text and does not end the value.
  EXPECT_EQ(card.Note(), "a;b");
  // Written as 3.0 with the text as plain UTF-8.
  const QByteArray written = WriteVCards({card});
  EXPECT_TRUE(written.contains("VERSION:3.0\r\n"));
  // Bare HOME and VOICE are written as separate TYPE parameters.
  EXPECT_TRUE(written.contains("TEL;TYPE=HOME;TYPE=VOICE:555\r\n")) << written.constData();
  EXPECT_FALSE(written.contains("QUOTED-PRINTABLE"));
}

// Groups are read both from 4.0 KIND and MEMBER and from the 3.0 X-ADDRESSBOOKSERVER-KIND and
// MEMBER properties.
TEST(VCardRead, Groups) {
  const std::vector<VCard> cards = ParseVCards(
      Crlf("BEGIN:VCARD\nVERSION:4.0\nUID:urn:uuid:a1\nFN:Ann\nEMAIL:ann@x.org\nEND:VCARD\n"
           "BEGIN:VCARD\nVERSION:4.0\nKIND:group\nFN:Team\nMEMBER:urn:uuid:a1\n"
           "MEMBER:mailto:bob@x.org\nEND:VCARD\n"
           "BEGIN:VCARD\nVERSION:3.0\nX-ADDRESSBOOKSERVER-KIND:group\nFN:Old team\n"
           "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:A1\nEND:VCARD\n"));
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_FALSE(cards[0].IsGroup());
  EXPECT_TRUE(cards[1].IsGroup());
  EXPECT_TRUE(cards[2].IsGroup());
  EXPECT_EQ(cards[1].Members(), (QStringList{"urn:uuid:a1", "mailto:bob@x.org"}));
  EXPECT_TRUE(VCardMemberIs(cards[1].Members()[0], cards[0]));
  // UUID members match regardless of letter case.
  EXPECT_TRUE(VCardMemberIs(cards[2].Members()[0], cards[0]));
  VCard bob;
  bob.SetEmailAddress("Bob@x.org");
  // A mailto: member matches a card by email address, ignoring case.
  EXPECT_TRUE(VCardMemberIs("mailto:bob@x.org", bob));
  EXPECT_FALSE(VCardMemberIs("urn:uuid:", VCard()));
}

TEST(VCardRead, DamagedInputKeepsWhatCanBeRead) {
  // Text before the first BEGIN, lines without a colon or a name, the stray END and the trailing
  // text are all dropped. A second BEGIN closes the open card, and the card never ended is kept.
  const std::vector<VCard> cards = ParseVCards(
      "garbage before\nFN:outside\nBEGIN:VCARD\nFN:First\nno colon here\n:no name\n"
      "BEGIN:VCARD\nFN:Second\nEMAIL:s@x.org\nEND:VCARD\nEND:VCARD\ntrailing\n"
      "BEGIN:VCARD\nFN:Third, never ended\n");
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].DisplayName(), "First");
  // Of the first card only FN survives.
  EXPECT_EQ(cards[0].Properties().size(), 1u);
  EXPECT_EQ(cards[1].DisplayName(), "Second");
  EXPECT_EQ(cards[2].DisplayName(), "Third, never ended");
}

TEST(VCardRead, RandomBytesNeverFail) {
  // The fixed seed makes every run see the same input.
  std::mt19937 random(7);
  const QByteArray alphabet = "BEGIN:VCARD\r\n END;=\",\\^:\xC3\xAB\xFF\t.NFEMAILTEL";
  for (int round = 0; round < 2000; ++round) {
    // Every other round starts inside a card, so the parser also meets random bytes in card state.
    QByteArray text = round % 2 ? "BEGIN:VCARD\r\n" : "";
    const int length = static_cast<int>(random() % 300);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    const std::vector<VCard> cards = ParseVCards(text);
    // Whatever was read is written and read again to the same cards.
    const QByteArray written = WriteVCards(cards);
    const std::vector<VCard> again = ParseVCards(written);
    // On failure the input is printed as hex.
    ASSERT_EQ(again.size(), cards.size()) << text.toHex().constData();
    for (std::size_t i = 0; i < cards.size(); ++i) {
      EXPECT_EQ(again[i].DisplayName(), cards[i].DisplayName());
      EXPECT_EQ(again[i].EmailAddresses(), cards[i].EmailAddresses());
    }
  }
}

// Shapes of files made by other programs: each is read whole, and nothing of it is lost
// when it is written again.
struct FileShape {
  const char* name;
  QByteArray data;
  QStringList names;  // the display names read, in order
};

// The UTF-8 text is re-encoded, and the mark is prepended only when asked for.
QByteArray Utf16(const QByteArray& utf8, bool little_endian, bool mark) {
  QStringEncoder encoder(little_endian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
  QByteArray out = mark ? QByteArray(little_endian ? "\xFF\xFE" : "\xFE\xFF") : QByteArray();
  return out + QByteArray(encoder(QString::fromUtf8(utf8)));
}

// Two cards of different versions; the first has a name that is not plain ASCII and an email
// address.
const QByteArray kTwoCards =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:J\xC3\xB6rg Ann\r\nEMAIL:ann@x.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob\r\nEND:VCARD\r\n";

TEST(VCardRead, ByteOrderMarksAndUtf16) {
  const FileShape shapes[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + kTwoCards, {"J\xC3\xB6rg Ann", "Bob"}},
      {"UTF-16LE with a mark", Utf16(kTwoCards, true, true), {"J\xC3\xB6rg Ann", "Bob"}},
      {"UTF-16BE with a mark", Utf16(kTwoCards, false, true), {"J\xC3\xB6rg Ann", "Bob"}},
      {"UTF-16LE without a mark", Utf16(kTwoCards, true, false), {"J\xC3\xB6rg Ann", "Bob"}},
  };
  for (const FileShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const VCardFileContent content = ReadVCardFile(shape.data);
    QStringList names;
    for (const VCard& card : content.cards) names << card.DisplayName();
    EXPECT_EQ(names, shape.names);
    // An empty reason means the whole file was read.
    EXPECT_EQ(content.read_in_part, "");
    EXPECT_EQ(content.cards[0].EmailAddress(), "ann@x.org");
    // Written again (as UTF-8), every card is there.
    EXPECT_EQ(ParseVCards(WriteVCards(content.cards)).size(), 2u);
  }
  // One byte more leaves an odd byte count after UTF-16 text, which is reported as read in part.
  EXPECT_NE(ReadVCardFile(Utf16(kTwoCards, true, true) + "x").read_in_part, "");
}

TEST(VCardRead, QuotedPrintableSoftBreakBeforeAFold) {
  const VCard card = OneCard(
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jo\r\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=C3=A9 au lait, =\r\n"
      " bitte=0D=0Azwei=\r\n"
      "mal\r\nEND:VCARD\r\n");
  // The soft break "=" and the fold after it are both removed, and an encoded CR LF becomes a
  // single line break.
  EXPECT_EQ(card.Note(), QString::fromUtf8("Caf\xC3\xA9 au lait, bitte\nzweimal"));
}

TEST(VCardRead, IndentedBase64Picture) {
  const VCard card = OneCard(
      "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Pic\r\n"
      "PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n"
      "    /9j/4AAQSkZJ\r\n"
      "    RgABAQAAAQAB\r\n"
      "\r\n"
      "TEL;HOME:123\r\nEND:VCARD\r\n");
  ASSERT_NE(card.Find("PHOTO"), nullptr);
  // Indented base64 continuation lines, up to the blank line, are joined into one value.
  EXPECT_EQ(card.Find("PHOTO")->value, "/9j/4AAQSkZJRgABAQAAAQAB");
  EXPECT_EQ(card.HomeTelephoneNumber(), "123");
  // The card could be read fully, so no verbatim copy is kept.
  EXPECT_TRUE(card.Verbatim().isEmpty());
}

// A card with lines that are no content lines, or without its END, is shown as far as it
// can be read and written back byte for byte; once changed it is written from its fields.
TEST(VCardRead, ACardThatCannotBeReadIsKeptVerbatim) {
  const QByteArray odd =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Odd\r\nthis line has no colon\r\n"
      "EMAIL:odd@x.org\r\nEND:VCARD\r\n";
  const QByteArray unended = "BEGIN:VCARD\nFN:Cut\nNOTE:the file ends here";
  const VCardFileContent content = ReadVCardFile(kTwoCards + odd + unended);
  ASSERT_EQ(content.cards.size(), 4u);
  // Odd lines inside a card, or a missing END at the end of the file, do not make the file read in
  // part.
  EXPECT_EQ(content.read_in_part, "");
  EXPECT_EQ(content.cards[2].DisplayName(), "Odd");
  EXPECT_EQ(content.cards[2].EmailAddress(), "odd@x.org");
  EXPECT_EQ(content.cards[2].Verbatim(), odd);
  EXPECT_EQ(content.cards[3].DisplayName(), "Cut");
  const QByteArray written = WriteVCards(content.cards);
  EXPECT_TRUE(written.contains(odd));
  // The unended card is written as it was, with a CRLF added.
  EXPECT_TRUE(written.endsWith(unended + "\r\n"));

  // Setting what the card holds already changes nothing.
  std::vector<VCard> cards = content.cards;
  cards[2].SetFormattedName("Odd");
  cards[2].SetEmailAddress("odd@x.org");
  cards[2].SetNote("");
  // A card without a folder mark counts as shared, so true is its current state and keeps it
  // verbatim.
  cards[2].SetSharedFolder(true);
  cards[2].SetMe(false);
  EXPECT_EQ(cards[2].Verbatim(), odd);
  cards[2].SetNote("checked");
  const QByteArray edited = WriteVCards(cards);
  // A real change drops the verbatim text, and with it the line without a colon.
  EXPECT_FALSE(edited.contains("this line has no colon"));
  EXPECT_EQ(ParseVCards(edited)[2].Note(), "checked");
}

TEST(VCardRead, TextOutsideTheCardsMeansReadInPart) {
  EXPECT_NE(ReadVCardFile("Some notes\r\n" + kTwoCards).read_in_part, "");
  // Blank lines and lines holding only spaces outside the cards do not count.
  EXPECT_EQ(ReadVCardFile("\r\n  \r\n" + kTwoCards + "\r\n").read_in_part, "");
}

// Values with every character that needs care survive writing and reading.
TEST(VCardWrite, RoundTripOfEditedValues) {
  struct Case {
    const char* name;
    QString text;
  };
  const Case cases[] = {
      {"Plain", "Jane Doe"},
      {"Separators", "a,b;c\\d:e"},
      {"LineBreaks", "one\ntwo\r\nthree"},
      {"Unicode", QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 Zo\xC3\xAB")},
      {"Long", QString(300, QChar(0x00E9)) + QString(120, 'x')},
  };
  for (const Case& c : cases) {
    for (const char* version : {"3.0", "4.0"}) {
      // NewCard gives the card a UID, which is checked to survive the round trip.
      VCard card = VCard::NewCard(false);
      card.SetVersion(version);
      card.SetFormattedName(c.text);
      card.SetName(c.text, "Given;Name");
      card.SetNote(c.text);
      card.SetEmailAddress("user@example.org");
      card.SetHomeTelephoneNumber("+1 (555) 0100");
      const QByteArray written = WriteVCards({card});
      for (const QByteArray& line : written.split('\n')) {
        // Splitting at '\n' leaves the CR on each line, hence 76.
        EXPECT_LE(line.size(), 76) << c.name;  // 75 octets and the CR
        // A line that re-encodes to the same bytes is valid UTF-8, so no fold fell inside a
        // character.
        EXPECT_TRUE(QString::fromUtf8(line).toUtf8() == line) << c.name << " split a character";
      }
      const VCard back = OneCard(written);
      QString expected = c.text;
      // A CR LF inside a value reads back as a single LF.
      expected.replace("\r\n", "\n");
      EXPECT_EQ(back.Version(), version);
      EXPECT_EQ(back.DisplayName(), expected) << c.name;
      EXPECT_EQ(back.FamilyName(), expected) << c.name;
      EXPECT_EQ(back.GivenName(), "Given;Name") << c.name;
      EXPECT_EQ(back.Note(), expected) << c.name;
      EXPECT_EQ(back.EmailAddress(), "user@example.org");
      EXPECT_EQ(back.HomeTelephoneNumber(), "+1 (555) 0100");
      EXPECT_EQ(back.Uid(), card.Uid());
    }
  }
}

TEST(VCardWrite, UnknownPropertiesAndParametersAreKept) {
  const QByteArray text = Crlf(
      "BEGIN:VCARD\nVERSION:4.0\nFN:Keep\nitem2.ADR;TYPE=home;LABEL=\"1 Main St\\n^'Flat^' 2\":"
      ";;1 Main St;Town;;12345;Country\nPHOTO:data:image/png;base64,AAAA\n"
      "X-CUSTOM;X-PARAM=a^^b:value\\, kept\nEMAIL:old@x.org\nEND:VCARD\n");
  VCard card = OneCard(text);
  card.SetEmailAddress("new@x.org");
  const QByteArray written = WriteVCards({card});
  const VCard back = OneCard(written);
  // Equal counts show that writing neither dropped nor added a property.
  ASSERT_EQ(back.Properties().size(), card.Properties().size());
  const VCardProperty* adr = back.Find("ADR");
  ASSERT_NE(adr, nullptr);
  EXPECT_EQ(adr->group, "item2");
  // In the parameter, ^' becomes a double quote and ^^ becomes ^, while the backslash-n stays as
  // written.
  EXPECT_EQ(adr->ParameterValues("LABEL"), (QStringList{"1 Main St\\n\"Flat\" 2"}));
  EXPECT_EQ(adr->value, ";;1 Main St;Town;;12345;Country");
  EXPECT_EQ(back.Find("PHOTO")->value, "data:image/png;base64,AAAA");
  EXPECT_EQ(back.Find("X-CUSTOM")->Text(), "value, kept");
  EXPECT_EQ(back.Find("X-CUSTOM")->ParameterValues("X-PARAM"), (QStringList{"a^b"}));
  EXPECT_EQ(back.EmailAddress(), "new@x.org");
  // A second write changes nothing.
  EXPECT_EQ(WriteVCards({back}), written);
}

TEST(VCardWrite, ClearingAFieldRemovesItsPropertyOnly) {
  VCard card = OneCard(
      "BEGIN:VCARD\nVERSION:4.0\nFN:A\nTEL;TYPE=home:1\nTEL;TYPE=work:2\nTEL;TYPE=cell:3\n"
      "EMAIL;PREF=1:a@x\nEMAIL:b@x\nEND:VCARD\n");
  // Only the home TEL and the preferred EMAIL go; the work and cell numbers and the other address
  // stay.
  card.SetHomeTelephoneNumber("");
  card.SetEmailAddress("");
  EXPECT_EQ(card.HomeTelephoneNumber(), "");
  EXPECT_EQ(card.BusinessTelephoneNumber(), "2");
  EXPECT_EQ(card.EmailAddresses(), (QStringList{"b@x"}));
  int telephones = 0;
  for (const VCardProperty& p : card.Properties()) telephones += p.name == "TEL";
  EXPECT_EQ(telephones, 2);
}

TEST(VCardWrite, GroupsAndMarksOfBothVersions) {
  for (const char* version : {"3.0", "4.0"}) {
    VCard group = VCard::NewCard(true);
    // A 3.0 group is read from a card, since NewCard does not give one of that version.
    if (QString(version) == "3.0") {
      group =
          OneCard("BEGIN:VCARD\nVERSION:3.0\nX-ADDRESSBOOKSERVER-KIND:group\nFN:G\nEND:VCARD\n");
    }
    group.SetFormattedName("Friends");
    group.SetMembers({"urn:uuid:1", "mailto:x@y.z"});
    group.SetSharedFolder(false);
    group.SetMe(true);
    const QByteArray written = WriteVCards({group});
    // 4.0 groups are written with MEMBER, and 3.0 groups with X-ADDRESSBOOKSERVER-MEMBER.
    EXPECT_TRUE(written.contains(QString(version) == "4.0" ? "\r\nMEMBER:urn:uuid:1\r\n"
                                                           : "X-ADDRESSBOOKSERVER-MEMBER:urn"))
        << written.constData();
    const VCard back = OneCard(written);
    EXPECT_TRUE(back.IsGroup());
    EXPECT_EQ(back.Members(), (QStringList{"urn:uuid:1", "mailto:x@y.z"}));
    EXPECT_FALSE(back.InSharedFolder());
    EXPECT_TRUE(back.IsMe());
  }
  // A card without any mark counts as being in the shared folder.
  EXPECT_TRUE(VCard().InSharedFolder());
}

TEST(VCardWrite, CardWithoutFormattedNameGetsOne) {
  const QByteArray written = WriteVCards({OneCard("BEGIN:VCARD\nN:Doe;Jo\nEND:VCARD")});
  // A missing FN is written from N, given name first.
  EXPECT_TRUE(written.contains("\r\nFN:Jo Doe\r\n"));
}

class VCardStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const char* name) const { return dir_.path() + "/" + name; }
  QTemporaryDir dir_;
};

TEST_F(VCardStoreTest, MissingFileIsEmptySaveAndLoadAgain) {
  VCardStore store;
  store.Load(Path("contacts.vcf"));
  EXPECT_TRUE(store.Cards().empty());
  VCard card = VCard::NewCard(false);
  card.SetFormattedName("Ann");
  const int index = store.Add(card);
  const std::uint64_t id = store.Cards()[index].EntryId();
  // Add gives each card a nonzero EntryId, and IndexOf returns -1 for an id it does not hold.
  EXPECT_NE(id, 0u);
  EXPECT_EQ(store.IndexOf(id), index);
  EXPECT_EQ(store.IndexOf(id + 1000), -1);
  store.Save(Path("contacts.vcf"));

  VCardStore again;
  again.Load(Path("contacts.vcf"));
  ASSERT_EQ(again.Cards().size(), 1u);
  EXPECT_EQ(again.Cards()[0].DisplayName(), "Ann");
  EXPECT_EQ(again.LastText(), store.LastText());
  // Only the saved file is in the folder, hidden files included, so saving leaves no other file
  // behind.
  EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size() == 1);
}

TEST_F(VCardStoreTest, RemovingAContactTakesItOutOfItsGroups) {
  VCardStore store;
  VCard ann = VCard::NewCard(false);
  ann.SetFormattedName("Ann");
  VCard bob = VCard::NewCard(false);
  bob.SetFormattedName("Bob");
  VCard group = VCard::NewCard(true);
  group.SetMembers({ann.Uid(), bob.Uid(), "mailto:c@x"});
  store.Add(ann);
  store.Add(bob);
  store.Add(group);
  // Removing Ann also takes her UID out of the group, which moves to index 1. The mailto member
  // stays.
  store.Remove(0);
  ASSERT_EQ(store.Cards().size(), 2u);
  EXPECT_EQ(store.Cards()[1].Members(), (QStringList{bob.Uid(), "mailto:c@x"}));
  // An index past the end is ignored.
  store.Remove(7);  // out of range: nothing
  EXPECT_EQ(store.Cards().size(), 2u);
}

// A file read only in part is never overwritten; another file may still be written.
TEST_F(VCardStoreTest, AFileReadInPartIsKeptAsItIs) {
  const QByteArray text = "Notes of the old program\r\n" + kTwoCards;
  QFile file(Path("contacts.vcf"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  file.close();
  VCardStore store;
  store.Load(Path("contacts.vcf"));
  EXPECT_EQ(store.Cards().size(), 2u);
  EXPECT_TRUE(store.ReadInPart().contains("read only in part"));
  store.Add(VCard::NewCard(false));
  // The rejected save leaves the file exactly as it was, as the next lines check.
  EXPECT_THROW(store.Save(Path("contacts.vcf")), EMxException);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), text);
  file.close();
  // Saving to another path works, and LastText holds the three cards written.
  store.Save(Path("copy.vcf"));
  EXPECT_EQ(ParseVCards(store.LastText()).size(), 3u);
}

TEST_F(VCardStoreTest, FailuresRaiseTheProgramsError) {
  VCardStore store;
  ASSERT_TRUE(QDir().mkpath(Path("folder.vcf")));
  // Loading a directory and saving into a missing folder both raise EMxException.
  EXPECT_THROW(store.Load(Path("folder.vcf")), EMxException);
  EXPECT_THROW(store.Save(Path("missing/contacts.vcf")), EMxException);
}

}  // namespace
