// Writes a picture of the main window showing a folder of a dozen messages in their
// different read states with an HTML message selected (store_folder_view.png in the
// build folder), so that anyone can look at it.
#include <QCoreApplication>
#include <QFile>

#include "store/index_record.h"
#include "store/record_date.h"
#include "tests/mainwindow/store_window_fixture.h"
#include "tests/support/sample_record.h"
#include "tests/support/window_controls.h"

namespace {

// One message of the sample folder: read is written as decimal text into the record's read state,
// days_ago and hour place its date against the fixed time in WriteFolder, size goes into Size as
// text, and html picks both the body and the file extension.
struct Sample {
  const char* sender;
  const char* subject;
  int read;
  int days_ago;
  int hour;
  const char* size;
  bool html;
};

// Twelve entries, the row count the test asserts; the second entry is HTML, and the test selects
// position 1 and expects the HTML view to show.
constexpr Sample kSamples[] = {
    {"Maria Lindqvist <maria@northwind.example>", "Quarterly report: final figures", 0, 0, 9, "24",
     false},
    {"Spring Sale <news@shop.example>", "Spring offers: everything half price", 0, 0, 8, "36",
     true},
    {"Tom Becker <tom.becker@example.org>", "Re: Lunch on Friday?", 0, 1, 17, "3", false},
    {"Anna Kovacs <anna@kovacs.example>", "Photos from the weekend", 1, 1, 20, "860", false},
    {"Orders <orders@shop.example>", "Your order has shipped", 1, 2, 15, "12", true},
    {"Jens Holm <jens.holm@northwind.example>", "Meeting notes 12 March", 1, 3, 10, "5", false},
    {"me@northwind.example", "Re: Budget for the trade fair", 3, 3, 11, "4", false},
    {"me@northwind.example", "Draft: travel plans", 4, 4, 16, "2", false},
    {"Paula Reyes <paula@reyes.example>", "Invitation: summer party", 1, 5, 12, "18", true},
    {"IT Desk <it@northwind.example>", "Password expires in 7 days", 1, 6, 7, "2", false},
    {"Torvane <info@torvane.org>", "Welcome to Torvane", 1, 9, 0, "2", true},
    {"Ola Nordmann <ola@nordmann.example>", "Guitar lessons", 0, 10, 19, "7", false},
};

// Body written to every HTML sample's message file; text samples share one short plain greeting
// instead.
constexpr char kNewsletter[] = R"(<html><body style="font-family: sans-serif">
<h2 style="color:#2a6ebb">Spring offers</h2>
<p>This week <b>everything is half price</b> in all our stores and online.</p>
<table border="1" cellspacing="0" cellpadding="4">
<tr><th>Item</th><th>Was</th><th>Now</th></tr>
<tr><td>Garden chair</td><td>49.00</td><td><b style="color:#c0392b">24.50</b></td></tr>
<tr><td>Parasol</td><td>89.00</td><td><b style="color:#c0392b">44.50</b></td></tr>
<tr><td>Flower pots (set of 3)</td><td>19.00</td><td><b style="color:#c0392b">9.50</b></td></tr>
</table>
<p><img src="https://tracker.shop.example/open.gif" alt=""><a href="https://shop.example/spring">See all offers</a></p>
<p style="color:gray; font-size:small">You receive this mail because you subscribed at shop.example.</p>
</body></html>
)";

class FolderViewLookTest : public StoreWindowTest {
 protected:
  void WriteFolder() {
    // A fixed time, so the dates in the picture are the same on every run.
    const QDateTime now(QDate(2024, 3, 14), QTime(18, 30));
    std::string index;
    int number = 0;
    for (const Sample& s : kSamples) {
      // number is raised before use, so the bases run LOOK1 to LOOK12 and match the look1 to
      // look12 message IDs.
      const QString base = Base(QString("LOOK%1").arg(++number));
      TIndexRecord r = torvane_test::SampleRecord(base.toStdString());
      r.MessageID = "<look" + std::to_string(number) + "@example.org>";
      r.Read = std::to_string(s.read);
      r.Subject = s.subject;
      QDateTime when = now.addDays(-s.days_ago);
      // The minute varies per row as (number * 7) % 60: row 3 gets 21, row 9 gets 63 % 60 = 3.
      when.setTime(QTime(s.hour, (number * 7) % 60, 0));
      r.Date = RecordDateText(when);
      r.SenderText = s.sender;
      r.To = "me@northwind.example";
      // Every record gets the same UnixTime; only Date differs between rows.
      r.UnixTime = "28500000";
      r.Size = s.size;
      r.MessageType = s.html ? "HTML" : "TEXT";
      r.MessageFileName = (base + (s.html ? ".htm" : ".msg")).toStdString();
      // Record lines are joined with CRLF and the index is written once, after the loop has
      // written every message and header file it names.
      index += BuildRecordLine(r) + "\r\n";
      Write(QString::fromStdString(r.MessageFileName),
            s.html ? QString(kNewsletter)
                   : QString("Hello,\r\n\r\nsee you on Friday.\r\n\r\nBest regards\r\n"));
      Write(base + ".hdr", QString("From: ") + s.sender + "\r\nTo: me@northwind.example\r\n" +
                               "Subject: " + s.subject + "\r\n");
    }
    Write(IndexPath(), QString::fromStdString(index));
  }

  static void Write(const QString& path, const QString& text) {
    QFile file(path);
    // ASSERT_TRUE in a void helper returns from Write only, so the caller goes on after a failed
    // open.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
  }
};

TEST_F(FolderViewLookTest, PictureOfAFolderWithAnHtmlMessage) {
  WriteFolder();
  MainWindow& w = Window();
  // A fixed window size keeps the picture's layout the same from run to run.
  w.resize(1180, 760);
  SelectFolder(0, "IN");
  ASSERT_EQ(w.FolderView().ListModel().rowCount(), 12);
  w.FolderView().SelectRowAtPosition(1);
  ASSERT_TRUE(ControlOf<QTextBrowser>(w, "htmlView")->isVisibleTo(&w));
  // Runs pending events so the list and the HTML browser lay out and paint before the grab.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  const QImage picture = w.grab().toImage();
  ASSERT_FALSE(picture.isNull());
  // TORVANE_TEST_OUTPUT is a string literal joined to the file name at compile time.
  const QString path = QStringLiteral(TORVANE_TEST_OUTPUT "/store_folder_view.png");
  EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
  // The run must not have raised any dialog question.
  EXPECT_TRUE(dialogs_->Asked().empty());
}

}  // namespace
