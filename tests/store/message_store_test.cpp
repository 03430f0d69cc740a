/*
 * Checks an account's store under "MAIL/": the path helpers, the index file of CRLF-ended record
 * lines, the ID deletion list, and TMailStore, which writes message, header and attachment-list
 * files and then appends or replaces the record. Every index call takes the IndexLock passed in,
 * and the tests check that it is free again after success and after failure. Lines too long to be
 * records are left out, reported once and kept in the file. Saves are checked for atomicity by
 * looking at the index while a separate writer process is stopped at many moments and finally
 * killed.
 */
#include "store/message_store.h"
#include "store/mail_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "mail/mx_exception.h"
#include "store/index_lock.h"
#include "store/line_file.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"
#include "tests/support/sample_record.h"
#include "tests/support/temp_folder.h"

// posix_spawn takes the environment block explicitly, so the writer child runs with this process's
// environment.
extern char** environ;

namespace {

using torvane_test::ReceivedSampleRecord;

// Only the record is set; the body, header and attachment lists stay empty.
TMessageToStore Message(const std::string& subject) {
  TMessageToStore message;
  message.Record = ReceivedSampleRecord(subject);
  return message;
}

// The same subject and base always give the same line, so tests rebuild the expected line instead
// of storing it.
std::string RecordLine(const std::string& subject, const std::string& base) {
  TIndexRecord record = ReceivedSampleRecord(subject);
  CompleteRecordFileNames(record, base, false, 0);
  return BuildRecordLine(record);
}

// Each test gets its own home folder with "MAIL/" made, and one lock that every store call of the
// test shares.
class MessageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ForceFolder(home_ / "MAIL"); }

  std::string Index() const { return AccountIndexFilePath(home_.Path(), "work"); }
  std::string Store() const { return MessageStoreFolder(home_.Path(), "work"); }

  TempFolder home_;
  IndexLock busy_;
};

TEST_F(MessageStoreTest, AccountPaths) {
  const std::string& h = home_.Path();
  EXPECT_EQ(AccountIndexFilePath(h, "work"), h + "/MAIL/work.idx");
  EXPECT_EQ(IdDeleteListPath(h, "work"), h + "/MAIL/workIDdelete.lst");
  EXPECT_EQ(MessageStoreFolder(h, "work"), h + "/MAIL/DATA/work/");
  EXPECT_EQ(ScratchMessagePath(h, "work"), h + "/MAIL/workmsg.tmp");
}

// Extra trailing slashes on the home path make no difference to the paths built from it.
TEST_F(MessageStoreTest, PathsDoNotDependOnAFinalSlash) {
  EXPECT_EQ(AccountIndexFilePath(home_.Path() + "/", "work"), Index());
  EXPECT_EQ(MessageStoreFolder(home_.Path() + "//", "work"), Store());
}

// The home "fresh" has no "MAIL/" folder; both the append and the queueing create what they need.
TEST_F(MessageStoreTest, MissingMailFolderIsMadeOnFirstSave) {
  const std::string fresh = home_ / "fresh";
  AppendRecord(busy_, AccountIndexFilePath(fresh, "new"), RecordLine("x", Store() + "X"));
  QueueDeletion(busy_, IdDeleteListPath(fresh, "new"), "<x@y>");
  EXPECT_EQ(LoadIndexLines(busy_, AccountIndexFilePath(fresh, "new")).size(), 1u);
  EXPECT_TRUE(FileExists(IdDeleteListPath(fresh, "new")));
}

// Account 2 is found although MailUserCount is 2. Account 1 has no name, so it reads as "ERROR"
// and a search for "ERROR" finds it; account 5 does not exist and also reads as "ERROR".
TEST_F(MessageStoreTest, AccountsAreFoundByName) {
  SettingsStore settings;
  settings.WriteInteger("MailUserCount", 2);
  settings.WriteString("MailUser/0/AccountName", "work");
  settings.WriteString("MailUser/2/AccountName", "home");
  EXPECT_EQ(AccountIndexByName(settings, "home"), 2);
  EXPECT_EQ(AccountIndexByName(settings, "ERROR"), 1);  // account 1 has no name
  EXPECT_EQ(AccountIndexByName(settings, "other"), -1);
  const std::string name = NewMessageFileName(settings, home_.Path(), 2);
  // The name is the home account's store folder followed by 33 characters.
  EXPECT_EQ(name.substr(0, name.size() - 33), MessageStoreFolder(home_.Path(), "home"));
  EXPECT_EQ(AccountNameOf(settings, 5), "ERROR");
}

