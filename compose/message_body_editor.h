// The message window's body editor. Its document loads nothing from files or the network:
// pasted or dropped HTML may name any file (a picture "/dev/zero" never ends), so only
// pictures embedded in the HTML itself are shown, within a budget (TSafeHtmlDocument).
// Pasted or dropped HTML is bounded as received mail is before it is taken (its lengths
// clamped, references to anything outside it left out); HTML too large or complex for that
// is taken as its text.
#pragma once

#include <QTextEdit>

#include <functional>

class QMimeData;
class QTextDocument;

// True when the document shows more than plain text: bold, italic, underlined or struck
// text, a colour other than black, a link, a list, a table, a heading or an alignment
// other than the left. Fonts and sizes alone do not count: pasted text always has some.
bool HasVisibleFormatting(const QTextDocument& document);

class MessageBodyEditor : public QTextEdit {
 public:
  explicit MessageBodyEditor(QWidget* parent);

  // Called after text with visible formatting (see HasVisibleFormatting) was pasted or
  // dropped.
  std::function<void()> OnFormattedPaste;

 protected:
  void insertFromMimeData(const QMimeData* source) override;
};
