/*
 * Builds the MessageDraft values that openers hand to MessageWindow::TakeDraft: new messages,
 * replies, forwards and redirects from a list row or an open window, stored messages reopened from
 * the list, and spam reports. ListRowReplyDraft and WindowReplyDraft fill a ReplyValues, and
 * ReplyDraft turns it into the draft through ReplySubject, WrapLines, QuotedBody and the header
 * helpers. StoredMessageDraft chooses the body by the record's message type and by whether a text
 * form exists. The index file is read and rewritten only while an IndexLockGuard holds the
 * caller's IndexLock.
 */
#include "compose/reply_builder.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <QTextOption>

#include "compose/send_job.h"
#include "mail/mx_header_list.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/preview.h"
#include "store/account_settings.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"

namespace {

// The last index line that contains `text`, or -1.
int FindLastRecordLine(const std::vector<std::string>& lines, const std::string& text) {
  // Searches from the end, so the newest record naming the file wins; the match is a substring
  // one, so the text may stand anywhere in the line.
  for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
    if (lines[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i;
  }
  return -1;
}

}  // namespace

// The real name, " <", the return address and ">" of account `account_index`, each read from the
// settings.
QString AccountItemText(const SettingsStore& settings, int account_index) {
  const QString error = QStringLiteral("Error");
  // A missing name or address shows as "Error" in the From list (the declared default, an
  // empty text, would make an item no one can tell apart).
  return settings.ReadString(SettingKey(account_index, account_setting::RealName.Name), error) +
         " <" +
         settings.ReadString(SettingKey(account_index, account_setting::ReturnAddress.Name),
                             error) +
         ">";
}

// One item for each account 0..LastAccountIndex, in index order, so an item's position equals its
// account index; a negative last index gives an empty list.
QStringList AccountItems(const SettingsStore& settings) {
  QStringList items;
  const int last = LastAccountIndex(settings);
  for (int n = 0; n <= last; ++n) items.append(AccountItemText(settings, n));
  return items;
}

// Takes the sending address out of the From text and picks the first account with that return
// address; 0 when none matches, so a redirect from an unknown sender falls back to account 0.
int AccountIndexForFromText(const SettingsStore& settings, const QString& from_text) {
  const std::vector<int> accounts =
      AccountsWithReturnAddress(settings, SendingAddressOfFromText(from_text.toStdString()));
  return accounts.empty() ? 0 : accounts.front();
}

// A reply gets "Re: " and a forward "Fwd: ", unless the lowercased subject already contains "re:"
// or "fwd:" anywhere. For example, "RE: Plans" stays as it is and "Hello" becomes "Re: Hello".
QString ReplySubject(TReplyKind kind, const QString& subject) {
  // A redirect sends the message on as it is, its subject included.
  if (kind == TReplyKind::Redirect) return subject;
  const bool reply = kind == TReplyKind::Reply;
  const QString mark = reply ? QStringLiteral("re:") : QStringLiteral("fwd:");
  if (subject.toLower().contains(mark)) return subject;
  return (reply ? QStringLiteral("Re: ") : QStringLiteral("Fwd: ")) + subject;
}

// "EMPTY" in the list's Reply-To column means the message named no Reply-To, so the reply goes to
// `who`.
QString ReplyRecipient(const QString& reply_to, const QString& who) {
  return reply_to == QStringLiteral("EMPTY") ? who : reply_to;
}

// For example, sender "S" and account item "I" give "S (by way of I)".
QString RedirectFromText(const QString& sender, const QString& account_item) {
  return sender + " (by way of " + account_item + ")";
}

// Breaks each line the way a text box `width` pixels wide in `font` would: at word boundaries, or
// inside a word wider than the line. A width below 1 is taken as 1. Input lines are never joined,
// and an empty line stays one empty line, so paragraph breaks survive.
QStringList WrapLines(const QStringList& lines, const QFont& font, int width) {
  QStringList wrapped;
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const qreal line_width = width < 1 ? 1 : width;
  for (const QString& line : lines) {
    if (line.isEmpty()) {
      wrapped.append(QString());
      continue;
    }
    QTextLayout layout(line, font);
    layout.setTextOption(option);
    layout.beginLayout();
    // Every line of the layout gets the same width; the loop ends when createLine returns an
    // invalid line, which happens once all the text is placed.
    for (QTextLine text_line = layout.createLine(); text_line.isValid();
         text_line = layout.createLine()) {
      text_line.setLineWidth(line_width);
    }
    layout.endLayout();
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine text_line = layout.lineAt(i);
      QString piece = line.mid(text_line.textStart(), text_line.textLength());
      // A box shows the blanks at a break at the end of the line they follow; they are
      // not part of the text a reader quotes.
      while (piece.endsWith(u' ') && i + 1 < layout.lineCount()) piece.chop(1);
      wrapped.append(piece);
    }
  }
  return wrapped;
}

