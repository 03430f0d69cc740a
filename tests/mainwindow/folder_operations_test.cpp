#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "mainwindow/folder_operations.h"
#include "mainwindow/main_window.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/shared_helpers.h"
#include "tests/mainwindow/status_store_fixture.h"
#include "tests/support/wait_until.h"

namespace {

std::vector<std::string> Fields(const std::string& line) {
  return SplitText(line, ";;;;;");
}

TEST(MessageBaseNameOnlyTest, DropsFolderAndExtension) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"/home/u/MAIL/DATA/work/0ABC.msg", "0ABC"},
      {"/home/u/MAIL/DATA/work/0ABC.htm", "0ABC"},
      {"C:\\Torvane\\MAIL\\DATA\\work\\0ABC.hdr", "0ABC"},
      {"0ABC", "0ABC"},
      {"/a.b/0ABC", "0ABC"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageBaseNameOnly(c.path), c.base) << c.path;
}

TEST(MarkMessagesTest, EveryRecordOfTheFileNameIsMarkedAndNothingElse) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string index = (dir.path() + "/work.idx").toStdString();
  TIndexRecord record;
  record.Folder = "IN";
  record.Read = "0";
  record.Date = "3/4/2024";
  record.UnixTime = "1";
  record.DeleteFromServer = "0";
  record.Size = "1";
  record.MessageType = "TEXT";
  record.MessageFileName = "/s/A.msg";
  record.HeaderFileName = "/s/A.hdr";
  record.FileCount = "1";
  record.AttachList = "/s/A.atc";
  TIndexRecord other = record;
  other.MessageFileName = "/s/B.msg";
  other.FileCount = "0";
  other.AttachList.clear();
  const std::vector<std::string> lines = {BuildRecordLine(record), BuildRecordLine(other),
                                          BuildRecordLine(record)};
  WriteLineFileAtomic(index, lines);
  IndexLock busy;
  MarkMessages(busy, index, {"/s/A.msg"}, rcRead);
  record.Read = "1";
  EXPECT_EQ(ReadLineFileOrThrow(index),
            (std::vector<std::string>{BuildRecordLine(record), lines[1], BuildRecordLine(record)}));
  EXPECT_FALSE(busy.Held());
}

using FolderOperationsTest = StatusStoreTest;

TEST_F(FolderOperationsTest, DeleteFromInMovesTheSelectedToTrashAndEndsTheNewMailSignals) {
  Window().Settings().WriteInteger("MailUser/0/NewMail", 1);
  Window().SetNodeImage(Window().AccountNode(0), kImageNewMail);
  Window().StartTrayAnimation();
  SelectFolder(0, "IN");
  ASSERT_EQ(Shown(mcSubject),
            (QStringList{"Quarterly report", "Holiday pictures", "Lunch on Friday?"}));
  SelectPositions({0, 2});
  const std::vector<std::string> a1 = Fields(RecordOf("A1"));
  const int before = MinutesSince1970();
  Window().JfSpeedButton16Click();
  const int after = MinutesSince1970();

  EXPECT_EQ(Shown(mcSubject), QStringList{"Holiday pictures"});
  const std::vector<std::string> moved = Fields(RecordOf("A1"));
  ASSERT_EQ(moved.size(), a1.size());
  EXPECT_EQ(moved[rfFolder], "TRASH");
  const int stamp = std::stoi(moved[rfUnixTime]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  for (std::size_t i = 0; i < a1.size(); ++i) {
    if (i != rfFolder && i != rfUnixTime) {
      EXPECT_EQ(moved[i], a1[i]) << i;
    }
  }
  EXPECT_EQ(Fields(RecordOf("A4"))[rfFolder], "TRASH");
  EXPECT_EQ(Fields(RecordOf("A5"))[rfFolder], "IN");
  EXPECT_TRUE(Exists(Base("A1") + ".msg"));
  EXPECT_TRUE(DeleteList().empty());

  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/NewMail", -1), 0);
  EXPECT_EQ(TForm1::NodeImage(Window().AccountNode(0)), kImageIdle);
  EXPECT_FALSE(Window().abfTrayIcon1->CycleImages());
  EXPECT_TRUE(Window().JfMemoBody->toPlainText().isEmpty());
  EXPECT_TRUE(Window().JfMemoHeader->toPlainText().isEmpty());
  EXPECT_FALSE(Window().busy.Held());

  SelectFolder(0, "TRASH");
  EXPECT_TRUE(Shown(mcSubject).contains("Quarterly report"));
  EXPECT_TRUE(Shown(mcSubject).contains("Lunch on Friday?"));
}

TEST_F(FolderOperationsTest, ARowWhoseRecordIsGoneStaysAndTheOthersMove) {
  SelectFolder(0, "IN");
  SelectPositions({0, 1, 2});
  std::vector<std::string> lines = IndexLines();
  std::erase_if(lines, [this](const std::string& line) {
    return line.find(Base("A5").toStdString()) != std::string::npos;
  });
  WriteLineFileAtomic(IndexPath().toStdString(), lines);
  Window().JfSpeedButton16Click();
  EXPECT_EQ(Shown(mcSubject), QStringList{"Holiday pictures"});
  EXPECT_EQ(Fields(RecordOf("A1"))[rfFolder], "TRASH");
  EXPECT_EQ(Fields(RecordOf("A4"))[rfFolder], "TRASH");
  EXPECT_EQ(IndexLines().size(), lines.size());
}

// While the command waits for the index lock held by a worker the window goes on; a folder
// chosen meanwhile keeps its rows, and the command still changes the records it was given.
TEST_F(FolderOperationsTest, AFolderChosenWhileWaitingForTheLockKeepsItsRows) {
  Window().Settings().WriteInteger("MailUser/0/NewMail", 1);
  SelectFolder(0, "IN");
  SelectPositions({0, 2});
  Window().busy.SetRetryInterval(std::chrono::milliseconds(20));
  ASSERT_TRUE(Window().busy.TryAcquire());
  std::atomic<bool> switched{false};
  std::thread worker([&] {
    torvane_test::WaitUntil([&] { return switched.load(); });
    Window().busy.Release();
  });
  // The new-mail reset comes right before the command waits for the lock.
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (switched || Window().Settings().ReadInteger("MailUser/0/NewMail", 1) != 0) return;
    switched = true;
    SelectFolder(0, "OUT");
  });
  watcher.start(0);
  Window().JfSpeedButton16Click();
  worker.join();
  EXPECT_TRUE(switched);
  EXPECT_EQ(Shown(mcSubject), (QStringList{"Re: Quarterly report", "Draft: plans"}));
  EXPECT_EQ(Fields(RecordOf("A1"))[rfFolder], "TRASH");
  EXPECT_EQ(Fields(RecordOf("A4"))[rfFolder], "TRASH");
  EXPECT_FALSE(Window().busy.Held());
}

