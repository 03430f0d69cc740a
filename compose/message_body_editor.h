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

class MessageBodyEditor : public QTextEdit {
 public:
  explicit MessageBodyEditor(QWidget* parent);

  // Called after formatted text (HTML or the editor's own rich text) was pasted or dropped.
  std::function<void()> OnFormattedPaste;

 protected:
  void insertFromMimeData(const QMimeData* source) override;
};