// A redirect passes the lines on unchanged; otherwise every line, empty ones included, gets "> "
// in front.
QStringList QuotedBody(TReplyKind kind, const QStringList& wrapped_lines) {
  if (kind == TReplyKind::Redirect) return wrapped_lines;
  QStringList quoted;
  quoted.reserve(wrapped_lines.size());
  for (const QString& line : wrapped_lines) quoted.append("> " + line);
  return quoted;
}

// Drops lines that are empty or hold only spaces and tabs; a header file that cannot be read gives
// an empty list.
std::vector<std::string> StoredHeaderLines(const std::string& header_file) {
  std::vector<std::string> kept;
  const auto lines = ReadLineFile(header_file);
  if (!lines) return kept;
  for (const std::string& line : *lines) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    kept.push_back(line);
  }
  return kept;
}

// The threading headers of a reply. For example, Message-ID "<m2>" with References "<m1>" gives
// "In-Reply-To: <m2>" and "References: <m1> <m2>". A header without a usable Message-ID gives no
// lines at all.
std::vector<std::string> ReplyHeaderLines(const std::vector<std::string>& original_header) {
  const TMxHeaderList header(original_header);
  const std::string id = TrimHeaderText(header.GetValue("Message-ID"));
  // A Message-ID is one "<...>" token; anything else cannot be referred to.
  if (id.size() < 3 || id.front() != '<' || id.back() != '>' ||
      id.find_first_of(" \t\r\n") != std::string::npos) {
    return {};
  }
  std::string references = TrimHeaderText(header.GetValue("References"));
  if (references.empty()) references = TrimHeaderText(header.GetValue("In-Reply-To"));
  // A References value (or the In-Reply-To used in its place) that holds no "<" is dropped, so the
  // list starts again with the answered ID alone.
  if (references.find('<') == std::string::npos) references.clear();
  references += (references.empty() ? "" : " ") + id;
  return {"In-Reply-To: " + id, "References: " + references};
}

// A missing return address shows as "ERROR" here, not as the "Error" that AccountItemText uses.
std::string ResentFromLine(const SettingsStore& settings, int account_index) {
  return "Resent-From: " +
         settings
             .ReadString(SettingKey(account_index, account_setting::ReturnAddress.Name),
                         QStringLiteral("ERROR"))
             .toStdString();
}

// Maps the record's read field. 0 (not yet opened) and 1 (read) are both received mail, 3 is sent,
// 4 is a draft, and every other value, 2 included, is Other.
TOpenMode OpenModeForRead(int read) {
  switch (read) {
    case 0:
    case 1:
      return TOpenMode::Received;
    case 3:
      return TOpenMode::Sent;
    case 4:
      return TOpenMode::Draft;
    default:
      return TOpenMode::Other;
  }
}

