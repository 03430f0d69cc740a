// Subjects, senders, attachment names and server replies crafted as markup reach every
// place of the main window that shows them as the text they are: list cells, the list's
// tooltips, the preview, the attachment list and the status bar.
#include <QHelpEvent>
#include <QTest>
#include <QTreeWidget>

#include "tests/mainwindow/store_window_fixture.h"
#include "tests/support/hostile_texts.h"
#include "tests/support/window_controls.h"

namespace {

class HostileTextTest : public StoreWindowTest {
 protected:
  // Gives the first message of "IN" (A1) this subject and sender, and the message with
  // attachments (A3) an attachment of this name when it can be one.
  void Plant(const HostileText& hostile) {
    QByteArray index = ReadFile(IndexPath());
    index.replace("Quarterly report", hostile.text.toUtf8());
    index.replace("Ann Archer <ann@example.org>", hostile.text.toUtf8());
    WriteBytes(IndexPath(), index);
    QByteArray header = ReadFile(Base("A1") + ".hdr");
    header.replace("Quarterly report", hostile.text.toUtf8());
    WriteBytes(Base("A1") + ".hdr", header);
    if (hostile.FitsAFileName()) {
      const QString attachment = Store() + "attach/" + hostile.text + ".pdf";
      WriteBytes(attachment, "%PDF-1.4\n");
      WriteBytes(Base("A3") + ".atc", attachment.toUtf8() + "\r\n");
    }
  }

  static void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
  }

  // Hovers the cell of the first row in the column of `id` and returns the tooltip shown.
  QLabel* HoverFirstRow(int id) {
    QTreeView* list = ControlOf<QTreeView>(Window(), "messageList");
    const QRect cell =
        list->visualRect(Window().FolderView().SortModel().index(0, MessageColumnPosition(id)));
    QHelpEvent event(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list->viewport(), &event);
    return ShownToolTip();
  }
};

TEST_F(HostileTextTest, EveryPlaceShowsTheTextAsItCame) {
  const QStringList planted = {IndexPath(), Base("A1") + ".hdr", Base("A3") + ".atc"};
  std::vector<QByteArray> original;
  for (const QString& path : planted) original.push_back(ReadFile(path));
  for (const HostileText& hostile : HostileTexts()) {
    SCOPED_TRACE(hostile.what);
    window_.reset();
    for (int i = 0; i < planted.size(); ++i) WriteBytes(planted[i], original[i]);
    Plant(hostile);
    MainWindow& w = Window();
    w.resize(1000, 700);
    SelectFolder(0, "IN");
    w.FolderView().SelectRowAtPosition(0);

    // The list's cells and their tooltips.
    EXPECT_EQ(Shown(mcSubject).value(0), hostile.text);
    EXPECT_EQ(Shown(mcWho).value(0), hostile.text);
    for (int id : {mcSubject, mcWho}) {
      QLabel* tip = HoverFirstRow(id);
      ASSERT_NE(tip, nullptr) << id;
      EXPECT_EQ(ShownText(*tip), hostile.text) << id;
      QToolTip::hideText();
    }

    // The preview's header lines.
    EXPECT_TRUE(ControlOf<QPlainTextEdit>(w, "headersView")
                    ->toPlainText()
                    .contains("Subject: " + hostile.text));

    // The status bar, where account names and server replies are shown.
    w.SetStatusText(hostile.text);
    auto* status = ControlOf<QStatusBar>(w, "mainStatusBar")->findChild<QLabel*>("statusTextPanel");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(ShownText(*status), hostile.text);

    // The attachment list.
    if (hostile.FitsAFileName()) {
      w.FolderView().SelectRowAtPosition(2);
      ASSERT_EQ(ControlOf<QTreeWidget>(w, "attachmentList")->topLevelItemCount(), 1);
      EXPECT_EQ(ControlOf<QTreeWidget>(w, "attachmentList")->topLevelItem(0)->text(0),
                Store() + "attach/" + hostile.text + ".pdf");
      ControlOf<QAction>(w, "openAttachmentAction")->trigger();  // Open File opens that very file
      const auto asked = dialogs_->Asked(ScriptedDialogs::Kind::OpenUrl);
      ASSERT_FALSE(asked.empty());
      EXPECT_EQ(QUrl(asked.back().text).toLocalFile(), Store() + "attach/" + hostile.text + ".pdf");
    }
    EXPECT_TRUE(dialogs_->Messages().isEmpty()) << dialogs_->Messages().join('\n').toStdString();
  }
}

}  // namespace
