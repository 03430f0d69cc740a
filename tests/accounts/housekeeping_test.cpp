/*
 * Tests the housekeeping run, which goes through the accounts listed in the settings. For each
 * account with an index file, it removes expired SPAM and TRASH records along with their files,
 * queues their ids for deletion on the server, and marks old mail for server deletion.
 * HousekeepingTest sets up one account, "work". Message builds a record and writes its files,
 * WriteIndex writes the index, and Run calls RunHousekeeping with a fixed clock. Each test then
 * reads back the index, the deletion list, the files and the settings. The parameterized suites
 * cover which attachments go and which broken records end a run. HousekeepingTickTest drives the
 * timer tick, which runs housekeeping at most once per program run.
 */
#include "accounts/housekeeping.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTimer>

#include <ostream>
#include <thread>

#include "mail/mx_exception.h"
#include "store/deletion_queue.h"
#include "store/digest.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"
#include "tests/support/sample_record.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

// The run gets its clock from Run's lambda, so ages are exact: a message of age a minutes carries
// UnixTime kNow - a.
constexpr std::int32_t kNow = 29000000;  // minutes since 1970, the run's fixed clock
// Day settings are compared in minutes; for example, an interval of 3 days puts the limit at 3 *
// 1440 = 4320 minutes of age.
constexpr std::int32_t kDay = 1440;

// One stored message of the account "work": its record and the files it names.
struct StoredMessage {
  // The index line as BuildRecordLine writes it; tests compare index lines byte for byte with it.
  std::string Line;
  std::string Body;
  std::string Header;
  // Path of the record's attachment list file; left empty when the message has no attachments.
  std::string AttachList;
  // Paths under home/attach; the list file names them, one per line.
  std::vector<std::string> Attachments;
};

class HousekeepingTest : public ::testing::Test {
 protected:
  // MailUserCount holds the highest account number, so 0 means the single account 0; tests that
  // add accounts 1 or 2 raise it to match. MailBoxSize starts at 5000 so tests can tell whether a
  // run reset it to 0.
  void SetUp() override {
    ForceFolder(home_ / "MAIL");
    ForceFolder(Store());
    ForceFolder(home_ / "attach");
    settings_.WriteInteger("MailUserCount", 0);
    settings_.WriteString("MailUser/0/AccountName", "work");
    settings_.WriteInteger("MailUser/0/MailBoxSize", 5000);
  }

  // These paths come from the store's own path functions, so they match the ones housekeeping
  // computes for "work".
  std::string Store() const { return MessageStoreFolder(home_.Path(), "work"); }
  std::string Index() const { return AccountIndexFilePath(home_.Path(), "work"); }
  std::string DeleteList() const { return IdDeleteListPath(home_.Path(), "work"); }

  // A message of `age` minutes in `folder`, with its files on disk.
  StoredMessage Message(const std::string& id, const std::string& folder, std::int32_t age,
                        const std::string& delete_from_server = "0", const std::string& read = "1",
                        int attachments = 0) {
    TIndexRecord record = torvane_test::SampleRecord();
    record.Folder = folder;
    record.MessageID = id;
    record.UIDL = "UID" + id;
    record.InternalID = std::string(64, 'A');
    // Read holds a state code; the attachment cases call "0" and "1" received mail (unread and
    // read), "3" sent and "4" saved.
    record.Read = read;
    record.Subject = "Subject " + id;
    record.SenderText = "ann@x.org";
    record.ReplyTo = "EMPTY";
    record.To = "bob@y.org";
    record.UnixTime = std::to_string(kNow - age);
    record.DeleteFromServer = delete_from_server;
    const std::string base = Store() + "M" + id;
    // Fills in the record's message, header and attachment list names from base and the attachment
    // count; the lines below then write files at those names.
    CompleteRecordFileNames(record, base, false, static_cast<std::size_t>(attachments));
    StoredMessage message;
    message.Body = record.MessageFileName;
    message.Header = record.HeaderFileName;
    WriteLineFile(message.Body, {"body"});
    WriteLineFile(message.Header, {"Subject: x"});
    if (attachments > 0) {
      message.AttachList = record.AttachList;
      for (int a = 0; a < attachments; ++a) {
        // Each attachment is named after its message id and position, so the files of different
        // messages never collide.
        message.Attachments.push_back(home_ / ("attach/" + id + "-" + std::to_string(a) + ".pdf"));
        WriteLineFile(message.Attachments.back(), {"pdf"});
      }
      WriteLineFile(message.AttachList, message.Attachments);
    }
    message.Line = BuildRecordLine(record);
    return message;
  }

