/*
 * Tests for TMxHeaderList, a list of raw header lines read and written by header name. A name is
 * the untrimmed text before a line's first colon and is matched ignoring case. A value joins the
 * header's continuation lines and is trimmed. SetValue replaces the first match in place, removes
 * a header when given an empty value, or appends a new one, folding long values at blanks, commas
 * and existing CRLF breaks. Most tests build a list from lines, act on it and compare Lines() or
 * single entries.
 */
#include "mail/mx_header_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a list from the given lines so each test can start from a literal.
TMxHeaderList MakeList(const TStringList& lines) {
  return TMxHeaderList(lines);
}

TEST(HeaderListRead, ValueIsTrimmedAndNameIgnoresCase) {
  TMxHeaderList list = MakeList({"From: a@b.c", "Subject:   Hello  ", "X-Other: 1"});
  EXPECT_EQ(list.GetValue("Subject"), "Hello");
  EXPECT_EQ(list.GetValue("subject"), "Hello");
  EXPECT_EQ(list.GetValue("SUBJECT"), "Hello");
  // Indexes count lines from zero, so the third line gives 2; a name not present gives -1 and an
  // empty value.
  EXPECT_EQ(list.IndexOfName("x-other"), 2);
  EXPECT_EQ(list.IndexOfName("Missing"), -1);
  EXPECT_EQ(list.GetValue("Missing"), "");
}

TEST(HeaderListRead, NameIsTextBeforeFirstColonUntrimmed) {
  TMxHeaderList list = MakeList({"Subject : x", "no colon here", "Time: 12:30"});
  EXPECT_EQ(list.GetNameFromLine(0), "Subject ");
  EXPECT_EQ(list.GetNameFromLine(1), "");
  EXPECT_EQ(list.GetNameFromLine(2), "Time");
  // "Subject " keeps its blank, so it is a different name from "Subject".
  EXPECT_EQ(list.IndexOfName("Subject"), -1);  // the blank belongs to the name
  // Only the first colon ends the name, so the colon in 12:30 stays in the value.
  EXPECT_EQ(list.GetValue("Time"), "12:30");
}

TEST(HeaderListRead, ContinuationLinesAreJoined) {
  TMxHeaderList list =
      MakeList({"Received: from a", "\tby b", " with c", "Subject: s", " folded", "", " x"});
  // Lines starting with a tab or blank continue the header above and join with one blank; the
  // empty line stops Subject, so " x" after it is not added.
  EXPECT_EQ(list.GetValue("Received"), "from a by b with c");
  // An empty line ends a value too.
  EXPECT_EQ(list.GetValue("Subject"), "s folded");
  TMxHeaderList blank_continuation = MakeList({"A:  x ", " ", "\t y  "});
  // Blank-only continuation lines add nothing and each piece is trimmed: "  x ", " " and "\t y  "
  // give "x y".
  EXPECT_EQ(blank_continuation.GetValue("A"), "x y");
}

TEST(HeaderListRead, IndexOutOfRangeGivesEmptyValue) {
  TMxHeaderList list = MakeList({"A: 1"});
  // GetValueFromLine answers empty text for indexes outside 0..Count()-1, while operator[], Delete
  // and Insert throw EMxListIndexError for the indexes tried here.
  EXPECT_EQ(list.GetValueFromLine(-1), "");
  EXPECT_EQ(list.GetValueFromLine(1), "");
  EXPECT_THROW(list[5], EMxListIndexError);
  EXPECT_THROW(list.Delete(1), EMxListIndexError);
  EXPECT_THROW(list.Insert(3, "x"), EMxListIndexError);
}

TEST(HeaderListSet, EmptyValueRemovesHeaderWithContinuations) {
  TMxHeaderList list = MakeList({"A: 1", "X-Test: a", " b", "\tc", "B: 2"});
  TMxHeaderList untouched = MakeList({"A: 1"});
  // Removing a header that is not present leaves the list unchanged.
  untouched.SetValue("X-Test", "");
  EXPECT_EQ(untouched.Lines(), TStringList({"A: 1"}));
  // The name matches ignoring case, and both continuation lines go with the header.
  list.SetValue("x-test", "");
  EXPECT_EQ(list.Lines(), TStringList({"A: 1", "B: 2"}));
}

TEST(HeaderListSet, ReplacesFirstInPlaceAndAppendsNew) {
  TMxHeaderList list =
      MakeList({"A: 1", "Subject: old", " second", " third", "B: 2", "Subject: later"});
  // Only the first Subject is replaced, in place, and its two continuation lines are dropped; the
  // later Subject stays.
  list.SetValue("Subject", "new");
  EXPECT_EQ(list.Lines(), TStringList({"A: 1", "Subject: new", "B: 2", "Subject: later"}));
  // A header not present is appended after the four remaining lines, at index 4.
  list.SetValue("C", "3");
  EXPECT_EQ(list[4], "C: 3");
}

TEST(HeaderListFold, LongSubjectBreaksAtLastBlank) {
  std::string value;
  for (int i = 0; i < 25; ++i) value += "word ";
  TMxHeaderList list;
  list.SetValue("Subject", value);
  ASSERT_EQ(list.Count(), 2);
  // The first line is "Subject: " (9) plus 13 words and the 12 blanks between them, 73 characters;
  // the blank where it breaks starts the second line.
  EXPECT_EQ(list[0].size(), 73u);
  EXPECT_EQ(list[0].substr(list[0].size() - 4), "word");
  EXPECT_EQ(list[1].substr(0, 10), " word word");
  EXPECT_NE(list[1].back(), ' ');
  // Reading it back unfolds to the words again.
  EXPECT_EQ(list.GetValue("Subject"), TrimHeaderText(value));
}

