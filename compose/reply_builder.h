// What a reply, forward or redirect window starts with, what a stored message shows when
// it is opened again, and what a spam report and a new message hold: the values only,
// computed from the settings, the list row or the source window's texts, and the message
// files, and gathered into the MessageDraft a message window takes. The commands that
// open the windows are compose/replies.* and compose/message_slots.*.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "compose/message_draft.h"
#include "mainwindow/window_commands.h"

class SettingsStore;
class IndexLock;
struct TMessageRow;

// "RealName <ReturnAddress>" of account n, each key read with the default "Error".
QString AccountItemText(const SettingsStore& settings, int account_index);
// One item per account 0 .. "MailUserCount", in account order.
QStringList AccountItems(const SettingsStore& settings);
// The first account n whose "ReturnAddress" equals the address of the From text `from_text`
// (its one mailbox, compared without regard to letter case; an empty return address
// matches nothing). 0 when none does.
int AccountIndexForFromText(const SettingsStore& settings, const QString& from_text);

// The subject of the new window: a reply keeps a subject that holds "re:" anywhere (in any
// letter case) and puts "Re: " in front of any other; a forward does the same with "fwd:"
// and "Fwd: "; a redirect keeps the subject as it is.
QString ReplySubject(TReplyKind kind, const QString& subject);

// Who a reply from the list goes to: the row's reply-to text unless it is the record's
// "EMPTY", else the sender text.
QString ReplyRecipient(const QString& reply_to, const QString& who);

// The "From:" text of a redirect: the original sender "by way of" the account.
QString RedirectFromText(const QString& sender, const QString& account_item);

// Breaks text lines the way a word-wrapping plain text box of `width` pixels in `font`
// shows them: each input line gives one or more output lines; an empty line stays one
// empty line. A width below one character's room breaks at every character.
QStringList WrapLines(const QStringList& lines, const QFont& font, int width);

// The new body: the wrapped lines with "> " in front (reply and forward) or as they are
// (redirect).
QStringList QuotedBody(TReplyKind kind, const QStringList& wrapped_lines);

// The lines of a stored header file, to be carried by a forwarded or redirected message.
// Blank lines are left out: one would end the outgoing header early and push the lines
// after it into the body. Empty when the file cannot be read.
std::vector<std::string> StoredHeaderLines(const std::string& header_file);

// The header lines that tie a reply to its original: "In-Reply-To" with the original's
// Message-ID and "References" with the original's references followed by that Message-ID.
// Empty when the original header has no Message-ID.
std::vector<std::string> ReplyHeaderLines(const std::vector<std::string>& original_header);

// The "Resent-From" line a forward or redirect adds.
std::string ResentFromLine(const SettingsStore& settings, int account_index);

// ---------------------------------------------------------------------------------------
// Opening a stored message

// How the window shows a stored message, by the record's `Read`.
enum class TOpenMode { Received, Sent, Draft, Other };
TOpenMode OpenModeForRead(int read);

// Marks the record of an opened unread message as read: holding `busy`, the last line of
// the index file that contains `message_file_name` gets `Read` "1" and the file is written
// back. Nothing changes when the file is missing or no line matches. Returns whether a
// line was changed.
bool MarkOpenedMessageRead(IndexLock& busy, const std::string& index_path,
                           const std::string& message_file_name);

// The "Attached Files" text of a sent or saved message: holding `busy` while reading the
// index file, the last line that contains `message_file_name`; when its FileCount is not
// 0 and its attachment list file exists, every line of that file followed by ";". Empty
// otherwise.
QString StoredAttachmentsText(IndexLock& busy, const std::string& index_path,
                              const std::string& message_file_name);

// The lines of a text file (any line end); raises EMxException naming the file when it
// cannot be read.
QStringList ReadBodyLines(const std::string& path);

// ---------------------------------------------------------------------------------------
// Spam reports

// The reporting address of the blacklist type that takes reports ("RBLType" 1).
inline constexpr const char* kSpamReportAddress = "spam@spamcop.net";
inline constexpr const char* kSpamReportSubject = "Torvane Spam Reporting";
// The text of a spam report, signed with the account's real name.
QStringList SpamReportBody(const QString& real_name);

// ---------------------------------------------------------------------------------------
// Drafts

// "Write New Email": one From item per account 0 .. `last_account` ("MailUserCount"), the
// item of `account_index` selected, the To box focused.
MessageDraft NewMessageDraft(const SettingsStore& settings, int last_account, int account_index);

// A message a reply, forward or redirect answers, as the list row or the open message
// window shows it.
struct ReplySource {
  // The sender ("Who" of the row, the From box of a window).
  QString Sender;
  // A list row's reply-to text ("EMPTY" when there is none); unused for a window.
  QString ReplyTo = QStringLiteral("EMPTY");
  // An open window's To box: the account the message came to.
  QString Recipient;
  QString Subject;
  // The body as the user reads it, and the room it is broken to: `BodyWidth` pixels of
  // `BodyFont`.
  QStringList BodyLines;
  QFont BodyFont;
  int BodyWidth = 0;
  // The stored header file of the message (the ".hdr" beside it); may be empty.
  std::string HeaderFile;
};

// An answer to a list row of account `account_index`: a reply goes to the row's reply-to
// (or sender) and is tied to the original by its header; a forward quotes it for a new
// recipient; a redirect sends the stored message on, with its header and a Resent-From
// line, from the sender "by way of" the account.
MessageDraft ListRowReplyDraft(TReplyKind kind, const ReplySource& source,
                               const SettingsStore& settings, int account_index);

// An answer from an open message window's Reply, Forward and Redirect: the window's From
// becomes the recipient; a redirect comes from it "by way of" the account its address
// belongs to, the others from the window's To.
MessageDraft WindowReplyDraft(TReplyKind kind, const ReplySource& source,
                              const SettingsStore& settings);

// A stored message opened from the list: the row's record shown as `mode` says, from the
// row's sender (a received message) or the account's item, with `attached_files` and the
// body: our own formatted mail as its XHTML page, a received HTML message as its text form,
// anything else as `shown_body`. Reads whether the text form exists; the window reads the
// files.
MessageDraft StoredMessageDraft(const SettingsStore& settings, const TMessageRow& message,
                                TOpenMode mode, const QString& sender, int account_index,
                                const QString& attached_files, const QString& shown_body);

// The spam report of a record of account `account_index`: addressed to the reporting
// address, with the record's body and header files attached.
MessageDraft SpamReportDraft(const SettingsStore& settings, const std::string& message_file,
                             const std::string& header_file, int account_index);
