// A received message with a header of many megabytes gives a record of sane length; the
// header file keeps the whole header.
#include <gtest/gtest.h>

#include <string>

#include "accounts/store_new_message.h"
#include "mail/mx_message.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/received_fields.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(ReceivedRecordLimitsTest, AHugeFoldedSubjectIsCutInTheRecordOnly) {
  TMxMessage message;
  // A folded Subject of 50 MB, as the reader unfolds it.
  const std::string subject = "Win " + std::string(50 * 1024 * 1024, 'x');
  message.Subject = subject;
  message.From.SetText("Ann <ann@example.com>");
  message.Recipients.SetEMailAddresses("bob@example.com");
  message.Headers.Add("Subject: " + subject);
  TPreparedMessage prepared;
  prepared.Digest = std::string(64, 'A');
  const TMessageToStore stored = BuildReceivedMessage(message, prepared, TReceivedInfo{});
  EXPECT_EQ(stored.Record.Subject.size(), kMaxRecordTextBytes);
  EXPECT_EQ(stored.Record.Subject.rfind("Win xxx", 0), 0u);
  TIndexRecord record = stored.Record;
  record.MessageFileName = "/m.msg";  // the file-name fields the store adds
  record.HeaderFileName = "/m.hdr";
  record.FileCount = "0";
  EXPECT_LT(BuildRecordLine(record).size(), 3 * kMaxRecordTextBytes);
  ASSERT_EQ(stored.HeaderLines.size(), 1u);
  EXPECT_EQ(stored.HeaderLines[0].size(), subject.size() + 9);
}

}  // namespace
