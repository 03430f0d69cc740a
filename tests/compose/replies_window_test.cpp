// Reply, forward, redirect, opening a stored message and the spam report, driven through
// the main window's commands and the message windows on the offscreen platform.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeView>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "compose/live_spell.h"
#include "compose/message_slots.h"
#include "compose/message_window.h"
#include "compose/replies.h"
#include "compose/send_job.h"
#include "mainwindow/folder_view.h"
#include "platform/window_registry.h"
#include "store/line_file.h"
#include "tests/compose/message_window_test_support.h"
#include "tests/mainwindow/store_window_fixture.h"
#include "tests/support/hostile_texts.h"
#include "tests/support/sample_record.h"
#include "tests/support/window_controls.h"

namespace {

// The store of "work" with two accounts; the tests open message windows from it.
class RepliesTest : public StoreWindowTest {
 protected:
  void SetUp() override { StoreWindowTest::SetUp(); }

  // Message windows are freed first, while Window() still returns the main window they were opened
  // from; the base fixture's TearDown runs only after that.
  void TearDown() override {
    FreeMessageWindows(Window());
    StoreWindowTest::TearDown();
  }

  void Configure(SettingsStore& settings) override {
    settings.WriteString("MailUser/0/RealName", "Me Work");
    settings.WriteString("MailUser/0/ReturnAddress", "me@example.org");
    settings.WriteString("MailUser/1/RealName", "Me Home");
    settings.WriteString("MailUser/1/ReturnAddress", "me@home.example");
  }

  // Shows the folder of "work" and selects the row of the message with this tag.
  void SelectMessage(const QString& folder, const QString& tag) {
    // The first argument picks the first account in the tree. Shown(mcMessageFileName) then gives
    // each visible row's message file in display order, so a list position is also the row
    // position passed to SelectRowAtPosition.
    SelectFolder(0, folder);
    const QStringList files = Shown(mcMessageFileName);
    for (int position = 0; position < files.size(); ++position) {
      // A row matches when its file name starts with the tag's base plus a dot. So for "A1",
      // ".../A1.msg" matches but ".../A10.msg" would not, because it does not start with
      // ".../A1.".
      if (files[position].startsWith(Base(tag) + ".")) {
        Window().FolderView().SelectRowAtPosition(position);
        // Queued events run here so that whatever the selection change set off has happened before
        // the caller reads the preview or the toolbar.
        QApplication::processEvents();
        return;
      }
    }
    // This is reached only when no row matched. FAIL() returns from this helper, not from the
    // calling test, which goes on with whatever row was selected before.
    FAIL() << "no row " << tag.toStdString();
  }

  // Counts the occupied slots from 0 to kMessageWindowLimit - 1. Tests that open windows one after
  // another use OpenWindows() - 1 as the newest window's slot, which holds only while the slots
  // fill from 0 without gaps.
  int OpenWindows() {
    int count = 0;
    for (int k = 0; k < kMessageWindowLimit; ++k)
      count += MessageWindowInSlot(Window(), k) != nullptr;
    return count;
  }

  // Splits the editor's plain text at each '\n'. The tests then check a quote prefix on every line
  // or on the first line.
  static QStringList Lines(const QTextEdit* editor) { return editor->toPlainText().split(u'\n'); }

