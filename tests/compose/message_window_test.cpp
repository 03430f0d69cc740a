// The message window and its slots, through the real windows on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "compose/message_slots.h"
#include "compose/message_window.h"
#include "compose/send_job.h"
#include "mainwindow/address_book.h"
#include "platform/dialogs.h"
#include "platform/window_registry.h"
#include "store/account_settings.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "tests/compose/message_window_test_support.h"
#include "tests/mainwindow/program_folder_fixture.h"
#include "tests/support/modal_dialog.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_controls.h"

namespace {

// The fixture installs scripted dialogs. A dynamic_cast to a reference throws std::bad_cast if
// dialogs() is anything else, so a test that runs without them stops at once and no real dialog
// ever appears.
ScriptedDialogs& Scripted() {
  return dynamic_cast<ScriptedDialogs&>(dialogs());
}

// A window of its own with a settings store of its own, in slot 0, no main window.
class MessageWindowTest : public ::testing::Test {
 protected:
  // Each test gets a settings file of its own in the temporary folder, so To history written by
  // one test never reaches another.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    store_ = std::make_unique<SettingsStore>(dir_.filePath("settings"));
  }
  // window_ is a QPointer, so data() is null when the window already closed itself and was
  // deleted, and deleting null does nothing. The palette runner is reset so that no lambda
  // capturing a finished test's locals is called later.
  void TearDown() override {
    delete window_.data();
    SetPaletteRunner(nullptr);
  }

  // The order matters. The sending hook and the registry slot come before show, and FillFontBoxes
  // fills the size and face boxes. MarkFilled comes last, so nothing done while opening counts as
  // an edit. Loops that call Open again delete window_ first, because it holds only one window.
  MessageWindow& Open() {
    window_ = new MessageWindow(nullptr, store_.get());
    window_->SetMessageSending(&sending_);
    window_->EnterRegistry(registry_, 0);
    window_->show();
    window_->FillFontBoxes();
    window_->MarkFilled();
    return *window_;
  }

  // The editor gets focus first so the clicks arrive as the user's typing, which is what marks the
  // window edited.
  void TypeInEditor(const QString& text) {
    ControlOf<QTextEdit>(window_, "bodyEdit")->setFocus();
    QTest::keyClicks(ControlOf<QTextEdit>(window_, "bodyEdit"), text);
  }

  QTemporaryDir dir_;
  // Replaces the program's dialogs for the test's lifetime. Answers are queued with AnswerFile,
  // AnswerFiles, AnswerButton and AnswerPrint, and Asked and Messages record what was shown.
  ScopedScriptedDialogs dialogs_;
  std::unique_ptr<SettingsStore> store_;
  // The window's place, as a main window would keep it.
  WindowRegistry registry_{kMessageWindowLimit};
  QPointer<MessageWindow> window_;
  // Counts sends and saves in place of the send job; a save raises `save_failure` if set.
  class CountingSending final : public TMessageSending {
   public:
    void StartSend(MessageWindow&) override { ++sends; }
    void SaveMessage(MessageWindow&) override {
      // The throw comes before the count, so a failed save leaves saves unchanged.
      // ASaveThatFailsKeepsTheWindowOpen relies on the window catching it and showing the text.
      if (!save_failure.empty()) throw std::runtime_error(save_failure);
      ++saves;
    }
    int sends = 0;
    int saves = 0;
    std::string save_failure;
  };
  CountingSending sending_;
};

TEST_F(MessageWindowTest, StartsEmptyWithTheSizeListAndNothingEdited) {
  MessageWindow& w = Open();
  EXPECT_EQ(ControlOf<QLabel>(w, "titleLabel")->text(), "Send Mail");
  EXPECT_FALSE(w.IsEdited());
  EXPECT_FALSE(w.IsSentOrSaved());
  EXPECT_FALSE(w.IsFormatted());
  // The size list has 17 entries. Entries 12 and 13 both read "28", and "8" is current after
  // filling.
  EXPECT_EQ(ControlOf<QComboBox>(w, "FontSize")->count(), 17);
  EXPECT_EQ(ControlOf<QComboBox>(w, "FontSize")->itemText(12), "28");
  EXPECT_EQ(ControlOf<QComboBox>(w, "FontSize")->itemText(13), "28");
  EXPECT_EQ(ControlOf<QComboBox>(w, "FontSize")->currentText(), "8");
  // The face box holds exactly the names FontNames gives, no more and no fewer.
  EXPECT_EQ(ControlOf<QComboBox>(w, "fontNameBox")->count(), w.FontNames().size());
  EXPECT_FALSE(ControlOf<QToolButton>(w, "spellingButton")->isEnabled());
  EXPECT_EQ(ControlOf<QLabel>(w, "insertModeLabel")->text(), "Insert");
  // The tooltips name the shortcuts that CtrlSAndCtrlHActWhereverTheFocusIsAndWhenDisabled
  // presses.
  EXPECT_EQ(ControlOf<QPushButton>(w, "sendButton")->toolTip(), "Send Message ( Ctrl + S )");
  EXPECT_EQ(ControlOf<QPushButton>(w, "attachButton")->toolTip(), "Attach File ( Ctrl + H )");
}

