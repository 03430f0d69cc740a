#include <QApplication>
#include <QCollator>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "mainwindow/folder_view.h"
#include "store/index_record.h"
#include "tests/mainwindow/store_window_fixture.h"
#include "tests/support/sample_record.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_controls.h"

namespace {

using FolderViewTest = StoreWindowTest;

TEST_F(FolderViewTest, InShowsOnlyItsRecordsInFileOrder) {
  SelectFolder(0, "IN");
  EXPECT_EQ(Shown(mcSubject), (QStringList{"Quarterly report", "Newsletter: spring offers",
                                           "Photos from the trip", "Lunch on Friday?"}));
  EXPECT_EQ(Shown(mcFolder), QStringList(4, "IN"));
  EXPECT_EQ(Shown(mcWho)[2], QString::fromUtf8("J\xC3\xBCrgen Bauer <juergen@example.org>"));
  EXPECT_EQ(Shown(mcSize), (QStringList{"3K", "12K", "840K", "1K"}));
  EXPECT_EQ(Shown(mcDate)[0], "3/4/2024 9:15:00 AM");
  EXPECT_EQ(Shown(mcDate)[1], "3/5/2024 12:00:00 AM");  // stored as the date alone
  // Hidden columns carry their values too.
  EXPECT_EQ(Shown(mcMessageFileName)[0], Base("A1") + ".msg");
  EXPECT_EQ(Shown(mcAttachList), (QStringList{"", "", Base("A3") + ".atc", ""}));
  EXPECT_EQ(Shown(mcFileCount), (QStringList{"0", "0", "2", "0"}));
  EXPECT_TRUE(ControlOf<QTreeView>(Window(), "messageList")
                  ->isColumnHidden(MessageColumnPosition(mcMessageID)));
  EXPECT_FALSE(
      ControlOf<QTreeView>(Window(), "messageList")->isColumnHidden(MessageColumnPosition(mcWho)));
  EXPECT_TRUE(ControlOf<QToolButton>(Window(), "replyButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QToolButton>(Window(), "deleteMessageButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QToolButton>(Window(), "checkAccountButton")->isEnabled());
}

TEST_F(FolderViewTest, WhoIsTheRecipientInOutAndTheSenderElsewhere) {
  SelectFolder(0, "OUT");
  EXPECT_EQ(Shown(mcWho), (QStringList{"ann@example.org", "dave@example.org, erin@example.org"}));
  SelectFolder(0, "TRASH");
  EXPECT_EQ(Shown(mcWho), QStringList{"Office <office@example.org>"});
  SelectFolder(0, "SPAM");
  EXPECT_EQ(Shown(mcWho), QStringList{"Prize <win@spam.example>"});
}

TEST_F(FolderViewTest, RootNodeEmptiesTheListAndDisablesTheMessageButtons) {
  SelectFolder(0, "IN");
  ASSERT_GT(Window().FolderView().ListModel().rowCount(), 0);
  SelectFolder(0, "");
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 0);
  EXPECT_TRUE(ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText().isEmpty());
  EXPECT_TRUE(ControlOf<QPlainTextEdit>(Window(), "headersView")->toPlainText().isEmpty());
  for (QToolButton* button : {ControlOf<QToolButton>(Window(), "replyButton"),
                              ControlOf<QToolButton>(Window(), "forwardButton"),
                              ControlOf<QToolButton>(Window(), "redirectButton"),
                              ControlOf<QToolButton>(Window(), "deleteMessageButton")}) {
    EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
  }
  EXPECT_TRUE(
      ControlOf<QToolButton>(Window(), "checkAccountButton")->isEnabled());  // a node is selected
}

TEST_F(FolderViewTest, MissingIndexFileGivesAnEmptyListWithoutMessage) {
  SelectFolder(1, "IN");
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 0);
  EXPECT_TRUE(dialogs_->Asked().empty());
}

