// What the mail store clears after a store a kill or a power loss cut short: the files its
// journal names and the store folders' files of no record go, and a file a record names
// stays whatever the journal says. And the one line a check writes for the messages it
// could not store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/leftover_files.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/record_splitter.h"
#include "tests/support/sample_record.h"
#include "tests/support/temp_folder.h"

namespace {

class StoreRecoveryTest : public ::testing::Test {
 protected:
  // Stores a message of account `account` with attachments of these names (each holding
  // a few bytes); returns its record.
  TIndexRecord Store(const std::string& account, const std::string& id,
                     const std::vector<std::string>& attachments) {
    TMailStore store(home_.Path(), account, busy_);
    store.Open();
    store.BeginMessage();
    TMessageToStore message;
    message.Record = torvane_test::SampleRecord();
    message.Record.MessageID = "<" + id + "@x>";
    message.Record.UIDL = id;
    message.Record.InternalID = "4A";
    message.Record.Date = "12:00:00";
    message.Record.UnixTime = "29000000";
    message.BodyLines = {"body of " + id};
    message.HeaderLines = {"Subject: " + id};
    for (const std::string& name : attachments) {
      WriteLineFile(home_ / "source.bin", {"bytes of " + name});
      message.AttachmentPaths.push_back(store.SaveAttachment(home_ / "source.bin", name));
    }
    TBrkApart splitter;
    return ParseRecordLine(splitter, store.StoreNew(message));
  }

  std::vector<std::string> AttachmentsOf(const TIndexRecord& record) {
    return ReadLineFile(record.AttachList).value_or(std::vector<std::string>());
  }

  void WriteJournal(const std::string& account, const std::vector<std::string>& lines) {
    WriteLineFile(TMailStore::JournalPath(home_.Path(), account), lines);
  }

