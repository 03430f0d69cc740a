// Received mail of common shapes stored as a check stores it (reader, body choice, store,
// the converter's text form) and then read, answered, forwarded and redirected through the
// real windows: an HTML alternative shows and quotes its text once, a message forwarded
// inline shows its text under a heading with its attachments listed, long fields keep the
// message window within the screen, and bidi overrides reach no window.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <string>

#include "accounts/store_new_message.h"
#include "compose/message_slots.h"
#include "compose/message_window.h"
#include "compose/send_job.h"
#include "mail/mx_message.h"
#include "mainwindow/folder_view.h"
#include "platform/window_registry.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "tests/compose/message_window_test_support.h"
#include "tests/mail/message_test_support.h"
#include "tests/mainwindow/store_window_fixture.h"
#include "tests/support/sample_message.h"
#include "tests/support/window_controls.h"
#include "tools/htmltotxt/html_to_text.h"

namespace {

class ReceivedMailWindowsTest : public StoreWindowTest {
 protected:
  void TearDown() override {
    FreeMessageWindows(Window());
    StoreWindowTest::TearDown();
  }

  void Configure(SettingsStore& settings) override {
    settings.WriteString("MailUser/0/RealName", "Me Work");
    settings.WriteString("MailUser/0/ReturnAddress", "me@example.org");
  }

  // Stores the sample message `fixture` into the inbox of "work" as a check does, with the
  // text form HTMLtoTXT writes beside an HTML body. Returns its record.
  TIndexRecord StoreReceived(const std::string& fixture) {
    return StoreReceivedText(message_test::Fixture(fixture));
  }

  // The same for the message text `text`.
  TIndexRecord StoreReceivedText(const std::string& text) {
    TMxMessage message;
    message_test::Reader reader(message_test::WireForm(text));
    reader.Read(message);
    TMailStore store(home_.path().toStdString(), "work", Window().MailIndexLock());
    store.BeginMessage();
    const TPreparedMessage prepared = PrepareReceivedMessage(message, store);
    TMessageToStore stored = BuildReceivedMessage(message, prepared, TReceivedInfo{});
    const bool html = stored.Html;
    TBrkApart splitter;
    const TIndexRecord record = ParseRecordLine(splitter, store.StoreNew(std::move(stored)));
    if (html) {
      const std::string base = record.MessageFileName.substr(0, record.MessageFileName.rfind('.'));
      message_test::WriteFile(base + ".txt", HtmlToText(ReadWholeFile(record.MessageFileName)));
    }
    return record;
  }

  // Shows the inbox of "work" and selects the row of this record.
  void Select(const TIndexRecord& record) {
    SelectFolder(0, "IN");
    const QStringList files = Shown(mcMessageFileName);
    const int position = files.indexOf(QString::fromStdString(record.MessageFileName));
    ASSERT_GE(position, 0);
    Window().FolderView().SelectRowAtPosition(position);
    QApplication::processEvents();
  }

  static int Count(const QString& text, const QString& words) {
    return text.simplified().count(words);
  }

  // The text of a new window's body with the quote marks taken away.
  static QString Unquoted(const MessageWindow& window) {
    QString text = ControlOf<QTextEdit>(window, "bodyEdit")->toPlainText();
    text.replace(QStringLiteral("> "), QStringLiteral(" "));
    return text.simplified();
  }
};

TEST_F(ReceivedMailWindowsTest, AnHtmlAlternativeIsShownStoredAndAnsweredWithItsTextOnce) {
  const TIndexRecord record = StoreReceived("python_alternative.eml");
  ASSERT_EQ(record.MessageType, "HTML");
  // The stored body holds the text once, in its HTML form.
  const QString stored = QString::fromStdString(ReadWholeFile(record.MessageFileName));
  EXPECT_EQ(Count(stored, "garden party"), 1) << stored.toStdString();
  EXPECT_EQ(Count(stored, "<b>three</b>"), 1);

  Select(record);
  ASSERT_TRUE(ControlOf<QTextBrowser>(Window(), "htmlView")->isVisible());
  EXPECT_EQ(Count(ControlOf<QTextBrowser>(Window(), "htmlView")->toPlainText(), "garden party"), 1);

  // Reply, Forward and Redirect from the list quote the text the user sees, once.
  const QString sentence = "the garden party starts at three. Bring a chair.";
  int k = 0;
  for (QToolButton* button : {ControlOf<QToolButton>(Window(), "replyButton"),
                              ControlOf<QToolButton>(Window(), "forwardButton"),
                              ControlOf<QToolButton>(Window(), "redirectButton")}) {
    button->click();
    MessageWindow* window = MessageWindowInSlot(Window(), k++);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Count(Unquoted(*window), sentence), 1) << Unquoted(*window).toStdString();
    EXPECT_EQ(Count(Unquoted(*window), "Dear Bob,"), 1);
    EXPECT_FALSE(window->ComposeFields().PlainText.empty());
  }

