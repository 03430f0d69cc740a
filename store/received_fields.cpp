#include "store/received_fields.h"

std::string CutFieldText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  constexpr std::string_view kMark = "...";
  if (limit < kMark.size()) return std::string(kMark.substr(0, limit));
  std::size_t end = limit - kMark.size();
  // Back over the continuation bytes (10xxxxxx) of a character the cut would split; a
  // UTF-8 character has at most three of them.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
       ++back) {
    --end;
  }
  return std::string(text.substr(0, end)) + std::string(kMark);
}

void CutReceivedRecordFields(TIndexRecord& record) {
  for (std::string* field :
       {&record.MessageID, &record.UIDL, &record.Subject, &record.SenderText}) {
    if (field->size() > kMaxRecordTextBytes) *field = CutFieldText(*field, kMaxRecordTextBytes);
  }
  for (std::string* field : {&record.ReplyTo, &record.To}) {
    if (field->size() > kMaxRecordAddressListBytes) {
      *field = CutFieldText(*field, kMaxRecordAddressListBytes);
    }
  }
}