class RememberedRowTest : public StoreWindowTest {
  void Configure(SettingsStore& settings) override {
    settings.WriteInteger("MailUser/0/MailFolderPosition/workIN", 2);
    settings.WriteInteger("MailUser/0/MailFolderPosition/workOUT", 2);
  }
};

TEST_F(RememberedRowTest, ThirdRowThenTheLastOfTwo) {
  SelectFolder(0, "IN");
  EXPECT_EQ(Window().FolderView().SelectedRowPosition(), 2);
  EXPECT_EQ(SelectedText(mcSubject), "Photos from the trip");
  SelectFolder(0, "OUT");
  EXPECT_EQ(Window().FolderView().SelectedRowPosition(), 1);
  EXPECT_EQ(SelectedText(mcSubject), "Draft: plans");
}

TEST_F(FolderViewTest, NoRememberedRowSelectsTheFirst) {
  SelectFolder(0, "IN");
  EXPECT_EQ(Window().FolderView().SelectedRowPosition(), 0);
  // The preview shows the selected message.
  EXPECT_TRUE(ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText().startsWith("Hello,"));
}

// Sorting orders the rows as shown; every row keeps its own read state and picture, and
// the rows keep their record order underneath.
TEST_F(FolderViewTest, SortingKeepsEveryRowsOwnPicture) {
  SelectFolder(0, "IN");
  const int subject = MessageColumnPosition(mcSubject);
  ControlOf<QTreeView>(Window(), "messageList")->header()->sectionClicked(subject);
  EXPECT_EQ(Shown(mcSubject), (QStringList{"Lunch on Friday?", "Newsletter: spring offers",
                                           "Photos from the trip", "Quarterly report"}));
  EXPECT_EQ(Shown(mcRead), (QStringList{"0", "1", "1", "0"}));
  const QAbstractItemModel* shown = ControlOf<QTreeView>(Window(), "messageList")->model();
  const int picture = MessageColumnPosition(mcPicture);
  const QStringList expected = {"mailunread.bmp", "mailread.BMP", "mailread.BMP", "mailunread.bmp"};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(
        TReadStateDelegate::PictureFile(shown->index(row, picture).data(Qt::UserRole).toInt()),
        expected[row]);
  }
  EXPECT_EQ(Window().Settings().ReadInteger("ActiveIndex", -1),
            kMessageListColumns[subject].SortNumber);
  EXPECT_EQ(Window().FolderView().ListModel().Text(0, mcSubject), "Quarterly report");
  // The selected message is still the one it was.
  EXPECT_EQ(SelectedText(mcSubject), "Quarterly report");
  EXPECT_EQ(Window().FolderView().SelectedRowPosition(), 3);

  // The sort column is restored when a folder is loaded.
  SelectFolder(0, "OUT");
  EXPECT_EQ(Shown(mcSubject), (QStringList{"Draft: plans", "Re: Quarterly report"}));
  EXPECT_EQ(Shown(mcPicture).size(), 2);
}

TEST_F(FolderViewTest, ClickingAColumnTitleSortsAscending) {
  SelectFolder(0, "IN");
  QHeaderView* header = ControlOf<QTreeView>(Window(), "messageList")->header();
  const int size = MessageColumnPosition(mcSize);
  const QPoint title(header->sectionViewportPosition(size) + header->sectionSize(size) / 2,
                     header->height() / 2);
  for (int click = 0; click < 2; ++click) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
    EXPECT_EQ(Shown(mcSize), (QStringList{"1K", "3K", "12K", "840K"}));
    EXPECT_EQ(header->sortIndicatorSection(), size);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  }
  EXPECT_EQ(Window().Settings().ReadInteger("ActiveIndex", -1),
            kMessageListColumns[size].SortNumber);
}