  // The message as the send step records it: Message-ID, UIDL and internal id are all
  // the digest of the sent message.
  static StoredMessage AsSent(StoredMessage message) {
    // Only the three id fields change; the other fields, including the file names, stay as Message
    // wrote them.
    TBrkApart splitter;
    std::vector<std::string> fields = SplitRecordLine(splitter, message.Line);
    fields[rfMessageID] = fields[rfUIDL] = fields[rfInternalID] = std::string(64, 'C');
    message.Line = JoinRecordPieces(fields);
    return message;
  }

  void WriteIndex(const std::vector<StoredMessage>& messages) {
    std::vector<std::string> lines;
    for (const StoredMessage& m : messages) lines.push_back(m.Line);
    WriteLineFile(Index(), lines);
  }

  // value() fails when the index is missing, so tests call this only where the index file exists.
  std::vector<std::string> IndexLines() const { return ReadLineFile(Index()).value(); }
  // The Message-IDs the queued entries name. Each entry the run made names its record's
  // UIDL and header digest as well; a line of an older list is a Message-ID only.
  std::vector<std::string> Queued() const {
    std::vector<std::string> ids;
    for (const std::string& line :
         ReadLineFile(DeleteList()).value_or(std::vector<std::string>{})) {
      const TDeletionEntry entry = TDeletionEntry::Parse(line);
      ids.push_back(entry.MessageId);
      if (entry.OldForm) continue;
      // UIDL must start with "UID", because Message builds every UIDL as "UID" + id.
      EXPECT_EQ(entry.Uidl.rfind("UID", 0), 0u) << line;
      // The expected digest is of the single header line Message writes, taken with a CR LF line
      // end.
      EXPECT_EQ(entry.HeaderDigest, Ripemd256Hex("Subject: x\r\n")) << line;
    }
    return ids;
  }

  // MailUserCount is passed as the last account number, or -1 when the key is missing. The closing
  // callback is polled by the run, and the clock always returns kNow.
  void Run(const std::function<bool()>& closing = {}) {
    RunHousekeeping(settings_, busy_, home_.Path(), settings_.ReadInteger("MailUserCount", -1),
                    closing, []() { return kNow; });
  }

  static std::string FieldOf(const std::string& line, int field) {
    TBrkApart splitter;
    return SplitRecordLine(splitter, line).at(static_cast<std::size_t>(field));
  }

  TempFolder home_;
  SettingsStore settings_;
  // Tests check after every run, including runs that throw, that this lock is no longer held.
  IndexLock busy_;
};

// The boundary is inclusive: age 4320 minutes equals 3 days and the record goes, while 4319 stays.
// The removal also resets MailBoxSize to 0.
TEST_F(HousekeepingTest, SpamRecordGoesExactlyAtItsAge) {
  settings_.WriteInteger("AutoDeleteSpam", 1);
  settings_.WriteInteger("AutoDeleteSpamInterVal", 3);
  const StoredMessage due = Message("due", "SPAM", 3 * kDay);
  const StoredMessage young = Message("young", "SPAM", 3 * kDay - 1);
  WriteIndex({due, young});
  Run();
  EXPECT_EQ(IndexLines(), std::vector<std::string>{young.Line});
  EXPECT_FALSE(FileExists(due.Body));
  EXPECT_FALSE(FileExists(due.Header));
  EXPECT_TRUE(FileExists(young.Body));
  EXPECT_EQ(Queued(), std::vector<std::string>{"due"});
  EXPECT_EQ(settings_.ReadInteger("MailUser/0/MailBoxSize", -1), 0);
  EXPECT_FALSE(busy_.Held());
}

