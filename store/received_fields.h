// The record fields a received message fills from its own header (subject, addresses,
// Message-ID, UIDL) are cut to a sane length before they are stored: a hostile message can
// fold a header of many megabytes, which as one index line would make every listing of
// the folder slow and hungry. The message's header file keeps the whole header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
