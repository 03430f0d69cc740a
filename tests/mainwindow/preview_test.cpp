#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

#include "mainwindow/copy_target_dialog.h"
#include "mainwindow/preview.h"
#include "tests/mainwindow/store_window_fixture.h"
#include "tests/support/modal_dialog.h"
#include "tests/support/window_controls.h"

namespace {

using PreviewTest = StoreWindowTest;

QStringList AttachmentRows(MainWindow& window) {
  QStringList rows;
  for (int i = 0; i < ControlOf<QTreeWidget>(window, "attachmentList")->topLevelItemCount(); ++i) {
    rows.append(ControlOf<QTreeWidget>(window, "attachmentList")->topLevelItem(i)->text(0));
  }
  return rows;
}

TEST_F(PreviewTest, TextMessageWithHeadersAndNoAttachments) {
  SelectFolder(0, "IN");
  MainWindow& w = Window();
  EXPECT_TRUE(ControlOf<QTextBrowser>(w, "bodyView")->isVisibleTo(&w));
  EXPECT_FALSE(ControlOf<QTextBrowser>(w, "htmlView")->isVisibleTo(&w));
  EXPECT_EQ(ControlOf<QTextBrowser>(w, "bodyView")->toPlainText(),
            "Hello,\n\nthe quarterly report is attached to the shared folder.\n"
            "Figures are up 4% on last quarter.\n\nAnn\n");
  EXPECT_TRUE(ControlOf<QPlainTextEdit>(w, "headersView")
                  ->toPlainText()
                  .contains("Subject: Quarterly report"));
  // FileCount 0: the stray attachment list beside the message is not shown.
  EXPECT_TRUE(AttachmentRows(w).isEmpty());
}

TEST_F(PreviewTest, AttachmentsAreListedInFileOrder) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(2);
  EXPECT_EQ(AttachmentRows(Window()),
            (QStringList{Store() + "attach/beach.jpg", Store() + "attach/notes.txt"}));
  EXPECT_EQ(ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText(),
            QString::fromUtf8("Hi,\n\nhere are two photos from the trip.\n\nJ\xC3\xBCrgen\n"));
}

TEST_F(PreviewTest, Windows1252BodyIsShownAsSuch) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(3);
  EXPECT_EQ(ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText(),
            QString::fromUtf8("Lunch at the caf\xC3\xA9 on Friday \xE2\x80\x93 12:30?\n"));
}

TEST_F(PreviewTest, HtmlInTheBrowserViewLoadsNothingFromOutside) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(1);
  MainWindow& w = Window();
  EXPECT_TRUE(ControlOf<QTextBrowser>(w, "htmlView")->isVisibleTo(&w));
  EXPECT_FALSE(ControlOf<QTextBrowser>(w, "bodyView")->isVisibleTo(&w));
  QTextDocument* document = ControlOf<QTextBrowser>(w, "htmlView")->document();
  EXPECT_TRUE(document->toPlainText().contains("Everything half price this week."));
  EXPECT_EQ(document->metaInformation(QTextDocument::DocumentUrl),
            QUrl::fromLocalFile(Base("A2") + ".htm").toString());
  // The tracking picture is not fetched; a link opens only when clicked.
  const QVariant tracker =
      document->resource(QTextDocument::ImageResource, QUrl("http://tracker.example/pixel.gif"));
  EXPECT_EQ(tracker.value<QImage>().size(), QSize(1, 1));
  EXPECT_TRUE(dialogs_->Asked().empty());
  ControlOf<QTextBrowser>(w, "htmlView")->anchorClicked(QUrl("https://shop.example/offers"));
  ControlOf<QTextBrowser>(w, "htmlView")->anchorClicked(QUrl("file:///etc/passwd"));
  ASSERT_EQ(dialogs_->Asked(ScriptedDialogs::Kind::OpenUrl).size(), 1u);
  EXPECT_EQ(dialogs_->Asked(ScriptedDialogs::Kind::OpenUrl)[0].text, "https://shop.example/offers");
}

