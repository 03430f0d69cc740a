// The preview of the main window: a safe HTML document for the browser view (nothing is
// loaded from the network or from other files, nothing runs), the text of message files
// and the rich-text form a message is saved in.
#pragma once

#include <QTextDocument>

#include <string>

// The HTML view's document is a TSafeHtmlDocument: only pictures embedded in the message
// itself are shown, within a budget; every other resource is refused.
#include "platform/received_html.h"  // IWYU pragma: export

// The text of a stored line file: bytes decoded as valid UTF-8 or else Windows-1252,
// line ends (CR LF, CR, LF) made LF. Raises EMxException with the file error.
QString StoredFileText(const std::string& path);
// The same of at most the first `max_bytes` of the file (cut at the start of a character);
// `whole` says whether that is the whole file. Raises EMxException with the file error.
QString StoredFileHead(const std::string& path, std::size_t max_bytes, bool& whole);