// The sort setting keeps a number per column that names it in every settings file written
// so far, wherever the column stands in the list; columns added later take new numbers.
TEST(MessageColumnsTest, SortSettingNumbersStayFixed) {
  const struct {
    int id;
    int number;
  } kept[] = {
      {mcPicture, 0},
      {mcRead, 1},
      {mcWho, 2},
      {mcTo, 3},
      {mcSubject, 4},
      {mcDate, 5},
      {mcSize, 6},
      {mcMessageID, 7},
      {mcUIDL, 8},
      {mcInternalID, 9},
      {mcReplyTo, 10},
      {mcUnixTime, 11},
      {mcFolder, 12},
      {mcHeaderFileName, 13},
      {mcMessageFileName, 14},
      {mcMessageType, 15},
      {mcDeleteFromServer, 16},
      {mcAttachList, 17},
      {mcFileCount, 18},
  };
  for (const auto& column : kept) {
    SCOPED_TRACE(column.number);
    const int position = MessageColumnPosition(column.id);
    ASSERT_GE(position, 0);
    EXPECT_EQ(kMessageListColumns[position].SortNumber, column.number);
    EXPECT_EQ(MessageColumnOfSortNumber(column.number), position);
  }
  // No two columns share a number; a number no column keeps sorts by nothing.
  for (int a = 0; a < kMessageListColumnCount; ++a) {
    EXPECT_GE(kMessageListColumns[a].SortNumber, 0);
    EXPECT_EQ(MessageColumnOfSortNumber(kMessageListColumns[a].SortNumber), a);
  }
  for (int unknown : {-1, -7, 1000}) EXPECT_EQ(MessageColumnOfSortNumber(unknown), -1);
}

TEST_F(FolderViewTest, SortingNeedsASelectedRow) {
  SelectFolder(0, "");
  ControlOf<QTreeView>(Window(), "messageList")
      ->header()
      ->sectionClicked(MessageColumnPosition(mcSubject));
  EXPECT_EQ(Window().Settings().ReadInteger("ActiveIndex", -1), -1);
}

TEST_F(FolderViewTest, PicturesAndFontsFollowTheReadState) {
  SelectFolder(0, "OUT");
  const QAbstractItemModel* shown = ControlOf<QTreeView>(Window(), "messageList")->model();
  const int picture = MessageColumnPosition(mcPicture);
  EXPECT_EQ(TReadStateDelegate::PictureFile(shown->index(0, picture).data(Qt::UserRole).toInt()),
            "tick.BMP");
  EXPECT_EQ(TReadStateDelegate::PictureFile(shown->index(1, picture).data(Qt::UserRole).toInt()),
            "question.BMP");
  EXPECT_EQ(TReadStateDelegate::PictureFile(7), "");
  SelectFolder(0, "IN");
  const QFont unread =
      shown->index(0, MessageColumnPosition(mcSubject)).data(Qt::FontRole).value<QFont>();
  const QFont read =
      shown->index(1, MessageColumnPosition(mcSubject)).data(Qt::FontRole).value<QFont>();
  EXPECT_EQ(unread, Window().skin().Font("sf5"));
  EXPECT_EQ(read, Window().skin().Font("sf3"));
  // Painting a picture cell draws the bitmap of the row's own state.
  QImage image(18, 20, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 18, 20);
  ControlOf<QTreeView>(Window(), "messageList")
      ->itemDelegate()
      ->paint(&painter, option, shown->index(1, picture));
  painter.end();
  int drawn = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) drawn += image.pixel(x, y) != QColor(Qt::white).rgb();
  }
  EXPECT_GT(drawn, 40);
  EXPECT_TRUE(dialogs_->Asked().empty());
}

// A picture that cannot be loaded fails only its cells, and is reported once, not on
// every repaint.
TEST_F(FolderViewTest, MissingPictureIsReportedOnce) {
  ASSERT_TRUE(QFile::remove(home_.path() + "/mailunread.bmp"));
  SelectFolder(0, "IN");
  for (int paint = 0; paint < 3; ++paint) {
    ControlOf<QTreeView>(Window(), "messageList")->viewport()->grab();
    QCoreApplication::processEvents();
  }
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_TRUE(dialogs_->Messages()[0].contains("mailunread.bmp"));
  EXPECT_EQ(Shown(mcSubject).size(), 4);
}