// Interval 0 takes every SPAM record regardless of age, including ages 0 and 5. The folder name
// must match "SPAM" exactly, so the "spam" record stays.
TEST_F(HousekeepingTest, ZeroDaysRemovesEverySpamRecordAndNothingElse) {
  settings_.WriteInteger("AutoDeleteSpam", 1);
  settings_.WriteInteger("AutoDeleteSpamInterVal", 0);
  const StoredMessage in = Message("in", "IN", 100 * kDay);
  const StoredMessage trash = Message("trash", "TRASH", 100 * kDay);
  const StoredMessage lower = Message("lower", "spam", 100 * kDay);  // not "SPAM" byte for byte
  WriteIndex({Message("s1", "SPAM", 0), in, Message("s2", "SPAM", 5), trash, lower});
  Run();
  EXPECT_EQ(IndexLines(), (std::vector<std::string>{in.Line, trash.Line, lower.Line}));
  EXPECT_EQ(Queued(), (std::vector<std::string>{"s1", "s2"}));
}

TEST_F(HousekeepingTest, HugeDayCountsKeepEveryRecord) {
  // Days times 1440 lies beyond the 32-bit range: the limit is far in the future, not in
  // the past.
  settings_.WriteInteger("AutoDeleteSpam", 1);
  // 2000000 * 1440 = 2,880,000,000, which exceeds 2,147,483,647, so a wrapped product would be
  // negative and would take every record.
  settings_.WriteInteger("AutoDeleteSpamInterVal", 2000000);
  settings_.WriteInteger("MailUser/0/DeleteMailFromServerAfter", 1);
  // 2000000000 * 1440 likewise overflows 32 bits, so the server-deletion limit must stay in the
  // future.
  settings_.WriteInteger("MailUser/0/DeleteMailFromServerAfterX", 2000000000);
  const std::vector<StoredMessage> messages = {Message("s", "SPAM", 99 * kDay),
                                               Message("i", "IN", 99 * kDay)};
  WriteIndex(messages);
  Run();
  EXPECT_EQ(IndexLines(), (std::vector<std::string>{messages[0].Line, messages[1].Line}));
  EXPECT_FALSE(FileExists(DeleteList()));
}

// DeleteFromServer "1" means the message is already gone from the server, so the record is removed
// without being queued and MailBoxSize stays at 5000.
TEST_F(HousekeepingTest, SpamRecordDeletedOnTheServerIsNotQueued) {
  settings_.WriteInteger("AutoDeleteSpam", 1);
  const StoredMessage gone = Message("gone", "SPAM", 20 * kDay, "1");
  WriteIndex({gone});
  Run();
  EXPECT_TRUE(IndexLines().empty());
  EXPECT_FALSE(FileExists(gone.Body));
  EXPECT_FALSE(FileExists(gone.Header));
  EXPECT_FALSE(FileExists(DeleteList()));
  EXPECT_EQ(settings_.ReadInteger("MailUser/0/MailBoxSize", -1), 5000);
}

// Two removals in a row at the top of the index check that removing a line does not skip the line
// after it.
TEST_F(HousekeepingTest, TwoExpiredTrashRecordsOnTheFirstLinesBothGo) {
  settings_.WriteInteger("AutoDeleteTrash", 1);
  settings_.WriteInteger("AutoDeleteTrashInterVal", 2);
  const StoredMessage stays = Message("stays", "TRASH", kDay);
  WriteIndex({Message("t1", "TRASH", 3 * kDay), Message("t2", "TRASH", 2 * kDay), stays});
  Run();
  EXPECT_EQ(IndexLines(), std::vector<std::string>{stays.Line});
  EXPECT_EQ(Queued(), (std::vector<std::string>{"t1", "t2"}));
}

