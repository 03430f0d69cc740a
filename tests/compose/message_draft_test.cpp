// What the openers put into a message window, built without a window: reply, forward and
// redirect from a list row or an open window, a stored message opened again, the spam
// report and new mail.
#include <QFont>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose/message_draft.h"
#include "compose/reply_builder.h"
#include "mainwindow/folder_view.h"
#include "store/line_file.h"
#include "store/settings_store.h"

namespace {

// Two accounts and the stored header of the message answered.
class MessageDraftTest : public ::testing::Test {
 protected:
  // Two accounts go into the store: slot 0 for work and slot 1 for home. MailUserCount holds 1,
  // the index of the last account and not the number of accounts. Because of that, every FromItems
  // list below comes out with both entries.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    settings_.WriteString("MailUser/0/RealName", "Me Work");
    settings_.WriteString("MailUser/0/ReturnAddress", "me@work.example");
    settings_.WriteString("MailUser/1/RealName", "Me Home");
    settings_.WriteString("MailUser/1/ReturnAddress", "me@home.example");
    settings_.WriteInteger("MailUserCount", 1);
    // The header file has a blank line among its lines. The redirect case below expects all four
    // other lines carried in file order, the X-After-Blank line after the blank included, and the
    // blank itself dropped.
    WriteLineFile(HeaderFile(), {"Return-Path: <ann@example.org>", "Message-ID: <a1@example.org>",
                                 "Subject: Plans", "", "X-After-Blank: kept"});
  }

  // Every file a test names lands in the temporary folder, so it goes away with dir_.
  std::string Path(const char* name) const { return (dir_.path() + "/" + name).toStdString(); }
  std::string HeaderFile() const { return Path("A1.hdr"); }

  // The list row of "Plans" from Ann, two body lines, broken in ample room.
  ReplySource RowSource() const {
    ReplySource source;
    source.Sender = "Ann Archer <ann@example.org>";
    // ReplyTo holds the text "EMPTY", and the reply case below still goes to Sender, so this value
    // counts as having no reply-to address. The next test sets a real address to take the other
    // branch.
    source.ReplyTo = "EMPTY";
    source.Subject = "Plans";
    source.BodyLines = {"Lunch on Friday?", "", "Ann"};
    // A width this large keeps each body line whole. The expected bodies then differ from
    // BodyLines only by the "> " quoting and the newline joins.
    source.BodyWidth = 100000;
    source.HeaderFile = HeaderFile();
    return source;
  }

  QTemporaryDir dir_;
  SettingsStore settings_;
};

TEST_F(MessageDraftTest, ReplyForwardAndRedirectOfAListRow) {
  // The header lines a redirect takes over from the stored header file.
  const QStringList carried = {"Return-Path: <ann@example.org>", "Message-ID: <a1@example.org>",
                               "Subject: Plans", "X-After-Blank: kept"};
  // The redirect row is the odd one out. Its From names the original sender "by way of" account 1,
  // its body stays unquoted, it sets ParseFromText and ResendsStoredMessage, and it adds a
  // Resent-From line with the account's bare address.
  const struct {
    TReplyKind kind;
    const char* to;
    const char* subject;
    const char* from;
    bool quoted;
    bool redirect;
    MessageDraftFocus focus;
    QStringList headers;
  } cases[] = {
      {TReplyKind::Reply,
       "Ann Archer <ann@example.org>",
       "Re: Plans",
       "Me Home <me@home.example>",
       true,
       false,
       MessageDraftFocus::Body,
       {"In-Reply-To: <a1@example.org>", "References: <a1@example.org>"}},
      {TReplyKind::Forward,
       "",
       "Fwd: Plans",
       "Me Home <me@home.example>",
       true,
       false,
       MessageDraftFocus::To,
       {}},
      {TReplyKind::Redirect, "", "Plans",
       "Ann Archer <ann@example.org> (by way of Me Home <me@home.example>)", false, true,
       MessageDraftFocus::To, carried},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject + std::string(" ") + c.from);
    // Account 1 is passed, so each From names Me Home. FromItem stays -1 because the draft gives
    // From as text and chooses no list entry.
    const MessageDraft draft = ListRowReplyDraft(c.kind, RowSource(), settings_, 1);
    EXPECT_EQ(draft.FromItems,
              QStringList({"Me Work <me@work.example>", "Me Home <me@home.example>"}));
    EXPECT_EQ(draft.To, c.to);
    EXPECT_EQ(draft.Subject, std::optional<QString>(c.subject));
    EXPECT_EQ(draft.From, c.from);
    EXPECT_EQ(draft.FromItem, -1);
    EXPECT_EQ(draft.BodyKind, MessageDraftBody::Text);
    // Quoting puts "> " before each line, and the empty middle line becomes "> " alone: {"Lunch on
    // Friday?", "", "Ann"} turns into "> Lunch on Friday?\n> \n> Ann".
    EXPECT_EQ(draft.BodyText,
              c.quoted ? "> Lunch on Friday?\n> \n> Ann" : "Lunch on Friday?\n\nAnn");
    // Only the reply ties itself to the original, with In-Reply-To and References both taken from
    // the stored Message-ID line.
    EXPECT_EQ(draft.Headers, c.headers);
    EXPECT_EQ(draft.ExtraHeaders,
              c.redirect ? QStringList{"Resent-From: me@home.example"} : QStringList());
    EXPECT_EQ(draft.ParseFromText, c.redirect);
    EXPECT_EQ(draft.ResendsStoredMessage, c.redirect);
    EXPECT_EQ(draft.Presentation, MessageDraftPresentation::NewMessage);
    EXPECT_EQ(draft.Focus, c.focus);
    EXPECT_TRUE(draft.AddressesFromStart);
    // An answer to a list row replaces no stored message, so ReplacedBase stays empty.
    EXPECT_TRUE(draft.ReplacedBase.isEmpty());
  }
}