  TempFolder home_;
  IndexLock busy_;
};

// A file system that wrote the journal out while a message arrived (its attachment lines,
// not yet its base name) and not the journal's emptying once the message was stored: the
// journal names attachments that a record names now.
TEST_F(StoreRecoveryTest, JournalLinesOfACommitDuringArrivalKeepTheStoredAttachments) {
  const TIndexRecord stored = Store("work", "one", {"a.pdf", "b.pdf", "c.pdf"});
  const std::vector<std::string> attachments = AttachmentsOf(stored);
  ASSERT_EQ(attachments.size(), 3u);
  // A message that was still arriving: its attachment has no record.
  const std::string half = AttachmentFolder(home_.Path()) + "half.pdf";
  WriteLineFile(half, {"half"});
  std::vector<std::string> journal;
  for (const std::string& path : attachments) journal.push_back("F " + path);
  journal.push_back("F " + half);

  for (const bool at_start : {false, true}) {
    SCOPED_TRACE(at_start ? "at the start of the program" : "at the opening of the account");
    WriteJournal("work", journal);
    WriteLineFile(half, {"half"});
    if (at_start) {
      RemoveLeftoverJobFiles(home_.Path());
    } else {
      TMailStore store(home_.Path(), "work", busy_);
      store.Open();
      EXPECT_EQ(store.StoredState("one", true), TMailStore::State::kWhole);
    }
    for (const std::string& path : attachments) {
      EXPECT_EQ(ReadLineFile(path).value_or(std::vector<std::string>()).size(), 1u) << path;
    }
    EXPECT_FALSE(FileExists(half));
    EXPECT_FALSE(FileExists(TMailStore::JournalPath(home_.Path(), "work")));
  }
}

TEST_F(StoreRecoveryTest, AJournalNeverRemovesWhatARecordOfAnyAccountNamesOrAStoreIsWriting) {
  const TIndexRecord stored = Store("home", "two", {"shared.pdf"});
  const std::string other = AttachmentsOf(stored).at(0);
  const std::string own_base = stored.MessageFileName.substr(0, stored.MessageFileName.size() - 4);
  // A message of account "work" is being stored right now: its attachment has no record yet.
  TMailStore writing(home_.Path(), "work", busy_);
  writing.BeginMessage();
  WriteLineFile(home_ / "source.bin", {"bytes"});
  const std::string in_progress = writing.SaveAttachment(home_ / "source.bin", "new.pdf");
  // Stale lines of account "home" name both, and its own stored message's base name; a
  // line names a file outside the attachment folder.
  const std::string outside = home_ / "mine.txt";
  WriteLineFile(outside, {"the user's"});
  WriteJournal("home",
               {"F " + other, "F " + in_progress, "B " + own_base, "F " + outside, "B " + outside});
  TMailStore store(home_.Path(), "home", busy_);
  store.Open();
  EXPECT_TRUE(FileExists(other));
  EXPECT_TRUE(FileExists(in_progress));
  EXPECT_TRUE(FileExists(stored.MessageFileName));
  EXPECT_TRUE(FileExists(stored.HeaderFileName));
  EXPECT_TRUE(FileExists(stored.AttachList));
  EXPECT_TRUE(FileExists(outside));
  EXPECT_EQ(store.StoredState("two", true), TMailStore::State::kWhole);
}

TEST_F(StoreRecoveryTest, TheStartRemovesStoreFilesOfNoRecordAndNothingElse) {
  const TIndexRecord stored = Store("work", "one", {"a.pdf"});
  const std::string store_folder = MessageStoreFolder(home_.Path(), "work");
  const std::string orphan = store_folder + "0123456789ABCDEF0123456789ABCDEF0";
  std::vector<std::string> gone;
  for (const char* extension : {".msg", ".htm", ".hdr", ".atc", ".txt"}) {
    gone.push_back(orphan + extension);
  }
  const std::string base = stored.MessageFileName.substr(0, stored.MessageFileName.size() - 4);
  std::vector<std::string> kept = {
      stored.MessageFileName, stored.HeaderFileName, stored.AttachList, AttachmentsOf(stored).at(0),
      // The converter's text of a recorded message.
      base + ".txt",
      // Names the store does not make.
      store_folder + "notes.txt", store_folder + "0123.msg",
      store_folder + "0123456789abcdef0123456789abcdef0.msg",
      store_folder + "0123456789ABCDEF0123456789ABCDEF0.bak",
      // An attachment no record names: the attachment folder is cleared through journals
      // only.
      AttachmentFolder(home_.Path()) + "kept by the user.pdf",
      // The folder of an account without an index file.
      MessageStoreFolder(home_.Path(), "gone") + "0123456789ABCDEF0123456789ABCDEF1.msg"};
  ForceFolder(MessageStoreFolder(home_.Path(), "gone"));
  for (const std::string& path : gone) WriteLineFile(path, {"x"});
  for (const std::string& path : kept) {
    if (!FileExists(path)) WriteLineFile(path, {"x"});
  }
  EXPECT_GE(RemoveLeftoverJobFiles(home_.Path()), static_cast<int>(gone.size()));
  for (const std::string& path : gone) EXPECT_FALSE(FileExists(path)) << path;
  for (const std::string& path : kept) EXPECT_TRUE(FileExists(path)) << path;

  // A record whose fields are out of place still keeps its files.
  const std::string shifted = store_folder + "ABCDEF0123456789ABCDEF0123456789A";
  WriteLineFile(shifted + ".msg", {"x"});
  std::ofstream(AccountIndexFilePath(home_.Path(), "work"), std::ios::app)
      << "IN;;;;;" << shifted << ".msg;;;;;\r\n";
  RemoveLeftoverJobFiles(home_.Path());
  EXPECT_TRUE(FileExists(shifted + ".msg"));
}

TEST_F(StoreRecoveryTest, AFileEmptiedOrDeletedSinceItWasWrittenIsBroken) {
  struct Case {
    const char* name;
    int damage;  // 0 none, 1 body emptied, 2 attachment emptied, 3 attachment deleted
    TMailStore::State state;
  };
  const Case cases[] = {{"whole", 0, TMailStore::State::kWhole},
                        {"body emptied", 1, TMailStore::State::kBroken},
                        {"attachment emptied", 2, TMailStore::State::kBroken},
                        {"attachment deleted", 3, TMailStore::State::kBroken}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "m" + std::to_string(k++);
    const TIndexRecord stored = Store("work", id, {id + ".pdf"});
    const std::string attachment = AttachmentsOf(stored).at(0);
    int failed = 0;
    if (c.damage == 1) failed = ::truncate(stored.MessageFileName.c_str(), 0);
    if (c.damage == 2) failed = ::truncate(attachment.c_str(), 0);
    if (c.damage == 3) failed = ::unlink(attachment.c_str());
    ASSERT_EQ(failed, 0);
    TMailStore store(home_.Path(), "work", busy_);
    store.Open();
    EXPECT_EQ(store.StoredState(id, true), c.state);
    EXPECT_EQ(store.FoundBroken(id, true), c.state == TMailStore::State::kBroken);
  }
  // A body and an attachment that were empty when they were written are whole.
  TMailStore store(home_.Path(), "work", busy_);
  store.Open();
  store.BeginMessage();
  WriteLineFile(home_ / "empty.bin", {});
  TMessageToStore message;
  message.Record = torvane_test::SampleRecord();
  message.Record.MessageID = "<empty@x>";
  message.Record.UIDL = "empty";
  message.Record.InternalID = "4A";
  message.Record.Date = "12:00:00";
  message.Record.UnixTime = "29000000";
  message.HeaderLines = {"Subject: empty"};
  message.AttachmentPaths = {store.SaveAttachment(home_ / "empty.bin", "empty.bin")};
  TBrkApart splitter;
  const std::string line = store.StoreNew(message);
  EXPECT_EQ(store.StoredStateOfRecord(line), TMailStore::State::kWhole);
  EXPECT_EQ(store.StoredState("empty", true), TMailStore::State::kWhole);
  const TIndexRecord empty = ParseRecordLine(splitter, line);
  ::unlink(AttachmentsOf(empty).at(0).c_str());
  EXPECT_EQ(store.StoredStateOfRecord(line), TMailStore::State::kBroken);
}

TEST_F(StoreRecoveryTest, TheSizesOfMessagesThatAreGoneAreDroppedOnceTheyOutnumberTheOthers) {
  const TIndexRecord kept = Store("work", "kept", {"k.pdf"});
  const std::string sizes_path = TMailStore::FileSizesPath(home_.Path(), "work");
  const std::string kept_name = kept.MessageFileName.substr(kept.MessageFileName.size() - 37, 33);
  std::vector<std::string> lines = ReadLineFile(sizes_path).value_or(std::vector<std::string>());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(kept_name + " ", 0), 0u) << lines[0];
  // Records removed since (by the user, or the housekeeping) left their lines.
  for (int k = 0; k < 80; ++k) {
    lines.push_back("0123456789ABCDEF0123456789ABCD" + std::to_string(100 + k) + " 10 20");
  }
  WriteLineFile(sizes_path, lines);
  {
    TMailStore store(home_.Path(), "work", busy_);
    store.Open();
  }
  lines = ReadLineFile(sizes_path).value_or(std::vector<std::string>());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(kept_name + " ", 0), 0u) << lines[0];
  // Still told apart: an emptied attachment of the kept message is broken.
  ASSERT_EQ(::truncate(AttachmentsOf(kept).at(0).c_str(), 0), 0);
  TMailStore store(home_.Path(), "work", busy_);
  store.Open();
  EXPECT_EQ(store.StoredState("kept", true), TMailStore::State::kBroken);
}

TEST(StoreFailuresTest, ManyFailuresAreOneLine) {
  const std::string full = "Cannot write file '/m/A.msg': No space left on device";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> added;  // reason, message number (0: a batch)
    std::string line;
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"one",
       {{full, 3}},
       "1 message could not be stored (message 3): " + full +
           "; it stays on the server for the next check."},
      {"many, one reason",
       {{full, 1}, {full, 2}, {full, 3}, {full, 4}, {full, 5}, {full, 6}, {full, 7}},
       "7 messages could not be stored (messages 1, 2, 3, 4, 5 and 2 more): " + full +
           "; they stay on the server for the next check."},
      {"a batch and another reason",
       {{full, 0}, {"Cannot create folder 'x'", 9}},
       "2 messages could not be stored (messages 9 and 1 more): " + full +
           " (and 1 failure for other reasons); they stay on the server for the next check."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFailures failures;
    for (const auto& [reason, number] : c.added) failures.Add(reason, 1, number);
    EXPECT_EQ(failures.TakeSummary(), c.line);
    EXPECT_EQ(failures.TakeSummary(), "");
  }
  EXPECT_TRUE(IsDiskFullError(full));
  EXPECT_FALSE(IsDiskFullError("Connection reset by peer"));
}

}  // namespace