TEST(SafeHtmlDocumentTest, OnlyEmbeddedPicturesAreLoaded) {
  TSafeHtmlDocument document;
  QImage red(2, 2, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  const QUrl embedded("data:image/png;base64," + png.toBase64());
  EXPECT_EQ(document.resource(QTextDocument::ImageResource, embedded).value<QImage>().size(),
            QSize(2, 2));
  for (const char* url : {"http://example.org/a.png", "https://example.org/a.css",
                          "file:///etc/hostname", "/etc/hostname", "ftp://x/y"}) {
    EXPECT_EQ(document.resource(QTextDocument::ImageResource, QUrl(url)).value<QImage>().size(),
              QSize(1, 1))
        << url;
    EXPECT_FALSE(document.resource(QTextDocument::StyleSheetResource, QUrl(url)).isValid());
  }
}

QString PngUrl(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return "data:image/png;base64," + QString::fromLatin1(png.toBase64());
}

QString SolidPngUrl(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return PngUrl(image);
}

// Each picture is decoded once, however often it is laid out and painted, and the pictures
// of one document stay within a pixel budget: beyond it, and for one picture too large on
// its own (a 5600x5600 PNG is no more than 40 KB), a placeholder.
TEST(SafeHtmlDocumentTest, PicturesAreDecodedOnceWithinABudget) {
  TSafeHtmlDocument document;
  const QString small = SolidPngUrl(2, 2, Qt::red);
  QImage huge(5600, 5600, QImage::Format_Mono);
  huge.fill(0);
  const QString huge_url = PngUrl(huge);
  QString html = "<p>";
  for (int i = 0; i < 3; ++i) html += "<img src=\"" + small + "\">";
  for (int i = 0; i < 5; ++i)
    html += "<img src=\"" + huge_url + "\" width=" + QString::number(i + 10) + ">";
  SetReceivedHtml(document, html + "</p>");
  QImage canvas(400, 400, QImage::Format_ARGB32);
  for (int paint = 0; paint < 2; ++paint) {
    QPainter painter(&canvas);
    document.drawContents(&painter);
  }
  EXPECT_EQ(document.Pictures().Decodings(), 1);
  EXPECT_EQ(document.Pictures().DecodedPixels(), 4);
  EXPECT_EQ(document.resource(QTextDocument::ImageResource, QUrl(huge_url)).value<QImage>().size(),
            QSize(24, 24));
  // A new content starts the budget again.
  SetReceivedHtml(document, "<img src=\"" + SolidPngUrl(3, 3, Qt::blue) + "\">");
  document.size();
  QPainter painter(&canvas);
  document.drawContents(&painter);
  EXPECT_EQ(document.Pictures().DecodedPixels(), 9);

  TEmbeddedPictures pictures(10);
  const auto size_of = [&](const QString& url) {
    return pictures.Load(QTextDocument::ImageResource, QUrl(url)).value<QImage>().size();
  };
  EXPECT_EQ(size_of(small), QSize(2, 2));
  EXPECT_EQ(size_of(SolidPngUrl(2, 2, Qt::green)), QSize(2, 2));
  EXPECT_EQ(size_of(SolidPngUrl(2, 2, Qt::blue)), QSize(24, 24));  // 12 pixels: over
  EXPECT_EQ(size_of(small), QSize(2, 2));                          // known: no more pixels
  EXPECT_EQ(pictures.DecodedPixels(), 8);
  EXPECT_EQ(size_of("data:image/png;base64,bm90IGEgcGljdHVyZQ=="), QSize(1, 1));
}

class HtmlAsTextTest : public StoreWindowTest {
  void Configure(SettingsStore& settings) override { settings.WriteInteger("HtmlIsText", 0); }
};

TEST_F(HtmlAsTextTest, TheTextFormIsShown) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(1);
  MainWindow& w = Window();
  EXPECT_TRUE(ControlOf<QTextBrowser>(w, "bodyView")->isVisibleTo(&w));
  EXPECT_FALSE(ControlOf<QTextBrowser>(w, "htmlView")->isVisibleTo(&w));
  EXPECT_EQ(ControlOf<QTextBrowser>(w, "bodyView")->toPlainText(),
            "Spring offers\n\nEverything half price this week.\n");
}

