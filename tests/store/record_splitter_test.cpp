// The record splitter: pieces, empty pieces, letter case of the separator.
#include "store/record_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the table: the settings a TBrkApart gets, and the pieces Split must leave in
// StringList.
struct SplitCase {
  const char* name;
  std::string text;
  std::string separator;
  bool allow_empty;
  bool case_sensitive;
  std::vector<std::string> pieces;
};

// gtest finds this PrintTo by argument lookup and shows a failing case by its name instead of its
// bytes.
void PrintTo(const SplitCase& c, std::ostream* out) {
  *out << c.name;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// Split reads its inputs from public fields and writes its result to StringList, so all four
// fields are set before the call.
TEST_P(SplitTest, GivesThePieces) {
  const SplitCase& c = GetParam();
  TBrkApart splitter;
  splitter.BaseString = c.text;
  splitter.BreakString = c.separator;
  splitter.AllowEmptyString = c.allow_empty;
  splitter.CaseSensitive = c.case_sensitive;
  splitter.Split();
  EXPECT_EQ(splitter.StringList, c.pieces);
}

// The separator is five semicolons. In "IN;;;;;;abc" the first five are taken as the separator,
// which leaves ";abc" as the next piece. Ten in a row form two separators with an empty piece
// between them, and that piece is dropped unless AllowEmptyString is set. Only ASCII letters are
// compared without case, so the two-byte letters differing in case do not match. Empty text gives
// no pieces even when empty pieces are allowed, while "a,b," with empty pieces allowed ends in
// one.
INSTANTIATE_TEST_SUITE_P(
    Records, SplitTest,
    ::testing::Values(
        SplitCase{"TwoFields", "IN;;;;;abc;;;;;", ";;;;;", false, false, {"IN", "abc"}},
        SplitCase{"LeadingSeparator", ";;;;;IN;;;;;abc;;;;;", ";;;;;", false, false, {"IN", "abc"}},
        SplitCase{"TwoSeparatorsInARow", "IN;;;;;;;;;;abc", ";;;;;", false, false, {"IN", "abc"}},
        SplitCase{"SixSemicolonsGlueToTheNextField",
                  "IN;;;;;;abc",
                  ";;;;;",
                  false,
                  false,
                  {"IN", ";abc"}},
        SplitCase{"CaseInsensitiveHeaderCut",
                  "X-Library: Mx 1.0",
                  "x-library",
                  false,
                  false,
                  {": Mx 1.0"}},
        SplitCase{"CaseSensitiveMisses",
                  "X-Library: Mx 1.0",
                  "x-library",
                  false,
                  true,
                  {"X-Library: Mx 1.0"}},
        SplitCase{"OnlyAsciiIsFolded",
                  "a\xC3\x84"
                  "b",
                  "\xC3\xA4",
                  false,
                  false,
                  {"a\xC3\x84"
                   "b"}},
        SplitCase{"EmptySeparatorGivesWholeText", "a,b", "", false, false, {"a,b"}},
        SplitCase{"EmptyTextGivesNothing", "", ",", false, false, {}},
        SplitCase{"EmptyTextGivesNothingEvenWithEmptyPieces", "", ",", true, false, {}},
        SplitCase{"EmptyPiecesKept", "a,,b", ",", true, false, {"a", "", "b"}},
        SplitCase{
            "TrailingSeparatorGivesFinalEmptyPiece", "a,b,", ",", true, false, {"a", "b", ""}},
        SplitCase{"OnlySeparators", ";;;;;;;;;;", ";;;;;", false, false, {}},
        SplitCase{"NoSeparatorInText", "abc", ";;;;;", false, false, {"abc"}},
        SplitCase{"PiecesKeepTheirCase", "AbCxyzDeF", "XYZ", false, false, {"AbC", "DeF"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// A second Split replaces the earlier pieces instead of adding to them.
TEST(SplitTest, NextSplitOverwritesTheList) {
  TBrkApart splitter;
  splitter.BreakString = ",";
  splitter.BaseString = "a,b,c";
  splitter.Split();
  splitter.BaseString = "d";
  splitter.Split();
  EXPECT_EQ(splitter.StringList, std::vector<std::string>{"d"});
}

}  // namespace