  // The message window shows the text form, once, and its commands quote it once.
  Window().OnMessageListDoubleClicked();
  MessageWindow* source = MessageWindowInSlot(Window(), k++);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(Count(ControlOf<QTextEdit>(source, "bodyEdit")->toPlainText(), sentence), 1)
      << ControlOf<QTextEdit>(source, "bodyEdit")->toPlainText().toStdString();
  for (QPushButton* button : {ControlOf<QPushButton>(source, "replyButton"),
                              ControlOf<QPushButton>(source, "forwardButton"),
                              ControlOf<QPushButton>(source, "redirectButton")}) {
    button->click();
    MessageWindow* window = MessageWindowInSlot(Window(), k++);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Count(Unquoted(*window), sentence), 1) << Unquoted(*window).toStdString();
  }
}

TEST_F(ReceivedMailWindowsTest, HtmlShownAsItsTextFormIsQuotedFromThatForm) {
  Window().Settings().WriteInteger("HtmlIsText", 0);
  const TIndexRecord record = StoreReceived("python_alternative.eml");
  Select(record);
  ASSERT_TRUE(ControlOf<QTextBrowser>(Window(), "bodyView")->isVisible());
  ControlOf<QToolButton>(Window(), "replyButton")->click();
  MessageWindow* reply = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(Count(Unquoted(*reply), "the garden party starts at three."), 1);
}

// Right after a check the converter has not yet written the text form of a new HTML
// message (or could not): the preview, in either setting, and the message window show
// the received page instead of a file error, and the window's commands quote it once.
TEST_F(ReceivedMailWindowsTest, AnHtmlMessageWithoutItsTextFormYetIsShownAsItsPage) {
  const TIndexRecord record = StoreReceived("python_alternative.eml");
  const std::string text_form =
      record.MessageFileName.substr(0, record.MessageFileName.rfind('.')) + ".txt";
  ASSERT_TRUE(QFile::remove(QString::fromStdString(text_form)));
  const QString sentence = "the garden party starts at three. Bring a chair.";
  for (const int html_is_text : {0, 1}) {
    SCOPED_TRACE(html_is_text);
    Window().Settings().WriteInteger("HtmlIsText", html_is_text);
    Select(record);
    EXPECT_TRUE(dialogs_->Messages().isEmpty()) << dialogs_->Messages().join("\n").toStdString();
    ASSERT_TRUE(ControlOf<QTextBrowser>(Window(), "htmlView")->isVisible());
    EXPECT_EQ(Count(ControlOf<QTextBrowser>(Window(), "htmlView")->toPlainText(), sentence), 1);
    EXPECT_TRUE(ControlOf<QPlainTextEdit>(Window(), "headersView")
                    ->toPlainText()
                    .contains("Subject: Garden party on Saturday"));
  }

  Window().OnMessageListDoubleClicked();
  MessageWindow* source = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(dialogs_->Messages().isEmpty()) << dialogs_->Messages().join("\n").toStdString();
  EXPECT_EQ(Count(ControlOf<QTextEdit>(source, "bodyEdit")->toPlainText(), sentence), 1)
      << ControlOf<QTextEdit>(source, "bodyEdit")->toPlainText().toStdString();
  ControlOf<QPushButton>(source, "replyButton")->click();
  MessageWindow* reply = MessageWindowInSlot(Window(), 1);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(Count(Unquoted(*reply), sentence), 1) << Unquoted(*reply).toStdString();
}