// Holds the lock for the whole load, change and save, so no other writer can change the index in
// between. Returns false, writing nothing, when the index file is missing, no line names the
// message, or the line has too few fields; otherwise it sets the read field of the last matching
// line to "1".
bool MarkOpenedMessageRead(IndexLock& busy, const std::string& index_path,
                           const std::string& message_file_name) {
  IndexLockGuard hold(busy);
  if (!FileExists(index_path)) return false;
  std::vector<std::string> lines = LoadIndexLinesLocked(index_path);
  const int found = FindLastRecordLine(lines, message_file_name);
  if (found < 0) return false;
  TBrkApart splitter;
  std::string& line = lines[static_cast<std::size_t>(found)];
  std::vector<std::string> fields = SplitRecordLine(splitter, line);
  if (fields.size() <= rfRead) return false;
  fields[rfRead] = "1";
  line = JoinRecordPieces(fields);
  SaveIndexLinesLocked(index_path, lines);
  return true;
}

// The lock is held only while the index is read; the attachment list file is read after the
// guard's scope ends. Returns empty text when the index or record is missing, the record has too
// few fields, its file count is "0" or the list file cannot be read.
QString StoredAttachmentsText(IndexLock& busy, const std::string& index_path,
                              const std::string& message_file_name) {
  std::string list_file;
  {
    IndexLockGuard hold(busy);
    if (!FileExists(index_path)) return QString();
    const std::vector<std::string> lines = LoadIndexLinesLocked(index_path);
    const int found = FindLastRecordLine(lines, message_file_name);
    if (found < 0) return QString();
    TBrkApart splitter;
    const std::vector<std::string> fields =
        SplitRecordLine(splitter, lines[static_cast<std::size_t>(found)]);
    if (fields.size() <= rfAttachList || fields[rfFileCount] == "0") return QString();
    list_file = fields[rfAttachList];
  }
  const auto paths = ReadLineFile(list_file);
  if (!paths) return QString();
  return QString::fromStdString(JoinAttachedFiles(*paths));
}

// Drops one trailing newline, so a file that ends with a newline gives no extra empty line. For
// example, "a\nb\n" gives ["a","b"], "a\n\n" gives ["a",""] and an empty file gives no lines.
QStringList ReadBodyLines(const std::string& path) {
  QString text = StoredFileText(path);
  if (text.endsWith(u'\n')) text.chop(1);
  if (text.isEmpty()) return {};
  return text.split(u'\n');
}

// Fixed lines with `real_name` last; when the caller joins them with newlines, the "\n" entries
// become extra blank lines.
QStringList SpamReportBody(const QString& real_name) {
  return {QStringLiteral("The files attached to this message are the Body and the Header"),
          QStringLiteral("of a message that I recieved and believe to be either Spam or UBE."),
          QStringLiteral("\n"),
          QStringLiteral("Could you please look at the attached files to determine if"),
          QStringLiteral("they can be added to The Summit Blocking List."),
          QStringLiteral("\n"),
          QStringLiteral("Thank you"),
          QStringLiteral("\n"),
          real_name};
}

// ---------------------------------------------------------------------------------------
// Drafts

