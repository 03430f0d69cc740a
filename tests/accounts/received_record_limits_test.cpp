// A received message with a header of many megabytes gives a record of sane length; the
// header file keeps the whole header.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>

#include "accounts/store_new_message.h"
#include "mail/mx_exception.h"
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
  const TMessageToStore stored =
      BuildReceivedMessage(message, prepared, TReceivedInfo{}, TDateFormats::For(QLocale::c()));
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

// A scratch message that cannot be written whole (the disk is full) is not left behind.
TEST(ReceivedRecordLimitsTest, AScratchFileWrittenInPartGoes) {
  TempFolder home;
  TMxMessage message;
  message.Subject = "Big";
  message.Body.assign(200, std::string(100, 'b'));
  // Writes beyond 1000 bytes fail (also for the superuser).
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(PrepareReceivedMessage(message, home.Path(), "work"), EMxException);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(FileExists(home / "MAIL/workmsg.tmp"));
}

}  // namespace
