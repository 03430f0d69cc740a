// Rich-text documents made from the HTML body of a received message. What reaches the
// view is bounded first (BoundHtmlForView): nesting the view lays out in exponential time,
// or takes apart by deep recursion, is flattened, and a body too large or too complex for
// the view is shown as its text, after one line that says so.
#pragma once

#include <QString>

class QTextDocument;
class QTextEdit;

// Fills the document as setHtml would, with the body bounded. A text form too long to
// show whole names the document's file (its DocumentUrl) as where the whole message is.
void SetReceivedHtml(QTextDocument& document, const QString& html);
// The same through an editor's own setHtml or setPlainText.
void SetReceivedHtml(QTextEdit& editor, const QString& html);
