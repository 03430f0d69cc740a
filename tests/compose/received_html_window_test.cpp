// Received HTML between the preview and the message windows: what is copied from the
// preview and pasted into a new message loads no file, pasted HTML from anywhere is taken
// bounded, and a received message's long text form opens bounded.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextOption>

#include <memory>

#include "compose/message_slots.h"
#include "compose/message_window.h"
#include "platform/window_registry.h"
#include "tests/compose/message_window_test_support.h"
#include "tests/mainwindow/store_window_fixture.h"
#include "tests/support/window_controls.h"

namespace {

class ReceivedHtmlWindowTest : public StoreWindowTest {
 protected:
  void TearDown() override {
    FreeMessageWindows(Window());
    StoreWindowTest::TearDown();
  }

  // Shows the HTML newsletter of "work" (A2) with this body in the preview.
  void ShowHtml(const QByteArray& body) {
    QFile html(Base("A2") + ".htm");
    ASSERT_TRUE(html.open(QIODevice::WriteOnly | QIODevice::Truncate));
    html.write(body);
    html.close();
    SelectFolder(0, "IN");
    Window().FolderView().SelectRowAtPosition(1);
    ASSERT_TRUE(ControlOf<QTextBrowser>(Window(), "htmlView")->isVisibleTo(&Window()));
  }

  // A 3x3 red picture in a file of the test's own: a view that loaded it would show 3x3.
  QString LocalPicture() const {
    const QString path = Store() + "red.png";
    QImage red(3, 3, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save(path, "PNG");
    return path;
  }

  static QString EmbeddedPicture() {
    QImage green(2, 2, QImage::Format_RGB32);
    green.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    green.save(&buffer, "PNG");
    return "data:image/png;base64," + QString::fromLatin1(png.toBase64());
  }

  // The sizes of the pictures a document shows, as its resources give them.
  static QList<QSize> PictureSizes(QTextDocument& document) {
    QList<QSize> sizes;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (!format.isImageFormat()) continue;
        const QVariant picture =
            document.resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()));
        sizes.append(picture.value<QImage>().size());
      }
    }
    return sizes;
  }

  MessageWindow& NewMessage() {
    MessageWindow* window = WriteNewEmail(Window());
    EXPECT_NE(window, nullptr);
    ControlOf<QTextEdit>(window, "bodyEdit")->setFocus();
    return *window;
  }
};

TEST_F(ReceivedHtmlWindowTest, CopiedFromThePreviewAndPastedNothingIsLoaded) {
  const QString picture = LocalPicture();
  ShowHtml(("<p>Look at these:</p><img src=\"/dev/zero\"><img src=\"" + picture +
            "\"><img src=\"file://" + picture + "\"><div style=\"background-image:url(" + picture +
            ")\">framed</div><table background=\"" + picture +
            "\"><tr><td>cell</td></tr></table><img src=\"" + EmbeddedPicture() + "\">")
               .toUtf8());
  MainWindow& w = Window();
  QApplication::clipboard()->clear();
  ControlOf<QAction>(w, "selectAllAction")->trigger();
  ControlOf<QAction>(w, "copyAction")->trigger();
  const QMimeData* copied = QApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  ASSERT_TRUE(copied->hasHtml());
  EXPECT_TRUE(copied->html().contains("Look at these:"));
  EXPECT_FALSE(copied->html().contains("/dev/zero"));
  EXPECT_FALSE(copied->html().contains(picture));

  MessageWindow& message = NewMessage();
  ControlOf<QPushButton>(message, "pasteButton")->click();
  EXPECT_TRUE(ControlOf<QTextEdit>(message, "bodyEdit")->toPlainText().contains("Look at these:"));
  EXPECT_TRUE(ControlOf<QTextEdit>(message, "bodyEdit")->toPlainText().contains("cell"));
  EXPECT_FALSE(ControlOf<QTextEdit>(message, "bodyEdit")->toHtml().contains(picture));
  EXPECT_FALSE(ControlOf<QTextEdit>(message, "bodyEdit")->toHtml().contains("/dev/zero"));
  // Only the embedded picture is a picture; no other file was read.
  const QList<QSize> sizes = PictureSizes(*ControlOf<QTextEdit>(message, "bodyEdit")->document());
  EXPECT_TRUE(sizes.contains(QSize(2, 2)));
  EXPECT_FALSE(sizes.contains(QSize(3, 3)));
}