TEST_F(FolderViewTest, MessagesToAdd) {
  SelectFolder(0, "IN");
  TIndexRecord record = torvane_test::SampleRecord(Base("A1").toStdString());
  record.Subject = "Fresh mail";
  record.Date = "3/8/2024 8:00:00 AM";
  record.UnixTime = "28500001";
  record.Size = "2";
  record.MessageType = "TEXT";
  record.MessageFileName = Base("A1").toStdString() + ".msg";
  record.HeaderFileName = Base("A1").toStdString() + ".hdr";
  record.FileCount = "0";
  Window().FolderView().SelectRowAtPosition(0);

  // For the folder shown: added at the end and selected.
  Window().FolderView().AddCheckedRecord("work", BuildRecordLine(record));
  ASSERT_EQ(Shown(mcSubject).size(), 5);
  EXPECT_EQ(Shown(mcSubject).last(), "Fresh mail");
  EXPECT_EQ(Window().FolderView().SelectedRowPosition(), 4);

  // For another folder of the same account: no row, but the selection goes to the end.
  Window().FolderView().SelectRowAtPosition(1);
  record.Folder = "SPAM";
  Window().FolderView().AddCheckedRecord("work", BuildRecordLine(record));
  EXPECT_EQ(Shown(mcSubject).size(), 5);
  EXPECT_EQ(Window().FolderView().SelectedRowPosition(), 4);

  // For another account: nothing.
  Window().FolderView().SelectRowAtPosition(1);
  record.Folder = "IN";
  Window().FolderView().AddCheckedRecord("home", BuildRecordLine(record));
  EXPECT_EQ(Shown(mcSubject).size(), 5);
  EXPECT_EQ(Window().FolderView().SelectedRowPosition(), 1);

  // Nothing either while an account node is selected.
  SelectFolder(0, "");
  Window().FolderView().AddCheckedRecord("work", BuildRecordLine(record));
  EXPECT_EQ(Window().FolderView().ListModel().rowCount(), 0);
}

TEST_F(FolderViewTest, MessagesToAddFillsAnEmptyFolder) {
  SelectFolder(1, "IN");
  ASSERT_EQ(Window().FolderView().ListModel().rowCount(), 0);
  TIndexRecord record = torvane_test::SampleRecord("/nowhere/x");
  record.Date = "3/8/2024";
  record.UnixTime = "1";
  Window().FolderView().AddCheckedRecord("home", BuildRecordLine(record));
  EXPECT_EQ(Shown(mcSubject), QStringList{"No Subject"});
  EXPECT_EQ(Shown(mcDate), QStringList{"3/8/2024 12:00:00 AM"});
  EXPECT_TRUE(ControlOf<QToolButton>(Window(), "replyButton")->isEnabled());

  // A message without a date (stored as the time alone) shows no date.
  record.Date = "12:00:00 AM";
  Window().FolderView().AddCheckedRecord("home", BuildRecordLine(record));
  EXPECT_EQ(Shown(mcDate), (QStringList{"3/8/2024 12:00:00 AM", ""}));
}

struct PopupCase {
  const char* folder;  // empty: the account "home" with an empty list
  bool unspam, report, undelete, redownload, others;
};

void PrintTo(const PopupCase& c, std::ostream* out) {
  *out << (*c.folder ? c.folder : "empty");
}

class PopupTest : public StoreWindowTest, public ::testing::WithParamInterface<PopupCase> {};

