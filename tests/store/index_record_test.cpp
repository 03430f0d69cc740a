/*
 * Checks the round trip of index record lines: BuildRecordLine writes a TIndexRecord as fields
 * joined by the ";;;;;" separator, SplitRecordLine cuts a line back into pieces that the rf
 * constants index, and ParseRecordLine turns a line into a record or throws EMxException.
 * CleanRecordField is tested alone and through built lines, so that any value in a text field
 * still leaves 17 pieces, or 18 once FileCount is not "0" and the attachment list is written.
 * Fixed-seed random rounds cover many more values and broken lines than the listed cases.
 * RecordFolder, SizeText and FieldToInt are checked on their own.
 */
#include "store/index_record.h"

#include <gtest/gtest.h>

#include <random>

#include "mail/mx_exception.h"
#include "store/record_splitter.h"
#include "tests/support/sample_record.h"

namespace {

// A received record whose program fields are all filled, so BuildRecordLine accepts it; later
// tests change one field at a time from this base.
TIndexRecord SampleRecord() {
  TIndexRecord record = torvane_test::ReceivedSampleRecord("Hello", "/home/MAIL/DATA/acct/0123");
  record.MessageID = "<abc@example.org>";
  record.UIDL = "UID1";
  record.InternalID = std::string(64, 'A');
  record.Size = "3";
  return record;
}

// Uses a fresh splitter on each call, so pieces from one test never depend on an earlier split.
std::vector<std::string> Split(const std::string& line) {
  TBrkApart splitter;
  return SplitRecordLine(splitter, line);
}

TEST(IndexRecordTest, SeventeenFieldsWithoutAttachments) {
  TIndexRecord record = SampleRecord();
  // With FileCount "0", BuildRecordLine leaves the AttachList value out, so the line ends in a
  // bare separator and the parse gives an empty AttachList.
  record.AttachList = "/ignored.atc";  // not written while FileCount is "0"
  const std::string line = BuildRecordLine(record);
  EXPECT_EQ(line.substr(line.size() - 5), ";;;;;");
  const auto pieces = Split(line);
  ASSERT_EQ(pieces.size(), 17u);
  EXPECT_EQ(pieces[rfFolder], "IN");
  EXPECT_EQ(pieces[rfSubject], "Hello");
  EXPECT_EQ(pieces[rfFileCount], "0");
  TBrkApart splitter;
  const TIndexRecord back = ParseRecordLine(splitter, line);
  EXPECT_EQ(back.AttachList, "");
  EXPECT_EQ(back.MessageFileName, record.MessageFileName);
  EXPECT_EQ(back.ReadCode(), 0);
}

TEST(IndexRecordTest, EighteenFieldsWithAttachments) {
  TIndexRecord record = SampleRecord();
  record.FileCount = "2";
  record.AttachList = "/home/MAIL/DATA/acct/0123.atc";
  const auto pieces = Split(BuildRecordLine(record));
  ASSERT_EQ(pieces.size(), 18u);
  EXPECT_EQ(pieces[rfAttachList], record.AttachList);
  TBrkApart splitter;
  const TIndexRecord back = ParseRecordLine(splitter, BuildRecordLine(record));
  EXPECT_EQ(back.FileCountValue(), 2);
  EXPECT_EQ(back.AttachList, record.AttachList);
}

// Joining the split pieces gives the line back byte for byte, so one field can be edited in place
// and the rest are written as they were stored.
TEST(IndexRecordTest, EditedPiecesJoinBackWithTheRestAsStored) {
  TIndexRecord record = SampleRecord();
  record.FileCount = "1";
  record.AttachList = "/home/MAIL/DATA/acct/0123.atc";
  const std::string line = BuildRecordLine(record);
  EXPECT_EQ(JoinRecordPieces(Split(line)), line);
  std::vector<std::string> pieces = Split(line);
  // Read goes from "0" to "1", the same length, which is why the edited line keeps the size of the
  // original.
  pieces[rfRead] = "1";
  const std::string edited = JoinRecordPieces(pieces);
  TBrkApart splitter;
  const TIndexRecord back = ParseRecordLine(splitter, edited);
  EXPECT_EQ(back.ReadCode(), 1);
  EXPECT_EQ(back.Subject, record.Subject);
  EXPECT_EQ(back.AttachList, record.AttachList);
  EXPECT_EQ(edited.size(), line.size());
}

// Each text field that cleans to empty gets its own placeholder, but To gets a single blank
// instead of a placeholder.
TEST(IndexRecordTest, MissingValuesTakeTheirPlaceholders) {
  TIndexRecord record = SampleRecord();
  record.MessageID.clear();
  record.UIDL.clear();
  record.InternalID.clear();
  record.Subject.clear();
  record.SenderText.clear();
  record.ReplyTo.clear();
  record.To = "\r\n";  // only a line break: empty once cleaned
  const auto pieces = Split(BuildRecordLine(record));
  ASSERT_EQ(pieces.size(), 17u);
  EXPECT_EQ(pieces[rfMessageID], "No Message ID");
  EXPECT_EQ(pieces[rfUIDL], "No UIDL");
  EXPECT_EQ(pieces[rfInternalID], "No Hash String");
  EXPECT_EQ(pieces[rfSubject], "No Subject");
  EXPECT_EQ(pieces[rfSenderText], "No From Address");
  EXPECT_EQ(pieces[rfReplyTo], "EMPTY");
  EXPECT_EQ(pieces[rfTo], " ");
}

// Each of these six fields is set to empty in its own fresh record, and each on its own must make
// BuildRecordLine throw.
TEST(IndexRecordTest, EmptyProgramFieldIsNeverWritten) {
  for (std::string TIndexRecord::*field :
       {&TIndexRecord::Folder, &TIndexRecord::Read, &TIndexRecord::Date, &TIndexRecord::Size,
        &TIndexRecord::MessageFileName, &TIndexRecord::FileCount}) {
    TIndexRecord record = SampleRecord();
    record.*field = "";
    EXPECT_THROW(BuildRecordLine(record), EMxException);
  }
  TIndexRecord record = SampleRecord();
  record.FileCount = "1";
  EXPECT_THROW(BuildRecordLine(record), EMxException);  // attachment list missing
}

struct CleanCase {
  const char* name;
  std::string value;
  std::string cleaned;
};

// gtest calls this to name a failing case, so the output shows the case name rather than the raw
// bytes of the value.
void PrintTo(const CleanCase& c, std::ostream* out) {
  *out << c.name;
}

class CleanFieldTest : public ::testing::TestWithParam<CleanCase> {};

// Whatever a message or the user puts into a field, the record splits back into its 17
// fields and the field reads back as the cleaned value.
TEST_P(CleanFieldTest, RecordStillSplitsIntoItsFields) {
  const CleanCase& c = GetParam();
  // The placeholder passed here is what an empty value cleans to, as the "Empty" case shows.
  EXPECT_EQ(CleanRecordField(c.value, "No Subject"), c.cleaned);
  // The same value goes into four text fields in turn; the fields after each of them must still
  // land at their own index.
  for (std::string TIndexRecord::*field : {&TIndexRecord::Subject, &TIndexRecord::SenderText,
                                           &TIndexRecord::To, &TIndexRecord::MessageID}) {
    TIndexRecord record = SampleRecord();
    record.*field = c.value;
    const auto pieces = Split(BuildRecordLine(record));
    ASSERT_EQ(pieces.size(), 17u) << c.name;
    EXPECT_EQ(pieces[rfFolder], "IN");
    EXPECT_EQ(pieces[rfFileCount], "0");
    EXPECT_EQ(pieces[rfMessageFileName], record.MessageFileName);
  }
  TIndexRecord record = SampleRecord();
  record.Subject = c.value;
  EXPECT_EQ(Split(BuildRecordLine(record))[rfSubject], c.cleaned);
}

// Runs of five or more semicolons become as many commas ("a;;;;;;;b" gives seven commas), a run of
// four stays, and a final semicolon gets a trailing blank so it cannot join the separator that
// follows. In "a\n;;;;;" the line break becomes a blank and the run still becomes commas.
INSTANTIATE_TEST_SUITE_P(
    Values, CleanFieldTest,
    ::testing::Values(
        CleanCase{"Plain", "Hello world", "Hello world"}, CleanCase{"Empty", "", "No Subject"},
        CleanCase{"CrLf", "one\r\ntwo", "one two"}, CleanCase{"LoneCrAndLf", "a\rb\nc", "a b c"},
        CleanCase{"Separator", "a;;;;;b", "a,,,,,b"},
        CleanCase{"LongRun", "a;;;;;;;b", "a,,,,,,,b"},
        CleanCase{"FourSemicolonsStay", "a;;;;b", "a;;;;b"},
        CleanCase{"FinalSemicolon", "a@b.org;", "a@b.org; "},
        CleanCase{"FinalFourSemicolons", "x;;;;", "x;;;; "},
        CleanCase{"LeadingSemicolonStays", ";x", ";x"},
        CleanCase{"OnlySemicolons", ";;;;;;", ",,,,,,"}, CleanCase{"OnlySemicolon", ";", "; "},
        CleanCase{"LineBreakThenSemicolons", "a\n;;;;;", "a ,,,,,"},
        CleanCase{"NonAscii",
                  "Gr\xC3\xBC\xC3\x9F"
                  "e",
                  "Gr\xC3\xBC\xC3\x9F"
                  "e"}),
    [](const ::testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

// Any text made of the characters that can break a record, in any order, still gives a
// record of exactly 17 fields whose value reads back as the cleaned text.
TEST(IndexRecordTest, CleanedFieldsAlwaysSplitBack) {
  // A fixed seed makes any failing value come back on the next run.
  std::mt19937 random(20240314);
  // Three of the seven entries are semicolons, so runs long enough to look like a separator come
  // up often.
  const char alphabet[] = {';', ';', ';', 'a', '\r', '\n', ' '};
  TBrkApart splitter;
  for (int round = 0; round < 5000; ++round) {
    std::string value(random() % 14, ' ');
    for (char& c : value) c = alphabet[random() % sizeof alphabet];
    TIndexRecord record = SampleRecord();
    record.Subject = value;
    // Doubling makes longer runs across the join: a value of ";;;" gives ";;;;;;", six semicolons.
    record.SenderText = value + value;
    const std::string line = BuildRecordLine(record);
    const std::vector<std::string> pieces = SplitRecordLine(splitter, line);
    ASSERT_EQ(pieces.size(), 17u) << "'" << value << "'";
    EXPECT_EQ(pieces[rfSubject], CleanRecordField(value, kNoSubject));
    EXPECT_EQ(pieces[rfSenderText], CleanRecordField(value + value, kNoFromAddress));
    // Date comes after both text fields, so it only reads back right if neither of them split into
    // extra pieces.
    EXPECT_EQ(pieces[rfDate], record.Date);
  }
}

// Lines that are not records raise errors of the program, never anything worse.
TEST(IndexRecordTest, GarbageLinesRaiseOnlyProgramErrors) {
  std::mt19937 random(7);
  // The fragments mix the separator, signs, digits too large for a 32-bit integer and bytes that
  // are not valid UTF-8, in up to 59 pieces, including the empty line.
  const std::vector<std::string> fragments = {";;;;;", ";",        "IN", "0",           "1",   "-",
                                              "x",     "\xff\xfe", " ",  "99999999999", "TEXT"};
  TBrkApart splitter;
  int parsed = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string line;
    const int count = static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) line += fragments[random() % fragments.size()];
    // Any exception other than EMxException leaves this catch and fails the test.
    try {
      ParseRecordLine(splitter, line);
      ++parsed;
    } catch (const EMxException&) {
    }
  }
  // Shows that at least one garbage line was rejected, not only that none crashed.
  EXPECT_LT(parsed, 5000);
}

TEST(IndexRecordTest, BrokenLinesRaiseErrors) {
  TBrkApart splitter;
  // The first line has too few fields for a record; the empty line has none at all.
  EXPECT_THROW(ParseRecordLine(splitter, "IN;;;;;abc;;;;;"), EMxException);
  EXPECT_THROW(ParseRecordLine(splitter, ""), EMxException);

  TIndexRecord record = SampleRecord();
  record.Read = "x1";
  try {
    ParseRecordLine(splitter, BuildRecordLine(record));
    FAIL() << "no conversion error";
  } catch (const EMxConvertError& error) {
    // The text of a conversion error names the bad value as stored.
    EXPECT_STREQ(error.what(), "'x1' is not a valid integer value");
  }
  record = SampleRecord();
  record.FileCount = "3";
  record.AttachList = "/a.atc";
  std::string line = BuildRecordLine(record);
  // Cuts the attachment field and its trailing separator off, so the line has 17 fields while
  // FileCount still says 3.
  line.resize(line.size() - std::string("/a.atc;;;;;").size());
  EXPECT_THROW(ParseRecordLine(splitter, line), EMxException);
}

// RecordFolder gives the text before the first separator, skips a leading separator, and gives the
// whole line when there is no separator.
TEST(IndexRecordTest, FolderOfALine) {
  EXPECT_EQ(RecordFolder("TRASH;;;;;x;;;;;"), "TRASH");
  EXPECT_EQ(RecordFolder(";;;;;OUT;;;;;x"), "OUT");
  EXPECT_EQ(RecordFolder("IN"), "IN");
  EXPECT_EQ(RecordFolder(""), "");
}

// Sizes are whole units of 1024 octets, rounded down but never below 1: 2047 gives 1, 2048 gives
// 2, and 5,000,000,000 / 1024 = 4,882,812.5 gives 4882812, past the 32-bit range.
TEST(IndexRecordTest, SizeInWholeKilobytes) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "1"},
                                                         {100, "1"},
                                                         {1023, "1"},
                                                         {1024, "1"},
                                                         {2047, "1"},
                                                         {2048, "2"},
                                                         {5 * 1024 * 1024 + 5, "5120"},
                                                         {5000000000ull, "4882812"}};
  for (const auto& [octets, text] : cases) EXPECT_EQ(SizeText(octets), text) << octets;
}

// A leading sign or leading blanks are accepted and the range is that of int32; a trailing blank,
// a bare sign, a hex prefix or a value one past either end throws EMxConvertError.
TEST(IndexRecordTest, IntegerFields) {
  const std::pair<const char*, std::int32_t> good[] = {{"0", 0},
                                                       {"42", 42},
                                                       {"-7", -7},
                                                       {"+3", 3},
                                                       {" 12", 12},
                                                       {"2147483647", 2147483647},
                                                       {"-2147483648", INT32_MIN}};
  for (const auto& [text, value] : good) EXPECT_EQ(FieldToInt(text), value) << text;
  for (const char* bad : {"", " ", "-", "1x", "12 ", "2147483648", "-2147483649", "0x10"}) {
    EXPECT_THROW(FieldToInt(bad), EMxConvertError) << bad;
  }
}

}  // namespace