// HTML from another program names whatever it likes; the editor takes it bounded.
TEST_F(ReceivedHtmlWindowTest, PastedHtmlFromElsewhereLoadsNothing) {
  const QString picture = LocalPicture();
  MessageWindow& message = NewMessage();
  const struct {
    const char* name;
    QString html;
  } cases[] = {
      {"text/html",
       "<p style=\"line-height:99999999px;font-size:2147483647px\">pasted</p><img "
       "src=\"" +
           picture + "\"><img src=\"/dev/zero\" height=99999999>"},
      {"qrichtext", "<p>pasted</p><img src=\"file://" + picture + "\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlOf<QTextEdit>(message, "bodyEdit")->clear();
    auto mime = std::make_unique<QMimeData>();
    if (QString(c.name) == "qrichtext") {
      mime->setData("application/x-qrichtext", c.html.toUtf8());
    } else {
      mime->setHtml(c.html);
    }
    QApplication::clipboard()->setMimeData(mime.release());
    ControlOf<QTextEdit>(message, "bodyEdit")->paste();
    EXPECT_EQ(ControlOf<QTextEdit>(message, "bodyEdit")
                  ->toPlainText()
                  .trimmed()
                  .remove(QChar::ObjectReplacementCharacter),
              "pasted");
    const QString html = ControlOf<QTextEdit>(message, "bodyEdit")->toHtml();
    EXPECT_FALSE(html.contains(picture));
    EXPECT_FALSE(html.contains("/dev/zero"));
    EXPECT_FALSE(html.contains("99999999"));
    EXPECT_FALSE(html.contains("2147483647"));
    for (const QSize& size : PictureSizes(*ControlOf<QTextEdit>(message, "bodyEdit")->document())) {
      EXPECT_NE(size, QSize(3, 3));
    }
  }
}

// The message window of a received HTML mail shows its text form bounded as the preview
// bounds one: its beginning, as much as the view lays out within its budget, and where
// the whole message is.
TEST_F(ReceivedHtmlWindowTest, ALongTextFormOpensBounded) {
  QByteArray text = "First line of a long report\r\n";
  while (text.size() < 3 * 1024 * 1024) text += "Row of the report with its figures 12345\r\n";
  text += "Last line\r\n";
  QFile form(Base("A2") + ".txt");
  ASSERT_TRUE(form.open(QIODevice::WriteOnly | QIODevice::Truncate));
  form.write(text);
  form.close();
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(1);
  Window().OnMessageListDoubleClicked();
  MessageWindow* window = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(window, nullptr);
  const QString shown = ControlOf<QTextEdit>(window, "bodyEdit")->toPlainText();
  EXPECT_TRUE(shown.startsWith("First line of a long report\n"));
  EXPECT_LE(shown.size(), MessageWindow::kMaxShownTextBytes);
  EXPECT_GT(shown.size(), 100 * 1024);
  EXPECT_TRUE(shown.endsWith("12345"));  // cut at a line end
  EXPECT_FALSE(shown.contains("Last line"));
  EXPECT_TRUE(ControlOf<QLabel>(window, "statusTextLabel")->text().contains(Base("A2") + ".htm"))
      << ControlOf<QLabel>(window, "statusTextLabel")->text().toStdString();
  EXPECT_FALSE(window->IsEdited());

  // A short one is shown whole, without a word in the status line.
  window->MarkFilled();
  FreeMessageWindow(Window(), 0);
  ASSERT_TRUE(form.open(QIODevice::WriteOnly | QIODevice::Truncate));
  form.write("Short\r\nform\r\n");
  form.close();
  Window().OnMessageListDoubleClicked();
  window = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ControlOf<QTextEdit>(window, "bodyEdit")->toPlainText(), "Short\nform");
  EXPECT_TRUE(ControlOf<QLabel>(window, "statusTextLabel")->text().isEmpty());
}

