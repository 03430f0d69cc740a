// The preview of the main window: a safe HTML document for the browser view (nothing is
// loaded from the network or from other files, nothing runs), the text of message files
// and the rich-text form a message is saved in.
#pragma once

#include <QTextDocument>

#include <string>

// The HTML view's document: only images embedded in the message itself ("data:" URLs)
// are shown; every other resource is refused (a refused picture is an empty 1x1 image).
class TSafeHtmlDocument : public QTextDocument {
  Q_OBJECT

 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
};

// The text of a stored line file: bytes decoded as valid UTF-8 or else Windows-1252,
// line ends (CR LF, CR, LF) made LF. Raises EMxException with the file error.
QString StoredFileText(const std::string& path);

