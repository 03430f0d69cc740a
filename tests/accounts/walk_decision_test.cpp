// The walk's decision for one message, row by row over the table in walk_decision.h, and
// every combination of facts against the table's rules.
#include "accounts/walk_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DecisionRow {
  const char* name;
  MessageFacts facts;
  MessageAction expected;
};

MessageFacts Facts(bool queued, KnownBy known_by, StoredAs stored, bool deletes, bool certain,
                   bool over_limit) {
  MessageFacts facts;
  facts.queued = queued;
  facts.known_by = known_by;
  facts.stored = stored;
  facts.deletes_known_mail = deletes;
  facts.certain = certain;
  facts.over_size_limit = over_limit;
  return facts;
}

using A = MessageAction;
using K = KnownBy;
using S = StoredAs;

const std::vector<DecisionRow> kRows = {
    // A removal the user asked for wins over everything else, even over a broken record.
    {"QueuedKnownWhole", Facts(true, K::kUidl, S::kWhole, false, true, false), A::kCarryOutRemoval},
    {"QueuedBroken", Facts(true, K::kHeader, S::kBroken, true, false, true), A::kCarryOutRemoval},
    {"QueuedNew", Facts(true, K::kNot, S::kNothing, false, false, false), A::kCarryOutRemoval},
    // New mail is fetched whole, or over the size limit noted by its header.
    {"New", Facts(false, K::kNot, S::kNothing, true, true, false), A::kFetchWhole},
    {"NewOverLimit", Facts(false, K::kNot, S::kNothing, true, true, true), A::kNoteHeader},
    // Broken files are fetched again, whatever the settings, however it was known.
    {"BrokenByUidl", Facts(false, K::kUidl, S::kBroken, true, true, false), A::kMend},
    {"BrokenByHeaderLeaving", Facts(false, K::kHeader, S::kBroken, false, false, false), A::kMend},
    {"BrokenByDigest", Facts(false, K::kDigest, S::kBroken, true, true, true), A::kMend},
    // Known whole mail is deleted only where the settings ask and it is told for certain.
    {"WholeDeletingCertain", Facts(false, K::kUidl, S::kWhole, true, true, false), A::kDelete},
    {"WholeByDigestDeleting", Facts(false, K::kDigest, S::kWhole, true, true, false), A::kDelete},
    {"WholeDeletingNotCertain", Facts(false, K::kHeader, S::kWhole, true, false, false), A::kKeep},
    {"WholeLeaving", Facts(false, K::kUidl, S::kWhole, false, true, false), A::kKeep},
    // Header-only records stay until fetched whole or removed for good.
    {"HeaderOnlyDeleting", Facts(false, K::kUidl, S::kHeaderOnly, true, true, false), A::kKeep},
    {"KnownNothingToTell", Facts(false, K::kHeader, S::kNothing, true, true, false), A::kKeep},
};

class WalkDecisionTest : public ::testing::TestWithParam<DecisionRow> {};

TEST_P(WalkDecisionTest, EachRowOfTheTableGivesItsAction) {
  EXPECT_EQ(DecideMessage(GetParam().facts), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, WalkDecisionTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<DecisionRow>& info) {
                           return std::string(info.param.name);
                         });

// Over every combination of facts: nothing is ever deleted that is not asked for by the
// user, or known whole and certain where the settings delete known mail.
TEST(WalkDecisionRulesTest, DeletionOnlyWhereQueuedOrKnownWholeCertainAndAsked) {
  for (const bool queued : {false, true}) {
    for (const K known : {K::kNot, K::kUidl, K::kHeader, K::kDigest}) {
      for (const S stored : {S::kNothing, S::kWhole, S::kHeaderOnly, S::kBroken}) {
        for (const bool deletes : {false, true}) {
          for (const bool certain : {false, true}) {
            for (const bool over : {false, true}) {
              const A action = DecideMessage(Facts(queued, known, stored, deletes, certain, over));
              SCOPED_TRACE(std::to_string(queued) + std::to_string(static_cast<int>(known)) +
                           std::to_string(static_cast<int>(stored)) + std::to_string(deletes) +
                           std::to_string(certain) + std::to_string(over));
              EXPECT_EQ(action == A::kCarryOutRemoval, queued);
              if (action == A::kDelete) {
                EXPECT_TRUE(known != K::kNot && stored == S::kWhole && deletes && certain);
              }
              if (!queued && known == K::kNot) {
                EXPECT_TRUE(action == A::kFetchWhole || action == A::kNoteHeader);
              }
            }
          }
        }
      }
    }
  }
}

TEST(DeleteOnceStoredTest, OnlyWholeCertainMailWhereTheSettingsAsk) {
  struct Case {
    bool deletes, certain, whole, expected;
  };
  for (const Case& c : std::vector<Case>{{true, true, true, true},
                                         {false, true, true, false},
                                         {true, false, true, false},
                                         {true, true, false, false},
                                         {false, false, false, false}}) {
    EXPECT_EQ(DeleteOnceStored(c.deletes, c.certain, c.whole), c.expected)
        << c.deletes << c.certain << c.whole;
  }
}

}  // namespace