// Bodies whose layout would hold the windows up for seconds or for ever are shown in a
// cheaper form: a line without a break opportunity is broken anywhere, a text taller than
// the view can lay out shows its beginning with a notice, and HTML whose summed height
// passes the view's numbers is shown as its text. Replies still take the whole text, and
// the window answers the next selection.
TEST_F(ReceivedHtmlWindowTest, BodiesThatWouldHoldTheWindowsUpAreShownInACheaperForm) {
  const struct {
    const char* name;
    QByteArray body;
    bool cut;
  } cases[] = {
      {"one line of 200,000 characters", QByteArray(200000, 'x') + "\r\n", false},
      {"a million empty lines", "Top\r\n" + QByteArray(1000000, '\n'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A4, a plain text message, gets the body.
    QFile file(Base("A4") + ".msg");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.body);
    file.close();
    QString whole = QString::fromLatin1(c.body);
    whole.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    SelectFolder(0, "IN");
    Window().FolderView().SelectRowAtPosition(3);
    auto* body = ControlOf<QTextBrowser>(Window(), "bodyView");
    ASSERT_TRUE(body->isVisibleTo(&Window()));
    const QString shown = body->toPlainText();
    if (c.cut) {
      EXPECT_TRUE(shown.startsWith("This message is too long to show whole"));
      EXPECT_TRUE(shown.contains(Base("A4") + ".msg"));
      EXPECT_LT(shown.size(), whole.size() / 2);
    } else {
      EXPECT_EQ(shown, whole);  // broken for display only, not in its characters
      EXPECT_EQ(body->wordWrapMode(), QTextOption::WrapAnywhere);
    }
    // Replies and saving take the whole text.
    EXPECT_EQ(Window().FolderView().PreviewBodyText(), whole);

    // The message window shows it the same way, and answers with the whole text.
    Window().OnMessageListDoubleClicked();
    MessageWindow* window = MessageWindowInSlot(Window(), 0);
    ASSERT_NE(window, nullptr);
    auto* edit = ControlOf<QTextEdit>(window, "bodyEdit");
    const QString in_window = edit->toPlainText();
    const QString status = ControlOf<QLabel>(window, "statusTextLabel")->text();
    if (c.cut) {
      EXPECT_LT(in_window.size(), whole.size() / 2);
      EXPECT_TRUE(whole.startsWith(in_window));
      EXPECT_TRUE(status.contains(Base("A4") + ".msg")) << status.toStdString();
    } else {
      EXPECT_EQ(in_window, whole);
      EXPECT_EQ(edit->wordWrapMode(), QTextOption::WrapAnywhere);
      EXPECT_TRUE(status.isEmpty()) << status.toStdString();
    }
    EXPECT_EQ(window->AnswerSource().BodyLines.join(u'\n'), whole);
    EXPECT_FALSE(window->IsEdited());
    window->MarkFilled();
    FreeMessageWindow(Window(), 0);

    // The main window goes on answering: the next row is shown.
    Window().FolderView().SelectRowAtPosition(2);
    EXPECT_TRUE(body->toPlainText().contains("photos from the trip"));
  }

  // HTML whose paragraphs' margins add up past the view's numbers is shown as its text,
  // under one line that says so.
  QByteArray tall;
  for (int i = 0; i < 4250; ++i) tall += "<p style=\"margin:2000px 0\">paragraph</p>";
  ShowHtml(tall);
  const QString page = ControlOf<QTextBrowser>(Window(), "htmlView")->toPlainText();
  EXPECT_TRUE(page.startsWith("This HTML message is too complex to show formatted"))
      << page.left(200).toStdString();
  EXPECT_TRUE(page.contains("paragraph"));
}

}  // namespace