TEST_F(FolderOperationsTest, DeleteWithNothingSelectedOnlyEndsTheNewMailSignals) {
  Window().Settings().WriteInteger("MailUser/0/NewMail", 1);
  SelectFolder(0, "IN");
  ASSERT_FALSE(Window().JfMemoBody->toPlainText().isEmpty());
  Window().JfGrid2->selectionModel()->clear();
  const QByteArray before = ReadFile(IndexPath());
  Window().JfSpeedButton16Click();
  EXPECT_EQ(ReadFile(IndexPath()), before);
  EXPECT_EQ(Window().MessageList->rowCount(), 3);
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/NewMail", -1), 0);
  EXPECT_TRUE(Window().JfMemoBody->toPlainText().isEmpty());
}

// A Ctrl+click unselects the clicked row and leaves it current: with nothing selected,
// Delete (button or key) removes nothing for good and queues nothing on the server.
TEST_F(FolderOperationsTest, DeleteAfterUnselectingTheLastRowDeletesNothing) {
  for (const char* folder : {"TRASH", "SPAM", "IN"}) {
    SCOPED_TRACE(folder);
    SelectFolder(0, folder);
    ASSERT_GT(Window().MessageList->rowCount(), 0);
    QTreeView* list = Window().JfGrid2;
    const QRect cell =
        list->visualRect(Window().MessageListShown->index(0, MessageColumnPosition(mcSubject)));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    ASSERT_EQ(Window().SelectedRows().size(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    ASSERT_TRUE(Window().SelectedRows().isEmpty());
    ASSERT_GE(Window().SelectedRow(), 0);
    const QByteArray before = ReadFile(IndexPath());
    const int rows = Window().MessageList->rowCount();
    Window().JfSpeedButton16Click();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(ReadFile(IndexPath()), before);
    EXPECT_EQ(Window().MessageList->rowCount(), rows);
    EXPECT_TRUE(DeleteList().empty());
  }
}

TEST_F(FolderOperationsTest, DeleteKeyOfTheListDeletes) {
  SelectFolder(0, "IN");
  SelectPositions({0});
  QTest::keyClick(Window().JfGrid2, Qt::Key_Delete);
  EXPECT_EQ(Fields(RecordOf("A1"))[rfFolder], "TRASH");
  EXPECT_EQ(Window().MessageList->rowCount(), 2);
}

TEST_F(FolderOperationsTest, OutgoingMessageLeavesForGoodWithoutTheServerOrTheUsersFiles) {
  Window().Settings().WriteInteger("AutoDeleteFileAttach", 1);
  Window().Settings().WriteInteger("MailUser/0/MailBoxSize", 777);
  SelectFolder(0, "OUT");
  SelectSubject("Draft: plans");
  Window().JfSpeedButton16Click();
  const std::vector<std::string> trashed = Fields(RecordOf("B2"));
  EXPECT_EQ(trashed[rfFolder], "TRASH");
  EXPECT_EQ(trashed[rfDeleteFromServer], "1");
  EXPECT_EQ(trashed[rfAttachList], (Base("B2") + ".atc").toStdString());

  SelectFolder(0, "TRASH");
  SelectSubject("Draft: plans");
  Window().JfSpeedButton16Click();
  EXPECT_TRUE(RecordOf("B2").empty());
  EXPECT_FALSE(Shown(mcSubject).contains("Draft: plans"));
  EXPECT_TRUE(DeleteList().empty());
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/MailBoxSize", -1), 777);
  EXPECT_TRUE(Exists(Home() + "own/plan.txt"));
  EXPECT_FALSE(Exists(Base("B2") + ".atc"));
  EXPECT_FALSE(Exists(Base("B2") + ".msg"));
  EXPECT_FALSE(Exists(Base("B2") + ".hdr"));
}

TEST_F(FolderOperationsTest, SpamStillOnTheServerIsQueuedAndItsFilesGo) {
  Window().Settings().WriteInteger("MailUser/0/MailBoxSize", 777);
  WriteLineFileAtomic((home_.path() + "/MAIL/workIDdelete.lst").toStdString(),
                      {"<old@example.org>"});
  SelectFolder(0, "SPAM");
  SelectSubject("You have won");
  Window().JfSpeedButton16Click();
  EXPECT_EQ(DeleteList(), (std::vector<std::string>{"<old@example.org>", "<d1@example.org>"}));
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/MailBoxSize", -1), 0);
  EXPECT_TRUE(RecordOf("D1").empty());
  EXPECT_FALSE(Exists(Base("D1") + ".htm"));
  EXPECT_FALSE(Exists(Base("D1") + ".hdr"));
  EXPECT_TRUE(Exists(Base("D1") + ".txt"));  // the text form of the HTML body stays
  EXPECT_FALSE(Shown(mcSubject).contains("You have won"));
}

TEST_F(FolderOperationsTest, MessageWithoutMessageIdQueuesThePlaceholder) {
  SelectFolder(0, "SPAM");
  SelectSubject("Cheap watches");
  Window().JfMenuItem17->trigger();
  EXPECT_EQ(DeleteList(), std::vector<std::string>{"No Message ID"});
}

TEST_F(FolderOperationsTest, TwoMessagesWithOneMessageIdQueueItTwice) {
  // Two copies on the server need two deletions, each entry naming its own message.
  std::vector<std::string> lines = IndexLines();
  for (std::string& line : lines) {
    const std::size_t at = line.find("<d1@example.org>");
    if (at != std::string::npos) line.replace(at, 16, "<c1@example.org>");
  }
  WriteLineFileAtomic(IndexPath().toStdString(), lines);
  SelectFolder(0, "TRASH");
  SelectSubject("Old notice");
  Window().JfSpeedButton16Click();
  SelectFolder(0, "SPAM");
  SelectSubject("You have won");
  Window().JfSpeedButton16Click();
  EXPECT_EQ(DeleteList(), (std::vector<std::string>{"<c1@example.org>", "<c1@example.org>"}));
  const std::vector<TDeletionEntry> entries = DeleteEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].Uidl, entries[1].Uidl);
  EXPECT_FALSE(entries[0].Uidl.empty());
  EXPECT_NE(entries[0].HeaderDigest, entries[1].HeaderDigest);
}