TEST_P(PopupTest, EnablingTable) {
  const PopupCase& c = GetParam();
  if (std::string(c.folder).empty()) {
    SelectFolder(1, "IN");
  } else {
    SelectFolder(0, c.folder);
  }
  MainWindow& w = Window();
  w.OnMessageListMenuAboutToShow();
  EXPECT_EQ(ControlOf<QAction>(w, "unspamAction")->isEnabled(), c.unspam);
  EXPECT_EQ(ControlOf<QAction>(w, "reportSpamAction")->isEnabled(), c.report);
  EXPECT_EQ(ControlOf<QAction>(w, "undeleteAction")->isEnabled(), c.undelete);
  EXPECT_EQ(ControlOf<QAction>(w, "redownloadAction")->isEnabled(), c.redownload);
  for (QAction* action :
       {ControlOf<QAction>(w, "listReplyAction"), ControlOf<QAction>(w, "listDeleteAction"),
        ControlOf<QMenu>(w, "changeStatusMenu")->menuAction(),
        ControlOf<QAction>(w, "addToFiltersAction"),
        ControlOf<QAction>(w, "addToAddressBookAction")}) {
    EXPECT_EQ(action->isEnabled(), c.others) << action->text().toStdString();
  }
  w.OnPreviewMenuAboutToShow();
  EXPECT_EQ(ControlOf<QAction>(w, "previewSelectAllAction")->isEnabled(), c.others);
  EXPECT_EQ(ControlOf<QAction>(w, "previewCopyAction")->isEnabled(), c.others);
}

INSTANTIATE_TEST_SUITE_P(Folders, PopupTest,
                         ::testing::Values(PopupCase{"", false, false, false, false, false},
                                           PopupCase{"IN", false, true, false, true, true},
                                           PopupCase{"SPAM", true, false, false, false, true},
                                           PopupCase{"TRASH", false, false, true, false, true},
                                           PopupCase{"OUT", false, false, false, false, true}));

TEST_F(FolderViewTest, EndAndHomeKeys) {
  SelectFolder(0, "IN");
  ControlOf<QTreeView>(Window(), "messageList")->setFocus();
  QTest::keyClick(ControlOf<QTreeView>(Window(), "messageList"), Qt::Key_End);
  EXPECT_EQ(Window().FolderView().SelectedRowPosition(), 3);
  EXPECT_EQ(SelectedText(mcSubject), "Lunch on Friday?");
  QTest::keyClick(ControlOf<QTreeView>(Window(), "messageList"), Qt::Key_Home);
  EXPECT_EQ(Window().FolderView().SelectedRowPosition(), 0);
}

// A damaged record is left out with the conversion error shown once, naming the file and
// the line; every other row of the folder is listed, and a rewrite keeps the damaged line.
TEST_F(FolderViewTest, DamagedRecordIsLeftOutAndEveryOtherRowListed) {
  QFile index(IndexPath());
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  QList<QByteArray> lines = index.readAll().split('\n');
  index.close();
  // The fourth line (TRASH) is left alone; the fifth (IN, "Photos from the trip") loses
  // its read state and fields.
  const QByteArray split_short = "IN;;;;;<broken@x>;;;;;UIDL;;;;;HASH;;;;;x;;;;;Broken;;;;;\r";
  lines[4] = split_short;
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write(lines.join('\n'));
  index.close();

  SelectFolder(0, "IN");
  EXPECT_EQ(Shown(mcSubject),
            (QStringList{"Quarterly report", "Newsletter: spring offers", "Lunch on Friday?"}));
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  const QString first = dialogs_->Messages()[0];
  EXPECT_TRUE(first.startsWith("Line 5 of '" + IndexPath() + "'")) << first.toStdString();
  EXPECT_TRUE(first.contains("fields")) << first.toStdString();

  const QByteArray not_a_number =
      "IN;;;;;<a@x>;;;;;U;;;;;H;;;;;unread;;;;;S;;;;;3/4/2024;;;;;F;;;;;R;;;;;T;;;;;1;;;;;0;;;;;"
      "1;;;;;TEXT;;;;;/a.msg;;;;;/a.hdr;;;;;0;;;;;\r";
  lines[4] = not_a_number;
  lines.insert(2, split_short);  // a second damaged line, before the first one
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write(lines.join('\n'));
  index.close();
  SelectFolder(0, "OUT");
  SelectFolder(0, "IN");
  EXPECT_EQ(Shown(mcSubject).size(), 3);
  ASSERT_EQ(dialogs_->Messages().size(), 2);
  EXPECT_EQ(dialogs_->Messages()[1],
            "Line 3 of '" + IndexPath() + "' is damaged and not listed: " +
                "Index record has 6 fields instead of 17: 'IN'\n"
                "1 more damaged line(s) of this folder are not listed either.")
      << dialogs_->Messages()[1].toStdString();
  EXPECT_FALSE(Window().MailIndexLock().Held());

  // A rewrite of the index (moving a message to TRASH) keeps the damaged lines as they are.
  Window().FolderView().SelectRowAtPosition(0);
  Window().OnDeleteMessageClicked();
  EXPECT_EQ(Shown(mcSubject).size(), 2);
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  const QList<QByteArray> rewritten = index.readAll().split('\n');
  index.close();
  EXPECT_TRUE(rewritten.contains(split_short));
  EXPECT_TRUE(rewritten.contains(not_a_number));
}

