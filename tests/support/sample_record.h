// Index records for tests. A test names only the fields it is about and takes the rest from
// here:
//
//   TIndexRecord record = torvane_test::SampleRecord(store + "A1");
//   record.Subject = "Fresh mail";
//   index.push_back(BuildRecordLine(record));
#pragma once

#include <string>

#include "store/index_record.h"

namespace torvane_test {

// A record with every field the program writes itself: an unread text message of 1 KB in
// IN, received on 1/2/2024, that stays on the server, without attachments, its files
// `base`.msg and `base`.hdr (none when `base` is empty: the store names them). The fields
// a message brings (Message-ID, UIDL, hash, subject, addresses) are empty and written as
// their placeholders.
inline TIndexRecord SampleRecord(const std::string& base = {}) {
  TIndexRecord record;
  record.Folder = "IN";
  record.Read = "0";
  record.Date = "1/2/2024 3:04:05 PM";
  record.UnixTime = "28000000";
  record.DeleteFromServer = "0";
  record.Size = "1";
  record.MessageType = "TEXT";
  if (!base.empty()) {
    record.MessageFileName = base + ".msg";
    record.HeaderFileName = base + ".hdr";
  }
  record.FileCount = "0";
  return record;
}

// SampleRecord of a message from Ann to Bob whose subject is `tag`, with a Message-ID, UIDL
// and hash made from it.
inline TIndexRecord ReceivedSampleRecord(const std::string& tag, const std::string& base = {}) {
  TIndexRecord record = SampleRecord(base);
  record.MessageID = "<" + tag + "@example.org>";
  record.UIDL = "UID-" + tag;
  record.InternalID = std::string(64, 'B');
  record.Subject = tag;
  record.SenderText = "Ann <ann@example.org>";
  record.ReplyTo = "EMPTY";
  record.To = "bob@example.org";
  return record;
}

// Record `number` of a large sample index, for the benchmarks: a received text message in IN
// whose fields are of everyday length and differ from record to record, its files
// `base`.msg and `base`.hdr.
inline TIndexRecord NumberedSampleRecord(int number, const std::string& base) {
  TIndexRecord record = SampleRecord(base);
  record.MessageID = "<message" + std::to_string(number) + "@mail.example.org>";
  record.UIDL = "UID" + std::to_string(number * 7919);
  record.InternalID = std::string(64, 'C');
  record.Read = number % 3 == 0 ? "0" : "1";
  record.Subject = "Subject " + std::to_string((number * 7919) % 20011) + " of a message";
  record.SenderText = "Sender Name <sender" + std::to_string(number % 97) + "@example.org>";
  record.ReplyTo = "EMPTY";
  record.To = "me@example.org";
  record.UnixTime = std::to_string(28500000 + number);
  record.Size = std::to_string(1 + number % 300);
  return record;
}

}  // namespace torvane_test
