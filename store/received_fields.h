// The record fields a received message fills from its own header (subject, addresses,
// Message-ID, UIDL) are cut to a sane length before they are stored: a hostile message can
// fold a header of many megabytes, which as one index line would make every listing of
// the folder slow and hungry. The message's header file keeps the whole header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/index_record.h"

// The most bytes each kind of field keeps: a subject or a sender fits in a line of mail
// (998 octets), address lists get more room, identifiers as much as a line of mail.
inline constexpr std::size_t kMaxRecordTextBytes = 1000;
inline constexpr std::size_t kMaxRecordAddressListBytes = 4000;

// `text` when it has at most `limit` bytes; else its beginning, cut at the start of a
// UTF-8 character and ended by "..." so that the whole is `limit` bytes at most.
std::string CutFieldText(std::string_view text, std::size_t limit);

// Cuts MessageID, UIDL, Subject, SenderText, ReplyTo and To of a received record.
void CutReceivedRecordFields(TIndexRecord& record);

// The one form in which an id of a received message is written into its record and
// compared by the known test, so that the two always agree:
// - a UIDL of 1 to 70 characters from "!" to "~" (what a POP3 server may send) that a
//   record field holds unchanged is kept as it is; a longer or odd one becomes "Digest "
//   and the RIPEMD-256 of its bytes;
// - a Message-ID that a record field holds unchanged (at most 1,000 bytes, no line break,
//   no run of semicolons, no final semicolon) is kept as it is; any other becomes
//   "Digest " and its RIPEMD-256;
// - mail without a Message-ID is named by "Header digest " and the RIPEMD-256 of its
//   header lines as its header file holds them.
// An empty id (or header) gives "".
inline constexpr std::size_t kMaxUidlLength = 70;
std::string UidlForm(std::string_view uidl);
std::string MessageIdForm(std::string_view message_id);
std::string HeaderDigestForm(const std::vector<std::string>& header_lines);
// The RIPEMD-256 of header lines as the header file holds them (each line ended by CR LF).
std::string HeaderDigest(const std::vector<std::string>& header_lines);
// MessageIdForm of the id, or HeaderDigestForm of the header when there is no id.
std::string MessageIdentity(std::string_view message_id,
                            const std::vector<std::string>& header_lines);