// "old" is both expired spam and older than one day. Removal wins, so it is queued only once, and
// "next", at age 0, is neither marked nor queued.
TEST_F(HousekeepingTest, RemovedRecordIsQueuedOnceAndNotMarked) {
  settings_.WriteInteger("AutoDeleteSpam", 1);
  settings_.WriteInteger("MailUser/0/DeleteMailFromServerAfter", 1);
  settings_.WriteInteger("MailUser/0/DeleteMailFromServerAfterX", 1);
  const StoredMessage next = Message("next", "IN", 0);
  WriteIndex({Message("old", "SPAM", 30 * kDay), next});
  Run();
  EXPECT_EQ(IndexLines(), std::vector<std::string>{next.Line});
  EXPECT_EQ(Queued(), std::vector<std::string>{"old"});
}

// Records of age at least 10 days get their delete flag set and their ids queued, in whatever
// folder they are. "sent" already carries flag "1", so it stays as written.
TEST_F(HousekeepingTest, OldMailOnTheServerIsMarkedAndQueued) {
  settings_.WriteInteger("MailUser/0/DeleteMailFromServerAfter", 1);
  settings_.WriteInteger("MailUser/0/DeleteMailFromServerAfterX", 10);
  const StoredMessage old_in = Message("old", "IN", 10 * kDay);
  const StoredMessage young = Message("young", "IN", 10 * kDay - 1);
  const StoredMessage sent = Message("sent", "OUT", 40 * kDay, "1", "3");
  const StoredMessage old_spam = Message("spam", "SPAM", 40 * kDay);  // the folder does not matter
  WriteLineFile(DeleteList(), {"earlier"});
  WriteIndex({old_in, young, sent, old_spam});
  Run();
  const std::vector<std::string> lines = IndexLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(FieldOf(lines[0], rfDeleteFromServer), "1");
  std::string expected = old_in.Line;
  // The first ";;;;;0;;;;;" in the line is taken as the delete-from-server field, and + 5 skips
  // the separator to reach its digit.
  expected.replace(expected.find(";;;;;0;;;;;") + 5, 1, "1");
  EXPECT_EQ(lines[0], expected);
  EXPECT_EQ(lines[1], young.Line);
  EXPECT_EQ(lines[2], sent.Line);
  EXPECT_EQ(FieldOf(lines[3], rfDeleteFromServer), "1");
  // The existing entry "earlier" stays first, and new ids are appended in index order. Marking
  // alone leaves MailBoxSize at 5000 and keeps the files.
  EXPECT_EQ(Queued(), (std::vector<std::string>{"earlier", "old", "spam"}));
  EXPECT_EQ(settings_.ReadInteger("MailUser/0/MailBoxSize", -1), 5000);
  EXPECT_TRUE(FileExists(old_in.Body));
}

// With no switch set, the index is left byte for byte as written and no deletion list is created.
TEST_F(HousekeepingTest, SwitchesOffChangeNothing) {
  const std::vector<StoredMessage> messages = {Message("s", "SPAM", 99 * kDay),
                                               Message("t", "TRASH", 99 * kDay),
                                               Message("i", "IN", 99 * kDay)};
  WriteIndex(messages);
  const std::string before = ReadWholeFile(Index());
  Run();
  EXPECT_EQ(ReadWholeFile(Index()), before);
  EXPECT_FALSE(FileExists(DeleteList()));
}

struct AttachmentCase {
  const char* name;
  const char* read;
  int auto_delete_attachments;
  bool attachments_go;
};

// Lets gtest print the case by its name rather than its bytes.
void PrintTo(const AttachmentCase& c, std::ostream* out) {
  *out << c.name;
}