// A large index is converted in parts on several threads: the rows come in file order, and
// the message names the first damaged line of the file whichever part holds it.
TEST(FolderRowsTest, LargeIndexListsRowsInFileOrderAndNamesTheFirstDamagedLine) {
  constexpr int kLines = 30000;
  std::vector<std::string> clean;
  clean.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    TIndexRecord r = torvane_test::SampleRecord("/store/" + std::to_string(i));
    r.Folder = i % 3 == 2 ? "TRASH" : "IN";
    r.Subject = "S" + std::to_string(i);
    clean.push_back(BuildRecordLine(r));
  }
  const std::string damaged = "IN;;;;;<broken@x>;;;;;UIDL;;;;;Broken;;;;;";
  struct Case {
    std::vector<int> damaged_lines;  // from 1, each an IN line
  };
  const Case cases[] = {{{}}, {{25001}}, {{12001, 25001}}, {{1, 12001, 29998}}};
  for (const Case& c : cases) {
    std::vector<std::string> lines = clean;
    for (int line : c.damaged_lines) lines[static_cast<std::size_t>(line - 1)] = damaged;
    TBrkApart splitter;
    const TFolderRows read =
        FolderRowsFromLines(splitter, lines, "IN", TDateFormats::System(), false, "/home/work.idx");
    std::vector<std::string> expected;
    for (int i = 0; i < kLines; ++i) {
      const bool gone =
          std::find(c.damaged_lines.begin(), c.damaged_lines.end(), i + 1) != c.damaged_lines.end();
      if (i % 3 != 2 && !gone) expected.push_back("S" + std::to_string(i));
    }
    std::vector<std::string> subjects;
    for (const TMessageRow& row : read.Rows) subjects.push_back(row.Record.Subject);
    const std::string label =
        "first damaged " + std::to_string(c.damaged_lines.empty() ? 0 : c.damaged_lines.front());
    EXPECT_EQ(subjects, expected) << label;
    if (c.damaged_lines.empty()) {
      // Sorted by Subject (keys made on several threads): by the text, ties in file order.
      const std::vector<int> places =
          SortedPlaces(read.Rows, MessageColumnPosition(mcSubject), TDateFormats::System());
      ASSERT_EQ(places.size(), read.Rows.size());
      std::vector<std::size_t> order(places.size());
      for (std::size_t i = 0; i < places.size(); ++i) {
        order[static_cast<std::size_t>(places[i])] = i;
      }
      QCollator collator(TDateFormats::System().Locale);
      for (std::size_t p = 1; p < order.size(); ++p) {
        const int compared =
            collator.compare(QString::fromStdString(read.Rows[order[p - 1]].Record.Subject),
                             QString::fromStdString(read.Rows[order[p]].Record.Subject));
        ASSERT_TRUE(compared < 0 || (compared == 0 && order[p - 1] < order[p])) << p;
      }
    }
    EXPECT_EQ(read.DamagedLines, static_cast<int>(c.damaged_lines.size())) << label;
    if (c.damaged_lines.empty()) {
      EXPECT_EQ(read.Error, "") << label;
      continue;
    }
    EXPECT_TRUE(read.Error.starts_with("Line " + std::to_string(c.damaged_lines.front()) +
                                       " of '/home/work.idx' is damaged"))
        << read.Error;
    const std::size_t more = c.damaged_lines.size() - 1;
    EXPECT_EQ(read.Error.find(std::to_string(more) + " more damaged") != std::string::npos,
              more > 0)
        << read.Error;
  }
}