TEST(HeaderListFold, AddressListBreaksAfterCommaOrBlank) {
  struct Case {
    std::string value;
    std::string continuation_start;
  };
  // The break falls on the last break character scanned when the line grows past 78: the
  // blank after a comma usually, the comma itself when it is the 78th character.
  const std::string comma_at_78 = "To: " + std::string(69, 'a') + "@b.c, d@e.f";
  const Case cases[] = {
      {"alice@example.com, bob@example.com, carol@example.com, dave@example.com, "
       "erin@example.com",
       " erin"},
      {comma_at_78.substr(4), "  d@e.f"},
  };
  for (const Case& c : cases) {
    TMxHeaderList list;
    list.SetValue("To", c.value);
    ASSERT_EQ(list.Count(), 2) << c.value;
    EXPECT_LE(list[0].size(), 78u);
    EXPECT_EQ(list[0].back(), ',');
    EXPECT_EQ(list[1].substr(0, c.continuation_start.size()), c.continuation_start);
    // Reading back must join the pieces into exactly the value that was set.
    EXPECT_EQ(list.GetValue("To"), c.value);
  }
}

TEST(HeaderListFold, WordWithoutBreakMovesToItsOwnLine) {
  const std::string letters(100, 'x');
  TMxHeaderList list;
  list.SetValue("Subject", letters);
  // 100 letters hold no break point, so "Subject:" stays alone and the word goes whole to one
  // continuation line longer than 78.
  EXPECT_EQ(list.Lines(), TStringList({"Subject:", " " + letters}));
}

TEST(HeaderListFold, QuotedTextIsNeverBroken) {
  // The quoted name is 83 characters with a blank inside; the test passes only if one line holds
  // it whole.
  const std::string name = "\"" + std::string(40, 'a') + " " + std::string(40, 'b') + "\"";
  TMxHeaderList list;
  list.SetValue("From", name + " <a@b.c>");
  bool whole = false;
  for (const std::string& line : list) whole = whole || line.find(name) != std::string::npos;
  EXPECT_TRUE(whole);
}

TEST(HeaderListFold, ApostropheIsNoQuote) {
  // Single quotes open no quoted text, so the 152-character value breaks at its blanks.
  std::string value = "'";
  for (int i = 0; i < 30; ++i) value += "word ";
  value += "'";
  TMxHeaderList list;
  list.SetValue("Subject", value);
  EXPECT_GT(list.Count(), 1);
  for (const std::string& line : list) EXPECT_LE(line.size(), 78u);
  EXPECT_EQ(list.GetValue("Subject"), value);
}

TEST(HeaderListFold, ExistingFoldsStay) {
  TMxHeaderList list;
  // A CRLF followed by a blank or tab in the value is kept as a fold point rather than refolded.
  list.SetValue("Subject", "=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=");
  EXPECT_EQ(list.Lines(), TStringList({"Subject: =?UTF-8?Q?a?=", " =?UTF-8?Q?b?="}));
  list.SetValue("Content-Type", "text/plain;\r\n\tcharset=\"UTF-8\"");
  EXPECT_EQ(list[3], "\tcharset=\"UTF-8\"");
  EXPECT_EQ(list.GetValue("Content-Type"), "text/plain; charset=\"UTF-8\"");
}

// A value holding line breaks must not end the header early or start a header line of
// its own when it is written.
TEST(HeaderListFold, LineBreaksInValueStayInsideTheHeader) {
  TMxHeaderList list = MakeList({"A: 1"});
  list.SetValue("References", "<a@b>\r\n\r\nBcc: victim@example.com\nX: y");
  // After the References line every line must be non-empty and start with a blank or tab, so no
  // text of the value becomes a header of its own.
  for (int i = 1; i < list.Count(); ++i) {
    EXPECT_FALSE(list[i].empty());
    if (i > 1) {
      EXPECT_TRUE(list[i][0] == ' ' || list[i][0] == '\t') << list[i];
    }
  }
  EXPECT_EQ(list.IndexOfName("Bcc"), -1);
  EXPECT_EQ(list.IndexOfName("X"), -1);
}

TEST(HeaderListFold, FoldLineOfEmptyTextHasNoLines) {
  TMxHeaderList list;
  // Folding empty text gives no lines, and a trailing CRLF adds no empty line.
  EXPECT_TRUE(list.FoldLine("").empty());
  EXPECT_EQ(list.FoldLine("A: b\r\n"), TStringList({"A: b"}));
}

TEST(HeaderListFold, FoldAndInsertReplacesLine) {
  TMxHeaderList list = MakeList({"A: 1", "B: 2", "C: 3"});
  // With FoldWidth 10, "B: one two three" breaks after "B: one"; the folded lines take the place
  // of the line at index 1.
  list.FoldWidth = 10;
  list.FoldAndInsert("B: one two three", 1);
  EXPECT_EQ(list.Lines(), TStringList({"A: 1", "B: one", " two three", "C: 3"}));
}

TEST(HeaderListText, LinesEndWithCrLf) {
  TMxHeaderList list = MakeList({"A: 1", "B: 2"});
  // Every line, the last included, ends with CRLF.
  EXPECT_EQ(list.Text(), "A: 1\r\nB: 2\r\n");
}

}  // namespace
