/*
 * Converts lines of an account's removal list to TDeletionEntry values and back, builds the entry
 * for an index record from its split fields, and tells received records from those the send step
 * wrote. A new-form line starts with "Queued" and holds the UIDL, the Message-ID and the header
 * digest, each followed by kRecordSeparator, with a placeholder text written for an empty part.
 * Parse reads any other line as an old-form Message-ID.
 */
#include "store/deletion_queue.h"

#include "store/digest.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/record_splitter.h"

namespace {

constexpr std::string_view kEntryStart = "Queued";

// An empty text and each of the three placeholder texts mean "no value", in any of the three
// fields.
bool IsPlaceholder(const std::string& id) {
  return id.empty() || id == kNoMessageID || id == kNoUIDL || id == kNoHashString;
}

}  // namespace

std::string TDeletionEntry::Line() const {
  if (OldForm) return MessageId;
  // Writes an empty value as its placeholder, so that no part of the line is empty.
  auto piece = [](const std::string& value, std::string_view placeholder) {
    return (value.empty() ? std::string(placeholder) : value) + std::string(kRecordSeparator);
  };
  return std::string(kEntryStart) + std::string(kRecordSeparator) + piece(Uidl, kNoUIDL) +
         piece(MessageId, kNoMessageID) + piece(HeaderDigest, kNoHashString);
}

TDeletionEntry TDeletionEntry::Parse(const std::string& line) {
  TDeletionEntry entry;
  const std::vector<std::string> pieces = SplitText(line, std::string(kRecordSeparator));
  // Anything but exactly four pieces starting with "Queued" is taken for an old-form line.
  if (pieces.size() == 4 && pieces[0] == kEntryStart) {
    entry.Uidl = IsPlaceholder(pieces[1]) ? std::string() : pieces[1];
    entry.MessageId = IsPlaceholder(pieces[2]) ? std::string() : pieces[2];
    entry.HeaderDigest = IsPlaceholder(pieces[3]) ? std::string() : pieces[3];
    return entry;
  }
  entry.OldForm = true;
  entry.MessageId = IsPlaceholder(line) ? std::string() : line;
  return entry;
}

TDeletionEntry DeletionEntryForRecord(const std::vector<std::string>& fields) {
  TDeletionEntry entry;
  // Gives an empty text for an index past the record's end, so a short record yields empty parts.
  auto field = [&](int index) {
    return fields.size() > static_cast<std::size_t>(index) ? fields[static_cast<std::size_t>(index)]
                                                           : std::string();
  };
  const std::string uidl = field(rfUIDL);
  // Mail from a server without UIDL keeps its digest in the UIDL field as well as in the
  // internal id; that is no UIDL of the server.
  if (!IsPlaceholder(uidl) && uidl != field(rfInternalID)) entry.Uidl = uidl;
  const std::string message_id = field(rfMessageID);
  if (!IsPlaceholder(message_id)) entry.MessageId = message_id;
  const std::string header_file = field(rfHeaderFileName);
  if (!header_file.empty()) entry.HeaderDigest = Ripemd256HexOfFile(header_file).value_or("");
  return entry;
}

bool IsReceivedRecord(const std::vector<std::string>& fields) {
  if (fields.size() <= static_cast<std::size_t>(rfInternalID) ||
      fields.size() <= static_cast<std::size_t>(rfRead)) {
    return false;
  }
  const std::string& read = fields[rfRead];
  if (read != "0" && read != "1") return false;
  if (fields[rfFolder] == kFolderOut) return false;
  const bool written_by_send =
      fields[rfMessageID] == fields[rfUIDL] && fields[rfUIDL] == fields[rfInternalID];
  return !written_by_send;
}