// A folder opened with a remembered sort column shows the order a click on that column
// gives, and keeps it: a row a checker hands over goes to its place, and so do the rows
// after a removal.
class RememberedSortTest : public StoreWindowTest,
                           public ::testing::WithParamInterface<TMessageColumnId> {};

TEST_P(RememberedSortTest, OpenedSortedAsAClickSortsAndStaysSo) {
  const int column = MessageColumnPosition(GetParam());
  SelectFolder(0, "IN");
  ControlOf<QTreeView>(Window(), "messageList")->header()->sectionClicked(column);
  const QStringList clicked = Shown(mcMessageFileName);
  ASSERT_EQ(clicked.size(), 4);

  // The next opening sorts by the remembered column itself.
  SelectFolder(0, "OUT");
  SelectFolder(0, "IN");
  EXPECT_EQ(Shown(mcMessageFileName), clicked);
  QHeaderView* header = ControlOf<QTreeView>(Window(), "messageList")->header();
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), column);

  // A record handed over by a checker lands where a click puts it.
  TIndexRecord fresh = torvane_test::SampleRecord((Store() + "F1").toStdString());
  fresh.Subject = "Minutes";
  fresh.Size = "5";
  fresh.Date = "3/6/2024 8:00:00 AM";
  fresh.SenderText = "Kim <kim@example.org>";
  Window().FolderView().AddCheckedRecord("work", BuildRecordLine(fresh));
  const QStringList handed_over = Shown(mcMessageFileName);
  ASSERT_EQ(handed_over.size(), 5);
  header->sectionClicked(column);
  EXPECT_EQ(Shown(mcMessageFileName), handed_over);

  // After a removal the rows left keep their order.
  SelectFolder(0, "OUT");
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(1);
  Window().OnDeleteMessageClicked();
  QStringList left = clicked;
  left.removeAt(1);
  EXPECT_EQ(Shown(mcMessageFileName), left);
}

INSTANTIATE_TEST_SUITE_P(Columns, RememberedSortTest,
                         ::testing::Values(mcSubject, mcWho, mcSize, mcDate, mcRead),
                         [](const auto& info) {
                           return std::string(
                               kMessageListColumns[MessageColumnPosition(info.param)].Caption);
                         });

// Records written under another locale (the program run without a language, or in German)
// are listed under the user's; a date no locale reads is shown empty.
TEST_F(FolderViewTest, DatesWrittenUnderAnotherLocaleAreRead) {
  QFile index(IndexPath());
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  QList<QByteArray> lines = index.readAll().split('\n');
  index.close();
  // Lines 1, 3 and 5 are the first three IN records; their dates become other forms.
  const auto with_date = [](QByteArray line, const QByteArray& date) {
    QList<QByteArray> fields = line.split(';');
    // The Date is field 6; empty pieces between the separators keep the count of ";".
    int field = 0;
    for (qsizetype i = 0; i < fields.size(); ++i) {
      if (fields[i].isEmpty()) continue;
      if (field++ == 6) fields[i] = date;
    }
    return fields.join(';');
  };
  lines[0] = with_date(lines[0], "1 Jan 2024 10:00:00");
  lines[2] = with_date(lines[2], "23.10.2024 13:04:05");
  lines[4] = with_date(lines[4], "not a date");
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write(lines.join('\n'));
  index.close();

  SelectFolder(0, "IN");
  EXPECT_TRUE(dialogs_->Messages().isEmpty()) << dialogs_->Messages().join("|").toStdString();
  const QStringList dates = Shown(mcDate);
  ASSERT_EQ(dates.size(), 4);
  EXPECT_EQ(dates.mid(0, 3), (QStringList{"1/1/2024 10:00:00 AM", "10/23/2024 1:04:05 PM", ""}));
}

