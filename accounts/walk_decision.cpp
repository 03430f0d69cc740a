#include "accounts/walk_decision.h"

TMessageAction DecideMessage(const TMessageFacts& facts) {
  if (facts.queued) return TMessageAction::kCarryOutRemoval;
  if (facts.known_by == TKnownBy::kNot) {
    return facts.over_size_limit ? TMessageAction::kNoteHeader : TMessageAction::kFetchWhole;
  }
  switch (facts.stored) {
    case TStoredAs::kBroken:
      return TMessageAction::kMend;
    case TStoredAs::kWhole:
      return facts.deletes_known_mail && facts.certain ? TMessageAction::kDelete
                                                       : TMessageAction::kKeep;
    case TStoredAs::kHeaderOnly:
    case TStoredAs::kNothing:
      break;
  }
  return TMessageAction::kKeep;
}

bool DeleteOnceStored(bool deletes_known_mail, bool certain, bool stored_whole) {
  return deletes_known_mail && certain && stored_whole;
}
