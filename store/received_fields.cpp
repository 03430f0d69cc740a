/*
 * Bounds and normalises the text that a received message puts into its index record. Fields that
 * run too long are cut at a UTF-8 boundary and end in "...". Identifiers either pass through
 * unchanged or are replaced by a prefixed RIPEMD-256 digest, so the written form and the compared
 * form are the same. Raw Message-IDs that start with a digest prefix or equal a placeholder are
 * hashed as well, so a raw id cannot be mistaken for a generated form.
 */
#include "store/received_fields.h"

#include "store/digest.h"
#include "store/line_file.h"
#include "text/utf8.h"

std::string CutFieldText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  constexpr std::string_view kMark = "...";
  // When the limit is below 3, even the mark does not fit and is itself cut: limit 2 gives "..".
  if (limit < kMark.size()) return std::string(kMark.substr(0, limit));
  // At most limit - 3 bytes of text plus the 3-byte mark stay within the limit; limit 10 keeps at
  // most 7 bytes of text.
  return std::string(CutUtf8(text, limit - kMark.size())) + std::string(kMark);
}

void CutReceivedRecordFields(TIndexRecord& record) {
  for (std::string* field :
       {&record.MessageID, &record.UIDL, &record.Subject, &record.SenderText}) {
    // Only fields over the limit are rebuilt; shorter ones are left as they are.
    if (field->size() > kMaxRecordTextBytes) *field = CutFieldText(*field, kMaxRecordTextBytes);
  }
  for (std::string* field : {&record.ReplyTo, &record.To}) {
    if (field->size() > kMaxRecordAddressListBytes) {
      *field = CutFieldText(*field, kMaxRecordAddressListBytes);
    }
  }
}

namespace {

constexpr std::string_view kDigestPrefix = "Digest ";
constexpr std::string_view kHeaderDigestPrefix = "Header digest ";

bool IsPlaceholderText(std::string_view id) {
  return id == kNoMessageID || id == kNoUIDL || id == kNoHashString;
}

}  // namespace

std::string UidlForm(std::string_view uidl) {
  if (uidl.empty()) return {};
  bool plain = uidl.size() <= kMaxUidlLength;
  // Any byte outside "!" to "~", space included, rules out the raw form, as does a length over
  // kMaxUidlLength.
  for (const char c : uidl) plain = plain && c >= '!' && c <= '~';
  // Printable, yet a record field would not hold it unchanged (a run of semicolons).
  if (plain && CleanRecordField(uidl, {}) == uidl) return std::string(uidl);
  return std::string(kDigestPrefix) + Ripemd256Hex(uidl);
}

std::string MessageIdForm(std::string_view message_id) {
  if (message_id.empty()) return {};
  // An id that starts with either prefix, or equals a placeholder, would read as a generated form,
  // so it is hashed instead.
  const bool fits = message_id.size() <= kMaxRecordTextBytes && !IsPlaceholderText(message_id) &&
                    message_id.substr(0, kDigestPrefix.size()) != kDigestPrefix &&
                    message_id.substr(0, kHeaderDigestPrefix.size()) != kHeaderDigestPrefix &&
                    CleanRecordField(message_id, {}) == message_id;
  if (fits) return std::string(message_id);
  return std::string(kDigestPrefix) + Ripemd256Hex(message_id);
}

std::string HeaderDigest(const std::vector<std::string>& header_lines) {
  return Ripemd256Hex(JoinLines(header_lines));
}

std::string HeaderDigestForm(const std::vector<std::string>& header_lines) {
  if (header_lines.empty()) return {};
  return std::string(kHeaderDigestPrefix) + HeaderDigest(header_lines);
}

std::string MessageIdentity(std::string_view message_id,
                            const std::vector<std::string>& header_lines) {
  // An empty id with an empty header gives an empty string, through HeaderDigestForm.
  return message_id.empty() ? HeaderDigestForm(header_lines) : MessageIdForm(message_id);
}