namespace {

// A path without its extension (the dot of the file name, not of a folder).
std::string WithoutExtension(const std::string& path) {
  // For example, "mail/0001.eml" gives "mail/0001", while "dir.v2/file" is returned unchanged
  // because its last dot comes before the last slash.
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// What the reply family puts into its new window.
struct ReplyValues {
  TReplyKind Kind = TReplyKind::Reply;
  QString To;
  QString Subject;  // the source's subject, before the prefix rule
  QStringList BodyLines;
  QFont BodyFont;
  int BodyWidth = 0;
  QString From;
  bool ParseFromText = false;
  // Puts the caret in the To box instead of the body.
  bool FocusTo = false;
  std::string HeaderFile;  // forward and redirect from the list: carried header lines
  // The account whose return address goes into the redirect's Resent-From line.
  int ResentAccount = 0;
  std::string OriginalHeaderFile;  // reply: the header of the message answered
};

// The part every reply kind shares: From items for all accounts, the subject after the prefix
// rule, and the body wrapped, quoted and joined with newlines. The addresses are shown from their
// start.
MessageDraft ReplyDraft(const ReplyValues& values, const SettingsStore& settings) {
  MessageDraft draft;
  draft.FromItems = AccountItems(settings);
  draft.To = values.To;
  draft.Subject = ReplySubject(values.Kind, values.Subject);
  const QStringList wrapped = WrapLines(values.BodyLines, values.BodyFont, values.BodyWidth);
  draft.BodyText = QuotedBody(values.Kind, wrapped).join(u'\n');
  draft.From = values.From;
  draft.AddressesFromStart = true;

  // Only a redirect carries the stored header: it sends that very message on. A forward
  // is a new message and keeps nothing of the header it quotes.
  if (!values.HeaderFile.empty() && values.Kind == TReplyKind::Redirect) {
    for (const std::string& line : StoredHeaderLines(values.HeaderFile)) {
      draft.Headers.append(StoredBytesToText(line));
    }
    // Resent-From goes into ExtraHeaders, which are written after the generated lines, so the
    // message that is sent on names the account that redirected it.
    draft.ExtraHeaders.append(
        QString::fromStdString(ResentFromLine(settings, values.ResentAccount)));
    draft.ResendsStoredMessage = true;
  }
  // Threading lines come only for a reply, taken from the answered message's header; a header
  // without a usable Message-ID adds none.
  if (values.Kind == TReplyKind::Reply && !values.OriginalHeaderFile.empty()) {
    for (const std::string& line : ReplyHeaderLines(StoredHeaderLines(values.OriginalHeaderFile))) {
      draft.Headers.append(QString::fromStdString(line));
    }
  }
  draft.ParseFromText = values.ParseFromText;
  draft.Presentation = MessageDraftPresentation::NewMessage;
  // A reply already has its recipient, so the caret goes to the body; a forward or a redirect
  // starts in To.
  draft.Focus = values.FocusTo ? MessageDraftFocus::To : MessageDraftFocus::Body;
  return draft;
}

}  // namespace

// The From items cover accounts 0..`last_account` as the caller gives them, not LastAccountIndex;
// FromItem selects `account_index` among them.
MessageDraft NewMessageDraft(const SettingsStore& settings, int last_account, int account_index) {
  MessageDraft draft;
  for (int n = 0; n <= last_account; ++n) draft.FromItems.append(AccountItemText(settings, n));
  draft.FromItem = account_index;
  draft.Presentation = MessageDraftPresentation::NewMessage;
  draft.Focus = MessageDraftFocus::To;
  return draft;
}

// Only a reply fills To: the Reply-To address, or the sender when there is none. A forward or a
// redirect leaves To empty and focuses it. The row's header file serves as the carried header for
// a forward or redirect (only a redirect uses it) and as the answered header for a reply.
MessageDraft ListRowReplyDraft(TReplyKind kind, const ReplySource& source,
                               const SettingsStore& settings, int account_index) {
  ReplyValues values;
  values.Kind = kind;
  if (kind == TReplyKind::Reply)
    values.To = ShownMailText(ReplyRecipient(source.ReplyTo, source.Sender));
  values.Subject = source.Subject;
  values.BodyLines = source.BodyLines;
  values.BodyFont = source.BodyFont;
  values.BodyWidth = source.BodyWidth;
  const QString account_item = AccountItemText(settings, account_index);
  values.From =
      kind == TReplyKind::Redirect ? RedirectFromText(source.Sender, account_item) : account_item;
  values.ParseFromText = kind == TReplyKind::Redirect;
  values.FocusTo = kind != TReplyKind::Reply;
  if (kind != TReplyKind::Reply) {
    values.HeaderFile = source.HeaderFile;
    values.ResentAccount = account_index;
  } else {
    values.OriginalHeaderFile = source.HeaderFile;
  }
  return ReplyDraft(values, settings);
}

// Takes the answer from an open window. To is the window's sender for every kind, and the focus
// stays on the body. A redirect's account is found by matching the sender's address to a return
// address; the other kinds use the window's recipient as From. HeaderFile is never set here, so a
// redirect from a window carries no stored header and no Resent-From line.
MessageDraft WindowReplyDraft(TReplyKind kind, const ReplySource& source,
                              const SettingsStore& settings) {
  ReplyValues values;
  values.Kind = kind;
  values.To = source.Sender;
  values.Subject = source.Subject;
  values.BodyLines = source.BodyLines;
  values.BodyFont = source.BodyFont;
  values.BodyWidth = source.BodyWidth;
  values.OriginalHeaderFile = source.HeaderFile;
  if (kind == TReplyKind::Redirect) {
    const int account = AccountIndexForFromText(settings, source.Sender);
    values.From = RedirectFromText(source.Sender, AccountItemText(settings, account));
  } else {
    values.From = source.Recipient;
  }
  return ReplyDraft(values, settings);
}

MessageDraft StoredMessageDraft(const SettingsStore& settings, const TMessageRow& message,
                                TOpenMode mode, const QString& sender, int account_index,
                                const QString& attached_files, const QString& shown_body) {
  const std::string& file_name = message.Record.MessageFileName;
  const std::string base = WithoutExtension(file_name);
  MessageDraft draft;
  // The message file name without its extension, handed on to the window as ReplacedBase.
  draft.ReplacedBase = QString::fromStdString(base);
  draft.FromItems = AccountItems(settings);
  // Record text by the rule of every view: UTF-8 when valid, Windows-1252 otherwise.
  draft.To = ShownMailText(StoredBytesToText(message.Record.To));
  draft.Subject = ShownMailText(StoredBytesToText(message.Record.Subject));
  draft.AttachedFiles = attached_files;
  const bool own = mode == TOpenMode::Sent || mode == TOpenMode::Draft;
  // Three bodies are possible. Own HTML mail without a ".txt" text form opens its stored XHTML
  // page. Other HTML mail shows its text form and names the message file for the status line.
  // Plain mail takes the preview's body text.
  if (message.Record.MessageType == "HTML" && own && !FileExists(base + ".txt")) {
    // Formatted mail of our own keeps its body as the XHTML page it was sent as and has
    // no text form: it is shown formatted, so a draft can be finished as it was written.
    draft.BodyKind = MessageDraftBody::HtmlFile;
    draft.BodyFile = file_name;
  } else if (message.Record.MessageType == "HTML") {
    draft.BodyKind = MessageDraftBody::ReceivedTextFile;
    draft.BodyFile = base + ".txt";
    draft.BodyMessageFile = QString::fromStdString(file_name);
  } else {
    draft.BodyText = shown_body;
    draft.BodyMessageFile = QString::fromStdString(file_name);
  }
  // Received mail shows its sender in From; sent, draft and other messages show the account item.
  draft.From = mode == TOpenMode::Received ? sender : AccountItemText(settings, account_index);
  draft.AddressesFromStart = true;
  switch (mode) {
    case TOpenMode::Received:
      draft.Presentation = MessageDraftPresentation::StoredReceived;
      break;
    case TOpenMode::Sent:
      draft.Presentation = MessageDraftPresentation::StoredSent;
      break;
    case TOpenMode::Draft:
      draft.Presentation = MessageDraftPresentation::StoredDraft;
      break;
    case TOpenMode::Other:
      draft.Presentation = MessageDraftPresentation::StoredOther;
      break;
  }
  return draft;
}

// Fixed address and subject, with the message and header files attached. The body is signed with
// the account's real name, and the window is shown as filled.
MessageDraft SpamReportDraft(const SettingsStore& settings, const std::string& message_file,
                             const std::string& header_file, int account_index) {
  MessageDraft draft;
  draft.FromItems = AccountItems(settings);
  draft.To = QString::fromLatin1(kSpamReportAddress);
  draft.Subject = QString::fromLatin1(kSpamReportSubject);
  draft.AttachedFiles = QString::fromStdString(JoinAttachedFiles({message_file, header_file}));
  draft.BodyText =
      SpamReportBody(ReadSetting(settings, account_index, account_setting::RealName)).join(u'\n');
  draft.From = AccountItemText(settings, account_index);
  draft.Presentation = MessageDraftPresentation::AsFilled;
  return draft;
}
