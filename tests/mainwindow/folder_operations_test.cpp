/*
 * Tests the main window's folder commands against a fixture store of two accounts' worth of index
 * lines and message files. Delete moves IN and OUT rows to TRASH, while Delete in TRASH or SPAM
 * removes records and files for good and appends the Message IDs of messages still on the server
 * to the deletion list. Other tests cover UnDelete, marking read or unread, the new-mail signals,
 * the release of the index lock, agreement between preview and current row, and selections of many
 * rows. Each test selects a folder and rows through fixture helpers and runs a window command. It
 * then reads the index back through RecordOf and Fields and checks files on disk and the deletion
 * list.
 */
#include <QDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mainwindow/folder_operations.h"
#include "mainwindow/main_window.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/record_splitter.h"
#include "store/time_stamp.h"
#include "tests/mainwindow/status_store_fixture.h"
#include "tests/support/sample_record.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_controls.h"

namespace {

// Splits an index line on its five-semicolon separator, so the rf* constants index the resulting
// vector; tests compare lines field by field with it.
std::vector<std::string> Fields(const std::string& line) {
  return SplitText(line, ";;;;;");
}

// Both slash and backslash count as folder separators, a dot inside a folder name ("/a.b/0ABC")
// must not be taken for the extension, and a bare name comes back unchanged.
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
  // Streaming the path names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(MessageBaseNameOnly(c.path), c.base) << c.path;
}

// The index holds record A twice with record B between; marking by A's message file name must
// change both A lines and leave B's line byte for byte.
TEST(MarkMessagesTest, EveryRecordOfTheFileNameIsMarkedAndNothingElse) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string index = (dir.path() + "/work.idx").toStdString();
  // The later assignments fix the fields BuildRecordLine writes, so the expected line can be
  // rebuilt exactly from the same struct.
  TIndexRecord record = torvane_test::SampleRecord("/s/A");
  record.Date = "3/4/2024";
  record.UnixTime = "1";
  record.FileCount = "1";
  record.AttachList = "/s/A.atc";
  // The copy differs from record in file name, FileCount and AttachList, so only the file name
  // decides which lines are marked.
  TIndexRecord other = record;
  other.MessageFileName = "/s/B.msg";
  other.FileCount = "0";
  other.AttachList.clear();
  const std::vector<std::string> lines = {BuildRecordLine(record), BuildRecordLine(other),
                                          BuildRecordLine(record)};
  WriteLineFileAtomic(index, lines);
  // A fresh lock goes in, and the check at the end requires MarkMessages to leave it released.
  IndexLock busy;
  MarkMessages(busy, index, {"/s/A.msg"}, rcRead);
  // The expected line is the same record with Read "1", so AttachList, FileCount and every other
  // field must survive the rewrite.
  record.Read = "1";
  EXPECT_EQ(ReadLineFileOrThrow(index),
            (std::vector<std::string>{BuildRecordLine(record), lines[1], BuildRecordLine(record)}));
  EXPECT_FALSE(busy.Held());
}

using FolderOperationsTest = StatusStoreTest;

