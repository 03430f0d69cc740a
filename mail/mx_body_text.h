// Which text of a read message is its body. A multipart/alternative holds one text in
// several forms; only one of them is the body, the richest the program shows (HTML when
// there is one), so that a stored message keeps its text once. A plain text part that
// stands beside an HTML one in the body (the text of a forwarding message above the HTML
// message it forwards) is turned into HTML, so that both read as they were written.
#pragma once

#include <string>
#include <vector>

#include "mail/mx_types.h"

class TMxMessage;

struct TMxBodyText {
  TStringList Lines;  // the body: the lines outside parts and the chosen text parts
  bool Html = false;  // some chosen text part is text/html
};

// The body text of a message the reader filled, asked before the message is written (the
// writer gives it a Content-Type of its own): the lines outside parts, then the text
// parts in order. The lines outside the parts of a multipart (its preamble and epilogue)
// are left out when some text part is in the body and the reader had no problem; a
// multipart part's own text (its preamble) when parts were read inside it. Of the alternatives of a
// multipart/alternative, the last one holding HTML is chosen, else the last one holding text, else
// all are kept; the text parts inside the others are left out.
TMxBodyText ChooseBodyText(const TMxMessage& message);

// `lines` as HTML that shows them as they are: markup characters escaped, each line ended
// by a line break; nothing for no lines.
TStringList PlainLinesAsHtml(const TStringList& lines);

// The short block the reader puts above the text of a message sent inside another one
// (message/rfc822 read through): a separator line, its From, Date and Subject (decoded,
// each only when present), from its header lines (name "=" value), between empty lines.
TStringList EnclosedMessageHeading(const TStringList& header);