class ReceivedAttachmentsTest : public StatusStoreTest,
                                public ::testing::WithParamInterface<int> {};

TEST_P(ReceivedAttachmentsTest, SavedAttachmentsGoOnlyWhenAutoDeleteIsOn) {
  const bool auto_delete = GetParam() == 1;
  Window().Settings().WriteInteger("AutoDeleteFileAttach", GetParam());
  SelectFolder(0, "IN");
  SelectSubject("Holiday pictures");
  Window().JfSpeedButton16Click();
  SelectFolder(0, "TRASH");
  SelectSubject("Holiday pictures");
  Window().JfSpeedButton16Click();
  EXPECT_TRUE(RecordOf("A5").empty());
  EXPECT_EQ(DeleteList(), std::vector<std::string>{"<a5@example.org>"});
  EXPECT_EQ(Exists(Home() + "attach/photo.jpg"), !auto_delete);
  EXPECT_EQ(Exists(Home() + "attach/itinerary.txt"), !auto_delete);
  EXPECT_EQ(Exists(Base("A5") + ".atc"), !auto_delete);
  EXPECT_FALSE(Exists(Base("A5") + ".msg"));
  EXPECT_FALSE(Exists(Base("A5") + ".hdr"));
}

INSTANTIATE_TEST_SUITE_P(AutoDeleteFileAttach, ReceivedAttachmentsTest, ::testing::Values(0, 1));