TEST_F(MessageDraftTest, AReplyGoesToTheReplyToAndKeepsAMarkedSubject) {
  ReplySource source = RowSource();
  source.ReplyTo = "list@example.org";
  // An upper-case "RE: " counts as already marked, so the subject comes back unchanged and does
  // not become "Re: RE: Plans".
  source.Subject = "RE: Plans";
  // This file is never written, which leaves the draft nothing to read a Message-ID from.
  source.HeaderFile = Path("missing.hdr");
  // Account 0 is passed this time, so the From is the work account.
  const MessageDraft draft = ListRowReplyDraft(TReplyKind::Reply, source, settings_, 0);
  EXPECT_EQ(draft.To, "list@example.org");
  EXPECT_EQ(draft.Subject, std::optional<QString>("RE: Plans"));
  EXPECT_EQ(draft.From, "Me Work <me@work.example>");
  // No readable original: nothing ties the reply to it.
  EXPECT_TRUE(draft.Headers.isEmpty());
}

// The open window's buttons: its From is who the answer goes to, its To who answers.
TEST_F(MessageDraftTest, AnswersFromAnOpenWindow) {
  ReplySource source;
  source.Sender = "Ann Archer <ann@example.org>";
  source.Recipient = "me@home.example";
  source.Subject = "Plans";
  source.BodyLines = {"Lunch?"};
  source.BodyWidth = 100000;
  source.HeaderFile = HeaderFile();

  const MessageDraft reply = WindowReplyDraft(TReplyKind::Reply, source, settings_);
  EXPECT_EQ(reply.To, "Ann Archer <ann@example.org>");
  // The window's Recipient becomes the From exactly as given, a bare address, without being turned
  // into an account's "name <address>" form.
  EXPECT_EQ(reply.From, "me@home.example");
  EXPECT_EQ(reply.Subject, std::optional<QString>("Re: Plans"));
  EXPECT_EQ(reply.BodyText, "> Lunch?");
  EXPECT_EQ(reply.Headers,
            QStringList({"In-Reply-To: <a1@example.org>", "References: <a1@example.org>"}));
  EXPECT_EQ(reply.Focus, MessageDraftFocus::Body);

  const MessageDraft forward = WindowReplyDraft(TReplyKind::Forward, source, settings_);
  EXPECT_EQ(forward.Subject, std::optional<QString>("Fwd: Plans"));
  EXPECT_TRUE(forward.Headers.isEmpty());

  // A redirect from a window comes by way of the account the sender's address belongs to
  // (the first account when none does) and carries no stored header.
  source.Sender = "Me Home <me@home.example>";
  // The sender's address belongs to account 1, so the redirect goes by way of Me Home. The body
  // stays unquoted, and a window redirect sets neither ParseFromText nor ResendsStoredMessage.
  const MessageDraft redirect = WindowReplyDraft(TReplyKind::Redirect, source, settings_);
  EXPECT_EQ(redirect.From, "Me Home <me@home.example> (by way of Me Home <me@home.example>)");
  EXPECT_EQ(redirect.BodyText, "Lunch?");
  EXPECT_TRUE(redirect.Headers.isEmpty());
  EXPECT_TRUE(redirect.ExtraHeaders.isEmpty());
  EXPECT_FALSE(redirect.ParseFromText);
  EXPECT_FALSE(redirect.ResendsStoredMessage);
}