// While the folder view waits for the index lock held elsewhere, the window goes on; a
// folder chosen meanwhile is the one shown in the end, its rows listed once.
TEST_F(FolderViewTest, FolderChosenWhileWaitingForTheLockWins) {
  MainWindow& w = Window();
  SelectFolder(0, "TRASH");
  ASSERT_TRUE(w.MailIndexLock().TryAcquire());
  // The load of "IN" marks itself loading just before it waits for the lock, and window
  // messages are processed only inside that wait: the first tick that sees the mark comes
  // from there.
  bool chosen = false;
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (chosen || !w.FolderView().LoadingFolder()) return;
    chosen = true;
    watch.stop();
    QTimer::singleShot(0, [&] { w.MailIndexLock().Release(); });
    SelectFolder(0, "OUT");
  });
  watch.start();
  SelectFolder(0, "IN");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(ControlOf<QTreeWidget>(w, "accountTree")->currentItem()->text(0), "OUT");
  EXPECT_EQ(Shown(mcSubject), (QStringList{"Re: Quarterly report", "Draft: plans"}));
  EXPECT_FALSE(w.MailIndexLock().Held());
}

// A folder chosen while the view empties itself (before it asks for the lock) wins too.
TEST_F(FolderViewTest, FolderChosenWhileTheViewEmptiesWins) {
  MainWindow& w = Window();
  SelectFolder(0, "TRASH");
  bool chosen = false;
  QTimer::singleShot(0, [&] {
    chosen = true;
    SelectFolder(0, "OUT");
  });
  SelectFolder(0, "IN");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(ControlOf<QTreeWidget>(w, "accountTree")->currentItem()->text(0), "OUT");
  EXPECT_EQ(Shown(mcSubject), (QStringList{"Re: Quarterly report", "Draft: plans"}));
  EXPECT_FALSE(w.MailIndexLock().Held());
}

// A row a checker hands over while the view waits for the lock is in the index the view
// then reads: it is listed once.
TEST_F(FolderViewTest, RowHandedOverWhileWaitingIsListedOnce) {
  MainWindow& w = Window();
  SelectFolder(0, "TRASH");
  QFile index(IndexPath());
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  const QByteArray lines = index.readAll();
  index.close();
  const int first_in = lines.indexOf("IN;;;;;");
  ASSERT_GE(first_in, 0);
  const std::string record =
      lines.mid(first_in, lines.indexOf('\n', first_in) - first_in).trimmed().toStdString();
  ASSERT_TRUE(w.MailIndexLock().TryAcquire());
  bool handed_over = false;
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (handed_over || !w.FolderView().LoadingFolder()) return;
    handed_over = true;
    watch.stop();
    w.FolderView().AddCheckedRecord("work", record);
    w.MailIndexLock().Release();
  });
  watch.start();
  SelectFolder(0, "IN");
  ASSERT_TRUE(handed_over);
  EXPECT_EQ(Shown(mcSubject).count(Shown(mcSubject).value(0)), 1);
  EXPECT_EQ(Shown(mcSubject).size(), 4);
}

TEST(StoredTextTest, Utf8OrWindows1252) {
  EXPECT_EQ(StoredBytesToText("plain"), "plain");
  EXPECT_EQ(StoredBytesToText("caf\xC3\xA9"), QString::fromUtf8("caf\xC3\xA9"));
  EXPECT_EQ(StoredBytesToText("caf\xE9 \x80 \x93"),
            QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9C"));
  EXPECT_EQ(StoredBytesToText("\xC3"), QString::fromUtf8("\xC3\x83"));
}

}  // namespace