TEST_F(MessageStoreTest, NewNameIsTheFolderAnd33HexDigits) {
  const std::string name = NewMessageFileName(Store());
  ASSERT_EQ(name.substr(0, Store().size()), Store());
  const std::string digits = name.substr(Store().size());
  ASSERT_EQ(digits.size(), 33u);
  // Only digits and upper-case A to F are accepted.
  for (char c : digits) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << digits;
}

// Eight threads drawing 1,000 names each get 8,000 different names; more names than the
// 32,768 a small random range would allow come out without a hang.
TEST_F(MessageStoreTest, NamesAreUniqueAcrossThreads) {
  std::mutex mutex;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      // Each thread collects its names first and takes the mutex once, so the set is not locked
      // for each draw.
      for (int i = 0; i < 1000; ++i) mine.push_back(NewMessageFileName(Store()));
      std::lock_guard<std::mutex> hold(mutex);
      names.insert(mine.begin(), mine.end());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(names.size(), 8000u);
  // These names use another folder, so they cannot match the first 8,000; the total of 48,000
  // shows the 40,000 new ones are all different from each other.
  for (int i = 0; i < 40000; ++i) names.insert(NewMessageFileName(Store() + "x/"));
  EXPECT_EQ(names.size(), 48000u);
}

TEST_F(MessageStoreTest, AppendWritesCrLfLines) {
  AppendRecord(busy_, Index(), RecordLine("one", Store() + "A"));
  AppendRecord(busy_, Index(), RecordLine("two", Store() + "B"));
  EXPECT_FALSE(busy_.Held());
  // Each record is ended by CRLF, the last one included.
  EXPECT_EQ(ReadWholeFile(Index()),
            RecordLine("one", Store() + "A") + "\r\n" + RecordLine("two", Store() + "B") + "\r\n");
}

TEST_F(MessageStoreTest, ReadingAcceptsEveryLineEnd) {
  std::ofstream(Index(), std::ios::binary) << "a\r\nb\rc\nd\r\n";
  // CR, LF and CRLF each end a line, and a missing file reads as no lines.
  EXPECT_EQ(LoadIndexLines(busy_, Index()), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(LoadIndexLines(busy_, home_ / "MAIL/none.idx").empty());
  // An empty line between two line ends is kept; the final line end adds no empty line.
  EXPECT_EQ(SplitLines("x\r\n\r\ny\n"), (std::vector<std::string>{"x", "", "y"}));
}

TEST_F(MessageStoreTest, ARecordCutShortByAKillIsDroppedAndTheNextAppendStartsClean) {
  AppendRecord(busy_, Index(), RecordLine("A1", Store() + "A1"));
  AppendRecord(busy_, Index(), RecordLine("B2", Store() + "B2"));
  const std::vector<std::string> whole = LoadIndexLines(busy_, Index());
  ASSERT_EQ(whole.size(), 2u);
  // The append of a third record was cut off in the middle of its line.
  std::ofstream(Index(), std::ios::binary | std::ios::app) << "IN;;;;;<c3@x>;;;;;uid-";
  // The unended fragment is not returned as a line.
  EXPECT_EQ(LoadIndexLines(busy_, Index()), whole);
  // The append drops the fragment before writing, so the new record is not glued to it and "uid-"
  // is gone from the file.
  AppendRecord(busy_, Index(), RecordLine("D4", Store() + "D4"));
  const std::vector<std::string> lines = LoadIndexLines(busy_, Index());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], RecordLine("D4", Store() + "D4"));
  EXPECT_EQ(ReadWholeFile(Index()).find("uid-"), std::string::npos);
}

TEST_F(MessageStoreTest, ReplaceInPlace) {
  for (const char* base : {"A1", "B2", "C3"}) {
    AppendRecord(busy_, Index(), RecordLine(base, Store() + base));
  }
  // The record is found by the base name its file names are built from, and the new line takes its
  // place.
  EXPECT_TRUE(ReplaceRecord(busy_, Index(), Store() + "B2", RecordLine("new", Store() + "B2")));
  const auto lines = LoadIndexLines(busy_, Index());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], RecordLine("A1", Store() + "A1"));
  EXPECT_EQ(lines[1], RecordLine("new", Store() + "B2"));
  EXPECT_EQ(lines[2], RecordLine("C3", Store() + "C3"));
}

TEST_F(MessageStoreTest, ReplaceWithAbsentBaseNameLeavesTheFileAsItWas) {
  // Odd line ends on purpose: the file is saved again but its records stay the same.
  std::ofstream(Index(), std::ios::binary) << RecordLine("A1", Store() + "A1") << "\r\n";
  const std::string before = ReadWholeFile(Index());
  // false means no record had that base name.
  EXPECT_FALSE(ReplaceRecord(busy_, Index(), Store() + "ZZ", RecordLine("x", Store() + "ZZ")));
  EXPECT_EQ(ReadWholeFile(Index()), before);
  EXPECT_FALSE(busy_.Held());
}

