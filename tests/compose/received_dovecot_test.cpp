// Mail of everyday shapes fetched from a real dovecot POP3 server by a real check and read
// through the real windows: an invitation (plain text beside its calendar, and with the
// calendar as an ".ics" file too), a styled note (plain text beside text/enriched), a
// mailing-list message quoting HTML source, mail without MIME that is a whole HTML page,
// one-part texts in UTF-16 and UTF-7, and an old-style note in text/enriched alone. The
// list, the preview, the message window and a reply show the readable text, never the raw
// form, and the forms the program cannot show are listed as files.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <chrono>
#include <string>
#include <vector>

#include "accounts/checker_window.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "platform/sound.h"
#include "store/line_file.h"
#include "tests/compose/message_window_test_support.h"
#include "tests/mainwindow/program_folder_fixture.h"
#include "tests/support/real_servers.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_controls.h"

namespace {

using torvane_test::DovecotPop3Server;

std::string Fixture(const char* name) {
  return ReadWholeFile(std::string(TORVANE_TEST_DATA) + "/mail/" + name);
}

class ReceivedDovecotTest : public ProgramFolderFixture {
 protected:
  void SetUp() override {
    const std::string missing = DovecotPop3Server::MissingReason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ProgramFolderFixture::SetUp();
    checker_windows_ = &checker_layer_;
    WavePlayer::SetMuted(true);
    std::vector<std::string> messages;
    for (const char* name :
         {"invitation_plain_calendar.eml", "invitation_with_ics.eml", "enriched_alternative.eml",
          "list_quoting_html.eml", "html_without_mime.eml", "single_part_utf16.eml",
          "single_part_utf7.eml", "enriched_only.eml"}) {
      messages.push_back(Fixture(name));
    }
    ASSERT_NO_THROW(server_.Start(messages));
  }

  void TearDown() override {
    if (form_) FreeMessageWindows(*form_);
    form_.reset();
    WavePlayer::SetMuted(false);
    ProgramFolderFixture::TearDown();
  }

  void ConfigureAccount() {
    WriteSettings([&](SettingsStore& s) {
      s.WriteInteger("MailUserCount", 0);
      s.WriteString("MailUser/0/AccountName", "work");
      s.WriteString("MailUser/0/ServerName", "127.0.0.1");
      s.WriteString("MailUser/0/PortNumber", QString::number(server_.Port()));
      s.WriteString("MailUser/0/IncomingSecurity", "None");
      s.WriteString("MailUser/0/UserName", QString::fromStdString(server_.User()));
      s.WriteString("MailUser/0/PasswordName", QString::fromStdString(server_.Password()));
      s.WriteString("MailUser/0/TimeoutInterVal", "10");
      s.WriteString("MailUser/0/CheckInterval", "3600");
      s.WriteString("MailUser/0/RealName", "Ben");
      s.WriteString("MailUser/0/ReturnAddress", "ben@example.org");
    });
  }

  AccountChecker* Checker() {
    return dynamic_cast<AccountChecker*>(form_->CheckerWindowRegistry()[0]);
  }

  // Serves the main thread until a check has started and ended.
  void WaitForCheck() {
    bool started = false;
    const bool ended = torvane_test::WaitUntilProcessing(
        [&] {
          AccountChecker* checker = Checker();
          if (checker != nullptr && checker->CheckIsRunning()) started = true;
          return started && checker != nullptr && !checker->CheckIsRunning() &&
                 !checker->JobsRunning();
        },
        std::chrono::seconds(30));
    if (!ended) ADD_FAILURE() << "the check did not end\n" << server_.Log();
  }

  // Shows the inbox and selects the row whose subject is `subject`; false when no row
  // shows it.
  bool SelectRow(MainWindow& form, const QString& subject) {
    QTreeWidgetItem* account = ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0);
    if (account == nullptr) return false;
    for (int i = 0; i < account->childCount(); ++i) {
      if (account->child(i)->text(0) == "IN") {
        ControlOf<QTreeWidget>(form, "accountTree")->setCurrentItem(account->child(i));
      }
    }
    const QAbstractItemModel* model = ControlOf<QTreeView>(form, "messageList")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, MessageColumnPosition(mcSubject)).data().toString() == subject) {
        form.FolderView().SelectRowAtPosition(row);
        QApplication::processEvents();
        return true;
      }
    }
    return false;
  }

  // The text a window shows, quote marks taken away and blanks made single.
  static QString Readable(QString text) {
    text.replace(QStringLiteral("\n> "), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n>"), QStringLiteral("\n"));
    return text.simplified();
  }

  TCheckerWindowLayer checker_layer_;
  DovecotPop3Server server_;
};