TEST_F(FolderOperationsTest, DeleteFromInMovesTheSelectedToTrashAndEndsTheNewMailSignals) {
  // All three new-mail signals are switched on first (setting, account node image, tray
  // animation), so the test can see each of them reset by Delete.
  Window().Settings().WriteInteger("MailUser/0/NewMail", 1);
  Window().SetNodeImage(Window().AccountNode(0), kImageNewMail);
  Window().StartTrayAnimation();
  SelectFolder(0, "IN");
  ASSERT_EQ(Shown(mcSubject),
            (QStringList{"Quarterly report", "Holiday pictures", "Lunch on Friday?"}));
  // Positions are in shown order: 0 and 2 are "Quarterly report" and "Lunch on Friday?", which are
  // records A1 and A4. "Holiday pictures" (A5) stays.
  SelectPositions({0, 2});
  const std::vector<std::string> a1 = Fields(RecordOf("A1"));
  // Bracketing the call with minutes since 1970 lets the new UnixTime be checked against a range,
  // which still holds if a minute boundary passes during the command.
  const int before = MinutesSince1970();
  Window().OnDeleteMessageClicked();
  const int after = MinutesSince1970();

  EXPECT_EQ(Shown(mcSubject), QStringList{"Holiday pictures"});
  const std::vector<std::string> moved = Fields(RecordOf("A1"));
  ASSERT_EQ(moved.size(), a1.size());
  EXPECT_EQ(moved[rfFolder], "TRASH");
  const int stamp = std::stoi(moved[rfUnixTime]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // Only Folder and UnixTime may differ after the move; every other field of A1 must be kept as it
  // was.
  for (std::size_t i = 0; i < a1.size(); ++i) {
    if (i != rfFolder && i != rfUnixTime) {
      EXPECT_EQ(moved[i], a1[i]) << i;
    }
  }
  EXPECT_EQ(Fields(RecordOf("A4"))[rfFolder], "TRASH");
  EXPECT_EQ(Fields(RecordOf("A5"))[rfFolder], "IN");
  // A move to TRASH keeps the message file on disk and queues nothing for the server.
  EXPECT_TRUE(Exists(Base("A1") + ".msg"));
  EXPECT_TRUE(DeleteList().empty());

  // Delete ends each new-mail signal and clears both preview panes, and the command must not keep
  // the mail index lock.
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/NewMail", -1), 0);
  EXPECT_EQ(MainWindow::NodeImage(Window().AccountNode(0)), kImageIdle);
  EXPECT_FALSE(ControlOf<TrayIcon>(Window(), "trayIcon")->CycleImages());
  EXPECT_TRUE(ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText().isEmpty());
  EXPECT_TRUE(ControlOf<QPlainTextEdit>(Window(), "headersView")->toPlainText().isEmpty());
  EXPECT_FALSE(Window().MailIndexLock().Held());

  // Both moved messages must now be listed in TRASH.
  SelectFolder(0, "TRASH");
  EXPECT_TRUE(Shown(mcSubject).contains("Quarterly report"));
  EXPECT_TRUE(Shown(mcSubject).contains("Lunch on Friday?"));
}

// A5's line is dropped from the index file after the rows are selected. The delete must still move
// A1 and A4, keep the A5 row in the list, and neither add a line back nor lose one.
TEST_F(FolderOperationsTest, ARowWhoseRecordIsGoneStaysAndTheOthersMove) {
  SelectFolder(0, "IN");
  SelectPositions({0, 1, 2});
  std::vector<std::string> lines = IndexLines();
  // A5's base path occurs in its record line, so matching on it removes just that record.
  std::erase_if(lines, [this](const std::string& line) {
    return line.find(Base("A5").toStdString()) != std::string::npos;
  });
  WriteLineFileAtomic(IndexPath().toStdString(), lines);
  Window().OnDeleteMessageClicked();
  EXPECT_EQ(Shown(mcSubject), QStringList{"Holiday pictures"});
  EXPECT_EQ(Fields(RecordOf("A1"))[rfFolder], "TRASH");
  EXPECT_EQ(Fields(RecordOf("A4"))[rfFolder], "TRASH");
  EXPECT_EQ(IndexLines().size(), lines.size());
}

// While the command waits for the index lock held by a worker the window goes on; a folder
// chosen meanwhile keeps its rows, and the command still changes the records it was given.
TEST_F(FolderOperationsTest, AFolderChosenWhileWaitingForTheLockKeepsItsRows) {
  // The NewMail flag at 1 is what the watcher below waits to see turn to 0.
  Window().Settings().WriteInteger("MailUser/0/NewMail", 1);
  SelectFolder(0, "IN");
  SelectPositions({0, 2});
  // The test thread takes the lock first, so the command has to wait for it.
  ASSERT_TRUE(Window().MailIndexLock().TryAcquire());
  std::atomic<bool> switched{false};
  // The worker releases the lock only after the watcher has switched folders, so the switch always
  // happens while the command is waiting.
  std::thread worker([&] {
    torvane_test::WaitUntil([&] { return switched.load(); });
    Window().MailIndexLock().Release();
  });
  // The new-mail reset comes right before the command waits for the lock.
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    // The watcher acts once, and only after NewMail has been reset. The default of 1 keeps a
    // missing key from counting as a reset.
    if (switched || Window().Settings().ReadInteger("MailUser/0/NewMail", 1) != 0) return;
    switched = true;
    SelectFolder(0, "OUT");
  });
  // A zero interval fires on each pass of the event loop, which the command keeps running while it
  // waits.
  watcher.start(0);
  Window().OnDeleteMessageClicked();
  // The worker is joined before the checks, so the lock has been released and the command has
  // finished.
  worker.join();
  EXPECT_TRUE(switched);
  // The list shows OUT's rows, not what is left of IN, and the records handed to the command still
  // went to TRASH.
  EXPECT_EQ(Shown(mcSubject), (QStringList{"Re: Quarterly report", "Draft: plans"}));
  EXPECT_EQ(Fields(RecordOf("A1"))[rfFolder], "TRASH");
  EXPECT_EQ(Fields(RecordOf("A4"))[rfFolder], "TRASH");
  EXPECT_FALSE(Window().MailIndexLock().Held());
}

// With no row selected, the index stays byte for byte and IN keeps its 3 rows, yet NewMail is
// reset and the body pane cleared.
TEST_F(FolderOperationsTest, DeleteWithNothingSelectedOnlyEndsTheNewMailSignals) {
  Window().Settings().WriteInteger("MailUser/0/NewMail", 1);
  SelectFolder(0, "IN");
  ASSERT_FALSE(ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText().isEmpty());
  ControlOf<QTreeView>(Window(), "messageList")->selectionModel()->clear();
  const QByteArray before = ReadFile(IndexPath());
  Window().OnDeleteMessageClicked();
  EXPECT_EQ(ReadFile(IndexPath()), before);
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 3);
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/NewMail", -1), 0);
  EXPECT_TRUE(ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText().isEmpty());
}