// The converter writes the text form a moment after the message is stored; until then
// (or when it failed) the message is shown as its page, without a file error.
TEST_F(HtmlAsTextTest, AMissingTextFormShowsThePage) {
  QFile::remove(Base("A2") + ".txt");
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(1);
  MainWindow& w = Window();
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
  EXPECT_TRUE(ControlOf<QTextBrowser>(w, "htmlView")->isVisibleTo(&w));
  EXPECT_FALSE(ControlOf<QTextBrowser>(w, "bodyView")->isVisibleTo(&w));
  EXPECT_TRUE(ControlOf<QTextBrowser>(w, "htmlView")
                  ->toPlainText()
                  .contains("Everything half price this week."));
  EXPECT_FALSE(ControlOf<QPlainTextEdit>(w, "headersView")->toPlainText().isEmpty());
}

TEST_F(PreviewTest, SelectAllAndCopy) {
  SelectFolder(0, "IN");
  MainWindow& w = Window();
  ControlOf<QAction>(w, "selectAllAction")->trigger();
  EXPECT_EQ(ControlOf<QTextBrowser>(w, "bodyView")->textCursor().selectedText().size(),
            ControlOf<QTextBrowser>(w, "bodyView")->toPlainText().size());
  QApplication::clipboard()->clear();
  ControlOf<QAction>(w, "previewCopyAction")->trigger();
  EXPECT_TRUE(QApplication::clipboard()->text().startsWith("Hello,"));

  // An HTML message in the browser view: they work on what the user sees.
  w.FolderView().SelectRowAtPosition(1);
  ASSERT_TRUE(ControlOf<QTextBrowser>(w, "htmlView")->isVisibleTo(&w));
  QApplication::clipboard()->clear();
  ControlOf<QAction>(w, "selectAllAction")->trigger();
  ControlOf<QAction>(w, "copyAction")->trigger();
  EXPECT_TRUE(QApplication::clipboard()->text().contains("Everything half price this week."));

  // With an empty list both do nothing, also while the viewer still holds text.
  SelectFolder(1, "IN");
  ControlOf<QTextBrowser>(w, "bodyView")->setPlainText("left over");
  QApplication::clipboard()->clear();
  ControlOf<QAction>(w, "selectAllAction")->trigger();
  ControlOf<QAction>(w, "copyAction")->trigger();
  EXPECT_TRUE(ControlOf<QTextBrowser>(w, "bodyView")->textCursor().selectedText().isEmpty());
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
}

TEST_F(PreviewTest, SaveMessageAsTextAndAsRichText) {
  SelectFolder(0, "IN");
  const QString txt = home_.path() + "/saved.TXT";
  const QString rtf = home_.path() + "/saved.rtf";
  const QString bare = home_.path() + "/saved";
  dialogs_->AnswerFile(txt);
  dialogs_->AnswerFile(rtf);
  dialogs_->AnswerFile(bare);
  ControlOf<QAction>(Window(), "saveMessageAction")->trigger();
  ControlOf<QAction>(Window(), "saveMessageAction")->trigger();
  ControlOf<QAction>(Window(), "saveMessageAction")->trigger();
  EXPECT_EQ(ReadFile(txt),
            "Hello,\r\n\r\nthe quarterly report is attached to the shared folder.\r\n"
            "Figures are up 4% on last quarter.\r\n\r\nAnn\r\n");
  const QByteArray rich = ReadFile(rtf);
  EXPECT_TRUE(rich.startsWith("{\\rtf1")) << rich.toStdString();
  EXPECT_TRUE(rich.contains("Figures are up 4% on last quarter."));
  EXPECT_EQ(ReadFile(bare), rich);  // no extension is added, and it is rich text
  const auto asked = dialogs_->Asked(ScriptedDialogs::Kind::SaveFile);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].text, "Text Files (*.txt *.TXT);;Rich Text Files (*.rtf *.RTF)");
}

