// The fields of a new message window as an opener fills them: who writes to whom, the
// subject, the body, the attached files, the header lines the outgoing message carries and
// how the window shows it all. Openers (write new mail, reply, forward, redirect, open a
// stored message, the spam report) build this plain value; the message window takes it
// (MessageWindow::TakeDraft), so what an opener puts into a window is tested without one.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

// How the window shows the message it takes.
enum class MessageDraftPresentation {
  // A message to write and send: Print off, Reply, Forward and Redirect hidden, plain text
  // until the user formats it.
  NewMessage,
  // A message to send as it was filled (the spam report): the window's buttons as it starts.
  AsFilled,
  // Stored messages opened again from the list, captioned "Mail - " and the subject:
  StoredReceived,  // read only; nothing is sent
  StoredSent,      // read only; not sent again; no answering buttons
  StoredDraft,     // kept unsent: finished and sent; no Load, Save or answering buttons
  StoredOther,     // any other stored message: the window's buttons as it starts
};

// What the body is made of.
// The window reads the files when it takes the draft.
enum class MessageDraftBody {
  Text,              // BodyText as plain text
  HtmlFile,          // BodyFile, an XHTML page of our own: shown formatted
  ReceivedTextFile,  // BodyFile, the text form of a received HTML message
};

// Which field has the focus once the window shows.
enum class MessageDraftFocus { None, To, Body };

struct MessageDraft {
  // The From box: its items (one per account) and its text, or the item to select.
  QStringList FromItems;
  QString From;
  int FromItem = -1;  // when not -1, the From box shows this item instead of From
  QString To;
  QString Cc;
  QString Bcc;
  // No subject leaves the window's caption as it starts ("Send Mail").
  std::optional<QString> Subject;
  // "Attached Files": full paths, each followed by ";".
  QString AttachedFiles;

  MessageDraftBody BodyKind = MessageDraftBody::Text;
  QString BodyText;
  std::string BodyFile;
  // ReceivedTextFile, and Text of a stored message: the stored message the status line
  // names when the text shown is cut.
  QString BodyMessageFile;

  // The header the outgoing message starts from (a redirect carries the stored one) and
  // lines written after the generated ones.
  QStringList Headers;
  QStringList ExtraHeaders;
  // The name and address are taken from the From text (a redirect's "by way of" text).
  bool ParseFromText = false;
  // A redirect: the stored message goes out again under its own Message-ID.
  bool ResendsStoredMessage = false;
  // The base name of the stored message the window shows (empty for new mail).
  QString ReplacedBase;

  MessageDraftPresentation Presentation = MessageDraftPresentation::NewMessage;
  MessageDraftFocus Focus = MessageDraftFocus::None;
  // Long addresses show their start, as the subject does.
  bool AddressesFromStart = false;
};