class HousekeepingAttachmentTest : public HousekeepingTest,
                                   public ::testing::WithParamInterface<AttachmentCase> {};

// The list file goes with every removed record. The files it names go only for received mail (Read
// "0" or "1"), and only when AutoDeleteFileAttach is 1.
TEST_P(HousekeepingAttachmentTest, ListGoesAttachmentsOnlyOfReceivedMailWhenAsked) {
  const AttachmentCase& c = GetParam();
  settings_.WriteInteger("AutoDeleteTrash", 1);
  settings_.WriteInteger("AutoDeleteFileAttach", c.auto_delete_attachments);
  const StoredMessage message = Message("a", "TRASH", 20 * kDay, "1", c.read, 2);
  WriteIndex({message});
  Run();
  EXPECT_TRUE(IndexLines().empty());
  EXPECT_FALSE(FileExists(message.AttachList));
  for (const std::string& path : message.Attachments) {
    EXPECT_EQ(FileExists(path), !c.attachments_go) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Attachments, HousekeepingAttachmentTest,
    ::testing::Values(AttachmentCase{"ReceivedUnread", "0", 1, true},
                      AttachmentCase{"ReceivedRead", "1", 1, true},
                      AttachmentCase{"ReceivedKeptWithoutTheSwitch", "1", 0, false},
                      AttachmentCase{"SentKeepsTheUsersFiles", "3", 1, false},
                      AttachmentCase{"SavedKeepsTheUsersFiles", "4", 1, false}),
    [](const ::testing::TestParamInfo<AttachmentCase>& info) { return info.param.name; });

// Three records whose lists must not lead to deletions outside what their message received. Only
// the kept OUT record remains in the index afterwards.
TEST_F(HousekeepingTest, OnlyFilesTheReceivedMessageSavedAndNoOtherRecordListsGo) {
  settings_.WriteInteger("AutoDeleteTrash", 1);
  settings_.WriteInteger("AutoDeleteFileAttach", 1);
  // A sent message moved to "TRASH" and marked read: its list names the user's own file,
  // which lies in the attachment folder and which no other record lists.
  StoredMessage sent = AsSent(Message("sent", "TRASH", 20 * kDay, "1", "1", 1));
  const std::string own = home_ / "attach/report.odt";
  WriteLineFile(own, {"the user's file"});
  WriteLineFile(sent.AttachList, {own});
  // A received message whose attachment a kept outgoing message also lists.
  StoredMessage received = Message("in", "TRASH", 20 * kDay, "1", "0", 1);
  StoredMessage forward = Message("fwd", "OUT", 0, "1", "3", 1);
  // The forward's list names the same file as the received message's list, so that file stays
  // while the received list itself goes.
  WriteLineFile(forward.AttachList, received.Attachments);
  // A bare relative name, as a broken list could hold, is never taken as a file.
  StoredMessage odd = Message("odd", "TRASH", 20 * kDay, "1", "0", 1);
  WriteLineFile(odd.AttachList, {"passwd"});
  WriteIndex({sent, received, forward, odd});
  Run();
  EXPECT_EQ(IndexLines().size(), 1u);
  EXPECT_TRUE(FileExists(own));
  EXPECT_TRUE(FileExists(received.Attachments[0]));
  EXPECT_FALSE(FileExists(received.AttachList));
  EXPECT_TRUE(FileExists(forward.AttachList));
}

// Account 1 has no index and is skipped without one being created; account 2 is still cleaned.
TEST_F(HousekeepingTest, AccountsWithoutIndexFileAreSkipped) {
  settings_.WriteInteger("MailUserCount", 2);
  settings_.WriteString("MailUser/1/AccountName", "home");  // no index file
  settings_.WriteString("MailUser/2/AccountName", "work2");
  settings_.WriteInteger("AutoDeleteSpam", 1);
  const std::string second = AccountIndexFilePath(home_.Path(), "work2");
  WriteLineFile(second, {Message("s", "SPAM", 30 * kDay).Line});
  Run();
  EXPECT_TRUE(ReadLineFile(second).value().empty());
  EXPECT_FALSE(FileExists(AccountIndexFilePath(home_.Path(), "home")));
}

TEST_F(HousekeepingTest, ClosingStopsBeforeTheNextAccount) {
  settings_.WriteInteger("MailUserCount", 1);
  settings_.WriteString("MailUser/1/AccountName", "work2");
  settings_.WriteInteger("AutoDeleteSpam", 1);
  WriteIndex({Message("s0", "SPAM", 30 * kDay)});
  const std::string second = AccountIndexFilePath(home_.Path(), "work2");
  WriteLineFile(second, {Message("s1", "SPAM", 30 * kDay).Line});
  int asked = 0;
  // The first poll returns false and every later poll returns true, so "work" is cleaned and
  // "work2" is left untouched.
  Run([&]() { return ++asked > 1; });
  EXPECT_TRUE(IndexLines().empty());
  EXPECT_EQ(ReadLineFile(second).value().size(), 1u);
}

TEST_F(HousekeepingTest, ClosingWhileWaitingForTheLockTouchesNoAccount) {
  settings_.WriteInteger("AutoDeleteSpam", 1);
  WriteIndex({Message("s0", "SPAM", 30 * kDay)});
  busy_.Acquire();
  std::atomic<bool> closing{false};
  std::atomic<bool> waiting{false};
  // The queued call runs only when the main thread processes events, which happens inside
  // housekeeping's wait for the lock. Closing is therefore already true when the lock is released,
  // and the run must touch no account.
  std::thread holder([&]() {
    // The main thread handles events only inside housekeeping's wait for the lock.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { waiting = true; }, Qt::QueuedConnection);
    torvane_test::WaitUntil([&] { return waiting.load(); });
    closing = true;
    busy_.Release();
  });
  Run([&]() { return closing.load(); });
  holder.join();
  EXPECT_EQ(IndexLines().size(), 1u);
  EXPECT_FALSE(busy_.Held());
}

std::string WithField(const std::string& line, int field, const std::string& value) {
  TBrkApart splitter;
  std::vector<std::string> fields = SplitRecordLine(splitter, line);
  fields.at(static_cast<std::size_t>(field)) = value;
  std::string rebuilt;
  // Each field is followed by the separator, including the last, as index lines end.
  for (const std::string& f : fields) rebuilt += f + ";;;;;";
  return rebuilt;
}

struct BrokenRecordCase {
  const char* name;
  // -1 stands for a line with too few fields; any other value is the index of the field
  // overwritten with value.
  int field;  // -1: a line of too few fields
  const char* value;
};

void PrintTo(const BrokenRecordCase& c, std::ostream* out) {
  *out << c.name;
}

class HousekeepingBrokenRecordTest : public HousekeepingTest,
                                     public ::testing::WithParamInterface<BrokenRecordCase> {};

TEST_P(HousekeepingBrokenRecordTest, EndsTheRunKeepingWhatWasDone) {
  settings_.WriteInteger("AutoDeleteSpam", 1);
  const BrokenRecordCase& c = GetParam();
  // Only three fields, far fewer than a record holds.
  const std::string broken = c.field < 0 ? std::string("SPAM;;;;;id;;;;;uidl;;;;;")
                                         : WithField(Message("x", "IN", 0).Line, c.field, c.value);
  const StoredMessage after = Message("after", "SPAM", 30 * kDay);
  WriteIndex({Message("before", "SPAM", 30 * kDay), after});
  std::vector<std::string> lines = IndexLines();
  // The broken line sits between two expired records. The run removes "before", stops with
  // EMxException at the broken line, and keeps both the broken line and "after".
  lines.insert(lines.begin() + 1, broken);
  WriteLineFile(Index(), lines);
  EXPECT_THROW(Run(), EMxException);
  EXPECT_FALSE(busy_.Held());
  EXPECT_EQ(IndexLines(), (std::vector<std::string>{broken, after.Line}));
  EXPECT_EQ(Queued(), std::vector<std::string>{"before"});
}

INSTANTIATE_TEST_SUITE_P(
    Records, HousekeepingBrokenRecordTest,
    ::testing::Values(BrokenRecordCase{"TooFewFields", -1, ""},
                      BrokenRecordCase{"UnixTimeNoNumber", rfUnixTime, "yesterday"},
                      BrokenRecordCase{"DeleteFlagNoNumber", rfDeleteFromServer, "yes"},
                      BrokenRecordCase{"FileCountNoNumber", rfFileCount, "none"}),
    [](const ::testing::TestParamInfo<BrokenRecordCase>& info) { return info.param.name; });

// The tick of the timer.
class HousekeepingTickTest : public HousekeepingTest {
 protected:
  // Forwards the shared settings, lock and timer, with the same fixed clock as Run.
  void Tick(const std::function<bool()>& closing = {}) {
    HousekeepingTick(settings_, busy_, timer_, home_.Path(), closing, []() { return kNow; });
  }
  QTimer timer_;
};

// IdleRunning 0 allows one run. The tick sets it to 1 and sets the timer interval to 3600000 ms,
// one hour, so the second tick removes nothing.
TEST_F(HousekeepingTickTest, RunsOncePerProgramRun) {
  settings_.WriteInteger("AutoDeleteSpam", 1);
  settings_.WriteInteger("IdleRunning", 0);
  timer_.setInterval(120000);
  timer_.start();
  WriteIndex({Message("s0", "SPAM", 30 * kDay)});
  Tick();
  EXPECT_TRUE(IndexLines().empty());
  EXPECT_EQ(settings_.ReadInteger("IdleRunning", 0), 1);
  EXPECT_TRUE(timer_.isActive());
  EXPECT_EQ(timer_.interval(), 3600000);

  WriteIndex({Message("s1", "SPAM", 30 * kDay)});
  Tick();
  EXPECT_EQ(IndexLines().size(), 1u);
}

// Without the IdleRunning key the tick neither runs nor creates the key, and the interval stays at
// 120000 ms.
TEST_F(HousekeepingTickTest, MissingIdleRunningNeverRuns) {
  settings_.WriteInteger("AutoDeleteSpam", 1);
  WriteIndex({Message("s0", "SPAM", 30 * kDay)});
  timer_.start(120000);
  Tick();
  EXPECT_EQ(IndexLines().size(), 1u);
  EXPECT_FALSE(settings_.ValueExists("IdleRunning"));
  EXPECT_EQ(timer_.interval(), 120000);
}

// The short line makes the run throw. The timer is stopped, the lock is freed, and IdleRunning is
// already 1.
TEST_F(HousekeepingTickTest, FailureLeavesTheTimerOffAndTheLockFree) {
  settings_.WriteInteger("IdleRunning", 0);
  settings_.WriteInteger("AutoDeleteSpam", 1);
  WriteLineFile(Index(), {"SPAM;;;;;short;;;;;"});
  timer_.start(120000);
  EXPECT_THROW(Tick(), EMxException);
  EXPECT_FALSE(timer_.isActive());
  EXPECT_FALSE(busy_.Held());
  EXPECT_EQ(settings_.ReadInteger("IdleRunning", 0), 1);
}

// A day count that does not parse as a number throws EMxConvertError, and the lock is still
// released.
TEST_F(HousekeepingTickTest, SettingThatIsNoNumberEndsTheRun) {
  settings_.WriteInteger("IdleRunning", 0);
  settings_.WriteString("AutoDeleteSpamInterVal", "fifteen");
  WriteIndex({Message("s0", "SPAM", 30 * kDay)});
  EXPECT_THROW(Tick(), EMxConvertError);
  EXPECT_FALSE(busy_.Held());
}

}  // namespace