// An HTML message shown in the browser view is saved from there, not from the empty
// text view behind it.
TEST_F(PreviewTest, SaveHtmlMessageSavesWhatIsShown) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(1);
  const QString txt = home_.path() + "/offers.txt";
  const QString rtf = home_.path() + "/offers.rtf";
  dialogs_->AnswerFile(txt);
  dialogs_->AnswerFile(rtf);
  ControlOf<QAction>(Window(), "saveMessageAction")->trigger();
  ControlOf<QAction>(Window(), "saveMessageAction")->trigger();
  EXPECT_TRUE(ReadFile(txt).contains("Everything half price this week."));
  EXPECT_FALSE(ReadFile(txt).contains("\xEF\xBF\xBC"));  // no picture placeholder
  EXPECT_TRUE(ReadFile(rtf).contains("half price"));
}

TEST_F(PreviewTest, SaveHeadersAsText) {
  SelectFolder(0, "IN");
  const QString file = home_.path() + "/headers.txt";
  dialogs_->AnswerFile(file);
  ControlOf<QAction>(Window(), "saveHeadersAction")->trigger();
  EXPECT_TRUE(ReadFile(file).contains("Subject: Quarterly report\r\n"));
  EXPECT_EQ(dialogs_->Asked(ScriptedDialogs::Kind::SaveFile)[0].text, "Text Files (*.txt *.TXT)");
}

// A body and a header too long to lay out are shown in part, under the notice naming
// their file; saving takes the whole message and the whole header from the files, also
// when the body is larger than what the preview reads for its view.
TEST_F(PreviewTest, PartsShownOfLongMessagesAreSavedWhole) {
  QByteArray body = "First line\r\n";
  // Larger than the preview reads for its view: the rest is read when saved.
  for (int i = 0; i < 500000; ++i) body += "line " + QByteArray::number(i) + "\r\n";
  QByteArray header = "Subject: Quarterly report\r\nX-Long: " + QByteArray(3000000, 'h') + "\r\n";
  for (const auto& [file, content] :
       {std::pair{Base("A1") + ".msg", body}, std::pair{Base("A1") + ".hdr", header}}) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(content);
  }
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(0);
  const QString shown = ControlOf<QTextBrowser>(Window(), "bodyView")->toPlainText();
  EXPECT_TRUE(shown.startsWith("This message is too long to show whole"));
  EXPECT_TRUE(shown.contains(Base("A1") + ".msg"));
  EXPECT_TRUE(shown.contains("\nFirst line\n"));
  EXPECT_FALSE(shown.contains("line 499999"));
  const QString header_shown = ControlOf<QPlainTextEdit>(Window(), "headersView")->toPlainText();
  EXPECT_TRUE(header_shown.contains(Base("A1") + ".hdr"));
  EXPECT_LT(header_shown.size(), 1000000);

  const QString txt = home_.path() + "/whole.txt";
  const QString headers = home_.path() + "/headers.txt";
  dialogs_->AnswerFile(txt);
  dialogs_->AnswerFile(headers);
  ControlOf<QAction>(Window(), "saveMessageAction")->trigger();
  ControlOf<QAction>(Window(), "saveHeadersAction")->trigger();
  EXPECT_EQ(ReadFile(txt), body);
  EXPECT_EQ(ReadFile(headers), header);
}

TEST_F(PreviewTest, SaveIntoAMissingFolderShowsTheFileError) {
  SelectFolder(0, "IN");
  dialogs_->AnswerFile(home_.path() + "/no/such/folder/x.txt");
  ControlOf<QAction>(Window(), "saveMessageAction")->trigger();
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_TRUE(dialogs_->Messages()[0].contains("x.txt"));
}

