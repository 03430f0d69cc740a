// Entries of the "remove for good" list name the stored message they were made for, and
// a record's origin decides whether its files were saved from received mail.
#include "store/deletion_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/digest.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "tests/support/temp_folder.h"

namespace {

std::vector<std::string> Fields(const std::string& message_id, const std::string& uidl,
                                const std::string& internal_id, const std::string& read,
                                const std::string& folder = "TRASH") {
  std::vector<std::string> fields(kRecordFieldCount, "x");
  fields[rfFolder] = folder;
  fields[rfMessageID] = message_id;
  fields[rfUIDL] = uidl;
  fields[rfInternalID] = internal_id;
  fields[rfRead] = read;
  return fields;
}

TEST(DeletionQueueTest, AnEntryNamesItsRecordAndReadsBackAsWritten) {
  TempFolder home;
  const std::string digest(64, 'D');
  std::vector<std::string> from_uidl_server = Fields("<a@x>", "uid-1", digest, "1");
  from_uidl_server[rfHeaderFileName] = home / "a.hdr";
  WriteLineFile(home / "a.hdr", {"Subject: a"});
  const TDeletionEntry entry = DeletionEntryForRecord(from_uidl_server);
  EXPECT_EQ(entry.Uidl, "uid-1");
  EXPECT_EQ(entry.MessageId, "<a@x>");
  EXPECT_EQ(entry.HeaderDigest, Ripemd256Hex("Subject: a\r\n"));
  const TDeletionEntry back = TDeletionEntry::Parse(entry.Line());
  EXPECT_FALSE(back.OldForm);
  EXPECT_EQ(back.Uidl, entry.Uidl);
  EXPECT_EQ(back.MessageId, entry.MessageId);
  EXPECT_EQ(back.HeaderDigest, entry.HeaderDigest);

  // Without UIDL the record keeps its digest as UIDL too: no UIDL is named. A missing
  // header file and a placeholder id leave their parts empty.
  std::vector<std::string> from_plain_server = Fields("No Message ID", digest, digest, "0");
  from_plain_server[rfHeaderFileName] = home / "missing.hdr";
  const TDeletionEntry plain =
      TDeletionEntry::Parse(DeletionEntryForRecord(from_plain_server).Line());
  EXPECT_EQ(plain.Uidl, "");
  EXPECT_EQ(plain.MessageId, "");
  EXPECT_EQ(plain.HeaderDigest, "");

  // A line of an older list is a Message-ID.
  const TDeletionEntry old = TDeletionEntry::Parse("<old@x>");
  EXPECT_TRUE(old.OldForm);
  EXPECT_EQ(old.MessageId, "<old@x>");
  EXPECT_EQ(old.Line(), "<old@x>");
}

TEST(DeletionQueueTest, ARecordIsOfReceivedMailByItsOrigin) {
  const std::string digest(64, 'C');
  const struct {
    const char* name;
    std::vector<std::string> fields;
    bool received;
  } cases[] = {
      {"received, unread", Fields("<a@x>", "uid-1", digest, "0"), true},
      {"received without UIDL, read", Fields("<a@x>", digest, digest, "1"), true},
      {"received without any id", Fields("No Message ID", "No Hash String", "No Hash String", "1"),
       true},
      {"sent, marked read in TRASH", Fields(digest, digest, digest, "1"), false},
      {"sent", Fields(digest, digest, digest, "3"), false},
      {"saved", Fields(digest, digest, digest, "4"), false},
      {"in OUT", Fields("<a@x>", "uid-1", digest, "1", "OUT"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsReceivedRecord(c.fields), c.received);
  }
}

}  // namespace