// A Ctrl+click unselects the clicked row and leaves it current: with nothing selected,
// Delete (button or key) removes nothing for good and queues nothing on the server.
TEST_F(FolderOperationsTest, DeleteAfterUnselectingTheLastRowDeletesNothing) {
  // TRASH and SPAM are folders where Delete removes for good; IN is where it moves. The check must
  // hold in each.
  for (const char* folder : {"TRASH", "SPAM", "IN"}) {
    SCOPED_TRACE(folder);
    SelectFolder(0, folder);
    ASSERT_GT(Window().FolderView().ListModel().rowCount(), 0);
    QTreeView* list = ControlOf<QTreeView>(Window(), "messageList");
    const QRect cell = list->visualRect(
        Window().FolderView().SortModel().index(0, MessageColumnPosition(mcSubject)));
    // The plain click selects row 0 and makes it current. The Ctrl+click below toggles the
    // selection off and, as the asserts require, leaves the row current.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    ASSERT_EQ(Window().FolderView().SelectedRows().size(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    ASSERT_TRUE(Window().FolderView().SelectedRows().isEmpty());
    ASSERT_GE(Window().FolderView().SelectedRow(), 0);
    const QByteArray before = ReadFile(IndexPath());
    const int rows = Window().FolderView().ListModel().rowCount();
    // The button handler and the Delete key are both tried against the same empty selection.
    Window().OnDeleteMessageClicked();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(ReadFile(IndexPath()), before);
    EXPECT_EQ(Window().FolderView().ListModel().rowCount(), rows);
    EXPECT_TRUE(DeleteList().empty());
  }
}

// The Delete key on the message list acts like the button: A1 goes to TRASH and IN drops to 2
// rows.
TEST_F(FolderOperationsTest, DeleteKeyOfTheListDeletes) {
  SelectFolder(0, "IN");
  SelectPositions({0});
  QTest::keyClick(ControlOf<QTreeView>(Window(), "messageList"), Qt::Key_Delete);
  EXPECT_EQ(Fields(RecordOf("A1"))[rfFolder], "TRASH");
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 2);
}

// From OUT the draft first goes to TRASH with DeleteFromServer "1" and its AttachList kept.
// Deleting it there removes the record and its .atc, .msg and .hdr files. The user's own attached
// file stays even with AutoDeleteFileAttach on, nothing is queued, and MailBoxSize keeps 777.
TEST_F(FolderOperationsTest, OutgoingMessageLeavesForGoodWithoutTheServerOrTheUsersFiles) {
  Window().Settings().WriteInteger("AutoDeleteFileAttach", 1);
  Window().Settings().WriteInteger("MailUser/0/MailBoxSize", 777);
  SelectFolder(0, "OUT");
  SelectSubject("Draft: plans");
  Window().OnDeleteMessageClicked();
  const std::vector<std::string> trashed = Fields(RecordOf("B2"));
  EXPECT_EQ(trashed[rfFolder], "TRASH");
  EXPECT_EQ(trashed[rfDeleteFromServer], "1");
  EXPECT_EQ(trashed[rfAttachList], (Base("B2") + ".atc").toStdString());

  SelectFolder(0, "TRASH");
  SelectSubject("Draft: plans");
  Window().OnDeleteMessageClicked();
  EXPECT_TRUE(RecordOf("B2").empty());
  EXPECT_FALSE(Shown(mcSubject).contains("Draft: plans"));
  EXPECT_TRUE(DeleteList().empty());
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/MailBoxSize", -1), 777);
  EXPECT_TRUE(Exists(Home() + "own/plan.txt"));
  EXPECT_FALSE(Exists(Base("B2") + ".atc"));
  EXPECT_FALSE(Exists(Base("B2") + ".msg"));
  EXPECT_FALSE(Exists(Base("B2") + ".hdr"));
}

// D1 in SPAM is still on the server. Its Message ID is appended after the entry already in the
// list, MailBoxSize drops to 0, the record goes, and the .htm and .hdr files go.
TEST_F(FolderOperationsTest, SpamStillOnTheServerIsQueuedAndItsFilesGo) {
  Window().Settings().WriteInteger("MailUser/0/MailBoxSize", 777);
  // A preloaded entry shows the deletion list is appended to, not rewritten.
  WriteLineFileAtomic((home_.path() + "/MAIL/workIDdelete.lst").toStdString(),
                      {"<old@example.org>"});
  SelectFolder(0, "SPAM");
  SelectSubject("You have won");
  Window().OnDeleteMessageClicked();
  EXPECT_EQ(DeleteList(), (std::vector<std::string>{"<old@example.org>", "<d1@example.org>"}));
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/MailBoxSize", -1), 0);
  EXPECT_TRUE(RecordOf("D1").empty());
  EXPECT_FALSE(Exists(Base("D1") + ".htm"));
  EXPECT_FALSE(Exists(Base("D1") + ".hdr"));
  EXPECT_TRUE(Exists(Base("D1") + ".txt"));  // the text form of the HTML body stays
  EXPECT_FALSE(Shown(mcSubject).contains("You have won"));
}

// The index work runs on a worker: when the deletion list cannot be written its error
// still reaches the command, and nothing changes (record, files, row, lock).
TEST_F(FolderOperationsTest, ADeletionListThatCannotBeWrittenChangesNothing) {
  // A directory where the deletion list should be makes writing it fail.
  ASSERT_TRUE(QDir().mkpath(home_.path() + "/MAIL/workIDdelete.lst"));
  const std::vector<std::string> before = IndexLines();
  SelectFolder(0, "SPAM");
  SelectSubject("You have won");
  // The failure surfaces as an exception from the command itself.
  EXPECT_ANY_THROW(Window().OnDeleteMessageClicked());
  EXPECT_EQ(IndexLines(), before);
  EXPECT_TRUE(Exists(Base("D1") + ".htm"));
  EXPECT_TRUE(Exists(Base("D1") + ".hdr"));
  EXPECT_TRUE(Shown(mcSubject).contains("You have won"));
  EXPECT_FALSE(Window().MailIndexLock().Held());
}