TEST_F(PreviewTest, PrintAsksThePrintDialog) {
  SelectFolder(0, "IN");
  dialogs_->AnswerPrint(false);
  ControlOf<QAction>(Window(), "printMessageAction")->trigger();
  EXPECT_EQ(dialogs_->Asked(ScriptedDialogs::Kind::Print).size(), 1u);
  // With an empty list nothing is printed.
  SelectFolder(1, "IN");
  ControlOf<QAction>(Window(), "printMessageAction")->trigger();
  ControlOf<QAction>(Window(), "printHeadersAction")->trigger();
  EXPECT_EQ(dialogs_->Asked(ScriptedDialogs::Kind::Print).size(), 1u);
}

TEST_F(PreviewTest, OpenFileAsksTheDesktop) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(2);
  ControlOf<QTreeWidget>(Window(), "attachmentList")
      ->setCurrentItem(ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItem(1));
  ControlOf<QAction>(Window(), "openAttachmentAction")->trigger();
  const auto asked = dialogs_->Asked(ScriptedDialogs::Kind::OpenUrl);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(QUrl(asked[0].text).toLocalFile(), Store() + "attach/notes.txt");
}

// Answers the folder picker once it is shown: picks `folder` and presses Ok or Cancel.
void AnswerFolderPicker(const QString& folder, bool ok) {
  torvane_test::WhenModal<CopyTargetDialog>([folder, ok](CopyTargetDialog* picker) {
    EXPECT_EQ(picker->findChild<QLabel*>("promptLabel")->text(), "Copy File To:");
    picker->SelectFolder(folder);
    (ok ? picker->findChild<QPushButton*>("okButton")
        : picker->findChild<QPushButton*>("cancelButton"))
        ->click();
  });
}

TEST_F(PreviewTest, CopyFileTwiceAsksBeforeReplacingAndRemembersTheFolder) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(2);
  ControlOf<QTreeWidget>(Window(), "attachmentList")
      ->setCurrentItem(ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItem(1));
  const QString target = home_.path() + "/copies";
  ASSERT_TRUE(QDir().mkpath(target));

  AnswerFolderPicker(target, true);
  ControlOf<QAction>(Window(), "copyAttachmentAction")->trigger();
  EXPECT_EQ(ReadFile(target + "/notes.txt"), "Trip notes.\r\n");
  EXPECT_EQ(Window().Settings().ReadString("CopyFileLocation", ""), target);
  ASSERT_EQ(dialogs_->Asked(ScriptedDialogs::Kind::OpenUrl).size(), 1u);
  EXPECT_EQ(QUrl(dialogs_->Asked(ScriptedDialogs::Kind::OpenUrl)[0].text).toLocalFile(), target);

  // A file of that name is replaced only when the user answers "Yes".
  const struct {
    QMessageBox::StandardButton answer;
    QByteArray left;
  } answers[] = {{QMessageBox::No, "changed by the user"}, {QMessageBox::Yes, "Trip notes.\r\n"}};
  int asked = 0;
  for (const auto& c : answers) {
    QFile changed(target + "/notes.txt");
    ASSERT_TRUE(changed.open(QIODevice::WriteOnly));
    changed.write("changed by the user");
    changed.close();
    dialogs_->AnswerButton(c.answer);
    AnswerFolderPicker(target, true);
    ControlOf<QAction>(Window(), "copyAttachmentAction")->trigger();
    EXPECT_EQ(ReadFile(target + "/notes.txt"), c.left);
    const auto boxes = dialogs_->Asked(ScriptedDialogs::Kind::MessageBox);
    ASSERT_EQ(boxes.size(), static_cast<std::size_t>(++asked));
    EXPECT_EQ(boxes.back().caption, "Copy File");
    EXPECT_TRUE(boxes.back().text.contains("\"notes.txt\" already exists"));
    EXPECT_EQ(boxes.back().buttons, QMessageBox::Yes | QMessageBox::No);
  }
}

