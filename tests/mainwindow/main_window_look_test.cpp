// Writes a picture of the main window with two accounts and a filled folder into the build
// folder (main_window.png), so that anyone can look at it.
#include <gtest/gtest.h>
#include <QDateTime>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>

#include <QHelpEvent>
#include <QPainter>

#include "mainwindow/folder_view.h"
#include "program_folder_fixture.h"
#include "store/index_record.h"
#include "store/record_date.h"
#include "tests/support/hostile_texts.h"
#include "tests/support/sample_record.h"
#include "tests/support/window_controls.h"

namespace {

// One row of the sample folder. `read` and `size` are the index record's text fields as stored.
// `days_ago` and `minutes` place the date relative to today.
struct SampleMessage {
  const char* read;
  const char* subject;
  const char* sender;
  int days_ago;
  int minutes;
  const char* size;
};

// Writes sample folders into the program folder that ProgramFolderFixture prepares. The tests then
// start the main window over those folders.
class MainWindowLookTest : public ProgramFolderFixture {
 protected:
  // Index records and message files for the "IN" folder of `account`; `first_subject`
  // replaces the subject of the newest message when given.
  void WriteSampleFolder(const QString& account, const char* first_subject = nullptr) {
    // The rows run from the newest date to the oldest. The first two carry Read "0" and the other
    // four carry "1", so the list shows both kinds of row.
    const SampleMessage samples[] = {
        {"0", first_subject != nullptr ? first_subject : "Quarterly report: final figures",
         "Maria Lindqvist <maria@northwind.example>", 0, 9 * 60 + 42, "24"},
        {"0", "Re: Lunch on Friday?", "Tom Becker <tom.becker@example.net>", 0, 8 * 60 + 5, "3"},
        {"1", "Your order has shipped", "Orders <orders@shop.example.com>", 1, 17 * 60 + 30, "12"},
        {"1", "Photos from the weekend", "Anna Kovacs <anna@kovacs.example>", 2, 20 * 60 + 11,
         "860"},
        {"1", "Meeting notes 12 March", "Jens Holm <jens.holm@northwind.example>", 4, 10 * 60 + 2,
         "5"},
        {"1", "Welcome to Torvane", "Torvane <info@torvane.org>", 9, 12 * 60, "2"},
    };
    // Message files go under folder_/MAIL/DATA/<account>/, and the index goes beside them as
    // folder_/MAIL/<account>.idx. mkpath creates every missing level of the path.
    const QString store = folder_ + "MAIL/DATA/" + account + "/";
    QDir().mkpath(store);
    std::string index;
    int n = 0;
    for (const SampleMessage& m : samples) {
      // The post-increment keeps the file names and the ids one apart. The first sample is written
      // as message0, but its ids are id1, uidl1 and hash1.
      const QString base = store + "message" + QString::number(n++);
      // Midnight of the day `days_ago` before today, plus the minutes as seconds. For example, 9 *
      // 60 + 42 = 582 minutes gives 09:42 today.
      QDateTime when(QDate::currentDate().addDays(-m.days_ago), QTime(0, 0));
      when = when.addSecs(m.minutes * 60);
      // SampleRecord fills every field from the base path. The lines below overwrite only what
      // this folder needs to differ per message.
      TIndexRecord r = torvane_test::SampleRecord(base.toStdString());
      r.MessageID = "<id" + std::to_string(n) + "@example>";
      r.UIDL = "uidl" + std::to_string(n);
      r.InternalID = "hash" + std::to_string(n);
      r.Read = m.read;
      r.Subject = m.subject;
      r.Date = RecordDateText(when);
      r.SenderText = m.sender;
      r.ReplyTo = "EMPTY";
      r.To = "me@example.org";
      r.UnixTime = "29000000";
      r.Size = m.size;
      // Each record line ends in CRLF. The whole index is collected in `index` and written once
      // after the loop.
      index += BuildRecordLine(r) + "\r\n";
      WriteFile(base + ".msg",
                QString("Hello,\r\n\r\nthe final figures for the quarter are attached. Revenue "
                        "is up 12 % on last year, costs are flat.\r\n\r\nBest regards,\r\n") +
                    QString(m.sender).section(' ', 0, 0) + "\r\n");
      // The header file carries the same subject as the index record, so the list and the preview
      // agree.
      WriteFile(base + ".hdr", QString("From: ") + m.sender + "\r\nTo: me@example.org\r\n" +
                                   "Subject: " + m.subject + "\r\n");
    }
    WriteFile(folder_ + "MAIL/" + account + ".idx", QString::fromStdString(index));
  }

  // The ASSERT_TRUE returns only from this helper. A failed open therefore skips the write, while
  // the test itself goes on.
  static void WriteFile(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
  }
};

// Northwind and Home become the two roots of the account tree, since MailUserCount holds the
// highest account index (1 here). Only Northwind gets a folder of sample messages written for it.
TEST_F(MainWindowLookTest, PictureWithTwoAccounts) {
  WriteSettings([](SettingsStore& s) {
    s.WriteInteger("MailUserCount", 1);
    s.WriteString("MailUser/0/AccountName", "Northwind");
    s.WriteString("MailUser/1/AccountName", "Home");
  });
  WriteSampleFolder("Northwind");
  MainWindow& form = StartMainWindow();
  form.resize(1180, 760);
  form.show();
  // Marks the first account with kImageNewMail, so the picture shows that state.
  form.SetNodeImage(form.AccountNode(0), kImageNewMail);
  // Selecting the first folder of the first account loads its messages into the list.
  ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(form.AccountNode(0)->child(0));
  form.SetStatusText("Collecting Mail Information For Account Home");
  // Lets the folder load and the layout settle before the window is grabbed.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  const QImage picture = form.grab().toImage();
  ASSERT_FALSE(picture.isNull());
  // TORVANE_TEST_OUTPUT names the build folder, where the picture can be found after the run.
  const QString path = QStringLiteral(TORVANE_TEST_OUTPUT "/main_window.png");
  EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItemCount(), 2);