// The edit's return value decides whether the changed lines are saved: clearing and returning
// false keeps the one record.
TEST_F(MessageStoreTest, RewriteSavesOnlyWhenAsked) {
  AppendRecord(busy_, Index(), RecordLine("A1", Store() + "A1"));
  RewriteIndex(busy_, Index(), [](std::vector<std::string>& lines) {
    lines.clear();
    return false;
  });
  EXPECT_EQ(LoadIndexLines(busy_, Index()).size(), 1u);
  RewriteIndex(busy_, Index(), [](std::vector<std::string>& lines) {
    lines.clear();
    return true;
  });
  EXPECT_TRUE(LoadIndexLines(busy_, Index()).empty());
}

TEST_F(MessageStoreTest, LockIsReleasedWhenTheWorkFails) {
  std::ofstream(home_ / "plain") << "a file, not a folder";
  // "plain" is a regular file, so no index can be made below it.
  EXPECT_THROW(AppendRecord(busy_, home_ / "plain/work.idx", "x"), EMxException);
  EXPECT_FALSE(busy_.Held());
  // An exception from the edit reaches the caller unchanged.
  EXPECT_THROW(
      RewriteIndex(busy_, Index(),
                   [](std::vector<std::string>&) -> bool { throw EMxException("edit failed"); }),
      EMxException);
  EXPECT_FALSE(busy_.Held());
}

TEST_F(MessageStoreTest, StoreWithoutAttachments) {
  TMessageToStore message;
  message.Record = ReceivedSampleRecord("plain");
  message.BodyLines = {"Hello", "", "Bye"};
  message.HeaderLines = {"From: ann@example.org", "Subject: plain"};
  // A stale attachment list with no attachments is neither written nor kept in the record.
  message.Record.AttachList = "/stale.atc";
  TMailStore store(home_.Path(), "work", busy_);
  const std::string line = store.StoreNew(message);
  EXPECT_FALSE(busy_.Held());

  TBrkApart splitter;
  ASSERT_EQ(SplitRecordLine(splitter, line).size(), 17u);
  const TIndexRecord record = ParseRecordLine(splitter, line);
  // Dropping the four-character extension gives the base that all of the message's files share.
  const std::string base = record.MessageFileName.substr(0, record.MessageFileName.size() - 4);
  EXPECT_EQ(record.MessageFileName, base + ".msg");
  EXPECT_EQ(record.HeaderFileName, base + ".hdr");
  EXPECT_EQ(record.FileCount, "0");
  // The base is the store folder plus the 33 characters of a new name.
  EXPECT_EQ(base.size(), Store().size() + 33);
  EXPECT_FALSE(FileExists(base + ".atc"));
  // Every body line gets CRLF, the empty one included.
  EXPECT_EQ(ReadWholeFile(base + ".msg"), "Hello\r\n\r\nBye\r\n");
  EXPECT_EQ(ReadWholeFile(base + ".hdr"), "From: ann@example.org\r\nSubject: plain\r\n");
  EXPECT_EQ(LoadIndexLines(busy_, Index()), std::vector<std::string>{line});
}

