/*
 * Maps the walk's facts about one server message to an action, and tells whether a message just
 * stored whole leaves the server now.
 */
#include "accounts/walk_decision.h"

MessageAction DecideMessage(const MessageFacts& facts) {
  if (facts.queued) return MessageAction::kCarryOutRemoval;
  if (facts.known_by == KnownBy::kNot) {
    return facts.over_size_limit ? MessageAction::kNoteHeader : MessageAction::kFetchWhole;
  }
  switch (facts.stored) {
    case StoredAs::kBroken:
      return MessageAction::kMend;
    case StoredAs::kWhole:
      // A whole record is deleted only when the settings delete known mail and the recognition is
      // certain.
      return facts.deletes_known_mail && facts.certain ? MessageAction::kDelete
                                                       : MessageAction::kKeep;
    case StoredAs::kHeaderOnly:
    case StoredAs::kNothing:
      break;
  }
  return MessageAction::kKeep;
}

bool DeleteOnceStored(bool deletes_known_mail, bool certain, bool stored_whole) {
  return deletes_known_mail && certain && stored_whole;
}