// A message with no Message ID queues the fixed placeholder text. The command is reached here
// through the list's delete action.
TEST_F(FolderOperationsTest, MessageWithoutMessageIdQueuesThePlaceholder) {
  SelectFolder(0, "SPAM");
  SelectSubject("Cheap watches");
  ControlOf<QAction>(Window(), "listDeleteAction")->trigger();
  EXPECT_EQ(DeleteList(), std::vector<std::string>{"No Message ID"});
}

TEST_F(FolderOperationsTest, TwoMessagesWithOneMessageIdQueueItTwice) {
  // Two copies on the server need two deletions, each entry naming its own message.
  std::vector<std::string> lines = IndexLines();
  // D1's Message ID is rewritten to C1's; 16 is the length of the searched text, so exactly that
  // ID is replaced.
  for (std::string& line : lines) {
    const std::size_t at = line.find("<d1@example.org>");
    if (at != std::string::npos) line.replace(at, 16, "<c1@example.org>");
  }
  WriteLineFileAtomic(IndexPath().toStdString(), lines);
  SelectFolder(0, "TRASH");
  SelectSubject("Old notice");
  // "Old notice" (C1) is removed from TRASH first, then "You have won" (D1) from SPAM, so both
  // queue the same ID.
  Window().OnDeleteMessageClicked();
  SelectFolder(0, "SPAM");
  SelectSubject("You have won");
  Window().OnDeleteMessageClicked();
  EXPECT_EQ(DeleteList(), (std::vector<std::string>{"<c1@example.org>", "<c1@example.org>"}));
  const std::vector<TDeletionEntry> entries = DeleteEntries();
  ASSERT_EQ(entries.size(), 2u);
  // The two entries differ in Uidl and HeaderDigest, so each names a different server copy, and
  // the Uidl is not empty.
  EXPECT_NE(entries[0].Uidl, entries[1].Uidl);
  EXPECT_FALSE(entries[0].Uidl.empty());
  EXPECT_NE(entries[0].HeaderDigest, entries[1].HeaderDigest);
}

class ReceivedAttachmentsTest : public StatusStoreTest,
                                public ::testing::WithParamInterface<int> {};

// The parameter, 0 or 1, is written as AutoDeleteFileAttach. A5 is deleted twice: to TRASH, then
// for good. Its saved attachments under attach/ and its .atc go only when the flag is 1, while
// .msg and .hdr always go. Its ID is queued once.
TEST_P(ReceivedAttachmentsTest, SavedAttachmentsGoOnlyWhenAutoDeleteIsOn) {
  const bool auto_delete = GetParam() == 1;
  Window().Settings().WriteInteger("AutoDeleteFileAttach", GetParam());
  SelectFolder(0, "IN");
  SelectSubject("Holiday pictures");
  Window().OnDeleteMessageClicked();
  SelectFolder(0, "TRASH");
  SelectSubject("Holiday pictures");
  Window().OnDeleteMessageClicked();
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
  Window().OnDeleteMessageClicked();
  SelectFolder(0, "TRASH");
  SelectSubject("Holiday pictures");
  Window().OnDeleteMessageClicked();
  EXPECT_TRUE(RecordOf("A5").empty());
  EXPECT_TRUE(Exists(Home() + "attach/photo.jpg"));
  EXPECT_FALSE(Exists(Home() + "attach/itinerary.txt"));
}

// C2 is marked unread before removal, to check that the user's own attached file is kept whatever
// the Read field says. The .atc still goes and nothing is queued.
TEST_F(FolderOperationsTest, OwnFilesOfAnOutgoingMessageMarkedUnreadSurviveRemoval) {
  Window().Settings().WriteInteger("AutoDeleteFileAttach", 1);
  SelectFolder(0, "TRASH");
  SelectSubject("Report for the board");
  Window().OnMarkUnreadTriggered();
  ASSERT_EQ(Fields(RecordOf("C2"))[rfRead], "0");
  // The row is selected again because marking clears the selection, as the marking test below
  // checks.
  SelectSubject("Report for the board");
  Window().OnDeleteMessageClicked();
  EXPECT_TRUE(RecordOf("C2").empty());
  EXPECT_TRUE(Exists(Home() + "own/report.txt"));
  EXPECT_FALSE(Exists(Base("C2") + ".atc"));
  EXPECT_TRUE(DeleteList().empty());
}

TEST_F(FolderOperationsTest, UnDeleteRestoresTheTrashRecordWithInInFront) {
  // Folder is the first field: the record starts with "TRASH" and the separator. The expected
  // result swaps those 5 characters for "IN" and keeps the rest byte for byte.
  const std::string trashed = RecordOf("C1");
  ASSERT_EQ(trashed.rfind("TRASH;;;;;", 0), 0u);
  SelectFolder(0, "TRASH");
  SelectSubject("Old notice");
  ControlOf<QAction>(Window(), "undeleteAction")->trigger();
  EXPECT_EQ(RecordOf("C1"), "IN" + trashed.substr(5));
  // The undeleted row leaves the TRASH list and shows up in IN between "Holiday pictures" and
  // "Lunch on Friday?".
  EXPECT_FALSE(Shown(mcSubject).contains("Old notice"));
  SelectFolder(0, "IN");
  EXPECT_EQ(Shown(mcSubject), (QStringList{"Quarterly report", "Holiday pictures", "Old notice",
                                           "Lunch on Friday?"}));
}