// A record line as long as a record can be is read; one byte more and it is damaged: the
// check's reading of the index leaves it out without holding it, the first opening of the
// account says so once, and the line stays in the file as it stands. The records around it
// are known as ever.
TEST_F(MessageStoreTest, ALineLongerThanAnyRecordIsLeftOutReportedAndKept) {
  // Stores one message through its own TMailStore, sharing the test's lock.
  auto stored = [&](const std::string& tag) {
    TMessageToStore message;
    message.Record = ReceivedSampleRecord(tag);
    message.BodyLines = {"Body of " + tag};
    message.HeaderLines = {"Subject: " + tag};
    TMailStore store(home_.Path(), "work", busy_);
    return store.StoreNew(message);
  };
  // A record of `tag` whose subject makes its line `bytes` long.
  auto line_of = [&](const std::string& tag, std::size_t bytes) {
    TIndexRecord record = ReceivedSampleRecord(tag);
    CompleteRecordFileNames(record, Store() + tag, false, 0);
    record.Subject = "s";
    const std::size_t others = BuildRecordLine(record).size() - 1;
    record.Subject = std::string(bytes - others, 's');
    return BuildRecordLine(record);
  };
  const std::string at_bound = line_of("at-bound", kLongestRecordLine);
  const std::string over_bound = line_of("over-bound", kLongestRecordLine + 1);
  ASSERT_EQ(at_bound.size(), kLongestRecordLine);
  ASSERT_EQ(over_bound.size(), kLongestRecordLine + 1);

  stored("before");
  // These lines are written between two stored records; the third, of semicolons only, is also
  // over the bound, making two over-long lines.
  AppendRecordLineLocked(Index(), at_bound);
  AppendRecordLineLocked(Index(), over_bound);
  AppendRecordLineLocked(Index(), std::string(9 * kLongestRecordLine, ';'));
  stored("after");
  // Kept to show later that opening and reporting leave the file byte for byte the same.
  const std::string bytes = ReadWholeFile(Index());

  TMailStore store(home_.Path(), "work", busy_);
  store.Open();
  EXPECT_TRUE(store.KnowsUidl("UID-before"));
  EXPECT_TRUE(store.KnowsUidl("UID-after"));
  EXPECT_TRUE(store.KnowsUidl("UID-at-bound"));
  // The line one byte over the bound is left out, while the line exactly at the bound is known.
  EXPECT_FALSE(store.KnowsUidl("UID-over-bound"));
  EXPECT_TRUE(store.KnowsMessageId("<after@example.org>"));
  const std::string report = store.TakeBrokenReport();
  EXPECT_NE(report.find("2 lines of '" + Index() + "' are longer than any record can be"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("the first holds " + std::to_string(kLongestRecordLine + 1) + " bytes"),
            std::string::npos)
      << report;
  // The report is handed out once; a second take is empty.
  EXPECT_EQ(store.TakeBrokenReport(), "");
  EXPECT_EQ(ReadWholeFile(Index()), bytes);

  // The listing's reading of a record calls it damaged too.
  TBrkApart splitter;
  // The listing's parse keeps the same bound: it accepts the line at the bound and rejects the
  // line one byte longer.
  EXPECT_EQ(ParseRecordLine(splitter, at_bound).UIDL, "UID-at-bound");
  EXPECT_THROW(ParseRecordLine(splitter, over_bound), EMxException);

  // What such a line names cannot be told: while it is there, no file of the store goes
  // as named by no record; once it is gone, such a file does.
  const std::string unnamed = Store() + std::string(33, 'A') + ".msg";
  // A message file that no readable record names, written into the store folder.
  WriteLineFile(unnamed, {"left by a store cut short, or named by the long line"});
  // While an over-long line is in the index, no store file is removed.
  EXPECT_EQ(RemoveUnrecordedStoreFiles(home_.Path()), 0);
  EXPECT_TRUE(FileExists(unnamed));
  RewriteIndex(busy_, Index(), [](std::vector<std::string>& lines) {
    std::erase_if(lines, [](const std::string& line) { return line.size() > kLongestRecordLine; });
    return true;
  });
  // Once the long lines are gone, the file that no record names is the one removed.
  EXPECT_EQ(RemoveUnrecordedStoreFiles(home_.Path()), 1);
  EXPECT_FALSE(FileExists(unnamed));
}

TEST_F(MessageStoreTest, StoreHtmlWithTwoAttachments) {
  TMessageToStore message;
  message.Record = ReceivedSampleRecord("html");
  message.Record.MessageType = "HTML";
  message.Html = true;
  message.BodyLines = {"<p>Hi</p>"};
  // The attachment list file must hold these paths in the same order.
  message.AttachmentPaths = {"/home/attach/a.pdf", "/home/attach/b(1).png"};
  TMailStore store(home_.Path(), "work", busy_);
  const std::string line = store.StoreNew(message);
  TBrkApart splitter;
  ASSERT_EQ(SplitRecordLine(splitter, line).size(), 18u);
  const TIndexRecord record = ParseRecordLine(splitter, line);
  EXPECT_EQ(record.FileCount, "2");
  // An HTML message gets the ".htm" extension instead of ".msg".
  EXPECT_EQ(record.MessageFileName.substr(record.MessageFileName.size() - 4), ".htm");
  EXPECT_EQ(ReadLineFileOrThrow(record.AttachList), message.AttachmentPaths);
  EXPECT_TRUE(FileExists(record.MessageFileName));
}

TEST_F(MessageStoreTest, StoreReplacedKeepsThePosition) {
  TMailStore store(home_.Path(), "work", busy_);
  const std::string first = store.StoreNew(Message("a"));
  store.StoreNew(Message("b"));
  TBrkApart splitter;
  const std::string file = ParseRecordLine(splitter, first).MessageFileName;
  const std::string base = file.substr(0, file.size() - 4);

  TMessageToStore again = Message("a again");
  again.BodyLines = {"fresh"};
  // The record keeps its place as the first line and its message file name; only the record's
  // values and the file's content change.
  EXPECT_TRUE(store.StoreReplaced(base, again));
  const auto lines = LoadIndexLines(busy_, Index());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ParseRecordLine(splitter, lines[0]).Subject, "a again");
  EXPECT_EQ(ParseRecordLine(splitter, lines[0]).MessageFileName, file);
  EXPECT_EQ(ReadWholeFile(file), "fresh\r\n");

  // A base name with no record gives false and leaves the index as it was.
  EXPECT_FALSE(store.StoreReplaced(Store() + "GONE", again));
  EXPECT_EQ(LoadIndexLines(busy_, Index()), lines);
}

