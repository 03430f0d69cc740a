// Rich-text documents made from the HTML body of a received message. What reaches the
// view is bounded first (BoundHtmlForView): nesting the view lays out in exponential time,
// or takes apart by deep recursion, is flattened, lengths are clamped, references to
// anything outside the message are left out, and a body too large or too complex for the
// view is shown as its text, after one line that says so.
#pragma once

#include <QHash>
#include <QString>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

class QTextEdit;

// The pictures of one document: only pictures embedded in the text itself ("data:" URLs)
// are shown, each decoded once, and all of them together at most MaxPixels pixels; a
// picture beyond that, or one too large on its own, is shown as a small placeholder.
// Every other resource is refused: a refused or undecodable picture is an empty 1x1
// image, which takes no room and shows no broken-picture sign, and a style sheet or any
// other kind of resource is nothing. Nothing is ever read from a file or the network.
class TEmbeddedPictures {
 public:
  static constexpr qint64 kMaxPixels = 16 * 1024 * 1024;

  explicit TEmbeddedPictures(qint64 max_pixels = kMaxPixels) : max_pixels_(max_pixels) {}

  // What a document's loadResource gives for this resource (a document that answers with
  // this in place of QTextDocument's own loading never reads a file).
  QVariant Load(int type, const QUrl& name);
  // Forgets the decoded pictures: the budget starts again (for a new document content).
  void Clear();
  qint64 DecodedPixels() const { return pixels_; }
  int Decodings() const { return decodings_; }

 private:
  QVariant Decode(const QUrl& name);

  qint64 max_pixels_;
  qint64 pixels_ = 0;
  int decodings_ = 0;
  QHash<QUrl, QVariant> pictures_;
};

// The document of a view of received mail and of the message editor: resources as
// TEmbeddedPictures gives them.
class TSafeHtmlDocument : public QTextDocument {
  Q_OBJECT

 public:
  using QTextDocument::QTextDocument;

  // Also forgets the decoded pictures.
  void clear() override;
  const TEmbeddedPictures& Pictures() const { return pictures_; }

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  TEmbeddedPictures pictures_;
};

// Fills the document as setHtml would, with the body bounded. A text form too long to
// show whole names the document's file (its DocumentUrl) as where the whole message is.
// A safe document forgets the pictures of what it showed before.
void SetReceivedHtml(QTextDocument& document, const QString& html);
// The same through an editor's own setHtml or setPlainText.
void SetReceivedHtml(QTextEdit& editor, const QString& html);

// A plain text as a text view shows it within what its layout may cost (PlanTextForView):
// past the budget only its beginning is shown, and a text whose runs without a break
// opportunity would make line breaking slow is broken anywhere. The text itself is never
// changed otherwise: copying what is shown copies the message's own characters.
struct TShownText {
  QString Text;                // what the view is given
  bool Cut = false;            // Text is only the beginning of the whole
  bool BreakAnywhere = false;  // the view breaks lines anywhere
};
TShownText BoundedPlainText(const QString& text);
// Shows `shown` in `view` and lays it out whole now (the view would otherwise lay out the
// rest in steps while the user reads, each step holding the window up).
void ShowPlainText(QTextEdit& view, const TShownText& shown);
// The one line said when only the beginning of a message is shown; `file` holds the whole
// message (may be empty when no file is known).
QString WholeMessageNotice(const QString& file);

// HTML pasted or dropped into an editor, bounded the same way: true and the bounded HTML
// in `bounded` when it can be kept formatted, false and its text form when only its text
// should be taken.
bool BoundPastedHtml(const QString& html, QString& bounded);