  // The about box over it.
  QImage about_picture;
  // Triggering aboutAction does not return until the modal box closes. The grab is therefore
  // queued to run inside the box's own event loop, and reject() then ends that loop.
  QTimer::singleShot(0, [&]() {
    auto* about = form.findChild<QDialog*>("AboutBox");
    ASSERT_NE(about, nullptr);
    about_picture = about->grab().toImage();
    about->reject();
  });
  ControlOf<QAction>(form, "aboutAction")->trigger();
  ASSERT_FALSE(about_picture.isNull());
  EXPECT_TRUE(about_picture.save(QStringLiteral(TORVANE_TEST_OUTPUT "/about_box.png"), "PNG"));
}

// A spam subject crafted as markup, hovered: the tooltip shows it as the text it is
// (main_window_hostile_tooltip.png, the tooltip painted over the window where it appears).
TEST_F(MainWindowLookTest, PictureWithAHostileSubjectHovered) {
  // A raw string keeps the markup exactly as it would arrive. The model data and the tooltip must
  // both equal it character for character.
  const char* subject = R"(<img src="/etc/hostname"><b>You have WON</b> a <a href="x">prize</a>)";
  WriteSettings([](SettingsStore& s) {
    // A count of 0 is the highest index, which gives one account, Northwind.
    s.WriteInteger("MailUserCount", 0);
    s.WriteString("MailUser/0/AccountName", "Northwind");
  });
  WriteSampleFolder("Northwind", subject);
  MainWindow& form = StartMainWindow();
  form.resize(1180, 760);
  form.show();
  ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(form.AccountNode(0)->child(0));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  QTreeView* list = ControlOf<QTreeView>(form, "messageList");
  const QModelIndex cell = form.FolderView().SortModel().index(0, MessageColumnPosition(mcSubject));
  // Checks that the model holds the subject unchanged before hovering it.
  ASSERT_EQ(cell.data().toString(), subject);
  const QPoint at = list->visualRect(cell).center();
  // The ToolTip help event is sent straight to the viewport at the centre of the subject cell, the
  // same event a hover produces.
  QHelpEvent hover(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &hover);
  QLabel* tip = ShownToolTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(ShownText(*tip), subject);
  // Gives the tooltip time to be laid out and painted before it is grabbed.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();

  // The tooltip is its own top-level window, so form.grab() does not contain it. It is painted
  // onto the picture at its global position mapped into window coordinates.
  QImage picture = form.grab().toImage();
  ASSERT_FALSE(picture.isNull());
  {
    // The painter's scope closes before the picture is saved, so all drawing onto the image has
    // ended.
    QPainter painter(&picture);
    painter.drawPixmap(form.mapFromGlobal(tip->mapToGlobal(QPoint(0, 0))), tip->grab());
  }
  QToolTip::hideText();
  const QString path = QStringLiteral(TORVANE_TEST_OUTPUT "/main_window_hostile_tooltip.png");
  EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
}

// Sizes that follow the content: every date fits its column in the bold font of unread
// rows, the attachment list shows three rows, and the about box has no empty band.
TEST_F(MainWindowLookTest, SizesFollowTheContent) {
  WriteSettings([](SettingsStore& s) {
    s.WriteInteger("MailUserCount", 0);
    s.WriteString("MailUser/0/AccountName", "Northwind");
  });
  WriteSampleFolder("Northwind");
  MainWindow& form = StartMainWindow();
  form.resize(1180, 760);
  form.show();
  ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(form.AccountNode(0)->child(0));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

  const QAbstractItemModel* list = ControlOf<QTreeView>(form, "messageList")->model();
  const int date = MessageColumnPosition(mcDate);
  ASSERT_GT(list->rowCount(), 0);
  for (int row = 0; row < list->rowCount(); ++row) {
    const QModelIndex cell = list->index(row, date);
    // The cell's own font, made bold, stands for the widest form of the date. The text must fit
    // the column with 8 pixels to spare.
    QFont font = cell.data(Qt::FontRole).value<QFont>();
    font.setBold(true);  // every row may be marked unread
    EXPECT_LT(QFontMetrics(font).horizontalAdvance(cell.data().toString()),
              ControlOf<QTreeView>(form, "messageList")->columnWidth(date) - 8)
        << cell.data().toString().toStdString();
  }

  // One line of the list's font is taken as a row's height, so the viewport must hold at least
  // three such lines.
  const int row_height = ControlOf<QTreeWidget>(form, "attachmentList")->fontMetrics().height();
  EXPECT_GE(ControlOf<QTreeWidget>(form, "attachmentList")->viewport()->height(), 3 * row_height);

  QSize about_size;
  QSize about_hint;
  // The size and the size hint are read while the box is open. Equal heights mean the box is no
  // taller than its content asks for.
  QTimer::singleShot(0, [&]() {
    auto* about = form.findChild<QDialog*>("AboutBox");
    ASSERT_NE(about, nullptr);
    about_size = about->size();
    about_hint = about->sizeHint();
    about->reject();
  });
  ControlOf<QAction>(form, "aboutAction")->trigger();
  EXPECT_EQ(about_size.height(), about_hint.height());
}

}  // namespace