TEST_F(ReceivedMailWindowsTest, AnInlineForwardShowsItsTextUnderAHeadingAndListsItsFiles) {
  const TIndexRecord record = StoreReceived("python_inline_forward.eml");
  ASSERT_EQ(record.MessageType, "HTML");
  ASSERT_EQ(record.FileCount, "1");
  Select(record);
  ASSERT_TRUE(ControlOf<QTextBrowser>(Window(), "htmlView")->isVisible());
  const QString shown = ControlOf<QTextBrowser>(Window(), "htmlView")->toPlainText();
  for (const char* words :
       {"Bob, see below.", "From: Carla M\xC3\xBCller <carla@example.com>",
        "Date: Thu, 10 Dec 2026 16:02:11 +0100", "Subject: Minutes of the meeting", "Hello Anna,",
        "the minutes are attached."}) {
    EXPECT_EQ(Count(shown, QString::fromUtf8(words)), 1) << words << "\n" << shown.toStdString();
  }
  EXPECT_LT(shown.indexOf("Bob, see below."), shown.indexOf("Subject: Minutes"));
  EXPECT_LT(shown.indexOf("Subject: Minutes"), shown.indexOf("Hello Anna,"));
  EXPECT_FALSE(shown.contains("Content-Type")) << shown.toStdString();
  ASSERT_EQ(ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItemCount(), 1);
  EXPECT_TRUE(ControlOf<QTreeWidget>(Window(), "attachmentList")
                  ->topLevelItem(0)
                  ->text(0)
                  .endsWith("/minutes.pdf"));
  EXPECT_EQ(ReadWholeFile(ControlOf<QTreeWidget>(Window(), "attachmentList")
                              ->topLevelItem(0)
                              ->data(0, Qt::UserRole)
                              .toByteArray()
                              .toStdString()),
            "%PDF-1.4\nminutes\n%%EOF\n");

  // A reply quotes the forwarded text with its heading.
  ControlOf<QToolButton>(Window(), "replyButton")->click();
  MessageWindow* reply = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(Count(Unquoted(*reply), "Subject: Minutes of the meeting"), 1)
      << Unquoted(*reply).toStdString();
  EXPECT_EQ(Count(Unquoted(*reply), "the minutes are attached."), 1);
}

TEST_F(ReceivedMailWindowsTest, APlainInlineForwardReadsAsTextAndANamedMessageStaysAFile) {
  const TIndexRecord record = StoreReceived("gmime_inline_forward.eml");
  ASSERT_EQ(record.MessageType, "TEXT");
  Select(record);
  const QString shown = ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText();
  EXPECT_TRUE(
      shown.contains("These are the times Eve sent.\n\n\n"
                     "-------- Forwarded message --------\n"
                     "From: \"Eve O.\" <eve@example.org>\n"
                     "Date: Sun, 06 Dec 2026 19:12:40 +0100\n"
                     "Subject: Z\u00FCge nach Basel\n\n"
                     "Departure 07:12, arrival 09:55.\n"))
      << shown.toStdString();
  ASSERT_EQ(ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItemCount(), 1);
  EXPECT_TRUE(ControlOf<QTreeWidget>(Window(), "attachmentList")
                  ->topLevelItem(0)
                  ->text(0)
                  .endsWith("/Old thread.eml"));
}

// A digest whose subject, sender and attachment name run to a thousand characters: the
// message window and the windows answering it stay within the screen, the long fields
// scroll or end in an ellipsis, and nothing of their text is lost.
TEST_F(ReceivedMailWindowsTest, LongFieldsNeverMakeTheMessageWindowWiderThanTheScreen) {
  const std::string subject = "Digest, Vol 42, Issue 7 " + std::string(1000, 'x');
  const std::string name = "Very Long Sender Name " + std::string(600, 'n');
  const std::string file = std::string(200, 'f') + ".txt";
  const TIndexRecord record = StoreReceivedText(torvane_test::SampleMessage()
                                                    .From(name + " <list@example.org>")
                                                    .To("bob@example.net")
                                                    .Subject(subject)
                                                    .MessageId("<digest-42-7@example.org>")
                                                    .Body("Today's topics.\n")
                                                    .Attach({.FileName = file,
                                                             .ContentType = "text/plain",
                                                             .Data = "file text\n",
                                                             .TransferEncoding = ""})
                                                    .Boundary("d")
                                                    .Text());
  Select(record);
  const QRect screen = QApplication::primaryScreen()->availableGeometry();
  Window().OnMessageListDoubleClicked();
  MessageWindow* source = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(source, nullptr);
  ControlOf<QPushButton>(source, "replyButton")->click();
  MessageWindow* reply = MessageWindowInSlot(Window(), 1);
  ASSERT_NE(reply, nullptr);
  for (MessageWindow* window : {source, reply}) {
    QApplication::processEvents();
    EXPECT_LE(window->frameGeometry().width(), screen.width());
    EXPECT_LE(window->minimumSizeHint().width(), screen.width());
    EXPECT_LE(ControlOf<QLabel>(window, "titleLabel")->width(), screen.width());
    EXPECT_TRUE(screen.contains(window->frameGeometry().topLeft()));
    // The subject (as long as the record keeps it) stays the field's and the caption's text.
    EXPECT_TRUE(ControlOf<QLineEdit>(window, "subjectEdit")->text().contains(QString(200, u'x')));
    EXPECT_TRUE(ControlOf<QLabel>(window, "titleLabel")->text().contains(QString(200, u'x')));
  }
  EXPECT_TRUE(
      ControlOf<QComboBox>(source, "fromBox")->currentText().startsWith("Very Long Sender Name"));
  // Long fields show their start.
  EXPECT_EQ(ControlOf<QLineEdit>(source, "subjectEdit")->cursorPosition(), 0);
  EXPECT_EQ(ControlOf<QComboBox>(source, "fromBox")->lineEdit()->cursorPosition(), 0);
}