// A file from mail named like a settings file (".bashrc") is offered without its dot, one
// whose name still holds a bidi override without it, and whatever it is named, a copy
// never replaces a file unasked.
TEST_F(PreviewTest, CopyFileOffersADotNameWithoutItsDot) {
  const QString dot_file = Store() + "attach/.bashrc";
  const QString disguised = Store() + "attach/photo" + QChar(0x202E) + "gpj.scr";
  QFile list(Base("A3") + ".atc");
  ASSERT_TRUE(list.open(QIODevice::Append));
  for (const QString& path : {dot_file, disguised}) {
    QFile mail_file(path);
    ASSERT_TRUE(mail_file.open(QIODevice::WriteOnly));
    mail_file.write("text from the mail");
    mail_file.close();
    list.write((path + "\r\n").toUtf8());
  }
  list.close();
  const QString target = home_.path() + "/copies";
  ASSERT_TRUE(QDir().mkpath(target));
  QFile own(target + "/.bashrc");
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.write("the user's settings");
  own.close();

  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(2);
  ASSERT_EQ(ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItemCount(), 4);
  EXPECT_EQ(ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItem(3)->text(0),
            Store() + "attach/photogpj.scr");
  for (int item : {2, 3}) {
    ControlOf<QTreeWidget>(Window(), "attachmentList")
        ->setCurrentItem(ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItem(item));
    AnswerFolderPicker(target, true);
    ControlOf<QAction>(Window(), "copyAttachmentAction")->trigger();
  }
  EXPECT_EQ(ReadFile(target + "/bashrc"), "text from the mail");
  EXPECT_EQ(ReadFile(target + "/.bashrc"), "the user's settings");
  EXPECT_EQ(ReadFile(target + "/photogpj.scr"), "text from the mail");
  EXPECT_TRUE(dialogs_->Asked(ScriptedDialogs::Kind::MessageBox).empty());
}

// With no folder remembered, the picker opens on the download folder, not on home (a
// home folder of the test's own, so the user's folders are never looked at).
TEST_F(PreviewTest, TheFolderPickerStartsInTheDownloadFolder) {
  const QByteArray old_home = qgetenv("HOME");
  const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
  const QString home = home_.path() + "/user";
  ASSERT_TRUE(QDir().mkpath(home + "/Downloads"));
  qputenv("HOME", home.toUtf8());
  qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
  {
    CopyTargetDialog picker(&Window(), &Window().Settings());
    picker.SelectFolder(QString());
    EXPECT_EQ(picker.SelectedFolder(), home + "/Downloads");
    // Without a download folder: home.
    ASSERT_TRUE(QDir(home).rmdir("Downloads"));
    picker.SelectFolder(QString());
    EXPECT_EQ(picker.SelectedFolder(), home);
  }
  qputenv("HOME", old_home);
  if (old_config.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", old_config);
  }
}

TEST_F(PreviewTest, CopyFileCancelledCopiesNothing) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(2);
  const QString target = home_.path() + "/copies";
  ASSERT_TRUE(QDir().mkpath(target));
  AnswerFolderPicker(target, false);
  ControlOf<QAction>(Window(), "copyAttachmentAction")->trigger();
  EXPECT_FALSE(QFile::exists(target + "/beach.jpg"));
  EXPECT_EQ(Window().Settings().ReadString("CopyFileLocation", "unchanged"), "unchanged");
}

TEST_F(PreviewTest, CopyFileIntoANewFolder) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(2);
  const QString target = home_.path() + "/copies";
  ASSERT_TRUE(QDir().mkpath(target + "/New Folder"));
  torvane_test::WhenModal<CopyTargetDialog>([target](CopyTargetDialog* picker) {
    picker->SelectFolder(target);
    EXPECT_EQ(picker->NewFolder(), target + "/New Folder (2)");
    picker->findChild<QPushButton*>("okButton")->click();
  });
  ControlOf<QAction>(Window(), "copyAttachmentAction")->trigger();
  EXPECT_EQ(ReadFile(target + "/New Folder (2)/beach.jpg").size(), 23);
}

// Copying an attachment into its own folder must not destroy it.
TEST_F(PreviewTest, CopyFileOntoItselfKeepsTheFile) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(2);
  AnswerFolderPicker(Store() + "attach", true);
  ControlOf<QAction>(Window(), "copyAttachmentAction")->trigger();
  EXPECT_EQ(ReadFile(Store() + "attach/beach.jpg").size(), 23);
}