  // The record line of the message with this tag.
  std::string RecordOf(const QString& tag) const {
    // Returns the first record line in the index file that contains the tag's base path. An empty
    // result means no record has it, and a later find() on it gives npos.
    for (const std::string& line : ReadLineFileOrThrow(IndexPath().toStdString())) {
      if (line.find(Base(tag).toStdString()) != std::string::npos) return line;
    }
    return {};
  }
};

// The preview's text is taken before replying, so the quoted reply can be compared word for word
// with what the user saw.
TEST_F(RepliesTest, ReplyToTheSelectedRow) {
  SelectMessage("IN", "A1");
  const QString shown = ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText();
  ASSERT_TRUE(shown.contains("quarterly report is attached"));
  ControlOf<QToolButton>(Window(), "replyButton")->click();

  MessageWindow* reply = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(reply->isVisible());
  // The first window opened takes slot 0 and reports that slot itself.
  EXPECT_EQ(reply->Slot(), 0);
  EXPECT_EQ(ControlOf<QComboBox>(reply, "toBox")->currentText(), "Ann Archer <ann@example.org>");
  EXPECT_EQ(ControlOf<QLineEdit>(reply, "subjectEdit")->text(), "Re: Quarterly report");
  EXPECT_EQ(reply->windowTitle(), "Send Mail - Re: Quarterly report");
  EXPECT_EQ(ControlOf<QLabel>(reply, "titleLabel")->text(), "Send Mail - Re: Quarterly report");
  EXPECT_EQ(ControlOf<QComboBox>(reply, "fromBox")->currentText(), "Me Work <me@example.org>");
  // The From box offers each configured account. There are two here, with the first account first
  // because the selected folder belongs to it.
  ASSERT_EQ(ControlOf<QComboBox>(reply, "fromBox")->count(), 2);
  EXPECT_EQ(ControlOf<QComboBox>(reply, "fromBox")->itemText(1), "Me Home <me@home.example>");
  // Every line is quoted, and unquoted they give back the text shown in the preview.
  QStringList unquoted;
  for (const QString& line : Lines(ControlOf<QTextEdit>(reply, "bodyEdit"))) {
    ASSERT_TRUE(line.startsWith("> ")) << line.toStdString();
    // Each line loses its two-character "> " prefix and is split into words with empty parts
    // dropped. Wrapping and spacing therefore do not matter: "> the quarterly" and "> report" join
    // to "the quarterly report", which is compared with the preview's simplified text.
    unquoted += line.mid(2).split(' ', Qt::SkipEmptyParts);
  }
  EXPECT_EQ(unquoted.join(' '), shown.simplified());
  // The cursor starts at position 0, before the quoted text.
  EXPECT_EQ(ControlOf<QTextEdit>(reply, "bodyEdit")->textCursor().position(), 0);
  // A reply is a window for writing: printing is off and the answer buttons are hidden, unlike a
  // window opened to read a stored message.
  EXPECT_FALSE(ControlOf<QPushButton>(reply, "printButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QPushButton>(reply, "replyButton")->isHidden());
  EXPECT_TRUE(ControlOf<QPushButton>(reply, "forwardButton")->isHidden());
  EXPECT_TRUE(ControlOf<QPushButton>(reply, "redirectButton")->isHidden());
  // False for a reply and for a forward; the next test shows a redirect from the list setting it
  // true.
  EXPECT_FALSE(reply->ComposeFields().ParseFromText);
  EXPECT_FALSE(reply->IsFormatted());
  EXPECT_FALSE(reply->IsEdited());
  // The reply refers to the message it answers.
  EXPECT_EQ(
      reply->ComposeFields().HeaderLines,
      std::vector<std::string>({"In-Reply-To: <a1@example.org>", "References: <a1@example.org>"}));
  // Only a redirect fills ExtraHeaderLines, with a Resent-From line.
  EXPECT_TRUE(reply->ComposeFields().ExtraHeaderLines.empty());
  EXPECT_EQ(ControlOf<QComboBox>(reply, "FontSize")->count(), 17);
}

// Only a redirect, which sends the stored message on, carries its header; a forward is a
// new message.
TEST_F(RepliesTest, OnlyARedirectCarriesTheStoredHeader) {
  // A1's stored header, line by line; a redirect's HeaderLines must equal it exactly, while a
  // forward's stay empty.
  const std::vector<std::string> header = ReadLineFileOrThrow((Base("A1") + ".hdr").toStdString());
  const struct {
    const char* button;
    const char* from;
    bool quoted;
    bool parse_from;
    const char* subject;
  } cases[] = {
      {"forwardButton", "Me Work <me@example.org>", true, false, "Fwd: Quarterly report"},
      // A redirect sends the message on as it is, its subject included.
      {"redirectButton", "Ann Archer <ann@example.org> (by way of Me Work <me@example.org>)", false,
       true, "Quarterly report"},
  };
  // Windows from earlier cases stay open, so k follows the slot each case fills: the forward lands
  // in slot 0 and the redirect in slot 1.
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // The row is selected again in each case before its button is clicked.
    SelectMessage("IN", "A1");
    ControlOf<QToolButton>(Window(), c.button)->click();
    MessageWindow* window = MessageWindowInSlot(Window(), k++);
    ASSERT_NE(window, nullptr);
    // Both a forward and a redirect leave To empty for the user to fill.
    EXPECT_EQ(ControlOf<QComboBox>(window, "toBox")->currentText(), "");
    EXPECT_EQ(ControlOf<QLineEdit>(window, "subjectEdit")->text(), c.subject);
    EXPECT_EQ(ControlOf<QComboBox>(window, "fromBox")->currentText(), c.from);
    EXPECT_EQ(window->ComposeFields().ParseFromText, c.parse_from);
    EXPECT_EQ(Lines(ControlOf<QTextEdit>(window, "bodyEdit")).first().startsWith("> "), c.quoted);
    EXPECT_EQ(window->ComposeFields().ExtraHeaderLines,
              c.parse_from ? std::vector<std::string>{"Resent-From: me@example.org"}
                           : std::vector<std::string>());
    EXPECT_EQ(window->ComposeFields().HeaderLines,
              c.parse_from ? header : std::vector<std::string>());
    // Only the redirect sends the stored message on as the same message.
    EXPECT_EQ(window->ComposeFields().Resend, c.parse_from);
  }
}

TEST_F(RepliesTest, AForwardIsWrittenWithoutTheStoredHeader) {
  SelectMessage("IN", "A1");
  ControlOf<QToolButton>(Window(), "forwardButton")->click();
  MessageWindow* forward = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(forward, nullptr);
  // A recipient is typed in so the saved header has a To line to check below.
  ControlOf<QComboBox>(forward, "toBox")->setEditText("Bob <bob@example.org>");

  // The forward is saved through TMessageSender with an environment built by hand. ReadFields is a
  // lambda that returns the window's compose fields whenever the sender calls it, so the To text
  // typed above is included.
  TMessageSender sender;
  TSendEnvironment env;
  env.Settings = &Window().Settings();
  env.Busy = &Window().MailIndexLock();
  env.ProgramFolder = ProgramFolder().toStdString();
  env.ReadFields = [forward]() { return forward->ComposeFields(); };
  sender.SaveMessage(env);

  // After SaveMessage, HeaderPath names the header file just written; the checks below search it
  // as one string.
  const std::string written = ReadWholeFile(sender.HeaderPath);
  // A forward is a new message: the original's identity and delivery trace stay behind.
  EXPECT_EQ(written.find("Return-Path: <x@example.org>"), std::string::npos) << written;
  EXPECT_EQ(written.find("Message-ID: <a1@example.org>"), std::string::npos) << written;
  EXPECT_NE(written.find("Message-ID: <"), std::string::npos) << written;
  // Resent- lines belong to a redirect only.
  EXPECT_LT(sender.Message().ExtraHeaders.IndexOfName("Resent-From"), 0);
  EXPECT_EQ(written.find("Resent-"), std::string::npos) << written;
  EXPECT_NE(written.find("Subject: Fwd: Quarterly report"), std::string::npos) << written;
  EXPECT_NE(written.find("To: "), std::string::npos);
  // The account's own address must not become the recipient, and the original's From line must not
  // carry over.
  EXPECT_EQ(written.find("To: me@example.org"), std::string::npos) << written;
  EXPECT_EQ(written.find("From: Ann Archer"), std::string::npos) << written;
}

TEST_F(RepliesTest, ListCommandsNeedASelectedRow) {
  SelectFolder(0, "IN");
  // With no current index, every command below runs with no row selected.
  ControlOf<QTreeView>(Window(), "messageList")->selectionModel()->clearCurrentIndex();
  for (QToolButton* button : {ControlOf<QToolButton>(Window(), "replyButton"),
                              ControlOf<QToolButton>(Window(), "forwardButton"),
                              ControlOf<QToolButton>(Window(), "redirectButton")}) {
    // The button is forced enabled so the click reaches the command itself. With no row selected,
    // it must open nothing and show no message.
    button->setEnabled(true);
    button->click();
  }
  EXPECT_EQ(OpenWindows(), 0);
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
}

TEST_F(RepliesTest, NoFreeSlotOpensNothing) {
  SelectMessage("IN", "A1");
  // Plain QWidgets, owned by unique_ptr, take every slot. The registry holds only raw pointers, so
  // ClearAll runs before taken goes out of scope and nothing still points at them once they are
  // destroyed.
  std::vector<std::unique_ptr<QWidget>> taken;
  for (int k = 0; k < kMessageWindowLimit; ++k) {
    taken.push_back(std::make_unique<QWidget>());
    Window().MessageWindowRegistry().Set(k, taken.back().get());
  }
  // Reply, opening and the spam report each find no free slot. The test expects one message from
  // each, three in all, and no window.
  ControlOf<QToolButton>(Window(), "replyButton")->click();
  Window().OnMessageListDoubleClicked();
  Window().OnReportSpamTriggered();
  EXPECT_EQ(dialogs_->Messages().size(), 3);
  EXPECT_EQ(OpenWindows(), 0);
  Window().MessageWindowRegistry().ClearAll();
}

// With the store's account second in the tree, the From box starts with its item.
class RepliesSecondAccountTest : public RepliesTest {
 protected:
  // Account 0 is named "home" and account 1 "work", so the store's "work" account sits second in
  // the tree. The real names and addresses stay as in the base Configure, so slot 1 is still "Me
  // Home".
  void Configure(SettingsStore& settings) override {
    RepliesTest::Configure(settings);
    settings.WriteString("MailUser/0/AccountName", "home");
    settings.WriteString("MailUser/1/AccountName", "work");
  }
};

TEST_F(RepliesSecondAccountTest, TheSelectedFoldersAccountAnswers) {
  SelectFolder(1, "IN");
  Window().FolderView().SelectRowAtPosition(0);
  ControlOf<QToolButton>(Window(), "replyButton")->click();
  MessageWindow* reply = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(ControlOf<QComboBox>(reply, "fromBox")->currentText(), "Me Home <me@home.example>");
}

TEST_F(RepliesTest, OpeningAnUnreadMessageMarksItRead) {
  SelectMessage("IN", "A1");
  // NewMail is set to 1 so the test can see opening the message bring it back to 0.
  Window().Settings().WriteInteger("MailUser/0/NewMail", 1);
  // In the record line, the read flag sits just before the subject between ";;;;;" separators.
  // Here it reads 0 before opening and 1 after.
  ASSERT_NE(RecordOf("A1").find(";;;;;0;;;;;Quarterly report"), std::string::npos);
  Window().OnMessageListDoubleClicked();

  EXPECT_NE(RecordOf("A1").find(";;;;;1;;;;;Quarterly report"), std::string::npos);
  EXPECT_EQ(SelectedText(mcRead), "1");
  // The default of 1 makes a missing key fail this check too.
  EXPECT_EQ(Window().Settings().ReadInteger("MailUser/0/NewMail", 1), 0);
  EXPECT_EQ(MainWindow::NodeImage(Window().AccountNode(0)), kImageIdle);

  MessageWindow* window = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // The window knows which stored message it shows through that message's base path.
  EXPECT_EQ(window->ComposeFields().ReplacedBase, Base("A1").toStdString());
  EXPECT_EQ(ControlOf<QComboBox>(window, "fromBox")->currentText(), "Ann Archer <ann@example.org>");
  EXPECT_EQ(ControlOf<QComboBox>(window, "toBox")->currentText(), "me@example.org");
  EXPECT_EQ(ControlOf<QLineEdit>(window, "subjectEdit")->text(), "Quarterly report");
  EXPECT_EQ(window->windowTitle(), "Mail - Quarterly report");
  EXPECT_EQ(ControlOf<QLabel>(window, "titleLabel")->text(), "Mail - Quarterly report");
  // The read-only body shows exactly the preview's text.
  EXPECT_EQ(ControlOf<QTextEdit>(window, "bodyEdit")->toPlainText(),
            ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText());
  EXPECT_TRUE(ControlOf<QTextEdit>(window, "bodyEdit")->isReadOnly());
  // A window for reading: Send off, Save on, the font size fixed, and the Reply button shown.
  EXPECT_FALSE(ControlOf<QPushButton>(window, "sendButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QPushButton>(window, "saveButton")->isEnabled());
  EXPECT_FALSE(ControlOf<QComboBox>(window, "FontSize")->isEnabled());
  EXPECT_FALSE(ControlOf<QPushButton>(window, "replyButton")->isHidden());
  EXPECT_FALSE(window->IsEdited());

  // The index is read after the first opening, which marked the message read. A second opening
  // must leave the file byte for byte the same, yet still open a second window, in slot 1.
  const QByteArray index = ReadFile(IndexPath());
  Window().OnMessageListDoubleClicked();  // a second opening changes nothing in the file
  EXPECT_EQ(ReadFile(IndexPath()), index);
  EXPECT_NE(MessageWindowInSlot(Window(), 1), nullptr);
}

TEST_F(RepliesTest, EightBitRecordTextReadsAsInTheList) {
  // A record whose subject and To were stored as Windows-1252 bytes.
  QByteArray index = ReadFile(IndexPath());
  // The test comment calls these bytes Windows-1252, in which \xFC, \xDF, \xF6 and \x80 are ü, ß,
  // ö and €. The expected subject is the same text in UTF-8, so the list and the window must both
  // read this record text as that code page.
  index.replace("0;;;;;Quarterly report",
                "0;;;;;Gr\xFC\xDF"
                "e aus K\xF6ln \x80");
  // The To field gets a name with ö the same way. The fields around it are part of the match, so
  // only A1's record changes.
  index.replace("EMPTY;;;;;me@example.org;;;;;28500000;;;;;0;;;;;3;",
                "EMPTY;;;;;J\xF6rg <me@example.org>;;;;;28500000;;;;;0;;;;;3;");
  QFile file(IndexPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(index);
  file.close();
  const QString subject = QString::fromUtf8(
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln \xE2\x82\xAC");

  SelectMessage("IN", "A1");
  EXPECT_EQ(SelectedText(mcSubject), subject);
  Window().OnMessageListDoubleClicked();
  MessageWindow* window = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ControlOf<QLineEdit>(window, "subjectEdit")->text(), subject);
  EXPECT_EQ(ControlOf<QComboBox>(window, "toBox")->currentText(),
            QString::fromUtf8("J\xC3\xB6rg <me@example.org>"));
}

// A message stored as the store writes mail of any charset now: UTF-8 body and record text,
// decoded display names, the date in the program's own form. The list, the preview, the
// message window and a reply show it right.
TEST_F(RepliesTest, MailInAnyScriptReadsRightEverywhere) {
  // The record's subject, sender and Reply-To are rewritten in UTF-8 from other scripts, with a
  // quoted name containing a comma. The date becomes "2024-03-04 09:15:00", yet the list must show
  // it as "3/4/2024 9:15:00 AM".
  QByteArray index = ReadFile(IndexPath());
  index.replace(
      "0;;;;;Quarterly report;;;;;3/4/2024 9:15:00 AM;;;;;Ann Archer <ann@example.org>;;;;;EMPTY",
      "0;;;;;Привет из Москвы;;;;;2024-03-04 09:15:00;;;;;"
      "\"Иван Петров\" <ivan@example.ru>;;;;;\"Jürgen, Hans\" <juergen@example.org>");
  QFile file(IndexPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(index);
  file.close();
  // The body file gets three CRLF lines in three scripts. The preview must show them ending in
  // plain "\n".
  QFile body(Base("A1") + ".msg");
  ASSERT_TRUE(body.open(QIODevice::WriteOnly | QIODevice::Truncate));
  body.write("Добрый день!\r\n邮件没有送达。\r\n안녕하세요.\r\n");
  body.close();

  SelectMessage("IN", "A1");
  EXPECT_EQ(SelectedText(mcSubject), "Привет из Москвы");
  EXPECT_EQ(SelectedText(mcWho), "\"Иван Петров\" <ivan@example.ru>");
  EXPECT_EQ(Window()
                .FolderView()
                .ListModel()
                .index(Window().FolderView().SelectedRow(), MessageColumnPosition(mcDate))
                .data()
                .toString(),
            "3/4/2024 9:15:00 AM");
  EXPECT_EQ(ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText(),
            "Добрый день!\n邮件没有送达。\n안녕하세요.\n");

  Window().OnMessageListDoubleClicked();
  MessageWindow* window = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ControlOf<QLineEdit>(window, "subjectEdit")->text(), "Привет из Москвы");
  EXPECT_TRUE(ControlOf<QTextEdit>(window, "bodyEdit")->toPlainText().contains("邮件没有送达。"));
  // The window is freed so the reply below takes slot 0 again.
  FreeMessageWindows(Window());

  // A reply goes to the Reply-To address under its decoded name.
  SelectMessage("IN", "A1");
  ControlOf<QToolButton>(Window(), "replyButton")->click();
  MessageWindow* reply = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(reply, nullptr);
  // The reply goes to the Reply-To entry, not the sender, and keeps the quotes around a name that
  // holds a comma.
  EXPECT_EQ(ControlOf<QComboBox>(reply, "toBox")->currentText(),
            "\"Jürgen, Hans\" <juergen@example.org>");
  EXPECT_EQ(ControlOf<QLineEdit>(reply, "subjectEdit")->text(), "Re: Привет из Москвы");
  EXPECT_TRUE(ControlOf<QTextEdit>(reply, "bodyEdit")->toPlainText().contains("> 안녕하세요."));
}

TEST_F(RepliesTest, ADoubleClickOnARowOpensItsMessage) {
  SelectMessage("IN", "A4");
  QTreeView* list = ControlOf<QTreeView>(Window(), "messageList");
  // The current row's cell is found so the clicks land on its centre, in viewport coordinates.
  const QRect cell = list->visualRect(list->currentIndex());
  ASSERT_TRUE(cell.isValid());
  // A double click comes after the press of its first click.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  MessageWindow* window = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ControlOf<QLineEdit>(window, "subjectEdit")->text(), "Lunch on Friday?");
}

// Ctrl+S in a window showing a received message sends nothing and leaves the message, its
// record and its files where they are.
TEST_F(RepliesTest, CtrlSInAReceivedMessageChangesNothing) {
  SelectMessage("IN", "A1");
  Window().OnMessageListDoubleClicked();
  MessageWindow* window = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(window, nullptr);
  // The index is read after opening, since opening marks the message read; only changes made by
  // Ctrl+S would show up against it.
  const QByteArray index = ReadFile(IndexPath());
  QTest::keyClick(ControlOf<QTextEdit>(window, "bodyEdit"), Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(window->SendJobRunning());
  // The status bar shows some text instead of staying silent.
  EXPECT_FALSE(ControlOf<QLabel>(window, "statusTextLabel")->text().isEmpty());
  EXPECT_EQ(ReadFile(IndexPath()), index);
  EXPECT_TRUE(QFileInfo::exists(Base("A1") + ".hdr"));
  // The same window stays in slot 0: Ctrl+S neither closes it nor replaces it.
  EXPECT_EQ(MessageWindowInSlot(Window(), 0), window);
}

TEST_F(RepliesTest, OpeningBySentOrSavedState) {
  // B1 and B2 are both in OUT. What differs is how each is stored, and the window's state follows
  // it.
  SelectMessage("OUT", "B1");
  Window().OnMessageListDoubleClicked();
  MessageWindow* sent = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(ControlOf<QTextEdit>(sent, "bodyEdit")->isReadOnly());
  EXPECT_FALSE(ControlOf<QPushButton>(sent, "sendButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QPushButton>(sent, "replyButton")->isHidden());
  EXPECT_TRUE(ControlOf<QPushButton>(sent, "redirectButton")->isHidden());
  EXPECT_EQ(ControlOf<QComboBox>(sent, "fromBox")->currentText(), "Me Work <me@example.org>");
  EXPECT_EQ(ControlOf<QComboBox>(sent, "toBox")->currentText(), "ann@example.org");

  SelectMessage("OUT", "B2");
  Window().OnMessageListDoubleClicked();
  // The draft takes slot 1 because the sent message's window still holds slot 0.
  MessageWindow* draft = MessageWindowInSlot(Window(), 1);
  ASSERT_NE(draft, nullptr);
  EXPECT_FALSE(ControlOf<QTextEdit>(draft, "bodyEdit")->isReadOnly());
  EXPECT_TRUE(ControlOf<QPushButton>(draft, "sendButton")->isEnabled());
  // In a draft, Save and Load are off while Send is on; a received message's window has Save on.
  EXPECT_FALSE(ControlOf<QPushButton>(draft, "saveButton")->isEnabled());
  EXPECT_FALSE(ControlOf<QPushButton>(draft, "loadButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QPushButton>(draft, "replyButton")->isHidden());
  EXPECT_EQ(ControlOf<QComboBox>(draft, "toBox")->currentText(),
            "dave@example.org, erin@example.org");
  EXPECT_EQ(ControlOf<QLineEdit>(draft, "subjectEdit")->text(), "Draft: plans");
  EXPECT_EQ(draft->ComposeFields().ReplacedBase, Base("B2").toStdString());
}

// A message opened for reading keeps its colours: both halves of "Select Font Color" are
// disabled, and the palette never opens over a received or sent message.
TEST_F(RepliesTest, ViewModeDisablesBothHalvesOfTheColourButton) {
  // The palette runner is replaced by a counter that returns red. Any opening of the palette would
  // raise palettes, and its colour could reach the body.
  int palettes = 0;
  SetPaletteRunner([&](QWidget*) {
    ++palettes;
    return QColor(Qt::red);
  });
  // Windows from earlier cases stay open, so OpenWindows() - 1 is the slot of the one just opened.
  for (const auto& [folder, tag] : {std::pair<QString, QString>{"IN", "A1"}, {"OUT", "B1"}}) {
    SelectMessage(folder, tag);
    Window().OnMessageListDoubleClicked();
    MessageWindow* window = MessageWindowInSlot(Window(), OpenWindows() - 1);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(ControlOf<QToolButton>(window, "fontColorButton")->isEnabled())
        << tag.toStdString();
    EXPECT_FALSE(ControlOf<QToolButton>(window, "fontColorDropButton")->isEnabled())
        << tag.toStdString();
    const QString html = ControlOf<QTextEdit>(window, "bodyEdit")->toHtml();
    // The disabled drop button gets both a real mouse click and click(); the body's HTML must be
    // the same after both.
    QTest::mouseClick(ControlOf<QToolButton>(window, "fontColorDropButton"), Qt::LeftButton);
    ControlOf<QToolButton>(window, "fontColorDropButton")->click();
    EXPECT_EQ(ControlOf<QTextEdit>(window, "bodyEdit")->toHtml(), html) << tag.toStdString();
  }
  // The runner is cleared before the count is checked.
  SetPaletteRunner(nullptr);
  EXPECT_EQ(palettes, 0);
}

// A message opened for reading is not spell-checked (its words, in whatever language the
// sender wrote, would be covered in red waves); a saved draft opens to be written and is.
TEST_F(RepliesTest, OnlyADraftIsSpellChecked) {
  // Counts the format ranges underlined as spelling errors across every block. Events are
  // processed first so the checker has had its turn.
  const auto underlined = [](QTextDocument* document) {
    QApplication::processEvents();
    int count = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        count += range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline;
      }
    }
    return count;
  };
  // The underline count is checked only when a system dictionary exists. Which document the
  // checker watches is checked in every case.
  const bool dictionary = !TLiveSpell::SystemDictionary().isEmpty();
  for (const auto& [folder, tag, checked] : {std::tuple<QString, QString, bool>{"IN", "A1", false},
                                             {"OUT", "B1", false},
                                             {"OUT", "B2", true}}) {
    SCOPED_TRACE(tag.toStdString());
    SelectMessage(folder, tag);
    Window().OnMessageListDoubleClicked();
    MessageWindow* window = MessageWindowInSlot(Window(), OpenWindows() - 1);
    ASSERT_NE(window, nullptr);
    QTextDocument* document = ControlOf<QTextEdit>(window, "bodyEdit")->document();
    // The body's document is the checker's document only for the draft.
    EXPECT_EQ(ControlOf<TLiveSpell>(window, "LiveSpell")->document() == document, checked);
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    // Two misspelt words are appended. With a dictionary, the draft must get at least two
    // underlines and the others fewer than two.
    end.insertText("\nThiss is a tesst");
    if (dictionary) {
      EXPECT_EQ(underlined(document) >= 2, checked);
    }
  }
}

// A subject and sender crafted as markup show as they came in the message window's title
// line, its title, its "From" field, and a forward's; a server reply in its status bar too.
TEST_F(RepliesTest, TextFromMailIsNeverReadAsMarkup) {
  // The untouched index is kept so that each hostile text starts from the same record.
  QByteArray original = ReadFile(IndexPath());
  for (const HostileText& hostile : HostileTexts()) {
    SCOPED_TRACE(hostile.what);
    FreeMessageWindows(Window());
    // Windows and the main window are dropped before the index is rewritten, so nothing from the
    // previous text stays open.
    window_.reset();
    QByteArray index = original;
    // The subject and the sender become the same hostile text.
    index.replace("Quarterly report", hostile.text.toUtf8());
    index.replace("Ann Archer <ann@example.org>", hostile.text.toUtf8());
    QFile file(IndexPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(index);
    file.close();

    SelectMessage("IN", "A1");
    Window().OnMessageListDoubleClicked();
    MessageWindow* view = MessageWindowInSlot(Window(), 0);
    ASSERT_NE(view, nullptr);
    // ShownText gives the label's visible text, which must be the raw text after "Mail - ", not
    // its rendering as markup.
    EXPECT_EQ(ShownText(*ControlOf<QLabel>(view, "titleLabel")), "Mail - " + hostile.text);
    EXPECT_EQ(view->windowTitle(), "Mail - " + hostile.text);
    EXPECT_EQ(ControlOf<QComboBox>(view, "fromBox")->currentText(), hostile.text);
    // A server reply is simulated by setting the status text directly.
    view->SetStatusText("-ERR " + hostile.text);
    EXPECT_EQ(ShownText(*ControlOf<QLabel>(view, "statusTextLabel")), "-ERR " + hostile.text);

    // The forward from the toolbar lands in slot 1 because the view holds slot 0.
    ControlOf<QToolButton>(Window(), "forwardButton")->click();
    MessageWindow* forward = MessageWindowInSlot(Window(), 1);
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(ShownText(*ControlOf<QLabel>(forward, "titleLabel")),
              "Send Mail - Fwd: " + hostile.text);
  }
}

TEST_F(RepliesTest, AnHtmlMessageOpensWithItsTextForm) {
  SelectMessage("IN", "A2");
  Window().OnMessageListDoubleClicked();
  MessageWindow* window = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(window, nullptr);
  // A2 is stored as HTML; the window shows its text form, which starts with "Spring offers".
  EXPECT_TRUE(ControlOf<QTextEdit>(window, "bodyEdit")->toPlainText().startsWith("Spring offers"));
}

TEST_F(RepliesTest, AFormattedDraftOpensFormatted) {
  // A formatted message of our own keeps its XHTML page as its body and has no text form.
  const std::string base = Base("E1").toStdString();
  // The body of a formatted message of our own is the XHTML page itself, and no .txt file is
  // written beside it.
  WriteLineFile(base + ".msg", {"<html><body><p><b>Bold plans</b> for Friday</p></body></html>"});
  WriteLineFile(base + ".hdr", {"Subject: Styled"});
  std::vector<std::string> lines = ReadLineFileOrThrow(IndexPath().toStdString());
  TIndexRecord record = torvane_test::SampleRecord(base);
  record.Folder = "OUT";
  record.MessageID = record.UIDL = record.InternalID = "HASHE1";
  record.Read = "4";
  record.Subject = "Styled";
  record.Date = "3/8/2024";
  record.SenderText = "Me <me@example.org>";
  record.ReplyTo = "EMPTY";
  record.To = "dave@example.org";
  record.UnixTime = "28500000";
  record.DeleteFromServer = "1";
  record.MessageType = "HTML";
  // The record is built from SampleRecord with the fields an OUT message of type HTML needs, then
  // appended to the index.
  lines.push_back(BuildRecordLine(record));
  WriteLineFile(IndexPath().toStdString(), lines);

  SelectMessage("OUT", "E1");
  Window().OnMessageListDoubleClicked();
  MessageWindow* draft = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(draft, nullptr);
  EXPECT_TRUE(draft->IsFormatted());
  EXPECT_EQ(ControlOf<QTextEdit>(draft, "bodyEdit")->toPlainText().simplified(),
            "Bold plans for Friday");
  // The <b> in the page must come through as real formatting, which shows as font-weight in the
  // editor's HTML.
  EXPECT_TRUE(ControlOf<QTextEdit>(draft, "bodyEdit")->toHtml().contains("font-weight"));
  EXPECT_FALSE(ControlOf<QTextEdit>(draft, "bodyEdit")->isReadOnly());
  EXPECT_EQ(draft->ComposeFields().Formatted, true);
}

// Without its text form an HTML message is shown as its page; with its body gone too,
// opening fails, and the window it was opening is not left behind.
TEST_F(RepliesTest, AMissingBodyLeavesNoWindowBehind) {
  // Both the text form and the page are removed, so nothing is left to show.
  ASSERT_TRUE(QFile::remove(Base("A2") + ".txt"));
  ASSERT_TRUE(QFile::remove(Base("A2") + ".htm"));
  SelectMessage("IN", "A2");
  // Opening throws. Afterwards no window may stay registered, and slot 0 must be free again.
  EXPECT_THROW(OpenStoredMessage(Window()), std::exception);
  EXPECT_EQ(OpenWindows(), 0);
  EXPECT_EQ(Window().MessageWindowRegistry().FirstFree(), 0);
}

TEST_F(RepliesTest, WindowButtonsAnswerTheOpenMessage) {
  SelectMessage("IN", "A1");
  Window().OnMessageListDoubleClicked();
  MessageWindow* source = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(source, nullptr);
  // The source text is kept to compare the redirect's body with it, and to check later that the
  // source window was not changed.
  const QString source_text = ControlOf<QTextEdit>(source, "bodyEdit")->toPlainText();

  ControlOf<QPushButton>(source, "replyButton")->click();
  MessageWindow* reply = MessageWindowInSlot(Window(), 1);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(ControlOf<QComboBox>(reply, "toBox")->currentText(), "Ann Archer <ann@example.org>");
  EXPECT_EQ(ControlOf<QComboBox>(reply, "fromBox")->currentText(), "me@example.org");
  EXPECT_EQ(ControlOf<QLineEdit>(reply, "subjectEdit")->text(), "Re: Quarterly report");
  EXPECT_TRUE(Lines(ControlOf<QTextEdit>(reply, "bodyEdit")).first().startsWith("> "));
  EXPECT_FALSE(reply->ComposeFields().ParseFromText);
  EXPECT_EQ(
      reply->ComposeFields().HeaderLines,
      std::vector<std::string>({"In-Reply-To: <a1@example.org>", "References: <a1@example.org>"}));

  ControlOf<QPushButton>(source, "forwardButton")->click();
  MessageWindow* forward = MessageWindowInSlot(Window(), 2);
  ASSERT_NE(forward, nullptr);
  EXPECT_EQ(ControlOf<QLineEdit>(forward, "subjectEdit")->text(), "Fwd: Quarterly report");
  EXPECT_TRUE(forward->ComposeFields().ExtraHeaderLines.empty());

  ControlOf<QPushButton>(source, "redirectButton")
      ->click();  // Redirect: no account address in the sender's text
  MessageWindow* redirect = MessageWindowInSlot(Window(), 3);
  ASSERT_NE(redirect, nullptr);
  EXPECT_EQ(ControlOf<QComboBox>(redirect, "fromBox")->currentText(),
            "Ann Archer <ann@example.org> (by way of Me Work <me@example.org>)");
  // From a window, ParseFromText stays false for a redirect, unlike a redirect from the list.
  EXPECT_FALSE(redirect->ComposeFields().ParseFromText);
  EXPECT_EQ(ControlOf<QTextEdit>(redirect, "bodyEdit")->toPlainText().simplified(),
            source_text.simplified());

  // The source window is left as it was.
  EXPECT_EQ(ControlOf<QTextEdit>(source, "bodyEdit")->toPlainText(), source_text);
  EXPECT_EQ(ControlOf<QLineEdit>(source, "subjectEdit")->text(), "Quarterly report");
}

TEST_F(RepliesTest, RedirectFromAWindowFindsTheAccountInItsFromText) {
  SelectMessage("OUT", "B2");
  Window().OnMessageListDoubleClicked();
  MessageWindow* source = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(source, nullptr);
  // The From text is edited to the Home account. The redirect from slot 0 finds that account in it
  // and names it on both sides of "by way of".
  ControlOf<QComboBox>(source, "fromBox")->setEditText("Me Home <me@home.example>");
  Window().RedirectMessage(0);
  MessageWindow* redirect = MessageWindowInSlot(Window(), 1);
  ASSERT_NE(redirect, nullptr);
  EXPECT_EQ(ControlOf<QComboBox>(redirect, "fromBox")->currentText(),
            "Me Home <me@home.example> (by way of Me Home <me@home.example>)");
  Window().ReplyToMessage(7);  // an empty slot: nothing
  EXPECT_EQ(OpenWindows(), 2);
}

// The spam report opens in a message window addressed to kSpamReportAddress, with the stored files
// of the selected message attached.
TEST_F(RepliesTest, SpamReportWindow) {
  SelectMessage("IN", "A1");
  Window().OnReportSpamTriggered();
  MessageWindow* report = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->isVisible());
  EXPECT_EQ(ControlOf<QComboBox>(report, "toBox")->currentText(), kSpamReportAddress);
  EXPECT_EQ(ControlOf<QLineEdit>(report, "subjectEdit")->text(), "Torvane Spam Reporting");
  // The attachments field lists the body and the header, joined by ';'.
  EXPECT_EQ(ControlOf<QLineEdit>(report, "attachmentsEdit")->text(),
            Base("A1") + ".msg;" + Base("A1") + ".hdr");
  EXPECT_EQ(ControlOf<QComboBox>(report, "fromBox")->currentText(), "Me Work <me@example.org>");
  const QString body = ControlOf<QTextEdit>(report, "bodyEdit")->toPlainText();
  EXPECT_TRUE(body.startsWith("The files attached to this message are the Body and the Header"));
  // The body ends with "Thank you", two blank lines and the account's real name.
  EXPECT_TRUE(body.endsWith("Thank you\n\n\nMe Work")) << body.toStdString();
  // While the report is open, the address book and answer buttons in the main window are disabled.
  for (QToolButton* button : {ControlOf<QToolButton>(Window(), "addressBookButton"),
                              ControlOf<QToolButton>(Window(), "replyButton"),
                              ControlOf<QToolButton>(Window(), "forwardButton"),
                              ControlOf<QToolButton>(Window(), "redirectButton")}) {
    EXPECT_FALSE(button->isEnabled());
  }
  // Closing the report enables them again and frees slot 0.
  report->close();
  EXPECT_TRUE(ControlOf<QToolButton>(Window(), "addressBookButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QToolButton>(Window(), "replyButton")->isEnabled());
  EXPECT_EQ(MessageWindowInSlot(Window(), 0), nullptr);
}

TEST_F(RepliesTest, SpamReportOnlyWithTheReportableBlacklist) {
  SelectMessage("IN", "A1");
  // With RBLType 0, no window opens and exactly one message is shown.
  Window().Settings().WriteInteger("RBLType", 0);
  Window().OnReportSpamTriggered();
  EXPECT_EQ(OpenWindows(), 0);
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  // With RBLType 2, no window opens either, and no further message is added to the one already
  // shown.
  Window().Settings().WriteInteger("RBLType", 2);
  Window().OnReportSpamTriggered();
  EXPECT_EQ(OpenWindows(), 0);
  EXPECT_EQ(dialogs_->Messages().size(), 1);
}

}  // namespace