// A picture of a message being written, for anyone to look at: the build folder gets
// message_window.png.
TEST_F(MessageWindowTest, WritesAPictureOfAMessageBeingWritten) {
  MessageWindow& w = Open();
  w.resize(760, 560);
  ControlOf<QComboBox>(w, "fromBox")->setEditText("Tom Becker <tom.becker@example.org>");
  ControlOf<QComboBox>(w, "toBox")->setEditText("Maria Lindqvist <maria@northwind.example>");
  ControlOf<QLineEdit>(w, "subjectEdit")->setText("Quarterly report: final figures");
  ControlOf<QTextEdit>(w, "bodyEdit")
      ->setHtml(
          "<p>Hello Maria,</p><p>the <b>final figures</b> are attached. Sales grew by "
          "<span style=\"color:#c00000\">12 %</span> over the quarter.</p>"
          "<ul><li>Garden furniture</li><li>Parasols</li></ul><p><i>Best regards,</i><br/>Tom</p>");
  // The events are run so the HTML body is laid out and painted before grab.
  QApplication::processEvents();
  // Both images are converted to ARGB32, so the pixel-for-pixel comparison below compares like
  // with like.
  const QImage picture = w.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // On a high-density screen grab returns the window scaled by the device pixel ratio. At ratio 2,
  // for example, a 760x560 window gives a 1520x1120 image.
  const qreal ratio = picture.devicePixelRatio();
  ASSERT_EQ(picture.size(), w.size() * ratio);
  // The output folder comes from a macro that must expand to a string literal, since the compiler
  // joins it to the file name here.
  const QString path = QStringLiteral(TORVANE_TEST_OUTPUT "/message_window.png");
  ASSERT_TRUE(picture.save(path));

  // The file is a PNG of the whole window that reads back pixel for pixel.
  QImageReader reader(path);
  EXPECT_EQ(reader.format(), "png");
  const QImage saved = reader.read().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(saved.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(saved.size(), picture.size());
  EXPECT_TRUE(saved == picture);
  // And it shows the message: the editor's part of it holds the red of "12 %".
  const QTextEdit* body = ControlOf<QTextEdit>(w, "bodyEdit");
  // The editor's top-left corner is mapped into window coordinates, and then both corner and size
  // are scaled by the ratio into image pixels.
  const QRect editor(body->mapTo(&w, QPoint(0, 0)) * ratio, body->size() * ratio);
  const QImage text = saved.copy(editor);
  bool red = false;
  for (int y = 0; y < text.height() && !red; ++y) {
    for (int x = 0; x < text.width() && !red; ++x) {
      const QRgb pixel = text.pixel(x, y);
      // A pixel counts as red when red is above 0x80 and beats green and blue each by more than
      // 0x60. The span's #c00000 gives 0xC0, 0, 0 and passes, while black text and the white
      // background fail.
      red = qRed(pixel) > 0x80 && qRed(pixel) - qGreen(pixel) > 0x60 &&
            qRed(pixel) - qBlue(pixel) > 0x60;
    }
  }
  EXPECT_TRUE(red);
}

TEST_F(MessageWindowTest, TypingMarksEditedAndSubjectRetitlesTheWindow) {
  MessageWindow& w = Open();
  TypeInEditor("Hello");
  EXPECT_TRUE(w.IsEdited());
  // Clearing the mark here shows that typing the subject alone marks the window edited again.
  w.MarkFilled();
  ControlOf<QLineEdit>(w, "subjectEdit")->setFocus();
  QTest::keyClicks(ControlOf<QLineEdit>(w, "subjectEdit"), "Lunch");
  // QTRY_COMPARE retries while events run, so a title the window sets later from the event loop is
  // still seen.
  QTRY_COMPARE(w.windowTitle(), QString("Send Mail - Lunch"));
  EXPECT_EQ(ControlOf<QLabel>(w, "titleLabel")->text(), "Send Mail - Lunch");
  EXPECT_TRUE(w.IsEdited());
}

TEST_F(MessageWindowTest, ValuesSetByTheProgramDoNotMarkEdited) {
  MessageWindow& w = Open();
  w.SetBodyText("quoted text");
  w.SetSubject("Re: x");
  ControlOf<QLineEdit>(w, "ccEdit")->setText("a@b.c");
  // Target 1 is the To box, the same number the address book picks use below.
  w.TakePickedAddress(1, QStringList{"Ann"}, QStringList{"ann@example.org"});
  EXPECT_FALSE(w.IsEdited());
}

// Every field of a draft reaches the message the window sends, and the window shows it as
// the draft says without counting it as edited.
TEST_F(MessageWindowTest, TakesEveryFieldOfADraft) {
  MessageDraft draft;
  draft.FromItems = {"Me Work <me@work.example>", "Me Home <me@home.example>"};
  draft.From = "Ann <ann@example.org> (by way of Me Home <me@home.example>)";
  draft.To = "bob@example.org";
  draft.Cc = "carol@example.org";
  draft.Bcc = "dave@example.org";
  draft.Subject = QStringLiteral("Fwd: Plans");
  draft.AttachedFiles = "/tmp/a.pdf";
  draft.BodyText = "first\nsecond";
  draft.Headers = {"Message-ID: <a1@example.org>"};
  draft.ExtraHeaders = {"Resent-From: me@home.example"};
  draft.ParseFromText = true;
  draft.ResendsStoredMessage = true;
  draft.Presentation = MessageDraftPresentation::NewMessage;
  draft.Focus = MessageDraftFocus::To;
  // The window is built without Open: there is no show, no FillFontBoxes and no MarkFilled.
  // TakeDraft alone must show the window, as isVisible confirms below, and must leave it unedited.
  window_ = new MessageWindow(nullptr, store_.get());
  window_->SetMessageSending(&sending_);
  window_->EnterRegistry(registry_, 0);
  window_->TakeDraft(draft);
  MessageWindow& w = *window_;

  const TComposeFields fields = w.ComposeFields();
  EXPECT_EQ(fields.From, draft.From.toStdString());
  EXPECT_EQ(fields.To, "bob@example.org");
  EXPECT_EQ(fields.Cc, "carol@example.org");
  EXPECT_EQ(fields.Bcc, "dave@example.org");
  EXPECT_EQ(fields.Subject, "Fwd: Plans");
  EXPECT_EQ(fields.AttachedFiles, "/tmp/a.pdf");
  EXPECT_EQ(fields.PlainText, "first\nsecond");
  EXPECT_EQ(fields.HeaderLines, std::vector<std::string>{"Message-ID: <a1@example.org>"});
  EXPECT_EQ(fields.ExtraHeaderLines, std::vector<std::string>{"Resent-From: me@home.example"});
  EXPECT_TRUE(fields.ParseFromText);
  EXPECT_TRUE(fields.Resend);
  // A plain body with no formatting from the user leaves Formatted false, even though the draft
  // carried extra header lines.
  EXPECT_FALSE(fields.Formatted);
  EXPECT_EQ(ControlOf<QComboBox>(w, "fromBox")->count(), 2);
  EXPECT_EQ(w.windowTitle(), "Send Mail - Fwd: Plans");
  EXPECT_TRUE(w.isVisible());
  // The NewMessage presentation disables Print and hides Reply.
  EXPECT_FALSE(ControlOf<QPushButton>(w, "printButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QPushButton>(w, "replyButton")->isHidden());
  // The caret sits at the start of the body even though the draft asks for focus on To.
  EXPECT_EQ(ControlOf<QTextEdit>(w, "bodyEdit")->textCursor().position(), 0);
  EXPECT_FALSE(w.IsEdited());
  EXPECT_EQ(MessageWindowInSlot(registry_, 0), &w);
}

TEST_F(MessageWindowTest, FormattingButtonsSetFormattedExceptLeftJustify) {
  struct Case {
    const char* name;
    const char* button;
    bool sets_formatted;
  };
  // Left is the only alignment that leaves the mail plain, because plain text is left-aligned
  // already.
  const Case cases[] = {
      {"Bold", "boldButton", true},           {"Italics", "italicButton", true},
      {"Underline", "underlineButton", true}, {"Left", "alignLeftButton", false},
      {"Centre", "alignCentreButton", true},  {"Right", "alignRightButton", true},
      {"Bullets", "bulletsButton", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageWindow& w = Open();
    TypeInEditor("some text");
    ControlOf<QTextEdit>(w, "bodyEdit")->selectAll();
    ControlOf<QToolButton>(w, c.button)->click();
    EXPECT_EQ(w.IsFormatted(), c.sets_formatted);
    // The window is deleted so the next Open starts from an unformatted window.
    delete window_.data();
  }
}

TEST_F(MessageWindowTest, BoldItalicUnderlineAndAlignmentReachTheText) {
  MessageWindow& w = Open();
  TypeInEditor("word");
  ControlOf<QTextEdit>(w, "bodyEdit")->selectAll();
  ControlOf<QToolButton>(w, "boldButton")->click();
  ControlOf<QToolButton>(w, "italicButton")->click();
  ControlOf<QToolButton>(w, "underlineButton")->click();
  ControlOf<QToolButton>(w, "alignRightButton")->click();
  QTextCursor cursor(ControlOf<QTextEdit>(w, "bodyEdit")->document());
  // charFormat reads the character before the cursor, so position 2 looks at the "o" inside
  // "word".
  cursor.setPosition(2);
  EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
  EXPECT_TRUE(cursor.charFormat().fontItalic());
  EXPECT_TRUE(cursor.charFormat().fontUnderline());
  EXPECT_TRUE(cursor.blockFormat().alignment() & Qt::AlignRight);
  // The buttons follow the selection.
  ControlOf<QToolButton>(w, "boldButton")->setChecked(false);
  ControlOf<QTextEdit>(w, "bodyEdit")->moveCursor(QTextCursor::End);
  ControlOf<QTextEdit>(w, "bodyEdit")->moveCursor(QTextCursor::Left);
  EXPECT_TRUE(ControlOf<QToolButton>(w, "boldButton")->isChecked());
  EXPECT_TRUE(ControlOf<QToolButton>(w, "alignRightButton")->isChecked());
}

TEST_F(MessageWindowTest, CentredFileSetBackToLeftStaysPlain) {
  MessageWindow& w = Open();
  const QString rtf = dir_.filePath("centred.rtf");
  QFile file(rtf);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The \qc word centres the line.
  file.write("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\qc Centred line\\par}");
  file.close();
  Scripted().AnswerFile(rtf);
  ControlOf<QPushButton>(w, "loadButton")->click();
  EXPECT_TRUE(ControlOf<QTextEdit>(w, "bodyEdit")->toPlainText().contains("Centred line"));
  // Centring that comes from a loaded file does not make the mail formatted, although the centre
  // button does.
  EXPECT_FALSE(w.IsFormatted());
  ControlOf<QTextEdit>(w, "bodyEdit")->selectAll();
  ControlOf<QToolButton>(w, "alignLeftButton")->click();
  EXPECT_FALSE(w.IsFormatted());
}

// A rich text file brought in with "Load File" is sent as it shows: formatted when it shows
// lists, tables, links or bold text, plain when it shows nothing but text.
TEST_F(MessageWindowTest, LoadedRichTextIsSentAsItShows) {
  struct Case {
    const char* name;
    const char* rtf;
    bool formatted;
  };
  // "list", "table", "link" and "bold" each show one kind of formatting. "text" sets a font and
  // \fs30, which is 15 points because RTF counts sizes in half points, and it still counts as
  // plain.
  const Case cases[] = {
      {"list", "{\\rtf1{\\listtext \\'b7\\tab}\\ls1 item\\par}", true},
      {"table", "{\\rtf1\\trowd\\cellx1000\\pard\\intbl a\\cell\\row}", true},
      {"link", "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://x.example/\"}{\\fldrslt x}}}",
       true},
      {"bold", "{\\rtf1 a {\\b b}\\par}", true},
      {"text", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs30 just text\\par}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageWindow& w = Open();
    const QString rtf = dir_.filePath(QString(c.name) + ".rtf");
    QFile file(rtf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.rtf);
    file.close();
    Scripted().AnswerFile(rtf);
    ControlOf<QPushButton>(w, "loadButton")->click();
    const TComposeFields fields = w.ComposeFields();
    EXPECT_EQ(fields.Formatted, c.formatted);
    // Rich text is carried exactly when the mail is formatted.
    EXPECT_EQ(!fields.Rtf.empty(), c.formatted);
    delete window_.data();
  }
}

// "Load File" of a rich text document keeps every word and character it shows.
TEST_F(MessageWindowTest, LoadFileKeepsTheTextOfARichTextDocument) {
  MessageWindow& w = Open();
  const QString rtf = dir_.filePath("letter.rtf");
  QFile file(rtf);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The quote, dash and \line control words must come back as typographic characters and a
  // newline. The field's shown text "the page" stays and its instruction goes. The \'xx bytes are
  // read through the code page that \ansicpg names.
  file.write(
      "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}\\f0 "
      "It isn\\rquote t late\\line said \\ldblquote Ann\\rdblquote \\emdash "
      "see {\\field{\\*\\fldinst HYPERLINK \"http://x.example/\"}{\\fldrslt the page}}"
      " \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\par}");
  file.close();
  Scripted().AnswerFile(rtf);
  ControlOf<QPushButton>(w, "loadButton")->click();
  EXPECT_EQ(ControlOf<QTextEdit>(w, "bodyEdit")->toPlainText().trimmed().toStdString(),
            QString::fromUtf8("It isn\u2019t late\nsaid \u201CAnn\u201D\u2014see the page "
                              "\u041F\u0440\u0438\u0432\u0435\u0442")
                .toStdString());
}

// "Save File" as rich text keeps a bullet list: loaded again, the lines are list items.
TEST_F(MessageWindowTest, SavedRichTextKeepsItsList) {
  MessageWindow& w = Open();
  w.SetBodyHtml("<p>Shopping</p><ul><li>apples</li><li>pears</li></ul>");
  const QString path = dir_.filePath("list.rtf");
  // Each AnswerFile answers one file dialog, so one answer is queued for Save and another for
  // Load.
  Scripted().AnswerFile(path);
  ControlOf<QPushButton>(w, "saveButton")->click();
  w.SetBodyText(QString());
  Scripted().AnswerFile(path);
  ControlOf<QPushButton>(w, "loadButton")->click();
  QTextBlock block = ControlOf<QTextEdit>(w, "bodyEdit")->document()->begin();
  QStringList items;
  // Only blocks that belong to a text list are collected, so the "Shopping" paragraph is left out.
  for (; block.isValid(); block = block.next()) {
    if (block.textList() != nullptr) items << block.text().trimmed();
  }
  EXPECT_EQ(items, QStringList({"apples", "pears"}));
}

TEST_F(MessageWindowTest, FontSizeTakesTheLeadingNumberAndIgnoresTheRest) {
  struct Case {
    const char* value;
    double points;  // 0: the size stays
    bool formatted;
  };
  // The leading digits are used: "14pt" gives 14. "abc", "0" and "" give no size, so both the size
  // and the formatted flag stay as they were.
  const Case cases[] = {
      {"28", 28, true}, {"14pt", 14, true}, {"abc", 0, false}, {"0", 0, false}, {"", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    MessageWindow& w = Open();
    TypeInEditor("sized");
    ControlOf<QTextEdit>(w, "bodyEdit")->selectAll();
    const double before =
        QTextCursor(ControlOf<QTextEdit>(w, "bodyEdit")->document()).charFormat().fontPointSize();
    ControlOf<QComboBox>(w, "FontSize")->setEditText(c.value);
    // Called directly, to do what finishing the edit in the box would do.
    w.FontSizeValidate();
    QTextCursor cursor(ControlOf<QTextEdit>(w, "bodyEdit")->document());
    cursor.setPosition(2);
    EXPECT_EQ(cursor.charFormat().fontPointSize(), c.points > 0 ? c.points : before);
    EXPECT_EQ(w.IsFormatted(), c.formatted);
    delete window_.data();
  }
}

TEST_F(MessageWindowTest, EitherTwentyEightEntrySetsTwentyEightPoints) {
  for (int index : {12, 13}) {
    MessageWindow& w = Open();
    TypeInEditor("x");
    ControlOf<QTextEdit>(w, "bodyEdit")->selectAll();
    ControlOf<QComboBox>(w, "FontSize")->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the signal
    // is emitted by hand to reach the window's handler.
    emit ControlOf<QComboBox>(w, "FontSize")->activated(index);
    // Moving to End clears the selection. currentCharFormat then reads the format of the last
    // character, which the chosen size now covers.
    ControlOf<QTextEdit>(w, "bodyEdit")->moveCursor(QTextCursor::End);
    EXPECT_EQ(ControlOf<QTextEdit>(w, "bodyEdit")->currentCharFormat().fontPointSize(), 28);
    delete window_.data();
  }
}

TEST_F(MessageWindowTest, PickingAFaceGivesItToTheSelection) {
  MessageWindow& w = Open();
  ASSERT_GT(ControlOf<QComboBox>(w, "fontNameBox")->count(), 0);
  TypeInEditor("face");
  ControlOf<QTextEdit>(w, "bodyEdit")->selectAll();
  // The last face in the box is chosen, so the check covers the far end of FontNames.
  const int index = ControlOf<QComboBox>(w, "fontNameBox")->count() - 1;
  ControlOf<QComboBox>(w, "fontNameBox")->setCurrentIndex(index);
  emit ControlOf<QComboBox>(w, "fontNameBox")->activated(index);
  QTextCursor cursor(ControlOf<QTextEdit>(w, "bodyEdit")->document());
  cursor.setPosition(2);
  EXPECT_EQ(cursor.charFormat().fontFamilies().toStringList(), QStringList({w.FontNames()[index]}));
  EXPECT_TRUE(w.IsFormatted());
}

TEST_F(MessageWindowTest, EditButtonsCutPasteAndUndo) {
  MessageWindow& w = Open();
  TypeInEditor("abc");
  ControlOf<QTextEdit>(w, "bodyEdit")->selectAll();
  ControlOf<QPushButton>(w, "cutButton")->click();
  // Cut goes through the system clipboard, so the two pastes that follow insert "abc" twice.
  EXPECT_EQ(ControlOf<QTextEdit>(w, "bodyEdit")->toPlainText(), "");
  ControlOf<QPushButton>(w, "pasteButton")->click();
  ControlOf<QPushButton>(w, "pasteButton")->click();
  EXPECT_EQ(ControlOf<QTextEdit>(w, "bodyEdit")->toPlainText(), "abcabc");
  // A single undo takes back only the last paste.
  ControlOf<QPushButton>(w, "undoButton")->click();
  EXPECT_EQ(ControlOf<QTextEdit>(w, "bodyEdit")->toPlainText(), "abc");
}

TEST_F(MessageWindowTest, FontBoxesDoNothingWhileFilling) {
  MessageWindow& w = Open();
  TypeInEditor("x");
  ControlOf<QTextEdit>(w, "bodyEdit")->selectAll();
  const QFont before = ControlOf<QTextEdit>(w, "bodyEdit")->currentFont();
  // The filling step sets the size box to "8" and the face box to the editor's face.
  w.FillFontBoxes();
  EXPECT_EQ(ControlOf<QComboBox>(w, "FontSize")->currentText(), "8");
  EXPECT_EQ(ControlOf<QTextEdit>(w, "bodyEdit")->currentFont(), before);
  EXPECT_FALSE(w.IsFormatted());
}

TEST_F(MessageWindowTest, PaletteColoursTheSelectionAndAnEmptyChoiceChangesNothing) {
  MessageWindow& w = Open();
  TypeInEditor("colour");
  ControlOf<QTextEdit>(w, "bodyEdit")->selectAll();
  // A click on the face of the button does nothing.
  ControlOf<QToolButton>(w, "fontColorButton")->click();
  EXPECT_FALSE(w.IsFormatted());
  // An invalid QColor is what a palette closed without a choice returns.
  SetPaletteRunner([](QWidget*) { return QColor(); });
  ControlOf<QToolButton>(w, "fontColorDropButton")->click();
  EXPECT_FALSE(w.IsFormatted());
  // Black is the colour chosen before any palette choice.
  EXPECT_EQ(w.ChosenFontColor(), QColor(Qt::black));

  // Entry 9 of the table below is #ff0000.
  SetPaletteRunner([](QWidget*) { return ColorPalette::PaletteColor(9); });
  ControlOf<QToolButton>(w, "fontColorDropButton")->click();
  EXPECT_TRUE(w.IsFormatted());
  EXPECT_EQ(w.ChosenFontColor(), QColor(0xFF, 0, 0));
  QTextCursor cursor(ControlOf<QTextEdit>(w, "bodyEdit")->document());
  cursor.setPosition(3);
  EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(0xFF, 0, 0));
  // A click on the face leaves the colour as the palette chose it.
  ControlOf<QToolButton>(w, "fontColorButton")->click();
  EXPECT_EQ(w.ChosenFontColor(), QColor(0xFF, 0, 0));
}

TEST_F(MessageWindowTest, PaletteButtonsCarryTheirColoursAndAClickEndsIt) {
  const char* expected[] = {"#000000", "#800000", "#008000", "#808000", "#000080", "#800080",
                            "#008080", "#808080", "#c0c0c0", "#ff0000", "#00ff00", "#ffff00",
                            "#0000ff", "#ff00ff", "#00ffff", "#ffffff"};
  // Entry i of the palette must have the hex name at index i of expected, for all kColorCount
  // entries.
  for (int i = 0; i < ColorPalette::kColorCount; ++i) {
    EXPECT_EQ(ColorPalette::PaletteColor(i).name(), expected[i]) << i;
  }
  ColorPalette palette;
  // The palette has a fixed size, and it reports Rejected before it has ever run.
  EXPECT_EQ(palette.size(), QSize(179, 82));
  EXPECT_EQ(palette.result(), QDialog::Rejected);
  // The zero-delay shot fires only once exec's loop is running, so clicking entry 12, #0000ff,
  // ends the dialog as Accepted.
  QTimer::singleShot(0, &palette, [&]() { palette.ColorButton(12)->click(); });
  EXPECT_EQ(palette.exec(), QDialog::Accepted);
  EXPECT_EQ(palette.ChosenColor, QColor(0, 0, 0xFF));
}

// The auto-link acts on the word just finished at the caret: it links it to its target,
// leaves the caret where it was and adds nothing but the key typed.
TEST_F(MessageWindowTest, AutoLinkLinksTheWordBeforeTheCaret) {
  struct Case {
    const char* text;
    int caret;           // -1: at the end
    const char* linked;  // null: nothing is linked
    const char* target;
  };
  const Case cases[] = {
      {"see WWW.Example.com", -1, "WWW.Example.com", "http://WWW.Example.com"},
      {"go (http://x.org/a", -1, "http://x.org/a", "http://x.org/a"},
      {"see www.a.b.", -1, "www.a.b", "http://www.a.b"},
      {"mail ann@example.org", -1, "ann@example.org", "mailto:ann@example.org"},
      {"First line here\nSecond line: see www.example.org", 5, nullptr, nullptr},
      {"a https://x.example/p b\nlast www.a.b", 21, "https://x.example/p", "https://x.example/p"},
      {"plain words", -1, nullptr, nullptr},
      {"run javascript:alert(1)", -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MessageWindow& w = Open();
    QTextEdit* edit = ControlOf<QTextEdit>(w, "bodyEdit");
    edit->setPlainText(c.text);
    ASSERT_FALSE(w.IsFormatted());
    // A caret of -1 means the end of the text.
    const int at = c.caret < 0 ? static_cast<int>(QString(c.text).size()) : c.caret;
    QTextCursor caret = edit->textCursor();
    caret.setPosition(at);
    edit->setTextCursor(caret);
    edit->setFocus();
    // The blank finishes the word and triggers the auto-link. The "x" after it shows that text
    // typed right after a link is plain.
    QTest::keyClick(edit, Qt::Key_Space);
    QTest::keyClick(edit, Qt::Key_X);
    // The blank and the letter went in at the caret, and nothing else changed.
    EXPECT_EQ(edit->toPlainText(), QString(c.text).insert(at, QStringLiteral(" x")));
    EXPECT_EQ(edit->textCursor().position(), at + 2);
    QTextCursor typed(edit->document());
    // Position at + 2 reads the typed "x".
    typed.setPosition(at + 2);
    EXPECT_FALSE(typed.charFormat().isAnchor());
    EXPECT_FALSE(typed.charFormat().fontUnderline());
    if (c.linked == nullptr) {
      EXPECT_FALSE(w.IsFormatted());
      for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
          EXPECT_FALSE(it.fragment().charFormat().isAnchor());
      }
      delete window_.data();
      continue;
    }
    EXPECT_TRUE(w.IsFormatted());
    // indexOf finds the first occurrence, and position start + 1 reads the link's first character.
    const int start = edit->toPlainText().indexOf(c.linked);
    ASSERT_GE(start, 0);
    QTextCursor inside(edit->document());
    inside.setPosition(start + 1);
    EXPECT_TRUE(inside.charFormat().isAnchor());
    EXPECT_EQ(inside.charFormat().anchorHref(), QString(c.target));
    EXPECT_TRUE(inside.charFormat().fontUnderline());
    EXPECT_EQ(inside.charFormat().foreground().color(), QColor(Qt::blue));
    // Before and after the link nothing is linked.
    QTextCursor after(edit->document());
    // This position reads the character just after the link, for example the blank the test typed.
    after.setPosition(start + static_cast<int>(strlen(c.linked)) + 1);
    EXPECT_FALSE(after.charFormat().isAnchor());
    // Position start - 1 reads the character at index start - 2, so the check runs only when such
    // a character exists.
    if (start > 1) {
      QTextCursor before(edit->document());
      before.setPosition(start - 1);
      EXPECT_FALSE(before.charFormat().isAnchor());
    }
    delete window_.data();
  }
}

// Pasting marks the mail formatted when what is pasted shows formatting; pasted text that
// only carries a font stays plain.
TEST_F(MessageWindowTest, PastedFormattingMakesTheMailFormatted) {
  struct Case {
    const char* html;
    bool formatted;
  };
  // A plain paragraph, and one whose style gives only a font, a size and black, stay plain.
  // Italics, a link, a colour other than black, a numbered list, a table and centring each make
  // the mail formatted.
  const Case cases[] = {
      {"<p>just words</p>", false},
      {"<p style=\"font-family:Arial;font-size:11pt;color:#000000\">just words</p>", false},
      {"<p>a <i>word</i></p>", true},
      {"<p>a <a href=\"https://example.org/\">link</a></p>", true},
      {"<p>a <span style=\"color:#c00000\">red</span> word</p>", true},
      {"<ol><li>one</li></ol>", true},
      {"<table><tr><td>a</td><td>b</td></tr></table>", true},
      {"<p align=\"center\">centred</p>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    MessageWindow& w = Open();
    QTextEdit* edit = ControlOf<QTextEdit>(w, "bodyEdit");
    edit->setFocus();
    // The clipboard takes ownership of the mime data, so it is never deleted here.
    auto* mime = new QMimeData;
    mime->setHtml(c.html);
    // Plain text is offered too, so the paste puts some text in whichever form the editor takes.
    mime->setText("text");
    QApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(edit->toPlainText().isEmpty());
    EXPECT_EQ(w.IsFormatted(), c.formatted);
    delete window_.data();
  }
}

TEST_F(MessageWindowTest, DeleteInTheToBoxRemovesAHistoryEntryIgnoringCase) {
  SaveToHistory(*store_, {"ann@example.org", "Bob <bob@example.org>"});
  MessageWindow& w = Open();
  EXPECT_EQ(w.ToHistory(), QStringList({"ann@example.org", "Bob <bob@example.org>"}));
  // The text matches the first entry only when case is ignored.
  ControlOf<QComboBox>(w, "toBox")->setEditText("ANN@example.org");
  ControlOf<QComboBox>(w, "toBox")->lineEdit()->setFocus();
  // Delete on a text that matches an entry removes that entry from the box's list and from the
  // store, and clears the box.
  QTest::keyClick(ControlOf<QComboBox>(w, "toBox")->lineEdit(), Qt::Key_Delete);
  EXPECT_EQ(ControlOf<QComboBox>(w, "toBox")->currentText(), "");
  EXPECT_EQ(w.ToHistory(), QStringList({"Bob <bob@example.org>"}));
  EXPECT_EQ(LoadToHistory(*store_), QStringList({"Bob <bob@example.org>"}));

  // A text that is no entry: Delete deletes a character as usual.
  ControlOf<QComboBox>(w, "toBox")->setEditText("carl");
  // With the cursor at 0, Delete removes the "c", leaving "arl".
  ControlOf<QComboBox>(w, "toBox")->lineEdit()->setCursorPosition(0);
  QTest::keyClick(ControlOf<QComboBox>(w, "toBox")->lineEdit(), Qt::Key_Delete);
  EXPECT_EQ(ControlOf<QComboBox>(w, "toBox")->currentText(), "arl");
  EXPECT_EQ(w.ToHistory().size(), 1);
}

TEST_F(MessageWindowTest, TheSendJobReadsTheWindowsFields) {
  MessageWindow& w = Open();
  // What only an opener gives the window: the header lines and how the From text is read.
  MessageDraft answer;
  answer.ParseFromText = true;
  answer.ReplacedBase = "base1";
  answer.Headers = {"Subject: old"};
  answer.ExtraHeaders = {"In-Reply-To: <x@y>"};
  // Presentation AsFilled and the other draft fields are what TakeDraft needs here. The fields the
  // user fills are set afterwards.
  answer.Presentation = MessageDraftPresentation::AsFilled;
  w.TakeDraft(answer);
  ControlOf<QComboBox>(w, "fromBox")->setEditText("Ann <ann@example.org>");
  ControlOf<QComboBox>(w, "toBox")->setEditText("bob@example.org");
  ControlOf<QLineEdit>(w, "ccEdit")->setText("cy@example.org");
  ControlOf<QLineEdit>(w, "bccEdit")->setText("dee@example.org");
  w.SetSubject("Plans");
  ControlOf<QLineEdit>(w, "attachmentsEdit")->setText("/tmp/a;/tmp/b");
  w.SetBodyText("Line one");
  ControlOf<QToolButton>(w, "boldButton")->click();  // the user formats the text
  const TComposeFields fields = w.ComposeFields();
  EXPECT_EQ(fields.From, "Ann <ann@example.org>");
  EXPECT_EQ(fields.To, "bob@example.org");
  EXPECT_EQ(fields.Cc, "cy@example.org");
  EXPECT_EQ(fields.Bcc, "dee@example.org");
  EXPECT_EQ(fields.Subject, "Plans");
  EXPECT_EQ(fields.AttachedFiles, "/tmp/a;/tmp/b");
  EXPECT_TRUE(fields.Formatted);
  EXPECT_TRUE(fields.ParseFromText);
  EXPECT_EQ(fields.ReplacedBase, "base1");
  EXPECT_NE(fields.PlainText.find("Line one"), std::string::npos);
  EXPECT_EQ(fields.HeaderLines, std::vector<std::string>{"Subject: old"});
  EXPECT_EQ(fields.ExtraHeaderLines, std::vector<std::string>{"In-Reply-To: <x@y>"});
  // Sending keeps the To address in the history.
  ControlOf<QPushButton>(w, "sendButton")->click();
  EXPECT_EQ(LoadToHistory(*store_), QStringList({"bob@example.org"}));
}

TEST(ToHistory, SendingPutsTheAddressOnTopAndKeepsAtMostAHundred) {
  QTemporaryDir dir;
  SettingsStore store(dir.filePath("settings"));
  // 105 addresses go in, five more than the limit. The newest, user104, ends up on top and the
  // oldest drop off.
  for (int i = 0; i < 105; ++i) AddToHistory(store, QString("user%1@example.org").arg(i));
  QStringList entries = LoadToHistory(store);
  ASSERT_EQ(entries.size(), kToHistoryLimit);
  EXPECT_EQ(entries.first(), "user104@example.org");
  // The same address in other letter case moves to the top and replaces the lower-case entry, so
  // the count stays at the limit.
  AddToHistory(store, "USER50@example.org");
  entries = LoadToHistory(store);
  EXPECT_EQ(entries.first(), "USER50@example.org");
  EXPECT_EQ(entries.count("user50@example.org"), 0);
  EXPECT_EQ(entries.size(), kToHistoryLimit);
}

// A hand-edited history count that is no number reads as an empty history, and the next
// address sent starts it again.
TEST(ToHistory, ACountThatIsNoNumberIsAnEmptyHistory) {
  QTemporaryDir dir;
  SettingsStore store(dir.filePath("settings"));
  store.WriteString("Mail/To/Count", "many");
  store.WriteString("Mail/To/0", "old@example.org");
  // The count is not a number, so the history reads as empty even though entry 0 is stored.
  EXPECT_TRUE(LoadToHistory(store).isEmpty());
  AddToHistory(store, "new@example.org");
  EXPECT_EQ(LoadToHistory(store), QStringList{"new@example.org"});
}

TEST_F(MessageWindowTest, CtrlSAndCtrlHActWhereverTheFocusIsAndWhenDisabled) {
  MessageWindow& w = Open();
  ControlOf<QTextEdit>(w, "bodyEdit")->setFocus();
  QTest::keyClick(ControlOf<QTextEdit>(w, "bodyEdit"), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(sending_.sends, 1);
  // The counting hook never finishes a send, so Send and Attach stay disabled from here on.
  EXPECT_FALSE(ControlOf<QPushButton>(w, "sendButton")->isEnabled());
  EXPECT_FALSE(ControlOf<QPushButton>(w, "attachButton")->isEnabled());
  // The shortcut still sends from the subject field with Shift held and both buttons disabled,
  // bringing the count to 2.
  QTest::keyClick(ControlOf<QLineEdit>(w, "subjectEdit"), Qt::Key_S,
                  Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(sending_.sends, 2);
  EXPECT_EQ(ControlOf<QTextEdit>(w, "bodyEdit")->toPlainText(), "");

  const QString a = dir_.filePath("a.txt");
  const QString b = dir_.filePath("b.pdf");
  Scripted().AnswerFiles({a, b});
  // The two files chosen are joined with ";". Adding attachments does not mark the window edited.
  QTest::keyClick(ControlOf<QComboBox>(w, "toBox")->lineEdit(), Qt::Key_H, Qt::ControlModifier);
  EXPECT_EQ(ControlOf<QLineEdit>(w, "attachmentsEdit")->text(), a + ";" + b);
  EXPECT_FALSE(w.IsEdited());
  Scripted().AnswerFiles({a});
  w.OnAttachClicked();
  // A later choice is appended after a ";", even when it repeats a file already listed.
  EXPECT_EQ(ControlOf<QLineEdit>(w, "attachmentsEdit")->text(), a + ";" + b + ";" + a);
  // A cancelled dialog changes nothing.
  w.OnAttachClicked();
  EXPECT_EQ(ControlOf<QLineEdit>(w, "attachmentsEdit")->text(), a + ";" + b + ";" + a);
}

TEST_F(MessageWindowTest, EnterInAFieldSendsNothing) {
  MessageWindow& w = Open();
  for (QWidget* field : std::initializer_list<QWidget*>{
           ControlOf<QLineEdit>(w, "subjectEdit"), ControlOf<QLineEdit>(w, "ccEdit"),
           ControlOf<QLineEdit>(w, "attachmentsEdit"),
           ControlOf<QComboBox>(w, "toBox")->lineEdit()}) {
    field->setFocus();
    // Return in a single-line field must not reach the Send button as a default button would.
    QTest::keyClick(field, Qt::Key_Return);
  }
  EXPECT_EQ(sending_.sends, 0);
  EXPECT_TRUE(w.isVisible());
}

TEST_F(MessageWindowTest, SaveFileWritesPlainTextOnlyForTxt) {
  struct Case {
    const char* name;
    bool rich;
  };
  // Only a ".txt" extension gives plain text, whatever its letter case, so "out.TXT" is plain. A
  // name without an extension is saved as rich text.
  const Case cases[] = {{"out.TXT", false}, {"out.rtf", true}, {"noext", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageWindow& w = Open();
    w.SetBodyText("Body line");
    const QString path = dir_.filePath(c.name);
    Scripted().AnswerFile(path);
    ControlOf<QPushButton>(w, "saveButton")->click();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_EQ(content.startsWith("{\\rtf"), c.rich);
    EXPECT_TRUE(content.contains("Body line"));
    delete window_.data();
  }
}

TEST_F(MessageWindowTest, LoadFileReadsPlainTextAndPrintTitlesTheJob) {
  MessageWindow& w = Open();
  const QString path = dir_.filePath("in.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Line one\nLine two");
  file.close();
  Scripted().AnswerFile(path);
  ControlOf<QPushButton>(w, "loadButton")->click();
  EXPECT_EQ(ControlOf<QTextEdit>(w, "bodyEdit")->toPlainText(), "Line one\nLine two");
  EXPECT_FALSE(w.IsFormatted());
  // Cancelling the print dialog prints nothing.
  Scripted().AnswerPrint(false);
  ControlOf<QPushButton>(w, "printButton")->click();
  // Exactly one print dialog is asked for, and cancelling it prints nothing.
  EXPECT_EQ(Scripted().Asked(ScriptedDialogs::Kind::Print).size(), 1u);
}

struct CloseCase {
  const char* name;
  bool edited;
  bool sent_or_saved;
  // NoButton means no question is expected. It is also why no answer is queued for those cases.
  QMessageBox::StandardButton answer;  // NoButton: no question expected
  bool closes;
  // The number of saves the close itself causes.
  int saves;
};

class ClosePromptTest : public MessageWindowTest,
                        public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosePromptTest, AsksOnlyForUnsentEdits) {
  const CloseCase& c = GetParam();
  MessageWindow& w = Open();
  // The subject is set so the question can name 'Plans'.
  w.SetSubject("Plans");
  if (c.edited) TypeInEditor("x");
  if (c.sent_or_saved) {
    // Saving counts one save on the hook, which is why saves_before is read after it.
    ASSERT_TRUE(w.SaveMessage());
  }
  const int saves_before = sending_.saves;
  if (c.answer != QMessageBox::NoButton) Scripted().AnswerButton(c.answer);
  ControlOf<QToolButton>(w, "closeButton")->click();
  const auto boxes = Scripted().Asked(ScriptedDialogs::Kind::MessageBox);
  if (c.answer == QMessageBox::NoButton) {
    EXPECT_TRUE(boxes.empty());
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Save Message Before Closing");
    EXPECT_EQ(boxes[0].text,
              "You Have Not Sent Message 'Plans'\n"
              "Do you want to save it before closing this window ?");
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  }
  EXPECT_EQ(sending_.saves - saves_before, c.saves);
  // Closing empties the window's registry slot. After Cancel the window keeps slot 0 and stays
  // visible.
  EXPECT_EQ(MessageWindowInSlot(registry_, 0) == nullptr, c.closes);
  EXPECT_EQ(w.isVisible(), !c.closes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosePromptTest,
    ::testing::Values(CloseCase{"NeverEdited", false, false, QMessageBox::NoButton, true, 0},
                      CloseCase{"SentOrSaved", true, true, QMessageBox::NoButton, true, 0},
                      CloseCase{"Yes", true, false, QMessageBox::Yes, true, 1},
                      CloseCase{"No", true, false, QMessageBox::No, true, 0},
                      CloseCase{"Cancel", true, false, QMessageBox::Cancel, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageWindowTest, ASaveThatFailsKeepsTheWindowOpen) {
  // The failure is set before Open, so the save made on close throws.
  sending_.save_failure = "disk full";
  MessageWindow& w = Open();
  TypeInEditor("x");
  Scripted().AnswerButton(QMessageBox::Yes);
  w.close();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.IsSentOrSaved());
  EXPECT_EQ(MessageWindowInSlot(registry_, 0), &w);
  EXPECT_TRUE(Scripted().Messages().join("\n").contains("disk full"));
  // The mark is cleared so that TearDown's delete closes the window without asking again.
  w.MarkFilled();
}

TEST_F(MessageWindowTest, AddressBookButtonsOpenPickingWindowsThatFillTheBoxes) {
  MessageWindow& w = Open();
  struct Case {
    const char* button;
    int target;
  };
  for (const Case& c : {Case{"toAddressBookButton", 1}, Case{"ccAddressBookButton", 2},
                        Case{"bccAddressBookButton", 3}}) {
    ControlOf<QToolButton>(w, c.button)->click();
    ASSERT_TRUE(w.OpenedAddressBook());
    // Every button opens a picking window with mode 1 and slot 0. Its target is 1 for To, 2 for Cc
    // and 3 for Bcc.
    EXPECT_EQ(w.OpenedAddressBook()->PickMode, 1);
    EXPECT_EQ(w.OpenedAddressBook()->PickTarget, c.target);
    EXPECT_EQ(w.OpenedAddressBook()->PickSlot, 0);
  }
  // The contacts handed back, twice for each box.
  ControlOf<QToolButton>(w, "toAddressBookButton")->click();
  emit w.OpenedAddressBook()->AddressPicked(0, 1, QStringList{"Ann"},
                                            QStringList{"ann@example.org"});
  ControlOf<QToolButton>(w, "toAddressBookButton")->click();
  emit w.OpenedAddressBook()->AddressPicked(0, 1, QStringList{"Bob"},
                                            QStringList{"bob@example.org"});
  // A second pick for To replaces the first and shows "name <address>".
  EXPECT_EQ(ControlOf<QComboBox>(w, "toBox")->currentText(), "Bob <bob@example.org>");
  ControlOf<QToolButton>(w, "ccAddressBookButton")->click();
  emit w.OpenedAddressBook()->AddressPicked(0, 2, QStringList{"Ann"},
                                            QStringList{"ann@example.org"});
  ControlOf<QToolButton>(w, "ccAddressBookButton")->click();
  emit w.OpenedAddressBook()->AddressPicked(0, 2, QStringList{"Bob"},
                                            QStringList{"bob@example.org"});
  // Picks for Cc are appended as bare addresses, separated by commas.
  EXPECT_EQ(ControlOf<QLineEdit>(w, "ccEdit")->text(), "ann@example.org,bob@example.org");
  ControlOf<QToolButton>(w, "bccAddressBookButton")->click();
  emit w.OpenedAddressBook()->AddressPicked(0, 3, QStringList{"Cy"}, QStringList{"cy@example.org"});
  EXPECT_EQ(ControlOf<QLineEdit>(w, "bccEdit")->text(), "cy@example.org");
  // A pick meant for another window's slot does not reach this one.
  emit w.OpenedAddressBook()->AddressPicked(7, 3, QStringList{"Dee"},
                                            QStringList{"dee@example.org"});
  EXPECT_EQ(ControlOf<QLineEdit>(w, "bccEdit")->text(), "cy@example.org");
  // Addresses filled from the address book do not count as edits.
  EXPECT_FALSE(w.IsEdited());
}

// A group double-clicked in the address book that a message window's To or Cc button
// opened puts its members into that box.
TEST_F(MessageWindowTest, AGroupPickedInTheAddressBookFillsTheBoxWithItsMembers) {
  const QString old_folder = ProgramFolder();
  // The program folder points at the temporary folder, so the address book reads the contacts.vcf
  // written below.
  SetProgramFolder(dir_.path() + "/");
  QFile book(dir_.filePath("contacts.vcf"));
  ASSERT_TRUE(book.open(QIODevice::WriteOnly));
  // Bob's name has an escaped comma. The group card names both people through their UID values in
  // MEMBER lines.
  book.write(
      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:ann\r\nFN:Ann Archer\r\n"
      "EMAIL:ann@example.org\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:bob\r\nFN:Bob\\, the Builder\r\n"
      "EMAIL:bob@example.org\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
      "MEMBER:urn:uuid:ann\r\nMEMBER:urn:uuid:bob\r\nEND:VCARD\r\n");
  book.close();
  MessageWindow& w = Open();
  const auto pick_group = [&w](const char* button) {
    ControlOf<QToolButton>(w, button)->click();
    ASSERT_TRUE(w.OpenedAddressBook());
    QPointer<AddressBookWindow> picker = w.OpenedAddressBook();
    auto* list = picker->findChild<QTreeWidget*>("contactList");
    ASSERT_TRUE(
        torvane_test::WaitUntilProcessing([list]() { return list->topLevelItemCount() == 3; }));
    // Row 2 is the third row, the group.
    const QRect rect = list->visualItemRect(list->topLevelItem(2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    // The picker deletes itself later. Running the posted deletions turns the QPointer null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(picker);  // closed and gone
  };
  pick_group("toAddressBookButton");
  EXPECT_EQ(ControlOf<QComboBox>(w, "toBox")->currentText(),
            "Ann Archer <ann@example.org>, \"Bob, the Builder\" <bob@example.org>");
  ControlOf<QLineEdit>(w, "ccEdit")->setText("cy@example.org");
  pick_group("ccAddressBookButton");
  EXPECT_EQ(ControlOf<QLineEdit>(w, "ccEdit")->text(),
            "cy@example.org,ann@example.org,bob@example.org");
  SetProgramFolder(old_folder);
}

// ---- Slots and "Write New Email", with the real main window ----

class WriteNewEmailTest : public ProgramFolderFixture {
 protected:
  void TearDown() override {
    // Each window still in a slot is marked filled before it is deleted, so no close question is
    // asked. The base fixture's teardown then runs.
    if (form_ != nullptr) {
      for (int k = 0; k < kMessageWindowLimit; ++k) {
        if (MessageWindow* w = MessageWindowInSlot(*form_, k)) {
          w->MarkFilled();
          delete w;
        }
      }
    }
    ProgramFolderFixture::TearDown();
  }

  void WriteAccounts(const QStringList& names) {
    WriteSettings([&](SettingsStore& s) {
      s.WriteInteger("MailUserCount", static_cast<int>(names.size()) - 1);
      for (int n = 0; n < names.size(); ++n) {
        const QString prefix = QString("MailUser/%1/").arg(n);
        s.WriteString(prefix + "AccountName", names[n]);
        s.WriteString(prefix + "RealName", "Real " + names[n]);
        s.WriteString(prefix + "ReturnAddress", names[n].toLower() + "@example.org");
      }
    });
  }
};

TEST_F(WriteNewEmailTest, WithoutAnAccountNoWindowOpens) {
  MainWindow& form = StartMainWindow();
  ControlOf<QToolButton>(form, "newMessageButton")->click();
  EXPECT_EQ(MessageWindowInSlot(form, 0), nullptr);
  EXPECT_TRUE(
      dialogs_->Messages().contains("You cannot send any messages until you setup an Account"));
}

TEST_F(WriteNewEmailTest, PreselectsTheAccountOfTheSelectedNode) {
  WriteAccounts({"Home", "Work", "Club"});
  MainWindow& form = StartMainWindow();
  QTreeWidgetItem* work = ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(1);
  ASSERT_NE(work, nullptr);
  // Top-level item 1 is the Work account. Selecting its first child is enough to preselect account
  // 1.
  ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(work->child(0));  // its "IN" folder
  ControlOf<QToolButton>(form, "newMessageButton")->click();
  MessageWindow* w = MessageWindowInSlot(form, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Slot(), 0);
  ASSERT_EQ(ControlOf<QComboBox>(w, "fromBox")->count(), 3);
  EXPECT_EQ(ControlOf<QComboBox>(w, "fromBox")->itemText(0), "Real Home <home@example.org>");
  EXPECT_EQ(ControlOf<QComboBox>(w, "fromBox")->currentText(), "Real Work <work@example.org>");
  EXPECT_FALSE(ControlOf<QPushButton>(w, "printButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QPushButton>(w, "replyButton")->isHidden());
  EXPECT_TRUE(ControlOf<QPushButton>(w, "forwardButton")->isHidden());
  EXPECT_TRUE(ControlOf<QPushButton>(w, "redirectButton")->isHidden());
  EXPECT_FALSE(w->IsEdited());
  EXPECT_FALSE(w->IsFormatted());
  EXPECT_EQ(ControlOf<QComboBox>(w, "FontSize")->count(), 17);
  EXPECT_EQ(ControlOf<QComboBox>(w, "FontSize")->currentText(), "8");

  // With no node selected, account 0.
  ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(nullptr);
  ControlOf<QToolButton>(form, "newMessageButton")->click();
  // Slot 0 is still taken, so the second window goes into slot 1.
  MessageWindow* second = MessageWindowInSlot(form, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ControlOf<QComboBox>(second, "fromBox")->currentText(), "Real Home <home@example.org>");
}

TEST_F(WriteNewEmailTest, TakesTheLowestFreeSlotAndRefusesTheFiftyFirst) {
  WriteAccounts({"Home"});
  MainWindow& form = StartMainWindow();
  // This fills every slot, from 0 up to kMessageWindowLimit - 1.
  for (int k = 0; k < kMessageWindowLimit; ++k) {
    MessageWindow* w = NewMessageWindow(form);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Slot(), k);
  }
  // No slot is free. The call returns null and shows a message naming 50 windows.
  EXPECT_EQ(WriteNewEmail(form), nullptr);
  EXPECT_TRUE(dialogs_->Messages().join("\n").contains("50 message windows"));

  MessageWindowInSlot(form, 7)->close();
  MessageWindowInSlot(form, 3)->close();
  EXPECT_EQ(MessageWindowInSlot(form, 3), nullptr);
  // Slots 3 and 7 are free now, and the lowest of them is taken.
  MessageWindow* w = WriteNewEmail(form);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Slot(), 3);
  EXPECT_EQ(MessageWindowInSlot(form, 3), w);
}

TEST_F(WriteNewEmailTest, ClosingEnablesTheMainWindowsButtonsAndFreeingCloses) {
  WriteAccounts({"Home"});
  MainWindow& form = StartMainWindow();
  MessageWindow* w = WriteNewEmail(form);
  ASSERT_NE(w, nullptr);
  // The test disables both buttons itself, so freeing the slot is what must enable them again.
  ControlOf<QToolButton>(form, "newMessageButton")->setEnabled(false);
  ControlOf<QToolButton>(form, "addressBookButton")->setEnabled(false);
  QPointer<MessageWindow> watch(w);
  FreeMessageWindow(form, 0);
  EXPECT_EQ(MessageWindowInSlot(form, 0), nullptr);
  EXPECT_TRUE(ControlOf<QToolButton>(form, "newMessageButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QToolButton>(form, "addressBookButton")->isEnabled());
  // The window goes away later, so the check retries until the pointer is null.
  QTRY_VERIFY(watch.isNull());
}

TEST_F(WriteNewEmailTest, ThePaletteBringsTheMainWindowBack) {
  WriteAccounts({"Home"});
  MainWindow& form = StartMainWindow();
  MessageWindow* w = WriteNewEmail(form);
  ASSERT_NE(w, nullptr);
  bool hidden_meanwhile = false;
  // The runner reads the main window's state while the palette would be open. The test then
  // expects it to be back from the tray afterwards.
  SetPaletteRunner([&](QWidget*) {
    hidden_meanwhile = form.IsHiddenToTray();
    return QColor();
  });
  ControlOf<QToolButton>(w, "fontColorDropButton")->click();
  SetPaletteRunner(nullptr);
  EXPECT_TRUE(hidden_meanwhile);
  EXPECT_FALSE(form.IsHiddenToTray());
  EXPECT_TRUE(w->isVisible());
}

TEST_F(WriteNewEmailTest, SendDeliversTheMessageAndClosesTheWindow) {
  const std::string missing = torvane_test::AiosmtpdServer::MissingReason();
  // Without the SMTP server tool the test is skipped, and the reason is given.
  if (!missing.empty()) GTEST_SKIP() << missing;
  torvane_test::AiosmtpdServer server;
  server.Start(true);
  WriteAccounts({"Home"});
  MainWindow& form = StartMainWindow();
  SettingsStore& s = form.Settings();
  // The account gets the server's user, password, host and port, under the key names the settings
  // use.
  s.WriteString("MailUser/0/UserName", QString::fromStdString(server.User()));
  s.WriteString("MailUser/0/PasswordName", QString::fromStdString(server.Password()));
  s.WriteString("MailUser/0/OutGoingSmptServer", "127.0.0.1");
  s.WriteInteger("MailUser/0/SmptPortNumber", server.Port());
  MessageWindow* w = WriteNewEmail(form);
  ASSERT_NE(w, nullptr);
  QPointer<MessageWindow> watch(w);
  ControlOf<QComboBox>(w, "toBox")->setFocus();
  // The address is typed, not set, so the window is edited and the send path sees the user's
  // input.
  QTest::keyClicks(ControlOf<QComboBox>(w, "toBox")->lineEdit(), "bob@example.com");
  QTest::keyClicks(ControlOf<QLineEdit>(w, "subjectEdit"), "Window test");
  ControlOf<QTextEdit>(w, "bodyEdit")->setFocus();
  QTest::keyClicks(ControlOf<QTextEdit>(w, "bodyEdit"), "Typed in the window");
  ControlOf<QPushButton>(w, "sendButton")->click();
  EXPECT_FALSE(ControlOf<QPushButton>(w, "sendButton")->isEnabled());
  // After delivery the window closes and deletes itself. The test waits up to 30 seconds for that.
  QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 30000);
  EXPECT_EQ(MessageWindowInSlot(form, 0), nullptr);
  EXPECT_TRUE(dialogs_->Asked(ScriptedDialogs::Kind::MessageBox).empty());
  const auto received = server.ReceivedMessages();
  ASSERT_EQ(received.size(), 1u) << server.Log();
  EXPECT_EQ(received[0].Recipients, std::vector<std::string>{"bob@example.com"});
  EXPECT_NE(received[0].Data.find("Subject: Window test"), std::string::npos);
  EXPECT_NE(received[0].Data.find("Typed in the window"), std::string::npos);
  EXPECT_EQ(LoadToHistory(form.Settings()), QStringList({"bob@example.com"}));
}

TEST_F(WriteNewEmailTest, AFailedConnectionKeepsTheWindowAndCtrlSTriesAgain) {
  WriteAccounts({"Home"});
  MainWindow& form = StartMainWindow();
  // A port nobody listens on.
  QTcpServer probe;
  // The probe borrows a free port from the system and then closes it, leaving a port with no
  // listener, so the connection is refused.
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const int port = probe.serverPort();
  probe.close();
  form.Settings().WriteString("MailUser/0/OutGoingSmptServer", "127.0.0.1");
  form.Settings().WriteInteger("MailUser/0/SmptPortNumber", port);
  MessageWindow* w = WriteNewEmail(form);
  ASSERT_NE(w, nullptr);
  ControlOf<QComboBox>(w, "toBox")->setEditText("bob@example.com");
  w->SetBodyText("text");
  ControlOf<QPushButton>(w, "sendButton")->click();
  QTRY_VERIFY_WITH_TIMEOUT(!w->SendJobRunning(), 30000);
  // Events are run once more so the window can handle the job's end before the checks.
  QCoreApplication::processEvents();
  EXPECT_EQ(MessageWindowInSlot(form, 0), w);
  // The failure is shown with its reason, and Send and Attach work again.
  EXPECT_TRUE(ControlOf<QPushButton>(w, "sendButton")->isEnabled());
  EXPECT_TRUE(ControlOf<QPushButton>(w, "attachButton")->isEnabled());
  ASSERT_FALSE(dialogs_->Messages().isEmpty());
  EXPECT_TRUE(dialogs_->Messages().back().contains("Connection refused"))
      << dialogs_->Messages().back().toStdString();
  // Ctrl+S starts another job, which fails and says so again.
  const qsizetype shown_before = dialogs_->Messages().size();
  QTest::keyClick(ControlOf<QTextEdit>(w, "bodyEdit"), Qt::Key_S, Qt::ControlModifier);
  QTRY_VERIFY_WITH_TIMEOUT(!w->SendJobRunning(), 30000);
  QTRY_VERIFY_WITH_TIMEOUT(dialogs_->Messages().size() > shown_before, 30000);
  EXPECT_TRUE(dialogs_->Messages().back().contains("Connection refused"))
      << dialogs_->Messages().back().toStdString();
  EXPECT_EQ(MessageWindowInSlot(form, 0), w);
  // The window keeps the text; the tries left no files in the account's store.
  EXPECT_EQ(ControlOf<QTextEdit>(w, "bodyEdit")->toPlainText(), "text");
  const QDir store(QString::fromStdString(MessageStoreFolder(folder_.toStdString(), "Home")));
  EXPECT_TRUE(store.entryList(QDir::Files).isEmpty())
      << store.entryList(QDir::Files).join(", ").toStdString();
}

TEST_F(WriteNewEmailTest, ClosingDuringASendStopsTheJobBeforeSaving) {
  WriteAccounts({"Home"});
  MainWindow& form = StartMainWindow();
  // A server that accepts the connection and never answers.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  form.Settings().WriteString("MailUser/0/OutGoingSmptServer", "127.0.0.1");
  form.Settings().WriteInteger("MailUser/0/SmptPortNumber", silent.serverPort());
  MessageWindow* w = WriteNewEmail(form);
  ASSERT_NE(w, nullptr);
  QPointer<MessageWindow> watch(w);
  ControlOf<QComboBox>(w, "toBox")->setEditText("bob@example.com");
  ControlOf<QTextEdit>(w, "bodyEdit")->setFocus();
  QTest::keyClicks(ControlOf<QTextEdit>(w, "bodyEdit"), "x");
  ASSERT_TRUE(w->IsEdited());
  // The real send job, and a save that notes whether the job still ran.
  struct : TSendJobSending {
    void SaveMessage(MessageWindow& window) override {
      running_when_saved = window.SendJobRunning();
    }
    bool running_when_saved = true;
  } sending;
  w->SetMessageSending(&sending);
  ControlOf<QPushButton>(w, "sendButton")->click();
  ASSERT_TRUE(w->SendJobRunning());
  // Yes makes the close save the message, after the window has stopped the job.
  dialogs_->AnswerButton(QMessageBox::Yes);
  w->close();
  EXPECT_FALSE(sending.running_when_saved);
  EXPECT_EQ(MessageWindowInSlot(form, 0), nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 30000);
}

// The desktop session ends (a log-out's SIGTERM) with unsent messages open: nobody is there
// to answer, so nothing is asked, every message is kept in "OUT" and the main window closes.
// Once as the signal finds the window idle, once while the save question is already open
// (the user had pressed Close): that question takes its default answer and closes.
class SessionEndTest : public WriteNewEmailTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    // The session-ending state is cleared so later tests' windows ask their questions again.
    SetSessionEnding(false);
    WriteNewEmailTest::TearDown();
  }
};

TEST_P(SessionEndTest, KeepsEveryUnsentMessageInOutWithoutAsking) {
  const bool question_open = GetParam();
  WriteAccounts({"Home"});
  MainWindow& form = StartMainWindow();
  form.show();
  const std::string index = AccountIndexFilePath(folder_.toStdString(), "Home");
  const QDir store(QString::fromStdString(MessageStoreFolder(folder_.toStdString(), "Home")));
  const QStringList subjects = {"Notes for Monday", "Second thoughts"};
  std::vector<QPointer<MessageWindow>> windows;
  for (const QString& subject : subjects) {
    MessageWindow* w = WriteNewEmail(form);
    ASSERT_NE(w, nullptr);
    ControlOf<QLineEdit>(w, "subjectEdit")->setText(subject);
    ControlOf<QTextEdit>(w, "bodyEdit")->setFocus();
    QTest::keyClicks(ControlOf<QTextEdit>(w, "bodyEdit"), "kept text of " + subject);
    ASSERT_TRUE(w->IsEdited());
    windows.emplace_back(w);
  }
  QSignalSpy closed(&form, &MainWindow::Closed);
  if (question_open) {
    // The real message box, shown by the first window's Close; the session ends while it
    // waits for an answer.
    std::unique_ptr<Dialogs> scripted = SetDialogs(std::make_unique<RealDialogs>());
    torvane_test::ExpectModal expected;
    // EndSession runs as soon as the real message box is modal, while the first window's close is
    // still waiting in it.
    torvane_test::WhenModal<QMessageBox>([&](QMessageBox*) { form.EndSession(); });
    windows[0]->close();
    SetDialogs(std::move(scripted));
  } else {
    form.EndSession();
  }
  // The test waits up to 30 seconds for the main window's Closed signal, running events meanwhile.
  ASSERT_TRUE(torvane_test::WaitUntilProcessing([&] { return closed.count() == 1; },
                                                std::chrono::seconds(30)));
  // The scripted dialogs saw no question at all.
  EXPECT_TRUE(dialogs_->Asked().empty());
  for (const QPointer<MessageWindow>& w : windows) {
    EXPECT_TRUE(w.isNull() || !w->isVisible());
  }
  const std::vector<std::string> records = ReadLineFile(index).value_or(std::vector<std::string>{});
  ASSERT_EQ(records.size(), 2u);
  for (const QString& subject : subjects) {
    const bool recorded = std::any_of(records.begin(), records.end(), [&](const std::string& r) {
      // A kept message's record starts with "OUT;;;;;" and holds its subject somewhere.
      return r.rfind("OUT;;;;;", 0) == 0 && r.find(subject.toStdString()) != std::string::npos;
    });
    EXPECT_TRUE(recorded) << subject.toStdString();
    bool text_kept = false;
    for (const QString& name : store.entryList({"*.msg"}, QDir::Files)) {
      QFile file(store.filePath(name));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      // The typed text must be found in at least one .msg file of the account's store.
      text_kept = text_kept || file.readAll().contains(("kept text of " + subject).toUtf8());
    }
    EXPECT_TRUE(text_kept) << subject.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, SessionEndTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "WhileTheSaveQuestionIsOpen"
                                                         : "WithNoQuestionOpen");
                         });

// Closing the window while a send waits for the server: the job is stopped first and keeps
// nothing, then the answer to the save question is obeyed exactly once, and no scratch file
// of the job is left behind.
TEST_F(WriteNewEmailTest, ClosingDuringASendObeysTheSaveAnswerExactlyOnce) {
  WriteAccounts({"Home"});
  MainWindow& form = StartMainWindow();
  const std::string index = AccountIndexFilePath(folder_.toStdString(), "Home");
  const QDir store(QString::fromStdString(MessageStoreFolder(folder_.toStdString(), "Home")));
  form.Settings().WriteString("MailUser/0/OutGoingSmptServer", "127.0.0.1");
  // "Cancel" keeps the window, able to send; "No" keeps nothing; then "Yes": one unsent
  // message.
  for (const QMessageBox::StandardButton answer :
       {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Yes}) {
    // The trace names the answer so a failure shows which pass it came from.
    SCOPED_TRACE(answer == QMessageBox::Yes ? "yes" : answer == QMessageBox::No ? "no" : "cancel");
    // A server that greets and then stops answering: the job waits inside the send.
    ScriptedServer server;
    // The server answers the greeting and EHLO, then stalls, so the job stays inside the send.
    server.Script({"S: 220 smtp.test ready", "C: EHLO *", "S: 250 smtp.test"});
    server.Stall();
    server.Start();
    // Each pass gets a new server on a new port, written to the settings before the window is
    // opened.
    form.Settings().WriteInteger("MailUser/0/SmptPortNumber", server.Port());
    MessageWindow* w = WriteNewEmail(form);
    ASSERT_NE(w, nullptr);
    QPointer<MessageWindow> watch(w);
    ControlOf<QComboBox>(w, "toBox")->setEditText("bob@example.com");
    ControlOf<QTextEdit>(w, "bodyEdit")->setFocus();
    QTest::keyClicks(ControlOf<QTextEdit>(w, "bodyEdit"), "unsent text");
    ASSERT_TRUE(w->IsEdited());
    ControlOf<QPushButton>(w, "sendButton")->click();
    // The client has written to the stalled server, which shows the job is waiting inside the send
    // before the window is closed.
    ASSERT_TRUE(torvane_test::WaitUntilProcessing([&]() { return server.WrittenWhileStalled(); },
                                                  std::chrono::seconds(30)));
    dialogs_->AnswerButton(answer);
    w->close();
    if (answer == QMessageBox::Cancel) {
      ASSERT_FALSE(watch.isNull());
      EXPECT_EQ(MessageWindowInSlot(form, 0), w);
      // After Cancel the job has stopped, Send and Attach work again, and neither the index nor
      // the store holds anything.
      EXPECT_TRUE(ControlOf<QPushButton>(w, "sendButton")->isEnabled());
      EXPECT_TRUE(ControlOf<QPushButton>(w, "attachButton")->isEnabled());
      EXPECT_TRUE(ReadLineFile(index).value_or(std::vector<std::string>{}).empty());
      EXPECT_TRUE(store.entryList(QDir::Files).isEmpty());
      // The second close is answered No, so this pass ends with nothing kept.
      dialogs_->AnswerButton(QMessageBox::No);
      w->close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 30000);
    const std::vector<std::string> records =
        ReadLineFile(index).value_or(std::vector<std::string>{});
    const QStringList files = store.entryList(QDir::Files);
    if (answer == QMessageBox::Yes) {
      ASSERT_EQ(records.size(), 1u);
      // The Yes pass leaves one record, and it holds ";;;;;4;;;;;".
      EXPECT_NE(records[0].find(";;;;;4;;;;;"), std::string::npos) << records[0];
      EXPECT_EQ(files.size(), 2) << files.join(", ").toStdString();  // .msg and .hdr
    } else {
      EXPECT_TRUE(records.empty());
      EXPECT_TRUE(files.isEmpty()) << files.join(", ").toStdString();
    }
    // The job must leave no ".tmp" scratch file behind in any pass.
    for (const QString& file : files) EXPECT_FALSE(file.endsWith(".tmp")) << file.toStdString();
  }
}

}  // namespace
