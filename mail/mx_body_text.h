// The text of a received message as UTF-8: the body lines and every text part converted
// from the charset they declare, so that what the program stores and shows is UTF-8
// whatever the mail came in.
#pragma once

#include <string>
#include <string_view>

#include "mail/mx_types.h"

class TMxMessage;
class TMxText;

// The charset a text part declares: the charset parameter of its Content-Type, or of the
// message's when the part has no Content-Type of its own (the body of a message that is
// one part); empty when neither names one.
std::string TextPartCharset(const TMxText& part, const TMxMessage& message);

// Whether a text part is HTML: its Content-Type, or the message's when it has none, is
// text/html.
bool IsHtmlTextPart(const TMxText& part, const TMxMessage& message);

// The same for text/enriched.
bool IsEnrichedTextPart(const TMxText& part, const TMxMessage& message);

// `lines` of `charset` as UTF-8 lines (BodyBytesToUtf8 of the text they make). HTML without
// a charset is read in the charset of its `meta` tag, and its `meta` charset is made
// "utf-8" so that the document agrees with its bytes. Other lines of ASCII only come back
// as they are.
TStringList TextLinesToUtf8(const TStringList& lines, std::string_view charset, bool html);

// Converts the message's text to UTF-8 in place: its body lines (in the charset of the
// message's Content-Type as received) and every text part that is not UTF-8 already (in
// the charset the reader found it declares); each part is marked BodyIsUtf8. Text/enriched
// (a message of that type, or a part the reader marked DeclaredEnriched) becomes the plain
// text it formats, so that no formatting command is shown. A message
// that declares no charset of its own has its 8-bit header text read again in the charset
// of its first text part that declares one. Called once
// per message read, before its text parts are joined to its body.
void TextToUtf8(TMxMessage& message);