TEST_F(FolderOperationsTest, AReceivedAttachmentAnotherRecordListsSurvivesRemoval) {
  // The user forwarded the picture: the outgoing message lists the saved file too.
  WriteLineFile((Base("C2") + ".atc").toStdString(), {(Home() + "attach/photo.jpg").toStdString()});
  Window().Settings().WriteInteger("AutoDeleteFileAttach", 1);
  SelectFolder(0, "IN");
  SelectSubject("Holiday pictures");
  Window().JfSpeedButton16Click();
  SelectFolder(0, "TRASH");
  SelectSubject("Holiday pictures");
  Window().JfSpeedButton16Click();
  EXPECT_TRUE(RecordOf("A5").empty());
  EXPECT_TRUE(Exists(Home() + "attach/photo.jpg"));
  EXPECT_FALSE(Exists(Home() + "attach/itinerary.txt"));
}

TEST_F(FolderOperationsTest, OwnFilesOfAnOutgoingMessageMarkedUnreadSurviveRemoval) {
  Window().Settings().WriteInteger("AutoDeleteFileAttach", 1);
  SelectFolder(0, "TRASH");
  SelectSubject("Report for the board");
  Window().JfMenuItem61Click();
  ASSERT_EQ(Fields(RecordOf("C2"))[rfRead], "0");
  SelectSubject("Report for the board");
  Window().JfSpeedButton16Click();
  EXPECT_TRUE(RecordOf("C2").empty());
  EXPECT_TRUE(Exists(Home() + "own/report.txt"));
  EXPECT_FALSE(Exists(Base("C2") + ".atc"));
  EXPECT_TRUE(DeleteList().empty());
}

TEST_F(FolderOperationsTest, UnDeleteRestoresTheTrashRecordWithInInFront) {
  const std::string trashed = RecordOf("C1");
  ASSERT_EQ(trashed.rfind("TRASH;;;;;", 0), 0u);
  SelectFolder(0, "TRASH");
  SelectSubject("Old notice");
  Window().JfMenuItem65->trigger();
  EXPECT_EQ(RecordOf("C1"), "IN" + trashed.substr(5));
  EXPECT_FALSE(Shown(mcSubject).contains("Old notice"));
  SelectFolder(0, "IN");
  EXPECT_EQ(Shown(mcSubject), (QStringList{"Quarterly report", "Holiday pictures", "Old notice",
                                           "Lunch on Friday?"}));
}

TEST_F(FolderOperationsTest, UnDeleteOutsideTrashDoesNothing) {
  SelectFolder(0, "IN");
  const QByteArray before = ReadFile(IndexPath());
  Window().JfMenuItem65Click();
  EXPECT_EQ(ReadFile(IndexPath()), before);
  EXPECT_EQ(Window().MessageList->rowCount(), 3);
}

TEST_F(FolderOperationsTest, MarkingReplacesTheReadCodeAndOnlyReadEndsTheNewMailSignals) {
  Window().Settings().WriteInteger("MailUser/0/NewMail", 1);
  Window().SetNodeImage(Window().AccountNode(0), kImageNewMail);
  SelectFolder(0, "OUT");
  const std::vector<std::string> b2 = Fields(RecordOf("B2"));
  SelectPositions({0, 1});
  Window().JfMenuItem61->trigger();
  EXPECT_EQ(Fields(RecordOf("B1"))[rfRead], "0");
  std::vector<std::string> expected = b2;
  expected[rfRead] = "0";
  EXPECT_EQ(Fields(RecordOf("B2")), expected);  // AttachList included
  EXPECT_EQ(Shown(mcRead), (QStringList{"0", "0"}));
  EXPECT_TRUE(Window().JfGrid2->selectionModel()->selectedRows().isEmpty());
  EXPECT_EQ(Window().MessageList->rowCount(), 2);
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/NewMail", -1), 1);
  EXPECT_EQ(TForm1::NodeImage(Window().AccountNode(0)), kImageNewMail);

  SelectPositions({0});
  Window().JfMenuItem60->trigger();
  EXPECT_EQ(Fields(RecordOf("B1"))[rfRead], "1");
  EXPECT_EQ(Fields(RecordOf("B2"))[rfRead], "0");
  EXPECT_EQ(Shown(mcRead), (QStringList{"1", "0"}));
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/NewMail", -1), 0);
  EXPECT_EQ(TForm1::NodeImage(Window().AccountNode(0)), kImageIdle);
  EXPECT_FALSE(Window().busy.Held());
}

}  // namespace