// Bidi overrides in a subject, a sender's name and an attachment name: the saved file has
// none, and no window shows one, so "photo" U+202E "gpj.scr" cannot pass for a picture.
TEST_F(ReceivedMailWindowsTest, BidiOverridesReachNoWindowAndNoSavedFileName) {
  const auto has_control = [](const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return IsBidiControl(c); });
  };
  const TIndexRecord record =
      StoreReceivedText(torvane_test::SampleMessage()
                            .From("=?utf-8?b?TWFsbG9yeSDigK5yZWtuYWI=?= <mallory@example.com>")
                            .To("bob@example.net")
                            .Subject("=?utf-8?q?Payment_=E2=80=AEfdp.exe?=")
                            .MessageId("<bidi@example.com>")
                            .Body("See the photo.\n")
                            .Attach({.FileName = "photo%E2%80%AEgpj.scr",
                                     .Data = "TVo=\n",
                                     .NameInContentType = false,
                                     .EncodedFileName = true})
                            .Boundary("b")
                            .Text());
  ASSERT_EQ(record.FileCount, "1");
  const std::string saved = ReadLineFileOrThrow(record.AttachList).at(0);
  EXPECT_TRUE(saved.ends_with("/photogpj.scr")) << saved;
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(saved)));

  Select(record);
  const int row = Window().FolderView().SelectedRow();
  ASSERT_GE(row, 0);
  const QAbstractItemModel* model = ControlOf<QTreeView>(Window(), "messageList")->model();
  for (int id : {mcSubject, mcWho}) {
    const QModelIndex cell = model->index(row, MessageColumnPosition(id));
    EXPECT_FALSE(has_control(cell.data().toString())) << id;
    EXPECT_FALSE(has_control(cell.data(Qt::ToolTipRole).toString())) << id;
  }
  EXPECT_EQ(model->index(row, MessageColumnPosition(mcSubject)).data().toString(),
            "Payment fdp.exe");
  ASSERT_EQ(ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItemCount(), 1);
  EXPECT_TRUE(ControlOf<QTreeWidget>(Window(), "attachmentList")
                  ->topLevelItem(0)
                  ->text(0)
                  .endsWith("/photogpj.scr"));

  Window().OnMessageListDoubleClicked();
  ControlOf<QToolButton>(Window(), "replyButton")->click();  // Reply
  for (int k : {0, 1}) {
    MessageWindow* window = MessageWindowInSlot(Window(), k);
    ASSERT_NE(window, nullptr);
    for (const QString& shown :
         {ControlOf<QLineEdit>(window, "subjectEdit")->text(),
          ControlOf<QLabel>(window, "titleLabel")->text(), window->windowTitle(),
          ControlOf<QComboBox>(window, "fromBox")->currentText(),
          ControlOf<QComboBox>(window, "toBox")->currentText()}) {
      EXPECT_FALSE(has_control(shown)) << shown.toStdString();
    }
    EXPECT_TRUE(ControlOf<QLineEdit>(window, "subjectEdit")->text().endsWith("Payment fdp.exe"));
  }
}

}  // namespace
