/*
 * Keeps pasted and dropped HTML within the bounds set by BoundPastedHtml, and reports when the
 * paste shows formatting. HasVisibleFormatting walks every block and fragment of a document. It
 * stops at the first list, table, heading, alignment other than left, or styled fragment that is
 * not blank. insertFromMimeData bounds the clipboard HTML and inserts either that HTML or plain
 * text. Only when HTML was taken as HTML does it parse a scratch document and test it, calling
 * OnFormattedPaste if formatting shows.
 */
#include "compose/message_body_editor.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include "platform/received_html.h"

bool HasVisibleFormatting(const QTextDocument& document) {
  const auto coloured = [](const QBrush& brush) {
    // A brush counts as colour only when it paints something and is not black, so text explicitly
    // set to black reads as plain.
    return brush.style() != Qt::NoBrush && brush.color() != QColor(Qt::black);
  };
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.textList() != nullptr || QTextCursor(block).currentTable() != nullptr) return true;
    const QTextBlockFormat paragraph = block.blockFormat();
    if (paragraph.headingLevel() > 0) return true;
    if ((paragraph.alignment() & (Qt::AlignHCenter | Qt::AlignRight | Qt::AlignJustify)) != 0)
      return true;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      // Fragments of only whitespace are skipped, so an underlined or coloured space between words
      // does not make the document formatted.
      if (it.fragment().text().trimmed().isEmpty()) continue;
      // A link counts only with a target, and a background counts unless it is unset or white.
      if ((format.isAnchor() && !format.anchorHref().isEmpty()) ||
          format.fontWeight() > QFont::Normal || format.fontItalic() || format.fontUnderline() ||
          format.fontStrikeOut() || coloured(format.foreground()) ||
          (format.background().style() != Qt::NoBrush &&
           format.background().color() != QColor(Qt::white))) {
        return true;
      }
    }
  }
  return false;
}

MessageBodyEditor::MessageBodyEditor(QWidget* parent) : QTextEdit(parent) {
  // The document is parented to the editor, so it is deleted with it; it is set before any text
  // goes in, so all later content lives in this document type.
  setDocument(new TSafeHtmlDocument(this));
}

void MessageBodyEditor::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr) return;
  static const QString kRichText = QStringLiteral("application/x-qrichtext");
  // Qt's own rich-text format is preferred over text/html when a source carries both.
  const bool rich = source->hasFormat(kRichText) || source->hasHtml();
  if (!acceptRichText() || !rich) {
    QTextEdit::insertFromMimeData(source);
    return;
  }
  const QString html =
      source->hasFormat(kRichText) ? QString::fromUtf8(source->data(kRichText)) : source->html();
  QMimeData safe;
  QString bounded;
  // BoundPastedHtml returns false for HTML it could not bound. The paste then falls back to the
  // source's plain text, or to the bounded output when the source has no text.
  const bool formatted = BoundPastedHtml(html, bounded);
  if (formatted) {
    safe.setHtml(bounded);
  } else {
    safe.setText(source->hasText() ? source->text() : bounded);
  }
  // Only the rebuilt mime data reaches the base class, so nothing of the original source but its
  // text or bounded HTML is inserted.
  QTextEdit::insertFromMimeData(&safe);
  if (formatted && OnFormattedPaste) {
    // A scratch document is parsed from the same bounded HTML, because the inserted fragment can
    // no longer be told apart from the text around it.
    QTextDocument pasted;
    pasted.setHtml(bounded);
    if (HasVisibleFormatting(pasted)) OnFormattedPaste();
  }
}