// A file the user keeps in the target folder under the name of a copy in progress is
// not the program's to delete.
TEST_F(PreviewTest, CopyFileLeavesOtherFilesInTheTargetFolderAlone) {
  SelectFolder(0, "IN");
  Window().FolderView().SelectRowAtPosition(2);
  ControlOf<QTreeWidget>(Window(), "attachmentList")
      ->setCurrentItem(ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItem(1));
  const QString target = home_.path() + "/copies";
  ASSERT_TRUE(QDir().mkpath(target));
  QFile own(target + "/notes.txt.tvcopy");
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.write("the user's own file");
  own.close();
  AnswerFolderPicker(target, true);
  ControlOf<QAction>(Window(), "copyAttachmentAction")->trigger();
  EXPECT_EQ(ReadFile(target + "/notes.txt"), "Trip notes.\r\n");
  EXPECT_EQ(ReadFile(target + "/notes.txt.tvcopy"), "the user's own file");
  EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// "Open File" and "Copy File" act only on absolute paths of existing files: a relative
// line of the attachment list would name a file in the program's working folder.
TEST_F(PreviewTest, AttachmentCommandsRefuseWhatIsNotASavedFile) {
  const QString in_working_folder = QDir::current().filePath("tvm_working_folder_file.txt");
  QFile decoy(in_working_folder);
  ASSERT_TRUE(decoy.open(QIODevice::WriteOnly));
  decoy.write("a file of the working folder");
  decoy.close();
  const QString target = home_.path() + "/copies";
  ASSERT_TRUE(QDir().mkpath(target));
  const struct {
    const char* what;
    QByteArray line;
  } cases[] = {
      {"relative", "tvm_working_folder_file.txt"},
      {"relative with folder", "./tvm_working_folder_file.txt"},
      {"missing", (Store() + "attach/gone.pdf").toUtf8()},
      {"folder", (Store() + "attach").toUtf8()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile list(Base("A3") + ".atc");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write(c.line + "\r\n");
    list.close();
    const qsizetype shown_before = dialogs_->Messages().size();
    SelectFolder(0, "IN");
    Window().FolderView().SelectRowAtPosition(2);
    ASSERT_EQ(ControlOf<QTreeWidget>(Window(), "attachmentList")->topLevelItemCount(), 1);
    ControlOf<QAction>(Window(), "openAttachmentAction")->trigger();
    ControlOf<QAction>(Window(), "copyAttachmentAction")
        ->trigger();  // Copy File; no folder picker is shown
    EXPECT_TRUE(dialogs_->Asked(ScriptedDialogs::Kind::OpenUrl).empty());
    const QStringList shown = dialogs_->Messages().mid(shown_before);
    ASSERT_EQ(shown.size(), 2);
    for (const QString& text : shown) {
      EXPECT_TRUE(text.contains("cannot be found")) << text.toStdString();
    }
    EXPECT_TRUE(QDir(target).isEmpty());
  }
  QFile::remove(in_working_folder);
}

}  // namespace

namespace {

// Hostile HTML mail in the preview: a folder whose first message nests 5000 tables (the
// view's layout doubles its work with each level and recurses through them) and whose
// second is a 50 MB body. Both are shown, and the window goes on serving its events.
class HostileHtmlTest : public StoreWindowTest {
 protected:
  // Adds an HTML message with this body in front of the index ("first") or after it.
  void AddHtmlMessage(const QString& tag, const QByteArray& body, bool first) {
    QFile index(IndexPath());
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = index.readAll().split('\n');
    index.close();
    // A copy of the HTML newsletter's record.
    const QByteArray newsletter = (Base("A2") + ".htm").toUtf8();
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const QByteArray& line) {
      return line.contains(newsletter);
    });
    ASSERT_NE(found, lines.end());
    QByteArray record = *found;
    record.replace(Base("A2").toUtf8(), Base(tag).toUtf8());
    if (first) {
      lines.prepend(record);
    } else {
      lines.insert(1, record);
    }
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(lines.join('\n'));
    index.close();
    QFile html(Base(tag) + ".htm");
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write(body);
    html.close();
    ASSERT_TRUE(QFile::copy(Base("A2") + ".hdr", Base(tag) + ".hdr"));
  }

  // The preview's document laid out and painted whole, as the user would see it.
  QString ShownAfterLayout() {
    MainWindow& w = Window();
    QTextDocument* document = ControlOf<QTextBrowser>(w, "htmlView")->document();
    document->size();  // lays out the whole document
    ControlOf<QTextBrowser>(w, "htmlView")->viewport()->grab();
    return document->toPlainText();
  }

  // A timer of the window's event loop still fires.
  static bool EventLoopServes() {
    bool fired = false;
    QTimer::singleShot(0, qApp, [&fired] { fired = true; });
    for (int i = 0; i < 100 && !fired; ++i) QCoreApplication::processEvents();
    return fired;
  }
};

