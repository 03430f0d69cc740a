// Which text of a read message is its body. A multipart/alternative holds one text in
// several forms; only one of them is the body, the richest the program shows (HTML when
// there is one), so that a stored message keeps its text once. A plain text part that
// stands beside an HTML one in the body (the text of a forwarding message above the HTML
// message it forwards) is turned into HTML, so that both read as they were written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/mx_message.h"
#include "mail/mx_types.h"

// What the body of a message is, as far as the message itself says.
enum class TMxBodyKind {
  Unknown,  // nothing says: a multipart without text, a Content-Type of no text type
  Text,     // plain text: the chosen text parts are plain, or the message is of a text type
            // other than HTML, or a message without Content-Type that is no HTML document
  Html,     // some chosen text part is HTML, the message is text/html, or a message without
            // Content-Type is a whole HTML document
};

struct TMxBodyText {
  TStringList Lines;  // the body: the lines outside parts and the chosen text parts
  bool Html = false;  // some chosen text part is text/html
  TMxBodyKind Kind = TMxBodyKind::Unknown;
  // Instead of Lines, from TakeBodyText, when a chosen text was kept in a spill file.
  TMxSpilledLines Spill;
};

// The body text of a message the reader filled, asked before the message is written (the
// writer gives it a Content-Type of its own): the lines outside parts, then the text
// parts in order. The lines outside the parts of a multipart (its preamble and epilogue)
// are left out when some text part is in the body and the reader had no problem; a
// multipart part's own text (its preamble) when parts were read inside it. Of the alternatives of a
// multipart/alternative, the last one holding HTML is chosen, else the last one holding text, else
// all are kept; the text parts inside the others are left out. (The reader keeps an
// alternative of a text type the program does not show, such as text/calendar, as an
// attachment, so only plain text, HTML and text/enriched with nothing readable before it,
// which TextToUtf8 turns into plain text, compete.)
// The text parts are expected as UTF-8 already (TextToUtf8), so that a plain part turned
// into HTML and the HTML beside it are one encoding.
TMxBodyText ChooseBodyText(const TMxMessage& message);

// The same, for a message whose ContentType the writer has replaced since it was read:
// `content_type` is the message's own.
TMxBodyText ChooseBodyText(const TMxMessage& message, std::string_view content_type);

// The same, the chosen lines moved out of the message instead of copied (its Body and the
// chosen text parts are left empty): a large text is never held twice.
TMxBodyText TakeBodyText(TMxMessage& message, std::string_view content_type);

// Whether a text (its lines held, or kept in `spill`) is a whole HTML document: past blanks
// (and a byte-order mark) it begins with a doctype of HTML or an "html" start tag, and an
// "html" end tag follows. Letter case is ignored.
bool IsWholeHtmlDocument(const TStringList& lines, const TMxSpilledLines& spill);

// `lines` as HTML that shows them as they are: markup characters escaped, each line ended
// by a line break; nothing for no lines.
TStringList PlainLinesAsHtml(const TStringList& lines);

// The short block the reader puts above the text of a message sent inside another one
// (message/rfc822 read through): a separator line, its From, Date and Subject (decoded,
// each only when present), from its header lines (name "=" value), between empty lines.
// The heading is UTF-8: 8-bit text sent without encoded words is read in the charset the
// enclosed message's Content-Type declares when it fits there.
TStringList EnclosedMessageHeading(const TStringList& header);