// UnDelete in IN leaves the index byte for byte and the list at 3 rows.
TEST_F(FolderOperationsTest, UnDeleteOutsideTrashDoesNothing) {
  SelectFolder(0, "IN");
  const QByteArray before = ReadFile(IndexPath());
  Window().OnUndeleteTriggered();
  EXPECT_EQ(ReadFile(IndexPath()), before);
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 3);
}

// The preview shows the list's current row or nothing, never a message that left the list:
// after each command its views hold what showing the current row again gives.
class ListAndPreviewTest : public FolderOperationsTest {
 protected:
  // Snapshot of the four preview widgets; the defaulted == compares every member, and an all-empty
  // Views means nothing is shown.
  struct Views {
    QString body, page, header;
    int attachments = 0;
    bool operator==(const Views&) const = default;
  };
  // Reads each widget by its object name, taking the attachment pane as a count of top-level
  // items.
  Views Preview() {
    return {ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText(),
            ControlOf<QTextBrowser>(Window(), "htmlView")->toPlainText(),
            ControlOf<QPlainTextEdit>(Window(), "headersView")->toPlainText(),
            ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItemCount()};
  }
  // A non-empty preview needs a current row. Redrawing from that row must give the same views; a
  // preview of a message that is not the current row would differ after the reload.
  void ExpectPreviewAgreesWithList(const std::string& step) {
    const Views shown = Preview();
    if (shown == Views{}) return;  // an empty preview agrees with any list
    ASSERT_GE(Window().FolderView().SelectedRow(), 0)
        << step << ": the preview shows a message while no row is current";
    Window().FolderView().ReloadPreview();
    EXPECT_TRUE(Preview() == shown) << step << ": the preview shows a message that is not "
                                    << "the current row; header was " << shown.header.toStdString();
  }
};

// TRASH starts with 2 rows. Each round selects the first row, checks something is shown, undeletes
// it and checks the preview; at the end no row and no preview are left.
TEST_F(ListAndPreviewTest, UnDeleteOneByOneUntilTrashIsEmpty) {
  SelectFolder(0, "TRASH");
  ASSERT_EQ(Window().FolderView().ListModel().rowCount(), 2);
  for (int round = 0; round < 2; ++round) {
    Window().FolderView().SelectRowAtPosition(0);
    ASSERT_FALSE(Preview() == Views{});
    ControlOf<QAction>(Window(), "undeleteAction")->trigger();
    ExpectPreviewAgreesWithList("UnDelete " + std::to_string(round));
  }
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 0);
  EXPECT_TRUE(Preview() == Views{});
}

// Undeleting the last of the 2 TRASH rows must make the row above current.
TEST_F(ListAndPreviewTest, UnDeleteOfTheLastRowShowsTheRowAbove) {
  SelectFolder(0, "TRASH");
  Window().FolderView().SelectRowAtPosition(1);
  // The subject is read before the trigger, since the row it names moves up afterwards.
  const QString above = Shown(mcSubject).at(0);
  ControlOf<QAction>(Window(), "undeleteAction")->trigger();
  ExpectPreviewAgreesWithList("UnDelete of the last row");
  EXPECT_EQ(SelectedText(mcSubject), above);
}

// Each step lists positions to delete, an empty list meaning every row. The IN steps move to
// TRASH, the TRASH steps remove for good, and the last one empties TRASH.
TEST_F(ListAndPreviewTest, DeleteAndEmptyingTrashLeaveNoMessageShown) {
  const struct {
    const char* folder;
    std::vector<int> positions;
  } steps[] = {{"IN", {1}}, {"IN", {0, 1}}, {"TRASH", {0}}, {"TRASH", {}}};  // {}: all
  for (const auto& step : steps) {
    SelectFolder(0, step.folder);
    const int rows = Window().FolderView().ListModel().rowCount();
    std::vector<int> positions;
    for (int position : step.positions) {
      // Positions past the current row count are dropped, since rows shrink from step to step; for
      // example, after the first step IN has fewer rows than at the start.
      if (position < rows) positions.push_back(position);
    }
    for (int position = 0; step.positions.empty() && position < rows; ++position) {
      positions.push_back(position);
    }
    SelectPositions(positions);
    // The preview is redrawn before the command, so a message is shown that the command then has
    // to keep consistent with the list or clear.
    Window().FolderView().ReloadPreview();
    Window().OnDeleteMessageClicked();
    ExpectPreviewAgreesWithList(std::string("Delete in ") + step.folder);
  }
  SelectFolder(0, "TRASH");
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 0);
  EXPECT_TRUE(Preview() == Views{});
}

