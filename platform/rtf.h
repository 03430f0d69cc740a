// Rich text (RTF) from a text document: what "save as rich text" writes and what a message
// window hands to the RTF-to-XHTML converter when it sends formatted mail.
#pragma once

#include <QTextDocument>

#include <string>

// The document as RTF, with its fonts, sizes, colours, bold, italic, underline, strike-out,
// paragraph alignment, list items (bulleted and numbered, as paragraph numbering) and links
// (as HYPERLINK fields); characters outside ASCII as \u escapes (a no-break space too),
// line breaks inside a paragraph as paragraph marks.
std::string DocumentToRtf(const QTextDocument& document);