TEST_F(MessageStoreTest, DeletionListQueuesEachIdOnce) {
  const std::string list = IdDeleteListPath(home_.Path(), "work");
  EXPECT_TRUE(QueueDeletion(busy_, list, "<a@x>"));
  EXPECT_TRUE(QueueDeletion(busy_, list, "<b@x>"));
  // An ID already queued is not written again and gives false.
  EXPECT_FALSE(QueueDeletion(busy_, list, "<a@x>"));
  // A line break inside an ID becomes a single blank, so the ID still takes one line.
  EXPECT_TRUE(QueueDeletion(busy_, list, "<c\r\n@x>"));
  EXPECT_EQ(ReadWholeFile(list), "<a@x>\r\n<b@x>\r\n<c @x>\r\n");
  EXPECT_FALSE(busy_.Held());
}

TEST_F(MessageStoreTest, AtomicSaveKeepsPermissionsAndLeavesNoTemporaryFile) {
  WriteLineFileAtomic(Index(), {"a"});
  struct stat info {};
  ASSERT_EQ(::stat(Index().c_str(), &info), 0);
  // A newly made index gets mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ::chmod(Index().c_str(), 0640);
  WriteLineFileAtomic(Index(), {"b"});
  ASSERT_EQ(::stat(Index().c_str(), &info), 0);
  // A later save keeps the mode the file already had.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home_ / "MAIL")) {
    (void)entry;
    ++entries;
  }
  // Only the index is left in "MAIL/", so no temporary file stays beside it.
  EXPECT_EQ(entries, 1);
}

// Every sample must show 3000 records, each with a subject that starts with "Message " and ends in
// 400 'x'; a torn file fails the count or the parse.
void ExpectWholeIndex(const std::string& index) {
  TBrkApart splitter;
  const auto lines = LoadIndexLinesLocked(index);
  ASSERT_EQ(lines.size(), 3000u);
  for (const auto& line : lines) {
    const TIndexRecord record = ParseRecordLine(splitter, line);
    ASSERT_EQ(record.Subject.substr(0, 8), "Message ");
    ASSERT_EQ(record.Subject.substr(record.Subject.size() - 400), std::string(400, 'x'));
  }
}

// A writer stopped or killed at any moment of its saves leaves an index whose every line
// is a whole record: the file on disk is always the old or the new one.
TEST_F(MessageStoreTest, KilledWriterLeavesAWholeIndex) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // STORE_WRITER is given at build time; the child gets the index path as its one argument and
  // writes to the pipe instead of its standard output.
  std::string program = STORE_WRITER;
  std::string index = Index();
  char* argv[] = {program.data(), index.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);

  // After its first whole save, freeze the writer again and again at moments spread over
  // its save cycle and look at the file as a crash at that moment would leave it.
  char buffer[256];
  // The read waits until the writer's first output; 0 or an error means it ended first.
  ASSERT_GT(::read(pipe_fds[0], buffer, sizeof buffer), 0) << "the writer ended early";
  // An ASSERT failing inside ExpectWholeIndex only leaves that helper, so HasFatalFailure ends the
  // loop.
  for (int sample = 0; sample < 60 && !HasFatalFailure(); ++sample) {
    // Pauses of (sample × 389) mod 5000 microseconds spread the stops over 5 ms: sample 1 waits
    // 389, sample 13 waits 5057 mod 5000 = 57.
    std::this_thread::sleep_for(std::chrono::microseconds((sample * 389) % 5000));
    ::kill(pid, SIGSTOP);
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED);
    // The writer is stopped here, so the file is seen as a crash at this moment would leave it.
    ExpectWholeIndex(index);
    ::kill(pid, SIGCONT);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pipe_fds[0]);
  // After SIGKILL the index must still be whole.
  ExpectWholeIndex(index);
}

}  // namespace