// Marking unread in OUT sets Read "0" on B1 and B2, keeps every other B2 field, clears the
// selection and keeps both rows. It leaves NewMail at 1 and the node image as it was; marking read
// ends both.
TEST_F(FolderOperationsTest, MarkingReplacesTheReadCodeAndOnlyReadEndsTheNewMailSignals) {
  Window().Settings().WriteInteger("MailUser/0/NewMail", 1);
  Window().SetNodeImage(Window().AccountNode(0), kImageNewMail);
  SelectFolder(0, "OUT");
  const std::vector<std::string> b2 = Fields(RecordOf("B2"));
  SelectPositions({0, 1});
  ControlOf<QAction>(Window(), "markUnreadAction")->trigger();
  EXPECT_EQ(Fields(RecordOf("B1"))[rfRead], "0");
  std::vector<std::string> expected = b2;
  expected[rfRead] = "0";
  EXPECT_EQ(Fields(RecordOf("B2")), expected);  // AttachList included
  EXPECT_EQ(Shown(mcRead), (QStringList{"0", "0"}));
  EXPECT_TRUE(
      ControlOf<QTreeView>(Window(), "messageList")->selectionModel()->selectedRows().isEmpty());
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 2);
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/NewMail", -1), 1);
  EXPECT_EQ(MainWindow::NodeImage(Window().AccountNode(0)), kImageNewMail);

  SelectPositions({0});
  ControlOf<QAction>(Window(), "markReadAction")->trigger();
  EXPECT_EQ(Fields(RecordOf("B1"))[rfRead], "1");
  EXPECT_EQ(Fields(RecordOf("B2"))[rfRead], "0");
  EXPECT_EQ(Shown(mcRead), (QStringList{"1", "0"}));
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/NewMail", -1), 0);
  EXPECT_EQ(MainWindow::NodeImage(Window().AccountNode(0)), kImageIdle);
  EXPECT_FALSE(Window().MailIndexLock().Held());
}

// Thousands of messages selected at once: a folder of generated messages beside the
// store's own, a selection of several shapes, with the list in file order or sorted.
struct ManySelected {
  // The name becomes each instance's suffix through the name generator of the instantiation below.
  const char* name;
  bool scattered;  // every third row and a block, or one block of neighbouring rows
  int sort_id;     // -1: file order
};

class ManySelectedTest : public StatusStoreTest,
                         public ::testing::WithParamInterface<ManySelected> {
 protected:
  // Together with the store's 3 IN messages, the IN list has 1503 rows, as the first test asserts.
  static constexpr int kGenerated = 1500;

  // The generated records are added to the fixture's index and each gets a body and a header file,
  // so their removal can be checked on disk.
  void SetUp() override {
    StatusStoreTest::SetUp();
    std::vector<std::string> lines = IndexLines();
    for (int i = 0; i < kGenerated; ++i) {
      // The tag is padded to four digits, e.g. i = 7 gives "G0007", so generated base names have
      // equal length.
      const QString tag = QString("G%1").arg(i, 4, 10, QChar('0'));
      TIndexRecord r = torvane_test::SampleRecord(Base(tag).toStdString());
      r.MessageID = "<g" + std::to_string(i) + "@example.org>";
      r.UIDL = "UIDL-G" + std::to_string(i);
      r.InternalID = "HASHG" + std::to_string(i);
      // Read alternates, and every third record has DeleteFromServer "1", so emptying TRASH must
      // queue only the others.
      r.Read = i % 2 == 0 ? "0" : "1";
      r.Subject = "Generated " + std::to_string((i * 7919) % 10007);
      r.Date = "3/4/2024 9:15:00 AM";
      r.SenderText = "Gen <gen@example.org>";
      r.ReplyTo = "EMPTY";
      r.To = "me@example.org";
      r.UnixTime = "28500000";
      r.DeleteFromServer = i % 3 == 0 ? "1" : "0";
      // Every tenth generated record comes before the store's own ones.
      lines.insert(i % 10 == 0 ? lines.begin() : lines.end(), BuildRecordLine(r));
      WriteLineFile(r.MessageFileName, {"Body"});
      WriteLineFile(r.HeaderFileName, {"Subject: " + r.Subject});
    }
    WriteLineFileAtomic(IndexPath().toStdString(), lines);
    // The deletion list starts with one entry that must stay first.
    WriteLineFileAtomic((home_.path() + "/MAIL/workIDdelete.lst").toStdString(),
                        {"<old@example.org>"});
    Window().Settings().WriteInteger("MailUser/0/MailBoxSize", 777);
    // A sort_id of 0 or more stores the SortNumber of that column as ActiveIndex; -1 leaves the
    // list in file order.
    if (GetParam().sort_id >= 0) {
      Window().Settings().WriteInteger(
          "ActiveIndex", kMessageListColumns[MessageColumnPosition(GetParam().sort_id)].SortNumber);
    }
  }

  // The rows as shown, by their body file.
  std::vector<std::string> ShownFiles() {
    // Lists the message file name of each shown row, in shown order.
    std::vector<std::string> files;
    for (const QString& file : Shown(mcMessageFileName)) files.push_back(file.toStdString());
    return files;
  }
};