TEST_F(MessageDraftTest, AStoredMessageByItsStateAndBody) {
  // Only H2 gets a text form on disk. H1, sent HTML with no .txt, keeps its HTML file. H2, sent
  // HTML with one, switches to the text file. H3, received HTML, names its .txt path even though
  // no such file was written.
  WriteLineFile(Path("H2.txt"), {"text form"});
  const struct {
    const char* base;
    const char* type;
    TOpenMode mode;
    MessageDraftBody body;
    std::string body_file;
    MessageDraftPresentation presentation;
    const char* from;
  } cases[] = {
      {"T1", "TEXT", TOpenMode::Received, MessageDraftBody::Text, "",
       MessageDraftPresentation::StoredReceived, "Ann Archer <ann@example.org>"},
      {"H1", "HTML", TOpenMode::Sent, MessageDraftBody::HtmlFile, Path("H1.msg"),
       MessageDraftPresentation::StoredSent, "Me Home <me@home.example>"},
      {"H1", "HTML", TOpenMode::Draft, MessageDraftBody::HtmlFile, Path("H1.msg"),
       MessageDraftPresentation::StoredDraft, "Me Home <me@home.example>"},
      // Our own formatted mail with a text form, and received HTML, show the text form.
      {"H2", "HTML", TOpenMode::Sent, MessageDraftBody::ReceivedTextFile, Path("H2.txt"),
       MessageDraftPresentation::StoredSent, "Me Home <me@home.example>"},
      {"H3", "HTML", TOpenMode::Received, MessageDraftBody::ReceivedTextFile, Path("H3.txt"),
       MessageDraftPresentation::StoredReceived, "Ann Archer <ann@example.org>"},
      {"T2", "TEXT", TOpenMode::Other, MessageDraftBody::Text, "",
       MessageDraftPresentation::StoredOther, "Me Home <me@home.example>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + std::to_string(static_cast<int>(c.mode)));
    TMessageRow row;
    row.Record.To = "me@home.example";
    // The subject byte is in Windows-1252; the expected subject below holds the same letter as
    // UTF-8 bytes.
    row.Record.Subject = "Caf\xE9 plans";  // Windows-1252 in the record
    row.Record.MessageType = c.type;
    // ReplacedBase is expected to be this path with ".msg" cut off.
    row.Record.MessageFileName = Path(c.base) + ".msg";
    const MessageDraft draft = StoredMessageDraft(
        settings_, row, c.mode, "Ann Archer <ann@example.org>", 1, "/tmp/a.pdf;", "shown\ntext");
    EXPECT_EQ(draft.ReplacedBase, QString::fromStdString(Path(c.base)));
    EXPECT_EQ(draft.To, "me@home.example");
    EXPECT_EQ(draft.Subject, std::optional<QString>(QString::fromUtf8("Caf\xC3\xA9 plans")));
    EXPECT_EQ(draft.AttachedFiles, "/tmp/a.pdf;");
    EXPECT_EQ(draft.BodyKind, c.body);
    EXPECT_EQ(draft.BodyFile, c.body_file);
    EXPECT_EQ(draft.BodyText, c.body == MessageDraftBody::Text ? "shown\ntext" : "");
    // The stored message a cut view names, for a text shown from the message or its form.
    EXPECT_EQ(draft.BodyMessageFile, c.body != MessageDraftBody::HtmlFile
                                         ? QString::fromStdString(row.Record.MessageFileName)
                                         : QString());
    // Received mail keeps the sender passed in as its From. Sent, draft and other messages take
    // account 1's name and address.
    EXPECT_EQ(draft.From, c.from);
    EXPECT_EQ(draft.Presentation, c.presentation);
    EXPECT_TRUE(draft.Headers.isEmpty());
  }
}

TEST_F(MessageDraftTest, SpamReportAndNewMessage) {
  // The report attaches the message file and its header file, joined by ";" with no trailing
  // separator. Its body is SpamReportBody for the account's real name with the lines joined by
  // newlines, and it is shown as filled, with no field focused.
  const MessageDraft report = SpamReportDraft(settings_, "/s/A1.msg", "/s/A1.hdr", 1);
  EXPECT_EQ(report.To, kSpamReportAddress);
  EXPECT_EQ(report.Subject, std::optional<QString>(kSpamReportSubject));
  EXPECT_EQ(report.AttachedFiles, "/s/A1.msg;/s/A1.hdr");
  EXPECT_EQ(report.BodyText, SpamReportBody("Me Home").join(u'\n'));
  EXPECT_EQ(report.From, "Me Home <me@home.example>");
  EXPECT_EQ(report.Presentation, MessageDraftPresentation::AsFilled);
  EXPECT_EQ(report.Focus, MessageDraftFocus::None);

  // New mail lists the accounts up to the count given and selects one; it has no subject,
  // so the window keeps its caption.
  const MessageDraft fresh = NewMessageDraft(settings_, 1, 1);
  EXPECT_EQ(fresh.FromItems,
            QStringList({"Me Work <me@work.example>", "Me Home <me@home.example>"}));
  EXPECT_EQ(fresh.FromItem, 1);
  EXPECT_FALSE(fresh.Subject.has_value());
  EXPECT_TRUE(fresh.To.isEmpty());
  EXPECT_TRUE(fresh.BodyText.isEmpty());
  EXPECT_EQ(fresh.Presentation, MessageDraftPresentation::NewMessage);
  EXPECT_EQ(fresh.Focus, MessageDraftFocus::To);
}

}  // namespace