// Lengths at the limits of the view's numbers once kept its layout from ever ending: the
// folder whose first message this is could not be opened.
TEST_F(HostileHtmlTest, LengthsAtTheLimitsOfTheViewAreShown) {
  const QByteArray lengths =
      "<div style=\"line-height:99999999px;font-size:2147483647px\"><table cellpadding=99999999 "
      "border=99999999><tr><td height=99999999 colspan=99999><img height=99999999 "
      "width=99999999 src=x>the text</td></tr></table><p style=\"margin:99999999px;padding:1e9px\">"
      "and more</p></div><style>p{line-height:99999999;font-size:99999pt}</style>";
  AddHtmlMessage("N1", lengths, true);
  SelectFolder(0, "IN");
  MainWindow& w = Window();
  ASSERT_EQ(w.FolderView().SelectedRowPosition(), 0);
  ASSERT_TRUE(ControlOf<QTextBrowser>(w, "htmlView")->isVisibleTo(&w));
  const QString shown = ShownAfterLayout();
  EXPECT_TRUE(shown.contains("the text"));
  EXPECT_TRUE(shown.contains("and more"));
  EXPECT_TRUE(EventLoopServes());
}

TEST_F(HostileHtmlTest, NestedTablesAndAHugeBodyAreShownWithoutHangingTheWindow) {
  QByteArray nested;
  for (int i = 0; i < 5000; ++i) nested += "<table><tr><td>";
  nested += "the innermost cell";
  for (int i = 0; i < 5000; ++i) nested += "</td></tr></table>";
  AddHtmlMessage("N1", nested, true);
  QByteArray huge;
  huge.reserve(50 * 1024 * 1024 + 100);
  huge += "<html><body>";
  for (int i = 0; huge.size() < 50 * 1024 * 1024; ++i) {
    huge += "<p>Line " + QByteArray::number(i) + " of a very long <b>newsletter</b>.</p>\n";
  }
  huge += "</body></html>";
  AddHtmlMessage("N2", huge, false);

  // Opening the folder shows its first row: the nested tables.
  SelectFolder(0, "IN");
  MainWindow& w = Window();
  ASSERT_EQ(w.FolderView().SelectedRowPosition(), 0);
  ASSERT_TRUE(ControlOf<QTextBrowser>(w, "htmlView")->isVisibleTo(&w));
  EXPECT_TRUE(ShownAfterLayout().contains("the innermost cell"));
  EXPECT_TRUE(EventLoopServes());

  w.FolderView().SelectRowAtPosition(1);
  const QString shown = ShownAfterLayout();
  EXPECT_TRUE(shown.startsWith("This HTML message (51200 KB) is too large to show formatted"))
      << shown.left(300).toStdString();
  EXPECT_TRUE(shown.contains(Base("N2") + ".htm"));
  EXPECT_TRUE(shown.contains("Line 0 of a very long")) << shown.left(400).toStdString();
  EXPECT_LT(shown.size(), 5 * 1024 * 1024);
  EXPECT_TRUE(EventLoopServes());
  EXPECT_TRUE(dialogs_->Messages().isEmpty()) << dialogs_->Messages().join("|").toStdString();
}

}  // namespace