TEST_P(ManySelectedTest, GoToTrashAndLeaveForGoodInOneCommandEach) {
  SelectFolder(0, "IN");
  const std::vector<std::string> before_rows = ShownFiles();
  const std::vector<std::string> before_lines = IndexLines();
  ASSERT_EQ(before_rows.size(), static_cast<std::size_t>(kGenerated + 3));
  std::vector<int> positions;
  for (int p = 0; p < static_cast<int>(before_rows.size()); ++p) {
    // The scattered shape is every row with p % 3 == 1 plus the block 200..699, which overlaps it.
    // The block shape is the 1200 rows from 100 to 1299.
    const bool chosen =
        GetParam().scattered ? (p % 3 == 1 || (p >= 200 && p < 700)) : (p >= 100 && p < 1300);
    if (chosen) positions.push_back(p);
  }
  // The current row is a chosen one in the middle; the row after the last chosen one
  // around it takes its place.
  const int current = positions[positions.size() / 2];
  // The middle position is moved to the end; the assert below checks that the last position given
  // becomes the current row.
  std::swap(positions[positions.size() / 2], positions.back());
  SelectPositions(positions);
  ASSERT_EQ(Window().FolderView().SelectedRowPosition(), current);
  const std::set<int> chosen(positions.begin(), positions.end());
  std::vector<std::string> expected_rows;
  std::set<std::string> moved;
  std::string next_row;
  // Unchosen rows keep their order as the expected list. The first unchosen row after the current
  // one is the row that must become current, and chosen rows are collected by file name.
  for (int p = 0; p < static_cast<int>(before_rows.size()); ++p) {
    if (chosen.count(p) == 0) {
      expected_rows.push_back(before_rows[static_cast<std::size_t>(p)]);
      if (p > current && next_row.empty()) next_row = before_rows[static_cast<std::size_t>(p)];
    } else {
      moved.insert(before_rows[static_cast<std::size_t>(p)]);
    }
  }

  Window().OnDeleteMessageClicked();
  EXPECT_EQ(ShownFiles(), expected_rows);
  // After the delete exactly one row is selected, that next row, and the body pane is empty.
  ASSERT_EQ(Window().FolderView().SelectedRows().size(), 1);
  EXPECT_EQ(SelectedText(mcMessageFileName).toStdString(), next_row);
  EXPECT_TRUE(ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText().isEmpty());
  // Each chosen record is in TRASH where it was; every other line is as it was.
  const std::vector<std::string> after_lines = IndexLines();
  // The move rewrites records in place: the line count and line order stay, and only chosen
  // records change.
  ASSERT_EQ(after_lines.size(), before_lines.size());
  for (std::size_t i = 0; i < after_lines.size(); ++i) {
    const std::vector<std::string> was = Fields(before_lines[i]);
    const std::vector<std::string> now = Fields(after_lines[i]);
    if (moved.count(was[rfMessageFileName]) == 0) {
      EXPECT_EQ(after_lines[i], before_lines[i]) << i;
      continue;
    }
    EXPECT_EQ(now[rfFolder], "TRASH") << i;
    EXPECT_EQ(now[rfMessageFileName], was[rfMessageFileName]) << i;
  }
  // Moving to TRASH queues nothing: the list still holds only its preloaded entry.
  EXPECT_EQ(DeleteList(), std::vector<std::string>{"<old@example.org>"});

  // Emptying TRASH: everything there leaves for good, with its files; what is still on
  // the server is queued once each.
  SelectFolder(0, "TRASH");
  const std::vector<std::string> trash_rows = ShownFiles();
  // Counts the store's own TRASH records, which the TRASH list holds besides the moved rows.
  const auto own_trash =
      std::count_if(before_lines.begin(), before_lines.end(),
                    [](const std::string& line) { return Fields(line)[rfFolder] == "TRASH"; });
  ASSERT_GT(own_trash, 0);
  ASSERT_EQ(trash_rows.size(), moved.size() + static_cast<std::size_t>(own_trash));
  // A multiset keeps duplicate Message IDs. The expectation is the preloaded entry plus the ID of
  // each TRASH record with DeleteFromServer "0".
  std::multiset<std::string> expected_queue{"<old@example.org>"};
  for (const std::string& line : IndexLines()) {
    const std::vector<std::string> fields = Fields(line);
    if (fields[rfFolder] == "TRASH" && fields[rfDeleteFromServer] == "0") {
      expected_queue.insert(fields[rfMessageID]);
    }
  }
  // Every TRASH row is selected, so one command empties the folder.
  ControlOf<QTreeView>(Window(), "messageList")->selectAll();
  Window().OnDeleteMessageClicked();
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 0);
  std::size_t left = 0;
  for (const std::string& line : IndexLines()) {
    EXPECT_NE(Fields(line)[rfFolder], "TRASH");
    ++left;
  }
  // The lines left are exactly those not listed in TRASH.
  EXPECT_EQ(left, before_lines.size() - trash_rows.size());
  for (const std::string& file : trash_rows) {
    EXPECT_FALSE(Exists(QString::fromStdString(file))) << file;
  }
  const std::vector<std::string> queued = DeleteList();
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.front(), "<old@example.org>");
  EXPECT_EQ(std::multiset<std::string>(queued.begin(), queued.end()), expected_queue);
  // Removal from TRASH resets MailBoxSize from 777 to 0 and leaves the lock released.
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/MailBoxSize", -1), 0);
  EXPECT_FALSE(Window().MailIndexLock().Held());

  // The messages left in IN are all there, in the order shown before.
  SelectFolder(0, "IN");
  // Emptying TRASH must not disturb the IN list kept by the move.
  EXPECT_EQ(ShownFiles(), expected_rows);
}