TEST_F(ReceivedDovecotTest, EveryViewShowsTheReadableTextAndNoRawForm) {
  ConfigureAccount();
  MainWindow& form = StartMainWindow();
  WaitForCheck();

  const struct {
    const char* subject;
    bool html;
    std::vector<const char*> readable;  // words the user reads, in every view
    std::vector<const char*> raw;       // words of a form the user should not read
    std::vector<const char*> files;     // the attachment list, by file name
    const char* lines;                  // lines the preview shows as they came
  } cases[] = {
      {"Invitation: Planning meeting",
       false,
       {"Where: Room 4", "Quarterly planning. Bring the figures."},
       {"BEGIN:VCALENDAR", "DTSTART"},
       {"attachment.ics"},
       "When: Tuesday, 12 March 2024 14:00-15:00 (UTC)\nWhere: Room 4\n"},
      {"Invitation: Planning meeting @ Tue 12 Mar 2024 14:00 - 15:00 (UTC) (ben@example.org)",
       false,
       {"You have been invited to the following event."},
       {"BEGIN:VCALENDAR", "DTSTART"},
       {"invite.ics"},
       "Planning meeting\nWhen: Tue 12 Mar 2024 14:00 - 15:00 (UTC)\n"},
      {"Styled note",
       false,
       {"The build is green again. Thanks for the quick fix."},
       {"<bold>", "<italic>"},
       {"attachment.txt"},
       "The build is green again.\nThanks for the quick fix.\n"},
      {"Re: [web-dev] Title tag ignored",
       false,
       {"Your page starts like this:", "<!-- the title below is never shown -->",
        "<title>Caf\xC3\xA9 menu</title>", "the <title> must come before any <meta>"},
       {},
       {},
       "  <html>\n  <head>\n  <!-- the title below is never shown -->\n"},
      {"Weekly news", true, {"This week: three new releases."}, {"<p>", "<b>"}, {}, "three"},
      {"Wide single part",
       false,
       {"Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln zweite Zeile"},
       {},
       {},
       "Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln\nzweite Zeile\n"},
      {"Seven-bit single part",
       false,
       {"Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln zweite Zeile"},
       {"+AP"},
       {},
       "Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln\nzweite Zeile\n"},
      {"Old style note",
       false,
       {"The meeting moved to Room 7, same time.", "<See you there>"},
       {"<bold>", "<nofill>", "<<"},
       {},
       "The meeting moved to Room 7, same time.\n\n  Room 7\n  Second floor\n<See you there>"},
  };
  const auto check_text = [](const QString& shown, const auto& c, const char* where) {
    SCOPED_TRACE(where);
    const QString text = Readable(shown);
    for (const char* words : c.readable) {
      EXPECT_TRUE(text.contains(QString::fromUtf8(words))) << words << "\n" << text.toStdString();
    }
    for (const char* words : c.raw) {
      EXPECT_FALSE(text.contains(QString::fromUtf8(words))) << words << "\n" << text.toStdString();
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    ASSERT_TRUE(SelectRow(form, QString::fromUtf8(c.subject))) << server_.Log();

    // The preview: text in the text view, the page in the page view.
    QTextBrowser* view = ControlOf<QTextBrowser>(form, c.html ? "htmlView" : "bodyView");
    ASSERT_TRUE(view->isVisibleTo(&form));
    check_text(view->toPlainText(), c, "preview");
    // Text is shown as it came, line by line, not reflowed as a page.
    EXPECT_TRUE(view->toPlainText().contains(QString::fromUtf8(c.lines))) << c.lines;
    QTreeWidget* files = ControlOf<QTreeWidget>(form, "attachmentList");
    ASSERT_EQ(files->topLevelItemCount(), static_cast<int>(c.files.size()));
    for (int i = 0; i < files->topLevelItemCount(); ++i) {
      EXPECT_TRUE(files->topLevelItem(i)->text(0).endsWith(QString("/") + c.files[i]))
          << files->topLevelItem(i)->text(0).toStdString();
    }

    // The message window, and a reply from it.
    form.OnMessageListDoubleClicked();
    MessageWindow* source = MessageWindowInSlot(form, 0);
    ASSERT_NE(source, nullptr);
    check_text(ControlOf<QTextEdit>(source, "bodyEdit")->toPlainText(), c, "message window");
    ControlOf<QPushButton>(source, "replyButton")->click();
    MessageWindow* reply = MessageWindowInSlot(form, 1);
    ASSERT_NE(reply, nullptr);
    check_text(ControlOf<QTextEdit>(reply, "bodyEdit")->toPlainText(), c, "reply");
    FreeMessageWindows(form);
  }
  // The calendar sent twice by the second invitation was saved once.
  EXPECT_EQ(QDir(folder_ + "attach").entryList(QDir::Files, QDir::Name),
            (QStringList{"attachment.ics", "attachment.txt", "invite.ics"}));
}

}  // namespace
