#include "compose/message_body_editor.h"

#include <QMimeData>

#include "platform/received_html.h"

MessageBodyEditor::MessageBodyEditor(QWidget* parent) : QTextEdit(parent) {
  setDocument(new TSafeHtmlDocument(this));
}

void MessageBodyEditor::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr) return;
  static const QString kRichText = QStringLiteral("application/x-qrichtext");
  const bool rich = source->hasFormat(kRichText) || source->hasHtml();
  if (!acceptRichText() || !rich) {
    QTextEdit::insertFromMimeData(source);
    return;
  }
  const QString html =
      source->hasFormat(kRichText) ? QString::fromUtf8(source->data(kRichText)) : source->html();
  QMimeData safe;
  QString bounded;
  const bool formatted = BoundPastedHtml(html, bounded);
  if (formatted) {
    safe.setHtml(bounded);
  } else {
    safe.setText(source->hasText() ? source->text() : bounded);
  }
  QTextEdit::insertFromMimeData(&safe);
  if (formatted && OnFormattedPaste) OnFormattedPaste();
}