TEST_P(ManySelectedTest, AreMarkedReadInOneCommand) {
  SelectFolder(0, "IN");
  const std::vector<std::string> rows = ShownFiles();
  std::vector<int> positions;
  for (int p = 0; p < static_cast<int>(rows.size()); ++p) {
    const bool chosen = GetParam().scattered ? p % 3 == 1 : (p >= 100 && p < 1300);
    if (chosen) positions.push_back(p);
  }
  SelectPositions(positions);
  // The current row before marking must still be current afterwards.
  const int current = Window().FolderView().SelectedRowPosition();
  // An immediately called lambda lets the set of marked file names be const.
  const std::set<std::string> marked = [&] {
    std::set<std::string> files;
    for (int p : positions) files.insert(rows[static_cast<std::size_t>(p)]);
    return files;
  }();
  const std::vector<std::string> before_lines = IndexLines();
  Window().OnMarkReadTriggered();
  // Marking keeps the rows and their order, clears the selection and sets only Read to "1" in each
  // marked line.
  EXPECT_EQ(ShownFiles(), rows);
  EXPECT_TRUE(Window().FolderView().SelectedRows().isEmpty());
  EXPECT_EQ(Window().FolderView().SelectedRowPosition(), current);
  const QStringList read = Shown(mcRead);
  const std::vector<std::string> after_lines = IndexLines();
  ASSERT_EQ(after_lines.size(), before_lines.size());
  for (std::size_t i = 0; i < after_lines.size(); ++i) {
    std::vector<std::string> expected = Fields(before_lines[i]);
    if (marked.count(expected[rfMessageFileName]) > 0) expected[rfRead] = "1";
    EXPECT_EQ(Fields(after_lines[i]), expected) << i;
  }
  for (std::size_t p = 0; p < rows.size(); ++p) {
    if (marked.count(rows[p]) > 0) {
      EXPECT_EQ(read[static_cast<qsizetype>(p)], "1") << p;
    }
  }
}

// Four shapes: scattered or one block, each in file order and sorted by subject.
INSTANTIATE_TEST_SUITE_P(
    Selections, ManySelectedTest,
    ::testing::Values(ManySelected{"ScatteredInFileOrder", true, -1},
                      ManySelected{"ScatteredSortedBySubject", true, mcSubject},
                      ManySelected{"OneBlockSortedBySubject", false, mcSubject},
                      ManySelected{"OneBlockInFileOrder", false, -1}),
    [](const ::testing::TestParamInfo<ManySelected>& info) { return info.param.name; });

// The files of messages removed for good go only once the index no longer names them, and
// the progress counts them to the end; so too when the work is run aside (here on this
// thread, each piece counted), where the files go in a piece of their own.
class FilesGoAfterIndexTest : public StatusStoreTest, public ::testing::WithParamInterface<bool> {};

// Builds the rows from the index's TRASH lines and calls DeleteMessages directly. The parameter
// chooses between running inline and running through a TRunAside that counts pieces and runs each
// one on this thread.
TEST_P(FilesGoAfterIndexTest, FilesGoAfterTheIndexIsWrittenAndTheProgressCountsThem) {
  const bool aside = GetParam();
  std::vector<TListedMessage> rows;
  for (const std::string& line : IndexLines()) {
    const std::vector<std::string> fields = Fields(line);
    if (fields[rfFolder] != "TRASH") continue;
    TListedMessage row;
    row.MessageID = fields[rfMessageID];
    row.MessageFileName = fields[rfMessageFileName];
    row.HeaderFileName = fields[rfHeaderFileName];
    row.DeleteFromServer = fields[rfDeleteFromServer];
    rows.push_back(row);
  }
  ASSERT_GE(rows.size(), 2u);
  // The place names the program folder, the account, the folder and the account index 0 that the
  // command works on.
  TFolderCommandPlace place;
  place.ProgramFolder = home_.path().toStdString();
  place.AccountName = "work";
  place.Folder = "TRASH";
  place.AccountIndex = 0;
  // Starts true so the callback can AND in one check per row; index_written_first stays false
  // unless the callback runs.
  bool files_there_when_written = true;
  bool index_written_first = false;
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  int pieces_aside = 0;
  const std::vector<bool> handled = DeleteMessages(
      Window().MailIndexLock(), Window().Settings(), place, rows,
      [&](const std::vector<bool>& done) {
        // The callback runs once the index is written, after the lock is released. It requires
        // every row done, no TRASH line left, and each message file still on disk.
        EXPECT_FALSE(Window().MailIndexLock().Held());
        index_written_first = std::all_of(done.begin(), done.end(), [](bool d) { return d; });
        for (const std::string& line : IndexLines()) {
          index_written_first = index_written_first && Fields(line)[rfFolder] != "TRASH";
        }
        for (const TListedMessage& row : rows) {
          files_there_when_written =
              files_there_when_written && Exists(QString::fromStdString(row.MessageFileName));
        }
      },
      [&](std::size_t done, std::size_t total) { reports.emplace_back(done, total); },
      aside ? TRunAside([&](const std::function<void()>& work) {
        ++pieces_aside;
        work();
      })
            : TRunAside());
  // Run aside, the work comes in 2 pieces; run here, the default TRunAside gives none.
  EXPECT_EQ(pieces_aside, aside ? 2 : 0);
  EXPECT_TRUE(index_written_first);
  EXPECT_TRUE(files_there_when_written);
  // Each row is reported handled, and afterwards the message and header files of all of them are
  // gone.
  EXPECT_EQ(handled, std::vector<bool>(rows.size(), true));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(rows.size(), rows.size()));
  for (const TListedMessage& row : rows) {
    EXPECT_FALSE(Exists(QString::fromStdString(row.MessageFileName)));
    EXPECT_FALSE(Exists(QString::fromStdString(row.HeaderFileName)));
  }
}

// Names the instances "Here" for false and "Aside" for true.
INSTANTIATE_TEST_SUITE_P(Runs, FilesGoAfterIndexTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Aside") : std::string("Here");
                         });

}  // namespace
